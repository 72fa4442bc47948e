// With a host memory callback, every byte the library takes must come from it: this binary
// counts every allocation of the process's default heap while a workload over all areas runs.
// Without sanitizers the malloc family and operator new/delete are replaced here; under a
// sanitizer (which owns malloc) its allocation hooks count instead.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unwind.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <new>
#include <string>
#include <thread>
#include <type_traits>

#include "common/callback/callbackfilestream.h"
#include "common/callback/fileiocallback.h"
#include "common/callback/memorycallback.h"
#include "common/container/idvector.h"
#include "common/container/list.h"
#include "common/container/lookup.h"
#include "common/container/orderedset.h"
#include "common/container/segmentvector.h"
#include "common/container/vector.h"
#include "common/crypto/md5builder.h"
#include "common/debug/exceptions.h"
#include "common/debug/loglistener.h"
#include "common/debug/logmanager.h"
#include "common/debug/logreporter.h"
#include "common/debug/zmessagebox.h"
#include "common/debugger/breakpointinstance.h"
#include "common/debugger/module.h"
#include "common/debugger/networkstream.h"
#include "common/debugger/objectgroup.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/objecttype.h"
#include "common/debugger/server.h"
#include "common/geom/geomutility.h"
#include "common/geom/intersect/aabbcircleintersect.h"
#include "common/geom/intersect/lineintersect.h"
#include "common/geom/intersect/trianglecubeintersect.h"
#include "common/interface.h"
#include "common/io/bufferedstream.h"
#include "common/io/filestream.h"
#include "common/io/filesystem.h"
#include "common/io/packedstreamdictionary.h"
#include "common/library.h"
#include "common/math/rand.h"
#include "common/memory/memorystream.h"
#include "common/network/message/messagebuilder.h"
#include "common/network/message/messagereader.h"
#include "common/network/network.h"
#include "common/network/reactor.h"
#include "common/network/sockets/tcpsocket.h"
#include "common/network/tcppacketsendhandler.h"
#include "common/parser/formula/atomicmathvalue.h"
#include "common/parser/formula/expression.h"
#include "common/parser/formula/functionenvironment.h"
#include "common/parser/vrml2/groupnode.h"
#include "common/parser/vrml2/meshgen.h"
#include "common/parser/vrml2/parser.h"
#include "common/parser/xml/xmlparser.h"
#include "common/parser/xml/xmltreebuilder.h"
#include "common/parser/xml/xmltreereader.h"
#include "common/parser/xml/xmlwriter.h"
#include "common/platform/endian.h"
#include "common/platform/time.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/datatype/stringconversionfunctions.h"
#include "common/reflection/function/functionregistrar.h"
#include "common/reflection/reflectioninterface.h"
#include "common/serialize/binaryserializestorage.h"
#include "common/serialize/serializeexception.h"
#include "common/string.h"
#include "common/threading/mutex.h"
#include "common/threading/semaphore.h"
#include "common/threading/spinlock.h"
#include "common/threading/thread.h"
#include "common/threading/threadpool.h"
#include "debugger/debuggertest.h"
#include "debugger/soakclient.h"
#include "support/serverthreads.h"
#include "support/tempdir.h"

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

using namespace ZELM::Common;

namespace {

// ---- The counter -------------------------------------------------------------------------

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

// The barriers keep the compiler from moving the mark across an allocation it takes for free
// of side effects.
struct Uncounted
{
    Uncounted()
    {
        tUncounted = tUncounted + 1;
        asm volatile("" ::: "memory");
    }
    ~Uncounted()
    {
        asm volatile("" ::: "memory");
        tUncounted = tUncounted - 1;
    }
};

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
    Uncounted inside;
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

void inArea(const char* name)
{
    if (gAreaCount < MAX_AREAS)
        gAreas[gAreaCount++] = Area{name, gHits.load()};
}

// ---- The host ----------------------------------------------------------------------------

class HostHeap : public Callback::MemoryCallback
{
public:
    void* alloc(std::uint32_t size) override
    {
        Uncounted host;
        mAllocs.fetch_add(1, std::memory_order_relaxed);
        void* p = std::malloc(size);
        if (p)
            mLive.fetch_add(1, std::memory_order_relaxed);
        return p;
    }
    void free(void* p) override
    {
        Uncounted host;
        if (p)
            mLive.fetch_sub(1, std::memory_order_relaxed);
        std::free(p);
    }
    std::atomic<long> mAllocs{0};
    std::atomic<long> mLive{0};
};

// The host's tasks come from its own heap too, so that only the library's allocations count.
class CountingTask : public Threading::Task
{
public:
    // Out of line: inlined, the pair reads to the compiler as malloc freed by operator delete.
    __attribute__((noinline)) static void* operator new(std::size_t size)
    {
        Uncounted host;
        return std::malloc(size);
    }
    __attribute__((noinline)) static void operator delete(void* p)
    {
        Uncounted host;
        std::free(p);
    }
    explicit CountingTask(std::atomic<int>& done) : mDone(done) {}
    void run() override
    {
        // A task allocates from the worker's own allocator.
        BasicString<char> text("task", mAllocator);
        text += BasicString<char>(" text", mAllocator);
        Container::Vector<int> numbers(mAllocator);
        for (int i = 0; i < 100; ++i)
            numbers.push_back(i);
        if (text.getLength() == 9 && numbers.size() == 100)
            mDone.fetch_add(1);
    }

private:
    std::atomic<int>& mDone;
};

class CountingListener : public Debug::LogListener
{
public:
    void receiveLog(const Debug::LogRecord& record) override
    {
        mReceived += 1;
        mLastLength = record.getFile().getLength() + record.getFunction().getLength() + record.getMessage().getLength();
    }
    int mReceived = 0;
    std::uint32_t mLastLength = 0;
};

void hostFree(void* memory)
{
    Uncounted host;
    std::free(memory);
}

// One file of at most 256 bytes, handle 1, kept by the host.
class HostFileIO : public Callback::FileIOCallback
{
public:
    HostFileIO() : FileIOCallback(&hostFree) {}
    // Placed in host memory, and given back through hostFree when the last reference goes.
    static HostFileIO* create()
    {
        void* memory = nullptr;
        {
            Uncounted host;
            memory = std::malloc(sizeof(HostFileIO));
        }
        return new (memory) HostFileIO;
    }

