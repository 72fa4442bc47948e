// A loopback port for a server under test.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>

namespace ZelmTest {

namespace LoopbackPortDetail {

// The ports that test processes have drawn, as locks on one byte each of a file that they all
// open: two processes that drew one port before either listened on it would both find it free,
// and one of their servers could not listen. A process keeps its last draws; the system drops
// its locks when it ends.
class Reservations
{
public:
    static Reservations& instance()
    {
        static Reservations reservations;
        return reservations;
    }

    // Takes the port for this process; false when this process drew it lately or another one
    // holds it. The caller serialises the calls.
    bool take(std::uint16_t port)
    {
        if (std::find(mHeld.begin(), mHeld.end(), port) != mHeld.end())
            return false;
        // Without the file (made by another user, say) only this process's draws are kept apart.
        if (mFile >= 0 && !lock(port, F_WRLCK))
            return false;
        mHeld.push_back(port);
        if (mHeld.size() > KEPT) {
            if (mFile >= 0)
                lock(mHeld.front(), F_UNLCK);
            mHeld.pop_front();
        }
        return true;
    }

private:
    // Far more than a test holds between drawing a port and listening on it.
    static constexpr std::size_t KEPT = 64;

    Reservations() : mFile(::open("/tmp/zelm-test-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666))
    {
        // Open to the test runs of every user, whatever the creator's umask.
        if (mFile >= 0)
            (void)::fchmod(mFile, 0666);
    }

    // Locks of the open file, not of the process: a second descriptor closed elsewhere in the
    // process cannot drop them.
    bool lock(std::uint16_t port, short type)
    {
        struct flock range{};
        range.l_type = type;
        range.l_whence = SEEK_SET;
        range.l_start = port;
        range.l_len = 1;
        return ::fcntl(mFile, F_OFD_SETLK, &range) == 0;
    }

    int mFile;
    std::deque<std::uint16_t> mHeld;
};

} // namespace LoopbackPortDetail

// A loopback port that was free a moment ago, for a server to listen on. A port the system
// picks is one it also hands to connecting sockets, so a client of a test running beside this
// one could take it before the server listens: the port is taken below that range instead, at
// random, since tests that walked the range in step would keep meeting at one port (even the
// check of a port that another test has just chosen makes that test's listen fail). A drawn port
// is reserved against the other test processes (above), and checked by a plain bind, which also
// refuses a port whose earlier connections are still closing, so a test may bind it plainly too.
inline std::uint16_t freeLoopbackPort()
{
    constexpr unsigned FIRST = 10000;
    unsigned handedOutFrom = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> handedOutFrom;
    static std::mutex drawing;
    static std::mt19937 draw{std::random_device{}() ^ static_cast<unsigned>(::getpid())};

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const unsigned count = handedOutFrom > FIRST + 1000 ? handedOutFrom - FIRST : 0;
    for (unsigned attempt = 0; attempt < count && attempt < 4096; ++attempt) {
        std::uint16_t port;
        {
            const std::lock_guard<std::mutex> hold(drawing);
            port = static_cast<std::uint16_t>(FIRST + draw() % count);
            if (!LoopbackPortDetail::Reservations::instance().take(port))
                continue;
        }
        const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
        address.sin_port = htons(port);
        const bool free = ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(handle);
        if (free)
            return port;
    }
    // No room below the handed-out range: let the system pick.
    const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
    address.sin_port = 0;
    ::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(handle);
    return ntohs(address.sin_port);
}

} // namespace ZelmTest
