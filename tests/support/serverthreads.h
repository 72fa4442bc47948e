// Waiting for threads, by their names, to be gone from the process.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>

namespace ZelmTest {

// Whether a thread whose name starts with one of the prefixes still exists in the process.
inline bool threadsNamedLeft(std::initializer_list<const char*> prefixes)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        for (const char* prefix : prefixes)
            if (name.rfind(prefix, 0) == 0)
                return true;
    }
    return false;
}

// Whether those threads are gone, waiting up to two seconds: a thread that has ended may still be
// listed by the kernel for a moment after its join.
inline bool threadsNamedGone(std::initializer_list<const char*> prefixes)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (threadsNamedLeft(prefixes))
        if (std::chrono::steady_clock::now() > end)
            return false;
        else
            std::this_thread::yield();
    return true;
}

// The debugging server's two threads: none may be left once it stopped.
inline bool serverThreadsGone()
{
    return threadsNamedGone({"Debugger server", "RPCHelper"});
}

} // namespace ZelmTest
