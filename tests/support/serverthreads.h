// Waiting for the debugging server's threads to be gone from the process.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace ZelmTest {

// Whether a thread of the server (by its name) still exists in the process.
inline bool serverThreadsLeft()
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("Debugger server", 0) == 0 || name.rfind("RPCHelper", 0) == 0)
            return true;
    }
    return false;
}

// A stopped thread gives its last blocks back through the library's allocators just after its
// join returns: the library may close, and the host's memory callback go, only once the server's
// threads are gone. False when they are still there after two seconds.
inline bool serverThreadsGone()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (serverThreadsLeft())
        if (std::chrono::steady_clock::now() > end)
            return false;
        else
            std::this_thread::yield();
    return true;
}

} // namespace ZelmTest
