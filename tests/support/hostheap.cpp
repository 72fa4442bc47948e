// The count of the process's default-heap allocations while a workload runs over a host memory
// callback. Without sanitizers the malloc family and operator new/delete are replaced here; under
// a sanitizer (which owns malloc) its allocation hooks count instead. Only the host-memory test
// binaries link this.
#include "support/hostheap.h"

#include <dlfcn.h>
#include <unwind.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <new>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELM_TEST_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZELM_TEST_SANITIZER_HEAP 1
#endif
#endif

#ifdef ZELM_TEST_SANITIZER_HEAP
// The sanitizer runtimes' allocation hooks (their header is not always installed).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));
#endif

namespace {

constexpr int MAX_RECORDED_HITS = 256;
constexpr int MAX_RECORDED_FRAMES = 24;

struct Hit
{
    void* frames[MAX_RECORDED_FRAMES];
    int frameCount;
};

std::atomic<bool> gCounting{false};
std::atomic<int> gHits{0};
Hit gRecorded[MAX_RECORDED_HITS];
// Inside the host's own callback (or the counter itself) an allocation is not the library's.
thread_local volatile int tUncounted = 0;

struct Unwinding
{
    Hit* hit;
};

_Unwind_Reason_Code recordFrame(_Unwind_Context* context, void* data)
{
    Hit* hit = static_cast<Unwinding*>(data)->hit;
    if (hit->frameCount >= MAX_RECORDED_FRAMES)
        return _URC_END_OF_STACK;
    hit->frames[hit->frameCount++] = reinterpret_cast<void*>(_Unwind_GetIP(context));
    return _URC_NO_REASON;
}

void noteAllocation()
{
    if (!gCounting.load(std::memory_order_relaxed) || tUncounted != 0)
        return;
    ZelmTest::Uncounted inside;
    const int index = gHits.fetch_add(1);
    if (index < MAX_RECORDED_HITS) {
        Unwinding unwinding{&gRecorded[index]};
        gRecorded[index].frameCount = 0;
        _Unwind_Backtrace(&recordFrame, &unwinding);
    }
}

} // namespace

#ifdef ZELM_TEST_SANITIZER_HEAP

namespace {

void sanitizerMallocHook(const volatile void*, std::size_t)
{
    noteAllocation();
}
void sanitizerFreeHook(const volatile void*) {}

const int gHooksInstalled = __sanitizer_install_malloc_and_free_hooks(&sanitizerMallocHook, &sanitizerFreeHook);

} // namespace

#else

// The test binary is built with hidden visibility; the replacements must be seen by every module.
#define REPLACED __attribute__((visibility("default")))

// glibc's own entry points, under the names it exports for allocators that wrap it.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);

REPLACED void* malloc(std::size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}
REPLACED void* calloc(std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc(count, size);
}
REPLACED void* realloc(void* p, std::size_t size)
{
    noteAllocation();
    return __libc_realloc(p, size);
}
REPLACED void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}
REPLACED void* memalign(std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}
REPLACED int posix_memalign(void** result, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    void* p = __libc_memalign(alignment, size);
    if (!p)
        return 12; // ENOMEM
    *result = p;
    return 0;
}
REPLACED void free(void* p)
{
    __libc_free(p);
}
}

namespace {

void* newBlock(std::size_t size, std::size_t alignment = 0)
{
    noteAllocation();
    if (size == 0)
        size = 1;
    return alignment > alignof(std::max_align_t) ? __libc_memalign(alignment, size) : __libc_malloc(size);
}
void* newBlockOrThrow(std::size_t size, std::size_t alignment = 0)
{
    void* p = newBlock(size, alignment);
    if (!p)
        throw std::bad_alloc();
    return p;
}

} // namespace

REPLACED void* operator new(std::size_t size)
{
    return newBlockOrThrow(size);
}
REPLACED void* operator new[](std::size_t size)
{
    return newBlockOrThrow(size);
}
REPLACED void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return newBlock(size);
}
REPLACED void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return newBlock(size);
}
REPLACED void* operator new(std::size_t size, std::align_val_t alignment)
{
    return newBlockOrThrow(size, static_cast<std::size_t>(alignment));
}
REPLACED void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return newBlockOrThrow(size, static_cast<std::size_t>(alignment));
}
REPLACED void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return newBlock(size, static_cast<std::size_t>(alignment));
}
REPLACED void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return newBlock(size, static_cast<std::size_t>(alignment));
}
REPLACED void operator delete(void* p) noexcept
{
    __libc_free(p);
}
REPLACED void operator delete[](void* p) noexcept
{
    __libc_free(p);
}
REPLACED void operator delete(void* p, std::size_t) noexcept
{
    __libc_free(p);
}
REPLACED void operator delete[](void* p, std::size_t) noexcept
{
    __libc_free(p);
}
REPLACED void operator delete(void* p, std::align_val_t) noexcept
{
    __libc_free(p);
}
REPLACED void operator delete[](void* p, std::align_val_t) noexcept
{
    __libc_free(p);
}
REPLACED void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    __libc_free(p);
}
REPLACED void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    __libc_free(p);
}
REPLACED void operator delete(void* p, const std::nothrow_t&) noexcept
{
    __libc_free(p);
}
REPLACED void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    __libc_free(p);
}

