// Loopback helpers of the network tests: sockets on 127.0.0.1 with ephemeral ports, and a peer
// side read and written through the OS directly, with bounded waits.
#pragma once

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "common/interface.h"
#include "common/network/network.h"
#include "common/network/sockets/tcpsocket.h"
#include "support/assertrecorder.h"
#include "support/libraryfixture.h"

namespace ZelmTest {

using ZELM::Common::Network::Sockets::HostAddress;
using ZELM::Common::Network::Sockets::IPV4;
using ZELM::Common::Network::Sockets::TCPSocket;

inline const IPV4 LOOPBACK(127, 0, 0, 1);

inline std::uint16_t boundPort(int handle)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A TCPSocket on the global allocator.
inline TCPSocket* newSocket()
{
    return new (ZELM::Common::Interface::getGlobalAllocator()) TCPSocket();
}

// Waits at most timeoutMs for the handle to have data (or a close) to read.
inline bool waitReadable(int handle, int timeoutMs = 5000)
{
    pollfd entry{handle, POLLIN, 0};
    return poll(&entry, 1, timeoutMs) == 1;
}

// Waits at most timeoutMs for the handle to take bytes to send.
inline bool waitWritable(int handle, int timeoutMs = 5000)
{
    pollfd entry{handle, POLLOUT, 0};
    return poll(&entry, 1, timeoutMs) == 1;
}

// Waits at most timeoutMs until the peer has acknowledged every byte the handle has sent (what
// is queued but not sent stays); false on time-out.
inline bool waitAcknowledged(int handle, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int queued = 0;
        int unsent = 0;
        if (ioctl(handle, SIOCOUTQ, &queued) != 0 || ioctl(handle, SIOCOUTQNSD, &unsent) != 0)
            return false;
        if (queued == unsent)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
}

// Reads exactly count bytes from a raw descriptor within a bounded time; fewer on close or time-out.
inline std::vector<unsigned char> readExactly(int handle, std::size_t count, int timeoutMs = 5000)
{
    std::vector<unsigned char> bytes;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (bytes.size() < count && std::chrono::steady_clock::now() < end) {
        if (!waitReadable(handle, 50))
            continue;
        unsigned char piece[65536];
        const std::size_t want = count - bytes.size() < sizeof piece ? count - bytes.size() : sizeof piece;
        const ssize_t got = recv(handle, piece, want, MSG_DONTWAIT);
        if (got == 0)
            break;
        if (got > 0)
            bytes.insert(bytes.end(), piece, piece + got);
    }
    return bytes;
}

// Every byte waiting on the descriptor now, without waiting.
inline std::vector<unsigned char> readWaiting(int handle)
{
    std::vector<unsigned char> bytes;
    unsigned char piece[4096];
    ssize_t got;
    while ((got = recv(handle, piece, sizeof piece, MSG_DONTWAIT)) > 0)
        bytes.insert(bytes.end(), piece, piece + got);
    return bytes;
}

// A library initialised, the network started, and a listening socket on an ephemeral loopback port.
class LoopbackTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        ASSERT_TRUE(ZELM::Common::Network::InitializeNetwork());
        mListener = newSocket();
        ASSERT_TRUE(mListener->listen(HostAddress(LOOPBACK, 0), 16));
        mPort = boundPort(mListener->getHandle());
    }
    void TearDown() override
    {
        delete mListener;
        ZELM::Common::Network::CloseNetwork();
        LibraryTest::TearDown();
    }

    // A client connected to the listener and the server side accepted for it.
    void connectPair(TCPSocket*& client, TCPSocket*& server)
    {
        client = newSocket();
        ASSERT_TRUE(client->connect(HostAddress(LOOPBACK, mPort)));
        ASSERT_TRUE(waitReadable(mListener->getHandle()));
        server = mListener->accept(nullptr);
        ASSERT_NE(server, nullptr);
    }

    TCPSocket* mListener = nullptr;
    std::uint16_t mPort = 0;
};

} // namespace ZelmTest
