/*
 * Tests the socket layer from its error texts and the network start-up to host addresses and TCP
 * connections on the loopback interface. A failed or empty call answers through its return value,
 * and getLastError then gives the reason as a Winsock number, although the system beneath reports
 * errno values. Tests with connections get a listener and its port from the fixture and wait for
 * readability before they check a result, so that it does not depend on delivery time. The last
 * tests cover select, which cuts the caller's lists down to the ready sockets.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "common/library.h"
#include "network/loopback.h"
#include "serialize/formattest.h"
#include "support/threadprobe.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Network::Sockets;
using ZelmTest::AssertRecorder;
using ZelmTest::LOOPBACK;
using ZelmTest::reportText;

namespace {

const char* const HOSTADDRESS = "common/network/sockets/hostaddress";
const char* const TCPSOCKET = "common/network/sockets/tcpsocket";
// The text for each code that has no text of its own.
const char* const UNKNOWN_ERROR = "An unknown error occurred. Potentially the network stack is completely broken.";

using List = Container::List<Socket*>;

// Builds a list to pass to select or to compare with its result. It holds plain pointers, so the
// sockets stay with the test.
List listOf(std::initializer_list<Socket*> sockets)
{
    return List(sockets, Interface::getGlobalAllocator());
}

class SocketErrorText : public ZelmTest::LibraryTest
{
};

TEST_F(SocketErrorText, Table)
{
    struct Case
    {
        int code;
        std::string text;
    };
    // The texts must match to the letter, down to the space that ends the one for 10014. The last
    // three rows have no text of their own: the would-block number, a negated errno and a small
    // positive number all give the general text.
    const Case cases[] = {
        {0, "No Error"},
        {10004, "The blocking Windows Socket 1.1 call was canceled through WSACancelBlockingCall."},
        {10013, "An attempt to connect a datagram socket to broadcast address failed because setsockopt option "
                "SO_BROADCAST is not enabled."},
        {10014, "The sockaddr structure pointed to by the name contains incorrect address format for the associated "
                "address family or the namelen parameter is too small. This error is also returned if the sockaddr "
                "structure pointed to by the name parameter with a length specified in the namelen parameter is not "
                "in a valid part of the user address space. "},
        {10022, "The parameter s is a listening socket."},
        {10024, "Too many open sockets."},
        {10036, "A blocking Windows Sockets 1.1 call is in progress, or the service provider is still processing a "
                "callback function."},
        {10037, "A nonblocking connect call is in progress on the specified socket. \n\nNote  In order to preserve "
                "backward compatibility, this error is reported as WSAEINVAL to Windows Sockets 1.1 applications that "
                "link to either Winsock.dll or Wsock32.dll."},
        {10038, "The descriptor specified in the s parameter is not a socket."},
        {10047, "Addresses in the specified family cannot be used with this socket."},
        {10048, "The socket's local address is already in use and the socket was not marked to allow address reuse "
                "with SO_REUSEADDR. This error usually occurs when executing bind, but could be delayed until this "
                "function if the bind was to a partially wildcard address (involving ADDR_ANY) and if a specific "
                "address needs to be committed at the time of this function."},
        {10049, "The remote address is not a valid address (such as ADDR_ANY)."},
        {10050, "The network subsystem has failed."},
        {10051, "The network cannot be reached from this host at this time."},
        {10054, "An existing connection was forcibly closed by the remote host."},
        {10055, "No buffer space is available. The socket cannot be connected."},
        {10056, "The socket is already connected (connection-oriented sockets only)."},
        {10058, "A request to send or receive data was disallowed because the socket had already been shut down in "
                "that direction with a previous shutdown call."},
        {10060, "An attempt to connect timed out without establishing a connection."},
        {10061, "The attempt to connect was forcefully rejected."},
        {10093, "A successful WSAStartup call must occur before using this function."},
        {10035, UNKNOWN_ERROR},
        {-ENOENT, UNKNOWN_ERROR},
        {1, UNKNOWN_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Both sides are std::string here, so characters are compared and not pointers.
        EXPECT_EQ(std::string(Socket::getErrorText(c.code).c_str()), c.text);
    }
}

class NetworkStartup : public ZelmTest::FormatTest
{
};

TEST_F(NetworkStartup, LogsGrantedVersionAsDebugMessage)
{
    // The capture lives on the stack and has to be removed from the manager before the test
    // returns.
    ZelmTest::LogCapture debug;
    manager()->addLogListener(Debug::LOGTYPE_DBGMSG, &debug);
    EXPECT_TRUE(Network::InitializeNetwork());
    // Stops the test when the count is wrong, as the lines below read the first record.
    ASSERT_EQ(debug.mRecords.size(), 1u);
    EXPECT_EQ(debug.mRecords[0].type, 1u);
    EXPECT_EQ(debug.mRecords[0].message, "Winsock initialized ! Version: 2.2 Max Version: 2.2");
    EXPECT_EQ(debug.mRecords[0].function, "ZELM::Common::Network::InitializeNetwork");
    EXPECT_EQ(debug.mRecords[0].module, "common/network/network");
    Network::CloseNetwork();

    // With the type switched off a second start-up works as before but logs nothing, so the count
    // stays at 1. Each successful start is paired with a CloseNetwork.
    Library::getLogReporter()->enableLogType(Debug::LOGTYPE_DBGMSG, false);
    EXPECT_TRUE(Network::InitializeNetwork());
    EXPECT_EQ(debug.mRecords.size(), 1u);
    Network::CloseNetwork();
    // The reporter is reached through the library and not owned by the test, so its setting is put
    // back.
    Library::getLogReporter()->enableLogType(Debug::LOGTYPE_DBGMSG, true);
    manager()->removeLogListener(Debug::LOGTYPE_DBGMSG, &debug);
}

class HostAddressTest : public ZelmTest::LibraryTest
{
};

TEST_F(HostAddressTest, Layout)
{
    const HostAddress any(IPV4::ANY, 0);
    EXPECT_STREQ(any.toString().c_str(), "0.0.0.0");
    EXPECT_EQ(any.getAddressFamily(), ADDRFAMILY_INET4);
    // The whole 28 bytes of storage are checked, so stray bytes behind the address would show. The
    // family takes the first two bytes, low byte first: 2, 0.
    std::vector<unsigned char> zeroed(28, 0);
    zeroed[0] = 2;
    EXPECT_EQ(std::vector<unsigned char>(any.getStorage(), any.getStorage() + 28), zeroed);

    const HostAddress address(IPV4(192, 168, 0, 1), 4000);
    const unsigned char* storage = address.getStorage();
    // The port follows the family in network order, high byte first: 4000 is 15 * 256 + 160, hence
    // 0x0F, 0xA0. The four parts of the address come next, then zeros.
    EXPECT_EQ(std::vector<unsigned char>(storage, storage + 16),
              (std::vector<unsigned char>{2, 0, 0x0F, 0xA0, 192, 168, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_STREQ(address.toString().c_str(), "192.168.0.1");
    EXPECT_STREQ(IPV4(255, 254, 128, 0).toString().c_str(), "255.254.128.0");

    in_addr os{};
    IPV4(10, 1, 2, 3).copyToOSAddress(&os);
    EXPECT_EQ(ntohl(os.s_addr), 0x0A010203u);
    EXPECT_STREQ(IPV4(&os).toString().c_str(), "10.1.2.3");

    AssertRecorder::instance().expect(
        reportText("getAddressIPV6 works only on IPV6 HostAddresses !", "getAddressFamily() == ADDRFAMILY_INET6"),
        HOSTADDRESS);
    // Asking for the wrong family is reported but still returns an address, with all eight groups
    // zero.
    EXPECT_STREQ(address.getAddressIPV6().toString().c_str(), "0.0.0.0.0.0.0.0");
}

TEST_F(HostAddressTest, FromOSAddress)
{
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(80);
    // The short form stands for eight groups: fe80, six zeros and 1. The library prints them in
    // upper case, with dots between them and without leading zeros.
    inet_pton(AF_INET6, "fe80::1", &six.sin6_addr);
    const HostAddress fromSix(reinterpret_cast<const sockaddr*>(&six));
    EXPECT_EQ(fromSix.getAddressFamily(), ADDRFAMILY_INET6);
    EXPECT_STREQ(fromSix.toString().c_str(), "FE80.0.0.0.0.0.0.1");
    // The stored family is 23, the Winsock number for IPv6, where Linux uses 10. So the family is
    // translated and the system's structure is not simply copied.
    EXPECT_EQ(fromSix.getStorage()[0] | (fromSix.getStorage()[1] << 8), 23);
    // The address starts at byte 8, after two bytes each for family and port and four for the flow
    // information.
    EXPECT_EQ(fromSix.getStorage()[8], 0xFE);
    AssertRecorder::instance().expect(
        reportText("getAddressIPV4 works only on IPV4 HostAddresses !", "getAddressFamily() == ADDRFAMILY_INET4"),
        HOSTADDRESS);
    // The call is made for its report; the returned address does not matter here.
    fromSix.getAddressIPV4();

    sockaddr unix{};
    unix.sa_family = AF_UNIX;
    AssertRecorder::instance().expect(reportText("Unknown address family: " + std::to_string(AF_UNIX)), HOSTADDRESS);
    const HostAddress unknown(&unix);
    // An address of an unknown family can still be built and used, and its text is empty.
    EXPECT_EQ(unknown.toString().getLength(), 0u);
}

class TCPSocketTest : public ZelmTest::LoopbackTest
{
};

TEST_F(TCPSocketTest, ConnectAcceptSendReceive)
{
    TCPSocket* client = ZelmTest::newSocket();
    ASSERT_TRUE(client->connect(HostAddress(LOOPBACK, mPort)));
    // A listener reads as ready when a connection is waiting. Without this wait accept could come
    // too early and return null.
    ASSERT_TRUE(ZelmTest::waitReadable(mListener->getHandle()));
    HostAddress peer;
    TCPSocket* server = mListener->accept(&peer);
    ASSERT_NE(server, nullptr);
    EXPECT_STREQ(peer.toString().c_str(), "127.0.0.1");
    // The accepted socket takes over the allocator of its listener.
    EXPECT_EQ(server->getMemoryAllocator().get(), mListener->getMemoryAllocator().get());

    const char hello[] = "xxhello";
    // The length counts from the start of the buffer, offset included: 7 - 2 = 5 bytes go out,
    // which leaves the two x behind.
    EXPECT_EQ(client->send(hello, 7, 2), 5);
    ASSERT_TRUE(ZelmTest::waitReadable(server->getHandle()));
    char buffer[8] = {};
    // Offset 3 in a buffer of 8 leaves room for exactly the 5 bytes, and the result counts these
    // alone.
    EXPECT_EQ(server->receive(buffer, 8, 3), 5);
    EXPECT_EQ(std::string(buffer + 3, 5), "hello");

    // Nothing waiting: 0 bytes and the would-block number, not an error.
    EXPECT_EQ(server->receive(buffer, 8, 0), 0);
    EXPECT_EQ(Socket::getLastError(), 10035);
    // An offset equal to the length is still in range; there is no room left, so the answer is 0
    // and nothing is reported.
    EXPECT_EQ(server->receive(buffer, 8, 8), 0);

    AssertRecorder::instance().expect(reportText("Buffer offset out of range", "bufferOffset <= maxLength"), TCPSOCKET);
    // One past the length is out of range: the call reports it and returns -1. The same rule holds
    // for send below, with offset 3 and length 2.
    EXPECT_EQ(server->receive(buffer, 8, 9), -1);
    AssertRecorder::instance().expect(reportText("Buffer offset out of range", "bufferOffset <= length"), TCPSOCKET);
    EXPECT_EQ(server->send(buffer, 2, 3), -1);

    // The peer's orderly close reads as 0 with no error.
    EXPECT_TRUE(client->disconnect());
    ASSERT_TRUE(ZelmTest::waitReadable(server->getHandle()));
    EXPECT_EQ(server->receive(buffer, 8, 0), 0);
    // The error number is what tells a close from an empty socket: both give 0 bytes, but an empty
    // one sets 10035.
    EXPECT_EQ(Socket::getLastError(), 0);
    delete client;
    delete server;

    // With no connection waiting accept gives null at once.
    EXPECT_EQ(mListener->accept(nullptr), nullptr);
    // A socket that was never connected has nothing to close, so disconnect returns false.
    TCPSocket never;
    EXPECT_FALSE(never.disconnect());
}

TEST_F(TCPSocketTest, ConnectFailureAndListenerReuse)
{
    // The fixture's listener already holds this port, so the second listen must fail with the
    // address-in-use text.
    TCPSocket second;
    EXPECT_FALSE(second.listen(HostAddress(LOOPBACK, mPort), 4));
    EXPECT_STREQ(Socket::getErrorText(Socket::getLastError()).c_str(), Socket::getErrorText(10048).c_str());

    // A stopped listener's port binds again at once, even with a connection of it lingering.
    TCPSocket* client;
    TCPSocket* server;
    connectPair(client, server);
    // The server side closes first, since the side that does so is the one that lingers on its
    // port in TCP. Deleting the client first would leave the listener's port free and prove
    // nothing.
    delete server;
    delete mListener;
    // Keeps the fixture from deleting the listener again.
    mListener = nullptr;
    delete client;
    TCPSocket* restarted = ZelmTest::newSocket();
    EXPECT_TRUE(restarted->listen(HostAddress(LOOPBACK, mPort), 4));
    // From here on nothing listens on the port, so the connect below is refused.
    delete restarted;

    TCPSocket refused;
    EXPECT_FALSE(refused.connect(HostAddress(LOOPBACK, mPort)));
    EXPECT_EQ(Socket::getLastError(), 10061);
}

// By default a write to a broken connection raises SIGPIPE, which would end the whole test
// program. Getting as far as the error checks shows that the signal does not come.
TEST_F(TCPSocketTest, SendToClosedPeerRaisesNoSignal)
{
    TCPSocket* client;
    TCPSocket* server;
    connectPair(client, server);
    // A close with unread data resets the connection.
    const char byte = 1;
    ASSERT_EQ(server->send(&byte, 1, 0), 1);
    // The byte must lie unread in the client before the client goes; otherwise the close could be
    // an orderly one.
    ASSERT_TRUE(ZelmTest::waitReadable(client->getHandle()));
    delete client;

    // The reset has arrived once the socket reads as ready; the first send reports it, every
    // later one finds the connection shut (the OS's broken pipe). Both have texts of their own.
    ASSERT_TRUE(ZelmTest::waitReadable(server->getHandle()));
    std::vector<char> block(65536, 7);
    EXPECT_EQ(server->send(block.data(), static_cast<unsigned int>(block.size()), 0), -1);
    EXPECT_EQ(Socket::getLastError(), 10054);
    EXPECT_EQ(Socket::getErrorText(Socket::getLastError()),
              "An existing connection was forcibly closed by the remote host.");
    EXPECT_EQ(server->send(block.data(), static_cast<unsigned int>(block.size()), 0), -1);
    // The first send has used up the reset, so the second gets a different number, with a text
    // that is not the general one.
    EXPECT_EQ(Socket::getLastError(), 10058);
    EXPECT_NE(Socket::getErrorText(Socket::getLastError()), UNKNOWN_ERROR);
    delete server;
}

TEST_F(TCPSocketTest, SelectRules)
{
    TCPSocket* client;
    TCPSocket* server;
    connectPair(client, server);

    // Nothing readable: a time-out keeps every list as it was.
    List reads = listOf({server, client});
    // An empty list and a null pointer are both accepted where there is nothing to watch.
    List writes = listOf({});
    EXPECT_EQ(Socket::select(&reads, &writes, nullptr, Platform::MicroSeconds(0)), Socket::SELECT_TIMEOUT);
    EXPECT_EQ(reads.size(), 2u);

    const auto start = std::chrono::steady_clock::now();
    // 100000 microseconds are 100 ms; the check allows 1 ms less for rounding.
    EXPECT_EQ(Socket::select(&reads, nullptr, nullptr, Platform::MicroSeconds(100000)), Socket::SELECT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(99));

    // Ready: unmarked entries go, a socket listed twice keeps both, order stays.
    const char byte = 1;
    ASSERT_EQ(client->send(&byte, 1, 0), 1);
    ASSERT_TRUE(ZelmTest::waitReadable(server->getHandle()));
    // Of the four entries only the server has data. Its two entries stay, while the client and the
    // listener with no connection waiting are removed.
    reads = listOf({client, server, mListener, server});
    // The client has room to send, so it stays in the list for writing.
    writes = listOf({client});
    List errors = listOf({client, server});
    // The server's byte has already arrived, so this call has no need to wait.
    EXPECT_EQ(Socket::select(&reads, &writes, &errors, Platform::MicroSeconds(-1)), Socket::SELECT_READY);
    EXPECT_EQ(reads, listOf({server, server}));
    EXPECT_EQ(writes, listOf({client}));
    EXPECT_TRUE(errors.empty());
    delete client;
    delete server;
}

TEST_F(TCPSocketTest, SelectTakesTheFirstSetOfAList)
{
    // Six sockets more than one call takes.
    const int total = static_cast<int>(Socket::MAX_SELECT_SOCKETS) + 6;
    std::vector<TCPSocket*> clients(total);
    std::vector<TCPSocket*> servers(total);
    for (int i = 0; i < total; ++i)
        connectPair(clients[i], servers[i]);
    const char byte = 1;
    List reads(Interface::getGlobalAllocator());
    for (int i = 0; i < total; ++i) {
        ASSERT_EQ(clients[i]->send(&byte, 1, 0), 1);
        // With every socket readable, an entry missing from the result was left out for its place
        // in the list and not for lack of data.
        ASSERT_TRUE(ZelmTest::waitReadable(servers[i]->getHandle()));
        reads.push_back(servers[i]);
    }
    EXPECT_EQ(Socket::select(&reads, nullptr, nullptr, Platform::MicroSeconds(0)), Socket::SELECT_READY);
    // The first MAX_SELECT_SOCKETS entries remain in order; the six behind them are dropped
    // although they are readable too.
    EXPECT_EQ(reads,
              List(servers.begin(), servers.begin() + Socket::MAX_SELECT_SOCKETS, Interface::getGlobalAllocator()));
    for (int i = 0; i < total; ++i) {
        delete clients[i];
        delete servers[i];
    }
}

// Descriptors of 1024 and more take part in the wait like any other.
TEST_F(TCPSocketTest, SelectServesHighDescriptors)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // The test needs descriptors up to about 1100 and some to spare, which a lower limit would not
    // grant.
    if (limit.rlim_cur < 1200)
        GTEST_SKIP() << "descriptor limit below 1200";
    std::vector<int> fillers;
    // The system hands out the lowest free number, so once a filler reaches 1100 the numbers below
    // it are taken and the sockets that follow land above 1024.
    while (fillers.empty() || fillers.back() < 1100) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        fillers.push_back(fd);
    }
    TCPSocket* client;
    TCPSocket* server;
    connectPair(client, server);
    // 1024 is the size of the system's fd_set, which cannot hold a descriptor from that number on.
    EXPECT_GE(server->getHandle(), 1024);
    const char byte = 1;
    ASSERT_EQ(client->send(&byte, 1, 0), 1);
    List reads = listOf({server});
    // The byte is not awaited beforehand; up to five seconds leave time for it to arrive.
    EXPECT_EQ(Socket::select(&reads, nullptr, nullptr, Platform::MicroSeconds(5000000)), Socket::SELECT_READY);
    EXPECT_EQ(reads.size(), 1u);
    delete client;
    delete server;
    for (int fd : fillers)
        close(fd);
}

// A time-out beyond 32 bits is waited, not cut to its low bits (2^32 would become 0, a spin).
TEST_F(TCPSocketTest, LongTimeoutIsNotCutTo32Bits)
{
    TCPSocket* client;
    TCPSocket* server;
    connectPair(client, server);
    // The thread stores its ID before it counts down, and the main thread reads the ID after the
    // wait, so that variable needs no lock.
    std::latch started(1);
    pid_t selectorThread = 0;
    // Atomic because the main thread polls it while the selector runs. The result is a plain
    // variable, since it is read after the join.
    std::atomic<bool> returned{false};
    Socket::SelectError result = Socket::SELECT_ERROR;
    std::thread selector([&] {
        List reads = listOf({server});
        selectorThread = ZelmTest::currentThreadID();
        started.count_down();
        // 2^32 microseconds are about 71 minutes, so within this test the wait can end well only
        // through the byte.
        result = Socket::select(&reads, nullptr, nullptr, Platform::MicroSeconds(std::int64_t(1) << 32));
        returned = true;
    });
    started.wait();
    // The byte goes once the selector waits in the system; a wait cut to 0 returns before that.
    ZelmTest::awaitWaitingForDescriptors(selectorThread, [&] { return returned.load(); });
    const char byte = 1;
    ASSERT_EQ(client->send(&byte, 1, 0), 1);
    selector.join();
    // A time-out cut to 0 would have given SELECT_TIMEOUT before the byte was sent.
    EXPECT_EQ(result, Socket::SELECT_READY);
    delete client;
    delete server;
}

} // namespace
