// Named operating-system threads that run a function or a Threaded object.
#pragma once

#include "common/export.h"
#include "common/memory/memorymanaged.h"
#include "common/string.h"

namespace ZELM::Common::Threading {

class Threaded;

// The operating system's priority levels; TPRIO_TIME_CRITICAL is the largest value accepted.
enum ThreadPriority
{
    TPRIO_IDLE = -15,
    TPRIO_LOWEST = -2,
    TPRIO_BELOW_NORMAL = -1,
    TPRIO_NORMAL = 0,
    TPRIO_ABOVE_NORMAL = 1,
    TPRIO_HIGHEST = 2,
    TPRIO_TIME_CRITICAL = 15
};

// The handle of no thread.
inline constexpr void* THREAD_INVALID_HANDLE = nullptr;

// Misuse and failures of the operating system are reported through the assert callback and
// the operation carries on; nothing here throws. One thread at a time uses a Thread object.
class ZELM_COMMON_API Thread : public Memory::MemoryManaged
{
public:
    using ThreadFunction = int (*)(void*);

    // Starts a thread that returns function(parameter) as its exit code. The name goes to
    // the debugger (its first 26 characters; the operating system keeps 15); a stack size
    // of 0 means the default, and small sizes are raised to a safe floor. A null function
    // (or object, below) is reported as a thread that cannot be created.
    Thread(ThreadFunction function, void* parameter, const BasicString<char>& name, int stackSize = 0);
    // Starts a thread that runs object->run() and stores its result in object->mExitCode.
    // The object must outlive the thread's run.
    Thread(Threaded* object, const BasicString<char>& name, int stackSize = 0);
    // Wraps a handle it does not own (a pseudo instance): starts nothing, closes nothing.
    explicit Thread(void* handle);
    // Closes the handle of an owned thread. A running thread is neither waited for nor
    // stopped: it runs on, and nothing can join it any more. As it ends it still gives blocks
    // back through the library's allocators, so it must have left the process before
    // Interface::closeLibrary (or be joined before its object goes).
    ~Thread() override;

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // Hands the handle and its ownership over; the source is left without one.
    Thread(Thread&& other) noexcept;

    // The calling thread, as a pseudo instance.
    static Thread getCurrentThread();
    static int getCurrentID();
    // Ends the calling thread with exitCode.
    [[noreturn]] static void exit(int exitCode);
    static void sleep(unsigned int milliseconds);

    // Returns the handle and forgets it; the object no longer owns a thread. Nothing closes the
    // handle any more: its record stays, and so does the ended thread's stack unless the thread
    // is joined through the handle (Thread(handle).join()).
    void* releaseHandle();
    void* getHandle() const { return mHandle; }
    bool isPsydoInstance() const { return mPsydoInstance; }

    // Waits until the thread has ended and returns its exit code; may be called again and
    // answers the same. Once it returns, nothing of the thread runs or calls the host any more.
    // Several threads may join at once; the owner may close the handle as soon as its own join
    // has returned, while the others are still on their way out of theirs.
    // -1 when the code cannot be read (after a report).
    int join();
    // Closes an owned handle (reported and refused for pseudo instances).
    void closeHandle();

    // Above TPRIO_TIME_CRITICAL is reported; the value then goes to the operating system,
    // which refuses levels it does not know.
    void setPriority(ThreadPriority priority);
    ThreadPriority getPriority() const;

private:
    void* mHandle = THREAD_INVALID_HANDLE;
    bool mPsydoInstance = false;
};

} // namespace ZELM::Common::Threading
