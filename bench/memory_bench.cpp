// The library allocator ("FreeList" in its thread-safe wrapper) beside glibc and mimalloc, and
// SharedPtr copies per count policy beside std::shared_ptr.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iterator>
#include <memory>

#include "common/interface.h"
#include "common/library.h"
#include "common/memory/defaultallocator.h"

#if defined(ZELM_HAVE_MIMALLOC)
#include <dlfcn.h>
#endif

// glibc's own entry points, named so that the comparison does not depend on what malloc is.
extern "C" void* __libc_malloc(std::size_t);
// Blocks from __libc_malloc must come back here, since plain free may belong to another allocator
// when malloc is replaced.
extern "C" void __libc_free(void*);

using namespace ZELM::Common;

namespace {

#if defined(ZELM_HAVE_MIMALLOC)
// mimalloc loaded with local symbols: it serves only the calls made through these pointers.
struct Mimalloc
{
    // Within this struct malloc and free name the two members, not the C functions. If dlopen
    // fails both stay null. The handle is not closed, so the pointers remain usable until the
    // process ends.
    Mimalloc()
    {
        if (void* library = dlopen(ZELM_MIMALLOC_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
            malloc = reinterpret_cast<void* (*)(std::size_t)>(dlsym(library, "mi_malloc"));
            free = reinterpret_cast<void (*)(void*)>(dlsym(library, "mi_free"));
        }
    }
    // Both symbols are required, as a block from one allocator cannot be freed by another.
    bool loaded() const { return malloc && free; }
    void* (*malloc)(std::size_t) = nullptr;
    void (*free)(void*) = nullptr;
};

// The static is built on the first call, and the language makes that initialization happen once
// even when the eight-thread run enters together.
const Mimalloc& mimalloc()
{
    static const Mimalloc loaded;
    return loaded;
}
#endif

constexpr int BATCH = 64;

// All 64 blocks are live before the first is released, so the allocator has to supply 64 distinct
// blocks and cannot keep handing out the same one.
template <typename Alloc, typename Free> void allocFreeBatches(benchmark::State& state, Alloc alloc, Free release)
{
    const auto size = static_cast<std::uint32_t>(state.range(0));
    void* blocks[BATCH];
    for (auto _ : state) {
        for (void*& block : blocks)
            block = alloc(size);
        // Makes the pointers count as used, so the compiler cannot drop the matched allocations
        // and frees.
        benchmark::DoNotOptimize(blocks);
        for (void* block : blocks)
            release(block);
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}

void BM_Library_AllocFree(benchmark::State& state)
{
    // Fetched once before the loop, so only alloc and free are timed. The raw pointer holds no
    // reference and relies on the library to keep the allocator alive.
    Memory::Allocator* allocator = Library::getTempAlloc().get();
    allocFreeBatches(
        state, [allocator](std::uint32_t size) { return allocator->alloc(size); },
        [allocator](void* p) { allocator->free(p); });
}

void BM_Glibc_AllocFree(benchmark::State& state)
{
    allocFreeBatches(
        state, [](std::uint32_t size) { return __libc_malloc(size); }, [](void* p) { __libc_free(p); });
}

#if defined(ZELM_HAVE_MIMALLOC)
void BM_Mimalloc_AllocFree(benchmark::State& state)
{
    const Mimalloc& mi = mimalloc();
    // Leaves before the timed loop, because calling through the null pointers would crash.
    if (!mi.loaded()) {
        state.SkipWithError("mimalloc not loadable");
        return;
    }
    allocFreeBatches(
        state, [&mi](std::uint32_t size) { return mi.malloc(size); }, [&mi](void* p) { mi.free(p); });
}
#endif

void sizes(benchmark::internal::Benchmark* b)
{
    for (int size : {8, 16, 32, 64, 128, 256})
        b->Arg(size);
}

BENCHMARK(BM_Library_AllocFree)->Apply(sizes);
BENCHMARK(BM_Glibc_AllocFree)->Apply(sizes);
#if defined(ZELM_HAVE_MIMALLOC)
BENCHMARK(BM_Mimalloc_AllocFree)->Apply(sizes);
#endif
// Each thread runs the whole function with its own blocks array and frees only what it allocated
// itself. Real time makes the rate that of all threads together over elapsed time.
BENCHMARK(BM_Library_AllocFree)->Arg(64)->Threads(8)->UseRealTime();
BENCHMARK(BM_Glibc_AllocFree)->Arg(64)->Threads(8)->UseRealTime();
#if defined(ZELM_HAVE_MIMALLOC)
BENCHMARK(BM_Mimalloc_AllocFree)->Arg(64)->Threads(8)->UseRealTime();
#endif

// A parsed document's pattern: a burst of small blocks of mixed sizes, far more than a thread's
// cache holds, then a burst of frees in the same order.
constexpr int BURST = 8192;
// The eight sizes add up to 448 bytes, 56 on average, so a burst of 8192 blocks requests 448 KiB.
constexpr std::uint32_t BURST_SIZES[] = {24, 40, 16, 64, 32, 96, 48, 128};

template <typename Alloc, typename Free> void burst(benchmark::State& state, Alloc alloc, Free release)
{
    const auto count = static_cast<std::size_t>(state.range(0));
    // The pointer table is allocated once, ahead of the loop, and is not part of the timing.
    std::unique_ptr<void*[]> blocks(new void*[count]);
    for (auto _ : state) {
        for (std::size_t i = 0; i < count; ++i)
            blocks[i] = alloc(BURST_SIZES[i % std::size(BURST_SIZES)]);
        benchmark::DoNotOptimize(blocks.get());
        for (std::size_t i = 0; i < count; ++i)
            release(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}

void BM_Library_Burst(benchmark::State& state)
{
    Memory::Allocator* allocator = Library::getTempAlloc().get();
    burst(
        state, [allocator](std::uint32_t size) { return allocator->alloc(size); },
        [allocator](void* p) { allocator->free(p); });
}

void BM_Glibc_Burst(benchmark::State& state)
{
    burst(
        state, [](std::uint32_t size) { return __libc_malloc(size); }, [](void* p) { __libc_free(p); });
}

#if defined(ZELM_HAVE_MIMALLOC)
void BM_Mimalloc_Burst(benchmark::State& state)
{
    const Mimalloc& mi = mimalloc();
    if (!mi.loaded()) {
        state.SkipWithError("mimalloc not loadable");
        return;
    }
    burst(
        state, [&mi](std::uint32_t size) { return mi.malloc(size); }, [&mi](void* p) { mi.free(p); });
}
#endif

// The larger run has 262,144 live blocks, 14 MiB requested in all.
BENCHMARK(BM_Library_Burst)->Arg(BURST)->Arg(BURST * 32);
BENCHMARK(BM_Glibc_Burst)->Arg(BURST)->Arg(BURST * 32);
#if defined(ZELM_HAVE_MIMALLOC)
BENCHMARK(BM_Mimalloc_Burst)->Arg(BURST)->Arg(BURST * 32);
#endif

// Carries no reference count of its own, in contrast to Counted, which inherits one.
struct Plain
{
    virtual ~Plain() = default;
};
struct Counted : ReferenceCounted
{
};

// The source keeps its own reference throughout, so a pass raises the count and lowers it again
// without ever destroying the object.
template <typename Pointer> void copyRelease(benchmark::State& state, const Pointer& source)
{
    for (auto _ : state) {
        Pointer copy(source);
        benchmark::DoNotOptimize(copy);
    }
}

void BM_SharedPtr_Simple(benchmark::State& state)
{
    copyRelease(state, SharedPtr<Plain>(new Plain));
}
void BM_SharedPtr_Member(benchmark::State& state)
{
    copyRelease(state, SharedPtr<Counted>(new Counted));
}
void BM_SharedPtr_LockedMember(benchmark::State& state)
{
    // The temporary pointer lives until copyRelease returns, so the allocator outlasts the loop.
    copyRelease(state, SharedPtr<Memory::Allocator>(new Memory::DefaultAllocator("Bench")));
}
void BM_StdSharedPtr(benchmark::State& state)
{
    copyRelease(state, std::make_shared<Plain>());
}
BENCHMARK(BM_SharedPtr_Simple);
BENCHMARK(BM_SharedPtr_Member);
BENCHMARK(BM_SharedPtr_LockedMember);
BENCHMARK(BM_StdSharedPtr);

} // namespace
