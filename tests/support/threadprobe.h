// What the kernel shows of this process's threads (Linux /proc), for a test that must act only
// once another thread waits inside the system: it waits for that state, not for a time.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace ZelmTest {

// The calling thread's kernel identifier, as the probes below take it.
inline pid_t currentThreadID()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Whether thread is blocked in a system call that waits for descriptors (poll, select or epoll).
// A running thread shows no system call.
inline bool waitsForDescriptors(pid_t thread)
{
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    if (!(file >> number))
        return false;
    for (const long waiting : {SYS_ppoll, SYS_poll, SYS_pselect6, SYS_select, SYS_epoll_wait, SYS_epoll_pwait})
        if (number == waiting)
            return true;
    return false;
}

// Yields until thread waits for descriptors or done() holds, for at most timeout; false when
// neither came.
template <typename Done>
bool awaitWaitingForDescriptors(pid_t thread, Done done, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!waitsForDescriptors(thread) && !done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace ZelmTest
