// A loopback port for a server under test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <random>

namespace ZelmTest {

// A loopback port that was free a moment ago, for a server to listen on. A port the system
// picks is one it also hands to connecting sockets, so a client of a test running beside this
// one could take it before the server listens: the port is taken below that range instead, at
// random, since tests that walked the range in step would keep meeting at one port (even the
// check of a port that another test has just chosen makes that test's listen fail). It is
// checked by a plain bind, which also refuses a port whose earlier connections are still
// closing, so a test may bind it plainly too.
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
