#include "common/threading/thread.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/debug/assert.h"
#include "common/memory/allocator.h"
#include "common/platform/nativethread.h"
#include "common/threading/threaded.h"

namespace ZELM::Common::Threading {

namespace {

// The debugger is shown this many characters of a thread's name.
constexpr std::uint32_t DEBUGGER_NAME_LENGTH = 26;

struct DebuggerName
{
    explicit DebuggerName(const BasicString<char>& name)
    {
        const std::uint32_t length = std::min(name.getLength(), DEBUGGER_NAME_LENGTH);
        std::memcpy(text, name.c_str(), length);
        text[length] = 0;
    }
    char text[DEBUGGER_NAME_LENGTH + 1];
};

int runThreaded(void* parameter)
{
    auto* object = static_cast<Threaded*>(parameter);
    const std::int32_t exitCode = object->run();
    object->mExitCode = exitCode;
    return exitCode;
}

} // namespace

Thread::Thread(ThreadFunction function, void* parameter, const BasicString<char>& name, int stackSize)
{
    // A thread without a body would only crash: it is not created.
    const std::uint32_t notes = Memory::outOfMemoryNotes();
    if (function)
        mHandle = Platform::createThread(function, parameter, DebuggerName(name).text, stackSize);
    // Memory that ran out is the starter's to answer, from the missing handle.
    if (Memory::outOfMemoryNotes() == notes)
        Z_ASSERT(mHandle != THREAD_INVALID_HANDLE, "cannot create new thread");
}

Thread::Thread(Threaded* object, const BasicString<char>& name, int stackSize)
    : Thread(object ? &runThreaded : nullptr, object, name, stackSize)
{
}

Thread::Thread(void* handle) : mHandle(handle), mPsydoInstance(true) {}

Thread::Thread(Thread&& other) noexcept
    : MemoryManaged(other), mHandle(std::exchange(other.mHandle, THREAD_INVALID_HANDLE)),
      mPsydoInstance(other.mPsydoInstance)
{
}

Thread::~Thread()
{
    if (!mPsydoInstance)
        closeHandle();
}

Thread Thread::getCurrentThread()
{
    return Thread(Platform::currentThreadPseudoHandle());
}

int Thread::getCurrentID()
{
    return Platform::currentThreadId();
}

void Thread::exit(int exitCode)
{
    Platform::exitCurrentThread(exitCode);
}

void Thread::sleep(unsigned int milliseconds)
{
    Platform::sleepMilliseconds(milliseconds);
}

void* Thread::releaseHandle()
{
    return std::exchange(mHandle, THREAD_INVALID_HANDLE);
}

int Thread::join()
{
    Z_ASSERT(mHandle != THREAD_INVALID_HANDLE, "Invalid thread handle");
    // The code comes with the wait: once a wait has returned, another waiter may close the
    // handle, so nothing is read through it afterwards.
    int exitCode = -1;
    const bool waited = Platform::waitForThread(mHandle, &exitCode);
    Z_ASSERT_AS(waited, "retVal != WAIT_FAILED", "cannot join thread");
    Z_ASSERT_AS(waited, "retVal", "cannot get exit code from joined thread");
    return waited ? exitCode : -1;
}

void Thread::closeHandle()
{
    if (mPsydoInstance) {
        Z_ASSERT(!mPsydoInstance, "cannot close pysdo instances of thread classes");
        return;
    }
    if (mHandle != THREAD_INVALID_HANDLE) {
        Platform::closeThreadHandle(mHandle);
        mHandle = THREAD_INVALID_HANDLE;
    }
}

void Thread::setPriority(ThreadPriority priority)
{
    Z_ASSERT(priority <= TPRIO_TIME_CRITICAL, "priority out of range");
    Z_ASSERT(mHandle != THREAD_INVALID_HANDLE, "Invalid thread handle");
    // The operating system's answer is ignored: it refuses unknown levels and missing handles.
    (void)Platform::setThreadPriority(mHandle, priority);
}

ThreadPriority Thread::getPriority() const
{
    Z_ASSERT(mHandle != THREAD_INVALID_HANDLE, "Invalid thread handle");
    return static_cast<ThreadPriority>(Platform::getThreadPriority(mHandle));
}

} // namespace ZELM::Common::Threading