    bool isOpen(FileHandle handle) override { return handle == 1 && mOpen; }
    FileHandle getInvalidHandle() override { return 0; }
    std::int32_t openFile(FileHandle& handle, const BasicString<char>&, IO::FileStream::FileAccess) override
    {
        handle = 1;
        mOpen = true;
        mPosition = 0;
        return 0;
    }
    std::int32_t closeFile(FileHandle) override
    {
        mOpen = false;
        return 0;
    }
    std::uint64_t getFileLength(FileHandle) override { return mLength; }
    std::int32_t readFile(void* buffer, std::uint32_t count, FileHandle) override
    {
        const std::uint32_t n = std::min<std::uint32_t>(count, mLength - mPosition);
        std::memcpy(buffer, mBytes + mPosition, n);
        mPosition += n;
        return static_cast<std::int32_t>(n);
    }
    std::int32_t writeFile(const void* buffer, std::uint32_t count, FileHandle) override
    {
        const std::uint32_t n = std::min<std::uint32_t>(count, sizeof mBytes - mPosition);
        std::memcpy(mBytes + mPosition, buffer, n);
        mPosition += n;
        mLength = std::max(mLength, mPosition);
        return static_cast<std::int32_t>(n);
    }
    std::uint64_t getFilePosition(FileHandle) override { return mPosition; }
    std::int64_t seekFile(std::int64_t offset, IO::Stream::SeekOrigin origin, FileHandle) override
    {
        const std::int64_t base = origin == IO::Stream::SEEKORIGIN_BEGIN ? 0
                                  : origin == IO::Stream::SEEKORIGIN_END ? mLength
                                                                         : mPosition;
        if (base + offset < 0 || base + offset > static_cast<std::int64_t>(mLength))
            return -4;
        mPosition = static_cast<std::uint32_t>(base + offset);
        return mPosition;
    }
    BasicString<char> getFullFileName(const BasicString<char>& fileName) override { return fileName; }

private:
    unsigned char mBytes[256] = {};
    std::uint32_t mLength = 0;
    std::uint32_t mPosition = 0;
    bool mOpen = false;
};

int threadBody(void* parameter)
{
    auto* counter = static_cast<std::atomic<int>*>(parameter);
    BasicString<char> text("thread");
    counter->fetch_add(static_cast<int>(text.getLength()));
    return 7;
}

// What the workload saw, checked after the measured section (gtest allocates).
struct Outcome
{
    bool strings = false;
    bool containers = false;
    int logRecords = 0;
    bool exceptionCaught = false;
    bool callStackListed = false;
    int boxesShown = 0;
    int threadResult = 0;
    int tasksDone = 0;
    bool streams = false;
    bool callbackStream = false;
    bool files = false;
    bool formats = false;
    bool md5 = false;
    bool geometry = false;
    bool serializeErrorCaught = false;
    bool reflection = false;
    bool xml = false;
    bool xmlErrorCaught = false;
    bool vrml = false;
    bool vrmlErrorCaught = false;
    bool messages = false;
    bool loopback = false;
};

void workStrings(Outcome& outcome)
{
    BasicString<char> text("Hello");
    text += BasicString<char>(", World");
    const BasicString<char> lower = toLower(text);
    const BasicString<char> part = text.substring(7, 5);
    BasicString<wchar_t> wide("wide text");
    wide += BasicString<wchar_t>(L" more");
    const BasicString<char> number(12345);
    outcome.strings = lower == "hello, world" && part == "World" && wide.getLength() == 14 &&
                      text.find(BasicString<char>("World"), 0) == 7 && number == "12345" &&
                      isTrueString(BasicString<char>("TRUE"));
}

void workContainers(Outcome& outcome)
{
    const SharedPtr<Memory::Allocator>& temp = Library::getTempAlloc();
    Container::Vector<int> vector(temp);
    Container::List<BasicString<char>> list(temp);
    Container::StringLookUp<int> lookUp(temp);
    Container::OrderedSet<int> set(temp);
    Container::IDVector<int*> ids(temp);
    Container::SegmentVector<int> segments(temp);
    int values[3] = {1, 2, 3};
    for (int i = 0; i < 3000; ++i) {
        vector.push_back(i);
        segments.push_back(i);
        set.insert(i % 50);
    }
    for (int i = 0; i < 20; ++i) {
        list.push_back(BasicString<char>(i));
        lookUp.insert(BasicString<char>(i), i);
    }
    for (int& value : values)
        ids.add(&value);
    ids.remove(1);
    int found = 0;
    outcome.containers = vector.size() == 3000 && segments.size() == 3000 && set.size() == 50 && list.size() == 20 &&
                         lookUp.find(BasicString<char>("7"), found) && found == 7 && ids.add(&values[1]) == 1;
}

void workLogging(Outcome& outcome)
{
    CountingListener listener;
    Debug::LogManager* manager = Debug::LogManager::getInstance();
    manager->addLogListener(Debug::LOGTYPE_WARNING | Debug::LOGTYPE_ERROR, &listener);
    Z_LOG(Debug::LOGTYPE_WARNING, "a warning from the host");
    Z_LOG(Debug::LOGTYPE_ERROR, BasicString<char>("an error from the host"));
    Debug::LogReporter* reporter = manager->createLogReporter("Host");
    reporter->reportLog(Debug::LOGTYPE_WARNING, "direct", "Host::work", "host/work.cpp", 3);
    manager->releaseLogReporter(reporter);
    // A library reader that logs: a foreign stream is no packed stream dictionary.
    Memory::MemoryStream* empty = new (Library::getTempAlloc()) Memory::MemoryStream("foreign", 256);
    empty->open();
    empty->write("not a dictionary", 16);
    empty->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    bool refused = false;
    {
        IO::PackedStreamDictionary dictionary(false, 0);
        refused = !dictionary.open(empty, false);
    }
    delete empty;
    manager->removeLogListener(Debug::LOGTYPE_WARNING | Debug::LOGTYPE_ERROR, &listener);
    outcome.logRecords = refused ? listener.mReceived : -1;
}

__attribute__((noinline)) void throwWithCallStack()
{
    Exceptions::throwException<Exceptions::InvalidStateException>(BasicString<char>("the state is wrong"));
}

std::atomic<int> gBoxesShown{0};

Debug::MessageBoxAnswer presentBox(const char* text, const char* caption, Debug::MessageBoxStyle)
{
    if (text && caption)
        gBoxesShown.fetch_add(1);
    return Debug::MBANSWER_OK;
}

void workExceptions(Outcome& outcome)
{
    Debug::setMessageBoxPresenter(&presentBox);
    try {
        throwWithCallStack();
    } catch (Exceptions::Exception* e) {
        outcome.exceptionCaught = e->getMessage() == "the state is wrong";
        const BasicString<char> listing = Exceptions::Exception::formatCallStack(
            e->getCallStack(), static_cast<Exceptions::Exception::CallStackListingOption>(
                                   Exceptions::Exception::CSLO_FUNCTION | Exceptions::Exception::CSLO_FILELINE |
                                   Exceptions::Exception::CSLO_MODULE));
        outcome.callStackListed = listing.getLength() > 0;
        e->setInnerException(new Exceptions::NotSupportedException(BasicString<char>("inner")));
        e->showException(Exceptions::Exception::CSLO_FUNCTION);
        delete e;
    }
    Debug::setMessageBoxPresenter(nullptr);
    outcome.boxesShown = gBoxesShown.load();
}

void workThreads(Outcome& outcome)
{
    std::atomic<int> counter{0};
    Threading::Thread thread(&threadBody, &counter, BasicString<char>("Counted"));
    outcome.threadResult = thread.join() + counter.load();
    thread.closeHandle();
    Threading::Thread self = Threading::Thread::getCurrentThread();
    (void)self.getPriority();
    Threading::Thread::sleep(1);

    Threading::Mutex mutex;
    mutex.lock();
    mutex.lock();
    mutex.unlock();
    mutex.unlock();
    Threading::Semaphore semaphore(0);
    semaphore.release();
    semaphore.wait();
    Threading::SpinLock spin;
    spin.lock();
    spin.unlock();

    std::atomic<int> done{0};
    Threading::ThreadPool* pool = Threading::ThreadPool::createThreadPool(Library::getTempAlloc(), 3, 4);
    for (int i = 0; i < 20; ++i)
        pool->appendTask(new CountingTask(done));
    pool->prependTask(new CountingTask(done));
    pool->waitForTasksFinished();
    delete pool;
    outcome.tasksDone = done.load();
}

std::string bytesOf(IO::Stream& stream)
{
    Uncounted checking;
    std::string text(stream.getLength(), '\0');
    stream.seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    stream.read(text.data(), text.size());
    return text;
}

void workStreams(Outcome& outcome)
{
    const SharedPtr<Memory::Allocator>& temp = Library::getTempAlloc();
    auto* memory = new (temp) Memory::MemoryStream("memory", 64);
    memory->open();
    auto* copy = new (temp) Memory::MemoryStream("copy", 64);
    copy->open();
    char data[1000];
    for (int i = 0; i < 1000; ++i)
        data[i] = static_cast<char>(i);
    {
        IO::BufferedStream buffered(memory, 100);
        buffered.write(data, sizeof data);
        buffered.flush();
        buffered.seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        char back[1000];
        outcome.streams = buffered.read(back, sizeof back) == sizeof back && std::memcmp(back, data, sizeof data) == 0;
        buffered.seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        copy->writeFromStream(&buffered);
    }
    outcome.streams = outcome.streams && copy->getLength() == 1000;
    delete copy;
    delete memory;
}

void workCallbackStream(Outcome& outcome)
{
    SharedPtr<Callback::FileIOCallback> io(HostFileIO::create());
    Callback::CallbackFileStream stream(io);
    stream.open("host.bin", IO::FileStream::FACCESS_READWRITE);
    stream.write("through the host", 16);
    stream.seek(8, IO::Stream::SEEKORIGIN_BEGIN);
    char back[8];
    outcome.callbackStream =
        stream.read(back, sizeof back) == 8 && std::memcmp(back, "the host", 8) == 0 && stream.getLength() == 16;
    stream.close();
}

void workFiles(Outcome& outcome, const char* directory)
{
    IO::FileSystem* fileSystem = new (Library::getTempAlloc()) IO::FileSystem();
    const BasicString<char> dir(directory);
    const BasicString<char> sub = dir + BasicString<char>("/sub");
    const BasicString<char> file = sub + BasicString<char>("/data.bin");
    fileSystem->createDirectory(sub);
    {
        IO::FileSystem::FileStreamPtr stream = fileSystem->createNewFile(file);
        stream->write("file content", 12);
        stream->close();
    }
    bool ok = fileSystem->existsFile(file) && fileSystem->existsDirectory(sub);
    {
        IO::FileSystem::FileStreamPtr stream = fileSystem->openFile(file);
        char back[12];
        ok = ok && stream->read(back, sizeof back) == 12 && std::memcmp(back, "file content", 12) == 0;
    }
    {
        IO::FileStream direct(file, IO::FileStream::FACCESS_READWRITE, IO::FileStream::FMODE_APPEND);
        direct.write("!", 1);
        ok = ok && direct.getLength() == 13;
    }
    {
        IO::FileSystem::FileStreamPtr temporary = fileSystem->createTemporaryFile();
        temporary->write("t", 1);
        const BasicString<char> name = temporary->getName();
        temporary->close();
        fileSystem->deleteFile(name);
    }
    ok = ok && fileSystem->getFileName(file) == "data.bin" && fileSystem->getFileExtension(file) == "bin" &&
         fileSystem->getDirectoryName(file) == sub + BasicString<char>("/") && fileSystem->getFullPath(file) == file;
    const BasicString<char> cwd = fileSystem->getCurrentWorkingDir();
    fileSystem->setCurrentWorkingDir(sub);
    ok = ok && fileSystem->existsFile(BasicString<char>("data.bin"));
    fileSystem->setCurrentWorkingDir(cwd);
    try {
        fileSystem->openFile(dir + BasicString<char>("/missing"));
        ok = false;
    } catch (Exceptions::Exception* e) {
        delete e;
    }
    fileSystem->deleteFile(file);
    fileSystem->deleteDirectory(sub, false);
    outcome.files = ok && !fileSystem->existsDirectory(sub);
    delete fileSystem;
}

void workFormats(Outcome& outcome)
{
    const SharedPtr<Memory::Allocator>& temp = Library::getTempAlloc();
    auto* storageStream = new (temp) Memory::MemoryStream("storage", 256);
    storageStream->open();
    {
        Serialize::BinarySerializeStorage output(Serialize::SerializeStorage::SERIALIZEMODE_OUTPUT,
                                                 Platform::Endian::ENDIAN_LITTLE);
        output.open(storageStream);
        output.writeClassEnter("object", "Type", "Base", 5u);
        output.write("count", 3);
        output.write("name", BasicString<char>("narrow"));
        output.write("wide", BasicString<wchar_t>(L"wide"));
        output.write("value", 2.5);
        output.writeClassExit();
        output.close();
    }
    storageStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    bool ok = false;
    {
        Serialize::BinarySerializeStorage input(Serialize::SerializeStorage::SERIALIZEMODE_INPUT,
                                                Platform::Endian::ENDIAN_LITTLE);
        if (input.open(storageStream)) {
            const char* name = nullptr;
            const char* first = nullptr;
            const char* second = nullptr;
            std::uint32_t tag = 0;
            int count = 0;
            BasicString<char> narrow;
            BasicString<wchar_t> wide;
            double value = 0;
            input.readClassEnter(name, first, second, tag);
            input.read(name, count);
            input.read(name, narrow);
            input.read(name, wide);
            input.read(name, value);
            input.readClassExit();
            ok = tag == 5 && count == 3 && narrow == "narrow" && wide.getLength() == 4 && value == 2.5;
            // Reading past the end is an error of the format.
            try {
                input.read(name, count);
            } catch (Serialize::SerializeException* e) {
                outcome.serializeErrorCaught = true;
                delete e;
            }
        }
    }

    auto* dictionaryStream = new (temp) Memory::MemoryStream("dictionary", 256);
    dictionaryStream->open();
    {
        IO::PackedStreamDictionary dictionary(false, 8192);
        ok = ok && dictionary.open(dictionaryStream, true);
        storageStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        ok = ok && dictionary.addStream(storageStream, BasicString<char>("storage"));
        dictionary.close();
    }
    dictionaryStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    {
        IO::PackedStreamDictionary dictionary(false, 8192);
        ok = ok && dictionary.open(dictionaryStream, false);
        Container::Vector<BasicString<char>> names(temp);
        dictionary.getStreamNames(names);
        IO::Stream* stored = dictionary.openStream(BasicString<char>("storage"));
        ok = ok && names.size() == 1 && stored && stored->getLength() == storageStream->getLength() &&
             bytesOf(*stored) == bytesOf(*storageStream);
        delete stored;
        dictionary.close();
    }
    delete dictionaryStream;
    delete storageStream;
    outcome.formats = ok;
}

void workMD5(Outcome& outcome)
{
    Crypto::MD5Builder builder(Library::getTempAlloc());
    builder.add("abc", 3);
    Crypto::MD5Builder copy(builder);
    auto* stream = new (Library::getTempAlloc()) Memory::MemoryStream("md5", 64);
    stream->open();
    stream->write("def", 3);
    stream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    copy.addStream(stream, -1);
    delete stream;
    const Crypto::MD5Sum sum = builder.computeSum();
    const Crypto::MD5Sum other = copy.computeSum();
    outcome.md5 = sum.mBytes[0] == 0x90 && sum.mBytes[15] == 0x72 && !(sum == other);
}

void workGeometry(Outcome& outcome)
{
    using Vec2f = Math::Vec2<float>;
    using Vec3f = Math::Vec3<float>;
    const SharedPtr<Memory::Allocator>& temp = Library::getTempAlloc();
    Container::Vector<Vec3f> positions(temp);
    Container::Vector<unsigned int> polygon(temp);
    for (unsigned int i = 0; i < 6; ++i) {
        const float angle = static_cast<float>(i) * 1.0471976f;
        positions.push_back(Vec3f(__builtin_cosf(angle), __builtin_sinf(angle), 0.0f));
        polygon.push_back(i);
    }
    Container::Vector<unsigned int> triangles(temp);
    Geom::Utility::TriangulatePolygon(triangles, polygon, positions);
    Container::Vector<Geom::IndexedTriangle> mesh(temp);
    for (std::size_t i = 0; i + 2 < triangles.size(); i += 3)
        mesh.push_back({{triangles[i], triangles[i + 1], triangles[i + 2]}});
    Container::Vector<Vec3f> normals(temp);
    Geom::Utility::ComputeMeshNormals(normals, positions, mesh);
    Geom::AABB2D<float> box{Vec2f(0, 0), Vec2f(1, 1)};
    const bool hits = Geom::Intersect::AABBCircleIntersect(box, Vec2f(1.5f, 0.5f), 1.0f) &&
                      Geom::Intersect::LineLine(Vec2f(0, 0), Vec2f(1, 1), Vec2f(0, 1), Vec2f(1, 0));
    outcome.geometry = triangles.size() == 12 && normals.size() == 6 && hits;
}

void workTimeAndRandom()
{
    Math::Rand::setSeed(5);
    volatile int sink = Math::Rand::getRandInt32(0, 10) + static_cast<int>(Math::Rand::getRandFloat() * 10);
    sink = sink + static_cast<int>(Platform::Time::getWallTime().mValue);
    sink = sink + static_cast<int>(Platform::Time::getPerformanceCount().mValue & 1);
    sink = sink + static_cast<int>(Math::Rand::getRandSecureUIntMax() & 1) +
           static_cast<int>(Platform::Endian::getSystemEncoding());
    (void)sink;
}

// Value types of the host's, registered through the manager (the built-in table has neither):
// a basic one and one with its operators.
enum HostLevel : int
{
    HOSTLEVEL_LOW = 0
};

struct HostPoint
{
    int mX = 0;
    int mY = 0;
};

HostPoint addPoints(const HostPoint& left, const HostPoint& right)
{
    return {left.mX + right.mX, left.mY + right.mY};
}

HostLevel* parseLevel(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator)
{
    int* number = Reflection::Datatype::stringToInt32(text, allocator);
    if (!number)
        return nullptr;
    const int value = *number;
    allocator->free(number);
    void* block = allocator->alloc(sizeof(HostLevel));
    return block ? new (block) HostLevel(static_cast<HostLevel>(value)) : nullptr;
}

// The lengths of the two words of the text.
HostPoint* parsePoint(const BasicString<char>& text, const SharedPtr<Memory::Allocator>& allocator)
{
    Container::Vector<BasicString<char>> pieces(allocator);
    Reflection::Datatype::tokenize(text, pieces, ' ');
    void* block = allocator->alloc(sizeof(HostPoint));
    if (!block)
        return nullptr;
    auto* point = new (block) HostPoint;
    if (pieces.size() == 2) {
        point->mX = static_cast<int>(pieces[0].getLength());
        point->mY = static_cast<int>(pieces[1].getLength());
    }
    return point;
}

void workReflection(Outcome& outcome)
{
    namespace Reflect = Reflection::Datatype;
    const SharedPtr<Memory::Allocator>& temp = Library::getTempAlloc();
    SharedPtr<Reflect::DatatypeManager> manager(new (temp) Reflect::DatatypeManager());
    Reflection::ReflectionInterface::init(manager);
    Reflect::DatatypeManager* installed = Reflection::ReflectionInterface::getDatatypeManager().get();
    Reflect::Datatype<HostLevel>* level =
        installed->registerDatatype<HostLevel>("HostLevel", HOSTLEVEL_LOW, &parseLevel);
    Reflect::NFOperators<HostPoint> operators;
    operators.mAddition = &addPoints;
    Reflect::NFDatatype<HostPoint>* point =
        installed->registerNFDatatype<HostPoint>("HostPoint", HostPoint(), &parsePoint, operators);
    BasicString<char> levelTypeName(temp);
    Reflect::getRunTimeTypeName(typeid(HostLevel), levelTypeName);
    bool ok = level && point &&
              installed->getDatatypeID(BasicString<char>("HostPoint")) == GET_DATATYPE_ID(HostPoint) &&
              installed->getDatatypeName(GET_DATATYPE_ID(HostLevel)) == "HostLevel" &&
              installed->checkExistance(BasicString<char>("HostLevel"), levelTypeName);

    void* parsed = level ? level->parseValue(BasicString<char>("-42"), temp) : nullptr;
    ok = ok && parsed && *static_cast<HostLevel*>(parsed) == -42;
    if (parsed)
        level->destroyValue(parsed, temp);
    void* left = point ? point->parseValue(BasicString<char>("ab cde"), temp) : nullptr;
    void* sum = point ? point->createValue() : nullptr;
    if (left && sum) {
        point->callAddition(sum, left, left);
        ok = ok && static_cast<HostPoint*>(sum)->mX == 4 && static_cast<HostPoint*>(sum)->mY == 6;
    }
    if (left)
        point->destroyValue(left, temp);
    if (sum)
        point->destroyValue(sum);

    const BasicString<char> texts[] = {"{1;2;3}", "(1.5,2.5,3.5)", "{\"one\";\"two\"}", "17", "true"};
    Container::Vector<int>* numbers = Reflect::stringToVectorInt32(texts[0], temp);
    Math::Vec3<float>* vector = Reflect::stringToVec3f(texts[1], temp);
    Container::Vector<BasicString<char>>* strings = Reflect::stringToVectorString(texts[2], temp);
    BasicString<wchar_t>* wide = Reflect::stringToWString(texts[3], temp);
    double* real = Reflect::stringToFloat64(texts[3], temp);
    bool* truth = Reflect::stringToBool(texts[4], temp);
    Container::Vector<Math::Vec2<float>>* pairs = Reflect::stringToVectorVec2f(BasicString<char>("{1 2;3 4}"), temp);
    ok = ok && numbers->size() == 3 && (*numbers)[2] == 3 && vector->mZ == 3.5f && strings->size() == 2 &&
         (*strings)[1] == "two" && wide->getLength() == 2 && *real == 17.0 && *truth && pairs->size() == 2;
    auto release = [&](auto* value) {
        using T = std::remove_pointer_t<decltype(value)>;
        value->~T();
        temp->free(value);
    };
    release(numbers);
    release(vector);
    release(strings);
    release(wide);
    release(real);
    release(truth);
    release(pairs);

    Reflection::ReflectionInterface::close();
    manager.reset();
    outcome.reflection = ok && !Reflection::ReflectionInterface::getDatatypeManager();
}

void writeFile(IO::FileSystem& fileSystem, const BasicString<char>& name, const char* text)
{
    IO::FileSystem::FileStreamPtr stream = fileSystem.createNewFile(name);
    stream->write(text, std::strlen(text));
    stream->close();
}

void workXML(Outcome& outcome, const char* directory)
{
    namespace XML = Parser::XML;
    const SharedPtr<Memory::Allocator>& temp = Library::getTempAlloc();
    IO::FileSystem* fileSystem = new (temp) IO::FileSystem();
    const BasicString<char> dir(directory);
    const BasicString<char> mainName = dir + BasicString<char>("/main.xml");
    const BasicString<char> includedName = dir + BasicString<char>("/included.xml");
    writeFile(*fileSystem, includedName, "<part kind=\"inner\"><count>3</count><empty/></part>");
    writeFile(*fileSystem, mainName,
              "<?xml version=\"1.0\"?>\n<!-- a document -->\n<main version=\"2\">\n"
              "\t<name>a &amp; b &lt;&#65;&gt; and a longer tail</name>\n\t<xi:include href=\"included.xml\" "
              "parse=\"xml\"/>\n"
              "\t<position>1/2/3</position>\n</main>\n");
    bool ok = false;
    {
        // In place: the tree points into the parser's copy of the document.
        XML::XMLParser* parser = new (temp) XML::XMLParser();
        parser->setIncludeRoot(dir);
        XML::XMLNodeElements* root = parser->parseFile(mainName, fileSystem);
        int version = 0;
        int count = 0;
        const char* name = nullptr;
        Math::Vec3<float> position;
        XML::XMLNodeElements* part = nullptr;
        ok = root && root->getAttributeInt32(version, "version") && version == 2 && root->getNextText(name, "name") &&
             XML::XMLTreeReader::ReadNodeElementsReq(part, root, "part") && part->getNextInt32(count, "count") &&
             count == 3 && part->checkNextEmpty("empty") && root->getNextVec3f(position, "position") &&
             position.mZ == 3.0f;
        BasicString<char> decoded(name);
        XML::XMLParser::convertSpecialCharacters(decoded);
        ok = ok && decoded == "a & b <A> and a longer tail";
        // Missing parts are reported with their path.
        XML::XMLNodeElements* missing = nullptr;
        ok = ok && !XML::XMLTreeReader::ReadNodeElementsOpt(missing, root, "missing");

        // Copying: the tree owns its strings and outlives the caller's buffer.
        char buffer[] = "<list><item id=\"1\">first</item><item id=\"2\">second</item></list>";
        root = parser->parseBuffer(buffer, sizeof buffer - 1, true);
        std::memset(buffer, 'x', sizeof buffer - 1);
        const char* second = nullptr;
        root->initSearch();
        ok = ok && root->elements.size() == 2 && root->getNextText(second, "item") &&
             root->getNextText(second, "item") && std::strcmp(second, "second") == 0;

        auto* document = new (temp) Memory::MemoryStream("document", 64);
        document->open();
        document->write("<a><b>1</b></a>", 15);
        document->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        root = parser->parseStream(document);
        ok = ok && root && root->getNextInt32(count, "b") && count == 1;
        // A broken document throws with its position.
        document->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        document->write("<a><b>1</b><0/></a>", 19);
        document->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        try {
            parser->parseStream(document);
        } catch (XML::XMLParserException* e) {
            unsigned int line = 0;
            unsigned int column = 0;
            parser->getError(line, column);
            outcome.xmlErrorCaught = line == 1 && e->getMessage().getLength() > 0;
            delete e;
        }
        delete document;
        delete parser;
    }
    {
        XML::XMLTreeBuilder* builder = new (temp) XML::XMLTreeBuilder();
        builder->startXMLTree("config", true);
        builder->addAttribInt32("version", 3);
        builder->addAttribFloat32("scale", 1.5f);
        builder->enterSubTree("limits");
        builder->addElemUInt32("count", 12);
        builder->addElemFloat64("ratio", 0.25);
        builder->addElemVec3f("size", Math::Vec3<float>(1, 2, 3));
        builder->addElemBool("enabled", true);
        builder->addElemText("label", "a < b");
        builder->exitSubTree("limits");
        builder->addElemEmpty("done");
        auto* written = new (temp) Memory::MemoryStream("written", 64);
        written->open();
        XML::XMLWriter writer;
        writer.writeHeader(written);
        writer.writeTree(written, builder->getRoot());
        const std::string text = bytesOf(*written);
        ok = ok && text.find("<count>12</count>") != std::string::npos &&
             text.find("<label>a &lt; b</label>") != std::string::npos;
        delete written;
        delete builder;
    }
    fileSystem->deleteFile(mainName);
    fileSystem->deleteFile(includedName);
    delete fileSystem;
    outcome.xml = ok;
}

void workVRML(Outcome& outcome, const char* directory)
{
    namespace VRML2 = Parser::VRML2;
    const SharedPtr<Memory::Allocator>& temp = Library::getTempAlloc();
    IO::FileSystem* fileSystem = new (temp) IO::FileSystem();
    const BasicString<char> dir(directory);
    const BasicString<char> sceneName = dir + BasicString<char>("/scene.wrl");
    const BasicString<char> innerName = dir + BasicString<char>("/inner.wrl");
    const BasicString<char> brokenName = dir + BasicString<char>("/broken.wrl");
    writeFile(*fileSystem, innerName,
              "#VRML V2.0 utf8\n"
              "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] }\n"
              "  coordIndex [ 0 1 2 3 -1 ] } }\n");
    writeFile(*fileSystem, sceneName,
              "#VRML V2.0 utf8\n# two boxes and a quad\n"
              "DEF B Shape { geometry Box { size 2 2 2 } }\n"
              "Transform { translation 5 0 0 scale 2 2 2 children [ USE B ] }\n"
              "Switch { whichChoice -1 choice [ USE B ] }\n"
              "Group { children [ Inline { url \"inner.wrl\" } ] }\n");
    writeFile(*fileSystem, brokenName, "#VRML V2.0 utf8\nShape { geometry Box { size 1 1 } \n");
    bool ok = false;
    VRML2::Parser* parser = new (temp) VRML2::Parser();
    VRML2::SceneNode* root = nullptr;
    try {
        root = parser->parse(sceneName, fileSystem);
    } catch (Exceptions::Exception* e) {
        Uncounted u;
        std::printf("DBG %s\n", e->getMessage().c_str());
        if (e->getInnerException())
            std::printf("DBG inner %s\n", e->getInnerException()->getMessage().c_str());
        throw;
    }
    {
        Container::Vector<Math::Vec3<float>> vertices(temp);
        Container::Vector<Geom::IndexedTriangle> triangles(temp);
        VRML2::MeshGen(temp).createMesh(vertices, triangles, root);
        ok = vertices.size() == 8 + 8 + 4 && triangles.size() == 12 + 12 + 2 && vertices[8].mX == 3.0f;
    }
    delete root;
    delete parser;
    parser = new (temp) VRML2::Parser();
    try {
        delete parser->parse(brokenName, fileSystem);
    } catch (Exceptions::Exception* e) {
        outcome.vrmlErrorCaught = e->getMessage().getLength() > 0;
        delete e;
    }
    delete parser;
    fileSystem->deleteFile(sceneName);
    fileSystem->deleteFile(innerName);
    fileSystem->deleteFile(brokenName);
    delete fileSystem;
    outcome.vrml = ok;
}

// A message of every kind of value, tagged.
void buildMessage(IO::Stream* stream)
{
    const SharedPtr<Memory::Allocator>& temp = Library::getTempAlloc();
    Network::Message::MessageBuilder builder(stream, true);
    builder.write(0x12345678u);
    builder.write(-5ll);
    builder.write(2.5f);
    builder.write(true);
    builder.write(BasicString<char>("narrow"));
    builder.write(BasicString<wchar_t>(L"wide \U0001F600"));
    builder.write(Math::Vec3<float>(1, 2, 3));
    Container::Vector<int> numbers(temp);
    Container::Vector<BasicString<char>> names(temp);
    for (int i = 0; i < 100; ++i)
        numbers.push_back(i);
    names.push_back(BasicString<char>("first"));
    names.push_back(BasicString<char>("second"));
    builder.write(numbers);
    builder.write(names);
    builder.write(Network::Message::STREAM_TYPE_INT32);
}

bool readMessage(IO::Stream* stream)
{
    const SharedPtr<Memory::Allocator>& temp = Library::getTempAlloc();
    Network::Message::MessageReader reader(stream, true);
    unsigned int word = 0;
    long long big = 0;
    float real = 0;
    bool flag = false;
    BasicString<char> narrow;
    BasicString<wchar_t> wide;
    Math::Vec3<float> vector;
    Container::Vector<int> numbers(temp);
    Container::Vector<BasicString<char>> names(temp);
    Network::Message::StreamIDs id;
    const bool read = reader.read(word) && reader.read(big) && reader.read(real) && reader.read(flag) &&
                      reader.read(narrow) && reader.read(wide) && reader.read(vector) && reader.read(numbers) &&
                      reader.read(names) && reader.read(id);
    return read && reader.isFinished() && word == 0x12345678u && big == -5 && real == 2.5f && flag &&
           narrow == "narrow" && wide.getLength() == 6 && vector.mY == 2.0f && numbers.size() == 100 &&
           numbers[99] == 99 && names.size() == 2 && names[1] == "second";
}

void workMessages(Outcome& outcome)
{
    const SharedPtr<Memory::Allocator>& temp = Library::getTempAlloc();
    auto* stream = new (temp) Memory::MemoryStream("message", 64);
    stream->open();
    buildMessage(stream);
    outcome.messages = readMessage(stream);
    delete stream;
}

void workLoopback(Outcome& outcome)
{
    using Network::Sockets::HostAddress;
    using Network::Sockets::IPV4;
    using Network::Sockets::Socket;
    using Network::Sockets::TCPSocket;
    const SharedPtr<Memory::Allocator>& temp = Library::getTempAlloc();
    if (!Network::InitializeNetwork())
        return;
    TCPSocket* listener = new (temp) TCPSocket();
    bool ok = listener->listen(HostAddress(IPV4(127, 0, 0, 1), 0), 4);
    sockaddr_in bound{};
    socklen_t boundLength = sizeof bound;
    getsockname(listener->getHandle(), reinterpret_cast<sockaddr*>(&bound), &boundLength);
    TCPSocket* client = new (temp) TCPSocket();
    ok = ok && client->connect(HostAddress(IPV4(127, 0, 0, 1), ntohs(bound.sin_port)));
    Container::List<Socket*> waiting(temp);
    waiting.push_back(listener);
    ok = ok && Socket::select(&waiting, nullptr, nullptr, Platform::MicroSeconds(5000000)) == Socket::SELECT_READY;
    HostAddress peer;
    TCPSocket* server = ok ? listener->accept(&peer) : nullptr;
    ok = ok && server && peer.toString() == "127.0.0.1";

    auto* message = new (temp) Memory::MemoryStream("outgoing", 64);
    message->open();
    buildMessage(message);
    const std::uint32_t length = static_cast<std::uint32_t>(message->getLength());
    message->seek(0, IO::Stream::SEEKORIGIN_BEGIN);

    Network::Reactor* reactor = new (temp) Network::Reactor(Platform::MicroSeconds(1000));
    unsigned char received[4096];
    unsigned int got = 0;
    if (server) {
        auto* sender = new (temp) Network::TCPPacketSendHandler(server, reactor);
        ok = ok && reactor->registerEventHandler(sender);
        sender->queueMessage(message);
        message = nullptr;
        // Bounded: a few hundred bytes go out in well under this many passes.
        for (int pass = 0; pass < 2000 && got < 4 + length; ++pass) {
            ok =
                ok && reactor->removeDirtyConnections() && reactor->handleEvents() && reactor->handleNoSocketHandlers();
            const int n = client->receive(received, sizeof received, got);
            if (n > 0)
                got += static_cast<unsigned int>(n);
        }
    }
    delete message;
    const std::uint32_t prefix = (std::uint32_t{received[0]} << 24) | (std::uint32_t{received[1]} << 16) |
                                 (std::uint32_t{received[2]} << 8) | received[3];
    ok = ok && got == 4 + length && prefix == length;
    if (ok) {
        auto* incoming = new (temp) Memory::MemoryStream("incoming", 64);
        incoming->open();
        incoming->write(received + 4, length);
        ok = readMessage(incoming);
        delete incoming;
    }
    delete reactor;
    delete client;
    delete listener;
    Network::CloseNetwork();
    outcome.loopback = ok;
}

// Starts counting from zero, after making sure the counter sees this binary's own allocations:
// without that a count of 0 proves nothing.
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

// The counted allocations that were the library's, each listed with its area and frames; the
// totals are printed per area.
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

TEST(HostMemory, WorkloadTakesNothingFromTheDefaultHeap)
{
    ZelmTest::TempDir directory;
    const std::string directoryName = directory.path().string();
    auto* host = new HostHeap;
    SharedPtr<Callback::MemoryCallback> callback(host);
    Outcome outcome;

    ASSERT_TRUE(startCounting()) << "the default heap is not being counted";
    Interface::initLibrary(callback);
    inArea("strings");
    workStrings(outcome);
    inArea("containers");
    workContainers(outcome);
    inArea("logging");
    workLogging(outcome);
    inArea("exceptions");
    workExceptions(outcome);
    inArea("threads");
    workThreads(outcome);
    inArea("streams");
    workStreams(outcome);
    workCallbackStream(outcome);
    inArea("files");
    workFiles(outcome, directoryName.c_str());
    inArea("formats");
    workFormats(outcome);
    inArea("md5");
    workMD5(outcome);
    inArea("geometry");
    workGeometry(outcome);
    workTimeAndRandom();
    inArea("reflection");
    workReflection(outcome);
    inArea("xml");
    workXML(outcome, directoryName.c_str());
    inArea("vrml2");
    workVRML(outcome, directoryName.c_str());
    inArea("messages");
    workMessages(outcome);
    inArea("loopback");
    workLoopback(outcome);
    inArea("close");
    Interface::closeLibrary();
    gCounting.store(false);

    EXPECT_TRUE(outcome.strings);
    EXPECT_TRUE(outcome.containers);
    EXPECT_EQ(outcome.logRecords, 4);
    EXPECT_TRUE(outcome.exceptionCaught);
    EXPECT_TRUE(outcome.callStackListed);
    EXPECT_EQ(outcome.boxesShown, 1);
    EXPECT_EQ(outcome.threadResult, 7 + 6);
    EXPECT_EQ(outcome.tasksDone, 21);
    EXPECT_TRUE(outcome.streams);
    EXPECT_TRUE(outcome.callbackStream);
    EXPECT_TRUE(outcome.files);
    EXPECT_TRUE(outcome.formats);
    EXPECT_TRUE(outcome.serializeErrorCaught);
    EXPECT_TRUE(outcome.md5);
    EXPECT_TRUE(outcome.geometry);
    EXPECT_TRUE(outcome.reflection);
    EXPECT_TRUE(outcome.xml);
    EXPECT_TRUE(outcome.xmlErrorCaught);
    EXPECT_TRUE(outcome.vrml);
    EXPECT_TRUE(outcome.vrmlErrorCaught);
    EXPECT_TRUE(outcome.messages);
    EXPECT_TRUE(outcome.loopback);
    EXPECT_GT(host->mAllocs.load(), 0);

    std::string listing;
    EXPECT_EQ(countLibraryHits(listing), 0) << listing;
}

// ---- Formulas ----------------------------------------------------------------------------

int addNumbers(int left, int right)
{
    return left + right;
}

// Variables are constants of the host's own choosing: x is 4.
class HostResolver : public Parser::Formula::VariableResolver
{
public:
    explicit HostResolver(const SharedPtr<Memory::Allocator>& allocator) : mAllocator(allocator) {}
    Parser::Formula::MathValue* getVariable(Parser::XML::XMLNodeElements*,
                                            Parser::Formula::Expression::ErrorMsg&) override
    {
        return Parser::Formula::createMathValue<Parser::Formula::AtomicMathValue<int>>(mAllocator, 4);
    }
    Parser::Formula::MathValue* getConstant(Parser::XML::XMLNodeElements* element,
                                            Parser::Formula::Expression::ErrorMsg& errorMsg) override
    {
        return getVariable(element, errorMsg);
    }
    Parser::Formula::MathValue* getCustomMathValue(Parser::XML::XMLNodeElements*, Parser::Formula::FunctionEnvironment*,
                                                   Parser::Formula::Expression::ErrorMsg&) override
    {
        return nullptr;
    }

private:
    SharedPtr<Memory::Allocator> mAllocator;
};

class HostAccessor : public Parser::Formula::VariableAccessor
{
public:
    explicit HostAccessor(Reflection::Function::FunctionRegistrar* registrar) : mRegistrar(registrar) {}
    Reflection::Function::FunctionRegistrar* getFunctionRegistrar() const override { return mRegistrar; }

private:
    Reflection::Function::FunctionRegistrar* mRegistrar;
};

// add(3, x) < length of "hello world" + 1, folded, evaluated, cloned and compared; then a formula
// that names an unknown function.
bool workFormulas()
{
    namespace Formula = Parser::Formula;
    const SharedPtr<Memory::Allocator>& temp = Library::getTempAlloc();
    SharedPtr<Reflection::Datatype::DatatypeManager> manager(new (temp) Reflection::Datatype::DatatypeManager());
    Reflection::ReflectionInterface::init(manager);
    // This module's slot for int, which registering a host function asks for.
    manager->registerDatatype<int>("Integer32", 0);
    bool ok = false;
    {
        Reflection::Function::FunctionRegistrar registrar(temp);
        registrar.registerFunction("add", &addNumbers);
        Formula::FunctionEnvironment environment(registrar.getFunctionDeclarations(), &registrar, temp);
        HostResolver resolver(temp);
        HostAccessor accessor(&registrar);
        char document[] =
            "<condition datatype=\"Boolean\" expressiontype=\"binaryoperator\" operatortype=\"smaller\">"
            "<lhs datatype=\"Integer32\" expressiontype=\"function\"><functionname>add</functionname><argumentlist>"
            "<argument datatype=\"Integer32\" expressiontype=\"value\"><value>3</value></argument>"
            "<argument datatype=\"Integer32\" expressiontype=\"variable\"><name>x</name></argument>"
            "</argumentlist></lhs>"
            "<rhs datatype=\"UnsignedInteger32\" expressiontype=\"binaryoperator\" operatortype=\"add\">"
            "<lhs datatype=\"UnsignedInteger32\" expressiontype=\"memberfunction\">"
            "<value datatype=\"String\" expressiontype=\"value\"><value>hello world</value></value>"
            "<functionname>GetLength</functionname><argumentlist/></lhs>"
            "<rhs datatype=\"UnsignedInteger32\" expressiontype=\"value\"><value>1</value></rhs></rhs>"
            "</condition>";
        Parser::XML::XMLParser* parser = new (temp) Parser::XML::XMLParser();
        Parser::XML::XMLNodeElements* root = parser->parseBuffer(document, sizeof document - 1, false);
        Formula::Expression::ErrorMsg errorMsg;
        Formula::MathValue* formula = Formula::Expression::parse(root, &resolver, &environment, temp, errorMsg, true);
        if (formula) {
            if (Formula::MathValue* folded = formula->merge()) {
                delete formula;
                formula = folded;
            }
            bool smaller = false;
            static_cast<Formula::TypedMathValue<bool>*>(formula)->getValue(smaller, &accessor);
            Formula::MathValue* copy = formula->clone();
            ok = smaller && copy && copy->isEqual(formula) && formula->isEqual(copy);
            delete copy;
            delete formula;
        }
        // An unknown function is refused with a text.
        char unknown[] = "<e datatype=\"Integer32\" expressiontype=\"function\"><functionname>missing</functionname>"
                         "<argumentlist/></e>";
        root = parser->parseBuffer(unknown, sizeof unknown - 1, false);
        Formula::Expression::ErrorMsg unknownError;
        Formula::MathValue* refused =
            Formula::Expression::parse(root, &resolver, &environment, temp, unknownError, true);
        ok = ok && !refused && unknownError.existsError();
        delete refused;
        delete parser;
    }
    Reflection::ReflectionInterface::close();
    manager.reset();
    return ok;
}

TEST(HostMemory, FormulasTakeNothingFromTheDefaultHeap)
{
    auto* host = new HostHeap;
    SharedPtr<Callback::MemoryCallback> callback(host);
    ASSERT_TRUE(startCounting()) << "the default heap is not being counted";
    Interface::initLibrary(callback);
    inArea("formulas");
    const bool formulas = workFormulas();
    inArea("close");
    Interface::closeLibrary();
    gCounting.store(false);

    EXPECT_TRUE(formulas);
    EXPECT_GT(host->mAllocs.load(), 0);
    // Closing the library gives everything back, the table of node classes included.
    EXPECT_EQ(host->mLive.load(), 0);
    std::string listing;
    EXPECT_EQ(countLibraryHits(listing), 0) << listing;
}

// ---- Debugger traffic -------------------------------------------------------------------

// The client's side of the traffic runs as the host's own code: its allocations are not counted.
template <typename Step> auto asPeer(Step step)
{
    Uncounted host;
    return step();
}

int hostAdd(int left, int right)
{
    return left + right;
}

// The reply to request, past the notices; null bytes when none comes.
ZelmTest::Bytes ask(ZelmTest::DebuggerClient& client, const ZelmTest::Bytes& request, std::uint32_t replyID)
{
    if (!client.sendMessage(request))
        return {};
    return ZelmTest::awaitReply(client, replyID, 5000).value_or(ZelmTest::Bytes{});
}

// The result code of a reply after its identifier, an echoed name when named, and `u32s` echoed
// numbers (and a flag), or -1.
int resultCode(const ZelmTest::Bytes& reply, int u32s, bool withFlag = false, bool named = false)
{
    ZelmTest::MessageParser parser(reply);
    if (!parser.u32() || (named && !parser.string()))
        return -1;
    for (int i = 0; i < u32s; ++i)
        if (!parser.u32())
            return -1;
    if (withFlag && !parser.boolean())
        return -1;
    const auto code = parser.u8();
    return code ? *code : -1;
}

// What the debugger traffic saw, checked after the measured section.
struct DebuggerOutcome
{
    bool started = false;
    bool identified = false;
    bool attached = false;
    bool variables = false;
    bool refusals = false;
    bool watchAndHistory = false;
    bool breakpoints = false;
    bool held = false;
    bool remoteCall = false;
    bool stream = false;
    unsigned int hits = 0;
    int rank = 0;
};

// One client through the protocol: handshake, attach, variable read and write, a watch, the
// history, a breakpoint with a condition that holds the AI thread until the client continues,
// a remote call, a network stream the host reads, and requests that are refused.
void workDebugger(DebuggerOutcome& outcome, std::uint16_t port)
{
    using namespace ZelmTest;
    using Network::Message::STREAM_TYPE_INT32;
    using Network::Message::STREAM_TYPE_UINT32;
    if (!Network::InitializeNetwork())
        return;
    const SharedPtr<Memory::Allocator>& global = Interface::getGlobalAllocator();
    Debugger::Server::createInstance(global, Platform::MilliSeconds(20));
    Debugger::Server* server = Debugger::Server::getInstance();
    // The host's module joins the built-in datatype its function uses.
    Reflection::ReflectionInterface::getDatatypeManager()->registerDatatype<int>(BasicString<char>("Integer32"), 0);
    server->getFunctionRegistrar().registerFunction(BasicString<char>("add"), &hostAdd);
    Debugger::Module* module = server->createModule("ai", 1, 4);
    module->registerBreakpointType("Move");
    Debugger::ObjectType* type = module->createObjectGroup("agents")->createObjectType("soldier");
    type->registerVariableType(STREAM_TYPE_UINT32, "hits", false);
    type->registerVariableType(STREAM_TYPE_INT32, "rank", false);
    const Container::List<BasicString<char>> stored({"hits"}, global);
    Debugger::BreakpointInstance* arrive = type->registerBreakpointInstance("Move", "arrive", &stored);
    type->attach();
    Debugger::ObjectInstance* one = type->createObjectInstance("one");
    one->registerVariable("hits", &outcome.hits);
    one->registerVariable("rank", &outcome.rank);
    one->attach();
    module->attach();
    outcome.started =
        Debugger::Server::runAsync(Network::Sockets::HostAddress(Network::Sockets::IPV4(127, 0, 0, 1), port));

    DebuggerClient client;
    outcome.identified = outcome.started && asPeer([&] {
                             const auto identity = client.connect(port) ? client.identify("pc", "me") : std::nullopt;
                             return identity && identity->first == 0;
                         });
    outcome.attached =
        outcome.identified && asPeer([&] {
            return resultCode(
                       ask(client, MessageBytes(0x1000003).string("ai").u32(1).boolean(false).bytes(), 0x1000004), 1,
                       false, true) == 0;
        });
    outcome.variables = asPeer([&] {
        const Bytes value = ask(client, MessageBytes(0x1000010).u32(0).u32(0).u32(0).bytes(), 0x1000011);
        const Bytes written = ask(
            client, concat(MessageBytes(0x1000012).u32(0).u32(0).u32(1).bytes(), rawField(tagged32(3, 9))), 0x1000013);
        return resultCode(value, 3) == 0 && value.size() > 20 && resultCode(written, 3) == 0;
    });
    outcome.refusals = asPeer([&] {
        return resultCode(ask(client, MessageBytes(0x1000010).u32(0).u32(0).u32(12).bytes(), 0x1000011), 3) == 4 &&
               resultCode(ask(client, MessageBytes(0x1000010).u32(7).u32(0).u32(0).bytes(), 0x1000011), 3) == 1 &&
               resultCode(ask(client, MessageBytes(0x1000020).u32(0).u32(5).u32(0).boolean(true).bytes(), 0x1000021), 3,
                          true) == 3;
    });
    const bool watched = asPeer([&] {
        return resultCode(ask(client, MessageBytes(0x1000020).u32(0).u32(0).u32(0).boolean(true).bytes(), 0x1000021), 3,
                          true) == 0;
    });
    arrive->enterBreakpoint(one);
    arrive->enterBreakpoint(one);
    outcome.watchAndHistory =
        watched && asPeer([&] {
            return resultCode(ask(client, MessageBytes(0x100000C).u32(0).u32(0).bytes(), 0x100000D), 2) == 0;
        });
    outcome.breakpoints = asPeer([&] {
        const std::string condition =
            "<condition datatype=\"Boolean\" expressiontype=\"binaryoperator\" operatortype=\"smaller\">"
            "<lhs datatype=\"Integer32\" expressiontype=\"variable\"><name>rank</name></lhs>"
            "<rhs datatype=\"Integer32\" expressiontype=\"value\"><value>10</value></rhs></condition>";
        const Bytes document(condition.begin(), condition.end());
        return resultCode(ask(client, MessageBytes(0x100001A).u32(0).u32(0).boolean(true).bytes(), 0x100001B), 2,
                          true) == 0 &&
               resultCode(ask(client, MessageBytes(0x100001A).u32(0).u32(0).boolean(true).bytes(), 0x100001B), 2,
                          true) == 4 &&
               resultCode(
                   ask(client, concat(MessageBytes(0x100001C).u32(0).u32(0).bytes(), rawField(document)), 0x100001D),
                   2) == 0;
    });
    // The AI thread is held by the condition until the client continues.
    std::thread* ai = asPeer([&] { return new std::thread([&] { arrive->enterBreakpoint(one); }); });
    outcome.held = asPeer([&] {
        const bool told = awaitReply(client, 0x1000000, 5000).has_value();
        const bool continued = client.sendMessage(MessageBytes(0x100001F).bytes());
        ai->join();
        delete ai;
        return told && continued;
    });
    outcome.remoteCall = asPeer([&] {
        const Bytes reply =
            ask(client, concat(concat(MessageBytes(0x1000024).string("add").bytes(), tagged32(3, 2)), tagged32(3, 40)),
                0x1000025);
        return reply == concat(MessageBytes(0x1000025).string("add").bytes(), tagged32(3, 42));
    });

    const bool registered = asPeer([&] {
        return resultCode(ask(client, MessageBytes(0x1000026).string("file").u32(5).u32(100).bytes(), 0x1000027), 2,
                          false, true) == 0;
    });
    bool read = false;
    std::thread* reader = asPeer([&] {
        return new std::thread([&] {
            SharedPtr<Debugger::NetworkStream> stream;
            unsigned char bytes[100] = {};
            read = server->getNetworkStream(stream, 5) && stream->read(bytes, sizeof bytes) == sizeof bytes &&
                   bytes[99] == 99;
        });
    });
    const bool answered = asPeer([&] {
        std::uint32_t sent = 0;
        while (sent < 100) {
            const auto asked = awaitReply(client, 0x1000028, 5000);
            if (!asked)
                break;
            MessageParser parser(*asked);
            parser.u32();
            parser.u32();
            const auto position = parser.u32();
            const auto count = parser.u32();
            if (!position || !count)
                break;
            Bytes piece;
            for (std::uint32_t i = 0; i < *count; ++i)
                piece.push_back(static_cast<unsigned char>(*position + i));
            if (!client.sendMessage(concat(MessageBytes(0x1000029).u32(5).bytes(), rawField(piece))))
                break;
            sent = *position + *count;
        }
        reader->join();
        delete reader;
        return sent == 100;
    });
    outcome.stream = registered && answered && read && asPeer([&] {
                         return resultCode(ask(client, MessageBytes(0x100002A).u32(5).bytes(), 0x100002B), 1) == 0;
                     });

    Debugger::Server::destroyInstance();
    asPeer([&] {
        client.close();
        return true;
    });
    Network::CloseNetwork();
}

TEST(HostMemory, DebuggerTrafficTakesNothingFromTheDefaultHeap)
{
    const std::uint16_t port = ZelmTest::freeLoopbackPort();
    auto* host = new HostHeap;
    SharedPtr<Callback::MemoryCallback> callback(host);
    DebuggerOutcome outcome;

    ASSERT_TRUE(startCounting()) << "the default heap is not being counted";
    Interface::initLibrary(callback);
    inArea("debugger");
    workDebugger(outcome, port);
    // The test's own look at the process's threads is not the library's.
    EXPECT_TRUE(asPeer([] { return ZelmTest::serverThreadsGone(); }));
    inArea("close");
    Interface::closeLibrary();
    gCounting.store(false);

    EXPECT_TRUE(outcome.started);
    EXPECT_TRUE(outcome.identified);
    EXPECT_TRUE(outcome.attached);
    EXPECT_TRUE(outcome.variables);
    EXPECT_EQ(outcome.rank, 9);
    EXPECT_TRUE(outcome.refusals);
    EXPECT_TRUE(outcome.watchAndHistory);
    EXPECT_TRUE(outcome.breakpoints);
    EXPECT_TRUE(outcome.held);
    EXPECT_TRUE(outcome.remoteCall);
    EXPECT_TRUE(outcome.stream);
    EXPECT_GT(host->mAllocs.load(), 0);
    std::string listing;
    EXPECT_EQ(countLibraryHits(listing), 0) << listing;
}

} // namespace