#endif

namespace {

// The name of the function that holds pc, for the listing of a hit.
std::string describeFrame(void* pc)
{
    Dl_info info{};
    if (dladdr(pc, &info) == 0)
        return "?";
    std::string text = info.dli_fname ? info.dli_fname : "?";
    char offset[32];
    std::snprintf(offset, sizeof offset, "+0x%lx",
                  static_cast<unsigned long>(reinterpret_cast<char*>(pc) - static_cast<char*>(info.dli_fbase)));
    text += offset;
    if (info.dli_sname) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        text += " ";
        text += status == 0 && demangled ? demangled : info.dli_sname;
        std::free(demangled);
    }
    return text;
}

bool inFunction(void* pc, const char* name)
{
    Dl_info info{};
    return dladdr(pc, &info) != 0 && info.dli_sname && std::strcmp(info.dli_sname, name) == 0;
}

// Allocations that the C and C++ runtimes make for themselves and no library can hand
// elsewhere: the block that carries a thrown object (the thrown pointer; the exception itself
// lives on the exception allocator) and the thread-local storage table of a new thread. Under a
// sanitizer its thread start also asks for the new thread's attributes.
bool isRuntimeOwned(const Hit& hit)
{
    static const char* const owners[] = {
        "__cxa_allocate_exception",
        "_dl_allocate_tls",
#ifdef ZELM_TEST_SANITIZER_HEAP
        "pthread_getattr_np",
#endif
    };
    // Deep enough for the sanitizer's own frames between the hook and the runtime.
    for (int i = 0; i < hit.frameCount && i < 12; ++i)
        for (const char* owner : owners)
            if (inFunction(hit.frames[i], owner))
                return true;
    return false;
}

// The workload's areas, marked as it goes, so that each allocation is listed under its area.
constexpr int MAX_AREAS = 32;

struct Area
{
    const char* name;
    int firstHit;
};

Area gAreas[MAX_AREAS] = {{"start", 0}};
int gAreaCount = 1;

} // namespace

namespace ZelmTest {

// The barriers keep the compiler from moving the mark across an allocation it takes for free
// of side effects.
Uncounted::Uncounted()
{
    tUncounted = tUncounted + 1;
    asm volatile("" ::: "memory");
}

Uncounted::~Uncounted()
{
    asm volatile("" ::: "memory");
    tUncounted = tUncounted - 1;
}

bool startCounting()
{
    gHits.store(0);
    gCounting.store(true);
    void* volatile probe = std::malloc(16);
    gCounting.store(false);
    std::free(probe);
    const bool seen = gHits.load() == 1;
    gHits.store(0);
    gAreaCount = 1;
    gCounting.store(true);
    return seen;
}

void stopCounting()
{
    gCounting.store(false);
}

void inArea(const char* name)
{
    if (gAreaCount < MAX_AREAS)
        gAreas[gAreaCount++] = Area{name, gHits.load()};
}

int countLibraryHits(std::string& listing)
{
    const int hits = gHits.load();
    int libraryHits = 0;
    int areaHits[MAX_AREAS] = {};
    for (int i = 0; i < hits && i < MAX_RECORDED_HITS; ++i) {
        if (isRuntimeOwned(gRecorded[i]))
            continue;
        ++libraryHits;
        int area = 0;
        while (area + 1 < gAreaCount && gAreas[area + 1].firstHit <= i)
            ++area;
        ++areaHits[area];
        listing += "allocation " + std::to_string(i) + " (" + gAreas[area].name + "):\n";
        for (int f = 0; f < gRecorded[i].frameCount; ++f)
            listing += "    " + describeFrame(gRecorded[i].frames[f]) + "\n";
    }
    if (hits > MAX_RECORDED_HITS)
        libraryHits += hits - MAX_RECORDED_HITS;
    std::printf("default-heap allocations while the callback was installed: %d, of them %d by the runtimes (thrown "
                "objects, thread-local storage tables)\n",
                hits, hits - libraryHits);
    for (int area = 0; area < gAreaCount; ++area)
        if (areaHits[area] > 0)
            std::printf("    %s: %d\n", gAreas[area].name, areaHits[area]);
    return libraryHits;
}

} // namespace ZelmTest
