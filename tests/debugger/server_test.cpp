// The debugging server over loopback: life cycle, connections, the handshake and a hostile peer.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/debugger/rpchelper.h"
#include "common/debugger/server.h"
#include "common/debugger/tcpconnectionlayer.h"
#include "common/interface.h"
#include "common/memory/memorystream.h"
#include "common/network/message/dispatcher.h"
#include "common/network/message/messagebuilder.h"
#include "common/network/reactor.h"
#include "common/network/sockets/hostaddress.h"
#include "common/network/sockets/tcpsocket.h"
#include "debuggerclient.h"
#include "debuggertest.h"

using namespace ZELM::Common;
using Debugger::Server;
using ZelmTest::busyWhileWaiting;
using ZelmTest::Bytes;
using ZelmTest::DebuggerClient;
using ZelmTest::MessageBytes;
using ZelmTest::MessageParser;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZED_BUILD 1
#endif
#endif
#ifndef SANITIZED_BUILD
#define SANITIZED_BUILD 0
#endif

namespace {

constexpr std::uint32_t WHO_AM_I = 0x2000001;
constexpr std::uint32_t STOP_FROM_INSIDE = 0x2000003;

Network::Sockets::HostAddress loopback(std::uint16_t port)
{
    return Network::Sockets::HostAddress(Network::Sockets::IPV4(127, 0, 0, 1), port);
}

// Answers with the connection identifier it was called for; a host's own handler.
class WhoAmIHandler : public Network::Message::MessageHandler
{
public:
    explicit WhoAmIHandler(std::uint32_t id = WHO_AM_I) : MessageHandler(id) {}
    bool handleMessage(Network::Message::MessageReader&, unsigned int connectionID) override
    {
        if (getMessageID() == STOP_FROM_INSIDE)
            mStopResult = Server::exitAsync() ? 1 : 0;
        auto* stream = new (Interface::getGlobalAllocator()) Memory::MemoryStream(BasicString<char>("stream"), 65535);
        Network::Message::MessageBuilder builder(stream, true);
        const unsigned int reply = getMessageID() + 1;
        builder.write(reply);
        builder.write(connectionID);
        if (!Server::getInstance()->sendMessage(connectionID, stream)) {
            delete stream;
            return false;
        }
        return true;
    }
    static inline std::atomic<int> mStopResult{-1};
};

class DebuggerServerTest : public ZelmTest::DebuggerTest
{
protected:
    void SetUp() override
    {
        DebuggerTest::SetUp();
        Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(20));
        ASSERT_NE(Server::getInstance(), nullptr);
        mPort = ZelmTest::freeLoopbackPort();
    }
    void TearDown() override
    {
        if (Server::getInstance())
            Server::destroyInstance();
        Server::setIdentifyTimeout(Server::DEFAULT_IDENTIFY_TIMEOUT);
        Server::setMaxPartialPacketBytes(Server::DEFAULT_MAX_PARTIAL_PACKET_BYTES);
        DebuggerTest::TearDown();
    }
    // A client with an accepted clientInfo, which the server keeps.
    void connectIdentified(DebuggerClient& client)
    {
        ASSERT_TRUE(client.connect(mPort));
        ASSERT_TRUE(client.identify("known", "client"));
    }
    // Records that contain part.
    std::size_t logged(const std::string& part) const
    {
        std::size_t found = 0;
        for (const ZelmTest::LoggedRecord& record : mLog.records())
            found += record.message.find(part) != std::string::npos ? 1 : 0;
        return found;
    }
    // Checks done whenever a record comes (and at least every 20 ms), for at most timeoutMs.
    template <typename Done> bool waitUntil(Done done, int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            mLog.waitForChange(20);
        }
        return true;
    }
    // Waits (bounded) until a record contains part.
    bool waitLogged(const std::string& part, int timeoutMs = 10000)
    {
        return waitUntil([&] { return logged(part) != 0; }, timeoutMs);
    }
    // Waits (bounded) until the server has disconnected count clients since the test began.
    bool waitDisconnects(std::size_t count, int timeoutMs = 10000)
    {
        return waitUntil([&] { return mLog.count("Disconnecting client") >= count; }, timeoutMs);
    }
    void start()
    {
        ASSERT_TRUE(Server::runAsync(loopback(mPort)));
        ASSERT_TRUE(
            Server::getInstance()->registerMessageHandler(new (Interface::getGlobalAllocator()) WhoAmIHandler()));
    }
    // Takes descriptors until every number below the highest one taken is in use; returns that
    // highest number (the fillers are the caller's to close).
    static int fillDescriptorHoles(std::vector<int>& fillers)
    {
        int highest = -1;
        for (int handle = ::dup(0); handle >= 0 && fillers.size() < 4096; handle = ::dup(0)) {
            fillers.push_back(handle);
            if (handle < highest)
                continue;
            highest = handle;
            if (fillers.size() > 1 && handle == fillers[fillers.size() - 2] + 1)
                break;
        }
        return highest;
    }
    // In a child process: the server with its who-am-I handler and no identify time-out; the child
    // ends with 2 when it cannot start.
    void startInChild()
    {
        Server::setIdentifyTimeout(Platform::MilliSeconds(0));
        if (!Server::runAsync(loopback(mPort)) ||
            !Server::getInstance()->registerMessageHandler(new (Interface::getGlobalAllocator()) WhoAmIHandler()))
            std::_Exit(2);
    }
    // Lowers the descriptor limit so that exactly free descriptors are left above the highest in
    // use, once the holes below it are filled (the fillers stay open); false when it cannot.
    static bool leaveFreeDescriptors(int free, std::vector<int>& fillers)
    {
        const int highest = fillDescriptorHoles(fillers);
        rlimit lowered{};
        getrlimit(RLIMIT_NOFILE, &lowered);
        lowered.rlim_cur = static_cast<rlim_t>(highest) + 1 + static_cast<rlim_t>(free);
        return setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    // The connection identifier the server gave this client, or -1.
    static long long whoAmI(DebuggerClient& client)
    {
        if (!client.sendMessage(MessageBytes(WHO_AM_I).bytes()))
            return -1;
        const auto reply = client.receiveMessage();
        if (!reply)
            return -1;
        MessageParser parser(*reply);
        const auto id = parser.u32();
        const auto connection = parser.u32();
        return id && *id == WHO_AM_I + 1 && connection ? static_cast<long long>(*connection) : -1;
    }

    std::uint16_t mPort = 0;
};

TEST_F(DebuggerServerTest, LifeCycleIsLoggedAndRestartsOnTheSamePort)
{
    EXPECT_TRUE(mLog.has("Debugger server was created"));
    start();
    EXPECT_TRUE(mLog.has("Debugger server runs within his own thread"));
    EXPECT_FALSE(Server::runAsync(loopback(mPort)));
    EXPECT_TRUE(
        mLog.has("There is already a running debugger server: use getInstance() instead of starting a new one"));
    EXPECT_TRUE(Server::exitAsync());
    EXPECT_TRUE(mLog.has("Debugger server was stopped and his thread was deleted"));
    EXPECT_FALSE(Server::exitAsync());
    EXPECT_TRUE(mLog.has("Debugger Server thread isn't running - did you start debugger server with runAsync() ?"));

    start();
    DebuggerClient client;
    ASSERT_TRUE(client.connect(mPort));
    EXPECT_EQ(whoAmI(client), 0);
    Server::destroyInstance();
    EXPECT_TRUE(client.waitClosed());
    EXPECT_EQ(Server::getInstance(), nullptr);
    EXPECT_TRUE(mLog.has("Debugger server was destroyed"));
    EXPECT_FALSE(Server::exitAsync());
    EXPECT_TRUE(mLog.has("Debugger Server instance doesn't exist, did you call destroyInstance before"));
    EXPECT_FALSE(Server::runAsync(loopback(mPort)));
    EXPECT_TRUE(mLog.has("Forgot to call createInstance() before runAsync() ? Debugger Server instance missing"));

    for (const auto& record : mLog.records()) {
        if (record.message == "Debugger server was created") {
            EXPECT_EQ(record.function, "ZELM::Common::Debugger::Server::createInstance");
        } else if (record.message == "Debugger server runs within his own thread") {
            EXPECT_EQ(record.function, "ZELM::Common::Debugger::Server::runAsync");
        }
    }
}

// The refusals of both singletons' life cycles, each in its owner's words: assertions from the
// owner's source, Error records under the owner's function.
TEST_F(DebuggerServerTest, LifeCycleRefusalsAreTheOwnersOwn)
{
    const std::string server = "ZELM::Common::Debugger::Server::";
    const std::string helper = "ZELM::Common::Debugger::RPCHelper::";
    auto& reports = ZelmTest::AssertRecorder::instance();
    reports.expect(ZelmTest::reportText("there is already an instance of Debugger Server"), "common/debugger/server");
    Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(20));
    reports.expect(ZelmTest::reportText("there is already an instance of RPCHelper"), "common/debugger/rpchelper");
    Debugger::RPCHelper::createInstance(Interface::getGlobalAllocator());
    start();
    EXPECT_FALSE(Server::runAsync(loopback(mPort)));
    EXPECT_TRUE(Server::exitAsync());
    EXPECT_FALSE(Server::exitAsync());
    Server::destroyInstance();
    reports.expect(ZelmTest::reportText("There isn't a Debugger Server to destroy"), "common/debugger/server");
    Server::destroyInstance();
    reports.expect(ZelmTest::reportText("There isn't a RPCHelper to destroy"), "common/debugger/rpchelper");
    Debugger::RPCHelper::destroyInstance();
    EXPECT_FALSE(Server::runAsync(loopback(mPort)));
    EXPECT_FALSE(Server::exitAsync());
    EXPECT_FALSE(Debugger::RPCHelper::runAsync());
    EXPECT_FALSE(Debugger::RPCHelper::exitAsync());

    const struct
    {
        std::string message;
        std::string function;
    } records[] = {
        {"There is already a running debugger server: use getInstance() instead of starting a new one",
         server + "runAsync"},
        {"Debugger Server thread isn't running - did you start debugger server with runAsync() ?",
         server + "exitAsync"},
        {"Forgot to call createInstance() before runAsync() ? Debugger Server instance missing", server + "runAsync"},
        {"Debugger Server instance doesn't exist, did you call destroyInstance before", server + "exitAsync"},
        {"Forgot to call createInstance() before runAsync() ? RPCHelper instance missing", helper + "runAsync"},
        {"RPCHelper instance doesn't exist, did you call destroyInstance before", helper + "exitAsync"},
    };
    for (const auto& expected : records) {
        SCOPED_TRACE(expected.message);
        std::size_t found = 0;
        for (const ZelmTest::LoggedRecord& record : mLog.records())
            if (record.message == expected.message) {
                ++found;
                EXPECT_EQ(record.type, Debug::LOGTYPE_ERROR);
                EXPECT_EQ(record.function, expected.function);
            }
        EXPECT_EQ(found, 1u);
    }
}

TEST_F(DebuggerServerTest, ModuleRegistrationIsLoggedUnderTheServer)
{
    Debugger::Module* module = Server::getInstance()->createModule("ai", 3, 4);
    ASSERT_NE(module, nullptr);
    const std::string expected = "Registered new module (name: ai, version: 3, id: 0 )";
    ASSERT_TRUE(mLog.has(expected));
    for (const auto& record : mLog.records()) {
        if (record.message == expected) {
            EXPECT_EQ(record.function, "ZELM::Common::Debugger::Server::createModule");
        }
    }
    EXPECT_TRUE(Server::getInstance()->destroyModule(module));
}

TEST_F(DebuggerServerTest, PortInUseIsAnErrorRecordAndLeavesNothingRunning)
{
    const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(mPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(handle, 1), 0);
    EXPECT_FALSE(Server::runAsync(loopback(mPort)));
    const std::string expected = "Error at start listening on socket of debugger server: " +
                                 std::string(Network::Sockets::Socket::getErrorText(10048).c_str());
    EXPECT_TRUE(mLog.has(expected));
    EXPECT_TRUE(mLog.has("Couldn't start debugger server because of error during connect of ConnectionLayer"));
    EXPECT_EQ(Server::getInstance()->getDispatcher(), nullptr);
    ::close(handle);
    // The host may try again once the port is free.
    start();
}

TEST_F(DebuggerServerTest, HandshakeNamesTheClientWithTheExactReply)
{
    start();
    DebuggerClient client;
    ASSERT_TRUE(client.connect(mPort));
    ASSERT_TRUE(client.sendMessage(ZelmTest::clientInfoMessage("a", "b", 2)));
    const auto reply = client.receiveMessage();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (Bytes{0x07, 0x01, 0x00, 0x00, 0x0F, 0x05, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(mLog.waitFor("Connected client (name: a, user: b)"));
}

TEST_F(DebuggerServerTest, WrongProtocolVersionIsAnsweredAndStaysConnected)
{
    start();
    DebuggerClient client;
    ASSERT_TRUE(client.connect(mPort));
    const auto refused = client.identify("a", "b", 3);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->first, 1);
    EXPECT_EQ(refused->second,
              "Client ( PCName: a, user: b, protocolVersion: 3 ) used wrong protocolNumber. Server used (2)");
    EXPECT_EQ(mLog.count("Connected client"), 0u);
    const auto accepted = client.identify("a", "b");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->first, 0);
    EXPECT_EQ(accepted->second, "");
}

TEST_F(DebuggerServerTest, ConnectionIdentifiersAreReusedMostRecentlyFreedFirst)
{
    start();
    DebuggerClient clients[3];
    for (long long i = 0; i < 3; ++i) {
        ASSERT_TRUE(clients[i].connect(mPort));
        EXPECT_EQ(whoAmI(clients[i]), i);
    }
    EXPECT_EQ(mLog.count("Debugger connection accepted from 127.0.0.1"), 3u);
    clients[1].close();
    ASSERT_TRUE(mLog.waitFor("Disconnecting client (name: , user: )"));
    DebuggerClient again;
    ASSERT_TRUE(again.connect(mPort));
    EXPECT_EQ(whoAmI(again), 1);
    EXPECT_EQ(Server::getInstance()->getClientCount(), 3u);
}

// Notices sent from other threads (an AI thread, the RPC thread) meet the server thread's pass.
TEST_F(DebuggerServerTest, MessagesFromOtherThreadsArriveWholeAndInOrder)
{
    start();
    DebuggerClient client;
    ASSERT_TRUE(client.connect(mPort));
    ASSERT_EQ(whoAmI(client), 0);
    constexpr unsigned int COUNT = 300;
    std::atomic<unsigned int> refused{0};
    std::thread sender([&] {
        for (unsigned int i = 0; i < COUNT; ++i) {
            auto* stream =
                new (Interface::getGlobalAllocator()) Memory::MemoryStream(BasicString<char>("stream"), 65535);
            Network::Message::MessageBuilder builder(stream, true);
            const unsigned int id = 0x2000010;
            builder.write(id);
            builder.write(i);
            if (!Server::getInstance()->sendMessage(0, stream)) {
                delete stream;
                ++refused;
            }
        }
    });
    unsigned int received = 0;
    for (; received < COUNT; ++received) {
        const auto message = client.receiveMessage();
        if (!message)
            break;
        MessageParser parser(*message);
        const auto id = parser.u32();
        const auto index = parser.u32();
        ASSERT_TRUE(id && index && parser.finished());
        EXPECT_EQ(*index, received);
    }
    sender.join();
    EXPECT_EQ(refused.load(), 0u);
    EXPECT_EQ(received, COUNT);
}

TEST_F(DebuggerServerTest, StoppingFromTheServerThreadIsRefused)
{
    start();
    ASSERT_TRUE(Server::getInstance()->registerMessageHandler(new (Interface::getGlobalAllocator())
                                                                  WhoAmIHandler(STOP_FROM_INSIDE)));
    DebuggerClient client;
    ASSERT_TRUE(client.connect(mPort));
    ASSERT_TRUE(client.sendMessage(MessageBytes(STOP_FROM_INSIDE).bytes()));
    ASSERT_TRUE(client.receiveMessage());
    EXPECT_EQ(WhoAmIHandler::mStopResult.load(), 0);
    EXPECT_TRUE(mLog.has("Debugger Server can't be stopped from its own thread"));
    EXPECT_EQ(whoAmI(client), 0);
}

// A hostile peer: too many connections, split and bad prefixes, garbage and unknown requests.
// The server logs, drops what it must, and keeps serving a well-behaved client.
TEST_F(DebuggerServerTest, HostilePeersDoNotStopTheServer)
{
    // Accepting a full set takes long in a sanitizer build; no connection is closed for that.
    Server::setIdentifyTimeout(Platform::MilliSeconds(0));
    start();
    // An identified client keeps its place whatever comes after it.
    DebuggerClient known;
    connectIdentified(known);
    // The reactor serves MAX_CONNECTIONS sockets, the listening one and the server's wake socket
    // among them: beyond that, the oldest connections that have not identified themselves give
    // way to the new ones.
    const int served = static_cast<int>(Network::Reactor::MAX_CONNECTIONS) - 3;
    const int crowdSize = served + 7;
    std::vector<std::unique_ptr<DebuggerClient>> crowd;
    for (int i = 0; i < crowdSize; ++i) {
        crowd.push_back(std::make_unique<DebuggerClient>());
        ASSERT_TRUE(crowd.back()->connect(mPort));
    }
    // One poll over the whole crowd: a connection the server closed reads as its end.
    std::vector<bool> closed(crowd.size(), false);
    int closedCount = 0;
    // A full set of connections takes a while to accept in a sanitizer build.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (closedCount < crowdSize - served && std::chrono::steady_clock::now() < end) {
        std::vector<pollfd> entries;
        for (const auto& client : crowd)
            entries.push_back(pollfd{client->handle(), POLLIN, 0});
        if (poll(entries.data(), entries.size(), 20) <= 0)
            continue;
        for (std::size_t i = 0; i < crowd.size(); ++i) {
            char byte;
            if (!closed[i] && (entries[i].revents & (POLLIN | POLLHUP)) &&
                recv(entries[i].fd, &byte, 1, MSG_DONTWAIT) == 0) {
                closed[i] = true;
                ++closedCount;
            }
        }
    }
    EXPECT_EQ(closedCount, crowdSize - served);
    for (int i = 0; i < crowdSize; ++i)
        EXPECT_EQ(closed[static_cast<std::size_t>(i)], i < crowdSize - served) << i;
    EXPECT_EQ(logged("dropped before it identified itself: every place is taken"),
              static_cast<std::size_t>(crowdSize - served));
    // The newest and the identified client are served.
    EXPECT_GE(whoAmI(*crowd.back()), 0);
    EXPECT_GE(whoAmI(known), 0);
    crowd.clear();
    known.close();
    // Room again once the server has seen the crowd go.
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Server::getInstance()->getClientCount() != 0 && std::chrono::steady_clock::now() < gone)
        std::this_thread::yield();
    ASSERT_EQ(Server::getInstance()->getClientCount(), 0u);

    struct Case
    {
        const char* name;
        Bytes bytes;
        bool dropped;
        bool answered = false;
    };
    const Bytes clientInfo = ZelmTest::clientInfoMessage("x", "y", 2);
    Bytes garbage(300, 0xAB);
    const std::vector<Case> cases = {
        {"zero length", {0, 0, 0, 0}, true},
        {"huge length", {0xFF, 0xFF, 0xFF, 0xFF}, true},
        {"garbage body", ZelmTest::framed(garbage), false},
        {"unknown identifier", ZelmTest::framed(MessageBytes(0x1000001).bytes()), false},
        {"truncated clientInfo", ZelmTest::framed(MessageBytes(0x100000E).string("x").bytes()), false},
        {"mistyped clientInfo", ZelmTest::framed(MessageBytes(0x100000E).u32(1).u32(2).u32(3).bytes()), false},
        {"control characters", ZelmTest::framed(ZelmTest::clientInfoMessage(std::string("evil\n\x1b[2J"), "u", 2)),
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebuggerClient peer;
        ASSERT_TRUE(peer.connect(mPort));
        // Every case goes out in two pieces, the first inside the length prefix.
        ASSERT_TRUE(peer.sendRaw(Bytes(c.bytes.begin(), c.bytes.begin() + 2)));
        ASSERT_TRUE(peer.sendRaw(Bytes(c.bytes.begin() + 2, c.bytes.end())));
        if (c.dropped) {
            EXPECT_TRUE(peer.waitClosed());
        } else {
            if (c.answered) {
                EXPECT_TRUE(peer.receiveMessage());
            }
            // Still served on the same connection after the bad request.
            EXPECT_GE(whoAmI(peer), 0);
        }
    }
    EXPECT_TRUE(mLog.waitFor("Connected client (name: evil\\x0A\\x1B[2J, user: u)"));
    EXPECT_GE(mLog.count("No MessageHandler registered for MessageTypeID: 16777217"), 1u);
    EXPECT_GE(mLog.count("Couldn't read the UserName out of the clientInfo"), 1u);
    EXPECT_GE(mLog.count("Couldn't read the ComputerName out of the clientInfo"), 1u);

    DebuggerClient good;
    ASSERT_TRUE(good.connect(mPort));
    const auto reply = good.identify("good", "client");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->first, 0);
}

// A peer's urgent byte is nothing the server reads or handles: it does not keep the server's wait
// from waiting, and the peer is served as before.
TEST_F(DebuggerServerTest, AnUrgentByteDoesNotMakeTheServerSpin)
{
    start();
    DebuggerClient client;
    connectIdentified(client);
    const char byte = 'u';
    ASSERT_EQ(::send(client.handle(), &byte, 1, MSG_OOB), 1);
    int polled = -1;
    EXPECT_LT(busyWhileWaiting(client, polled), 0.3);
    EXPECT_EQ(polled, 0);
    EXPECT_GE(whoAmI(client), 0);
}

// A connection that never identifies itself is closed after the identify time-out; an identified
// one stays.
TEST_F(DebuggerServerTest, ConnectionsWithoutClientInfoAreClosedAfterTheTimeOut)
{
    Server::setIdentifyTimeout(Platform::MilliSeconds(200));
    start();
    DebuggerClient known;
    connectIdentified(known);
    DebuggerClient silent;
    ASSERT_TRUE(silent.connect(mPort));
    // A request other than clientInfo does not count as identifying.
    EXPECT_GE(whoAmI(silent), 0);
    EXPECT_TRUE(silent.waitClosed(10000));
    EXPECT_EQ(logged("dropped: no clientInfo within 200 ms"), 1u);
    EXPECT_GE(whoAmI(known), 0);
}

// Descriptors in use up to the limit, so that the next accept fails: the failure is logged, the
// server does not spin, a connection that has not identified itself makes room, and a waiting
// connection is taken once a descriptor is free.
TEST_F(DebuggerServerTest, AcceptWithoutDescriptorsIsLoggedAndDoesNotSpin)
{
#if SANITIZED_BUILD
    GTEST_SKIP() << "the sanitizers' own checks need descriptors, on threads this test cannot wait for";
#endif
    Server::setIdentifyTimeout(Platform::MilliSeconds(0));
    start();
    // Each path taken once no descriptor is left runs once before: a sanitizer's first check of
    // a call may need descriptors of its own.
    {
        DebuggerClient first;
        connectIdentified(first);
        ASSERT_GE(whoAmI(first), 0);
        first.close();
        ASSERT_TRUE(waitDisconnects(1));
    }
    DebuggerClient known, waiting, newest;
    connectIdentified(known);
    ASSERT_TRUE(waiting.open() && newest.open());
    // Holes below the highest descriptor are filled, and the limit leaves none free.
    std::vector<int> fillers;
    const int highest = fillDescriptorHoles(fillers);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    ASSERT_TRUE(waiting.connectOpened(mPort));
    const bool failureLogged = mLog.waitFor("Debugger connection not accepted (error 10024): Too many open sockets.");
    int polled = -1;
    const double busySeconds = busyWhileWaiting(waiting, polled);
    const long long knownServed = whoAmI(known);
    // The server's descriptor of it comes free (this side's stays open): the waiting connection
    // is taken.
    ::shutdown(known.handle(), SHUT_RDWR);
    const long long waitingServed = whoAmI(waiting);
    // None free again; the waiting one has not identified itself and gives way to the newest, a
    // second after its request (what it sent may have been a clientInfo on its way).
    ASSERT_TRUE(newest.connectOpened(mPort));
    const bool waitingClosed = waiting.waitClosed(10000);
    const long long newestServed = whoAmI(newest);

    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    for (int handle : fillers)
        ::close(handle);
    EXPECT_TRUE(failureLogged);
    EXPECT_EQ(polled, 0);
    EXPECT_LT(busySeconds, 0.3);
    EXPECT_GE(knownServed, 0);
    EXPECT_GE(waitingServed, 0);
    EXPECT_TRUE(waitingClosed);
    EXPECT_EQ(logged("dropped before it identified itself: no descriptor is left"), 1u);
    EXPECT_GE(newestServed, 0);
}

// A flood of connections that never identify themselves on a host with a few descriptors left:
// a good client queued in the middle of it is read before it could give way, and answered. In a
// child process, whose descriptor limit and peer records do not reach the other tests.
TEST_F(DebuggerServerTest, AFloodWithFewDescriptorsDoesNotStarveAGoodClient)
{
#if SANITIZED_BUILD
    GTEST_SKIP() << "the sanitizers' own checks need descriptors, on threads this test cannot wait for";
#endif
    const auto flood = [this] {
        startInChild();
        constexpr int CROWD = 40;
        constexpr int FREE_DESCRIPTORS = 8;
        std::vector<std::unique_ptr<DebuggerClient>> before, after;
        DebuggerClient good, last;
        bool opened = good.open() && last.open();
        for (int i = 0; i < CROWD; ++i) {
            before.push_back(std::make_unique<DebuggerClient>());
            after.push_back(std::make_unique<DebuggerClient>());
            opened = opened && before.back()->open() && after.back()->open();
        }
        std::vector<int> fillers;
        if (!opened || !leaveFreeDescriptors(FREE_DESCRIPTORS, fillers))
            std::_Exit(3);
        // The server takes the first connection and then waits for its mutex while the rest queue.
        Server::getInstance()->getMutex().lock();
        bool connected = true;
        for (auto& client : before)
            connected = connected && client->connectOpened(mPort);
        connected = connected && good.connectOpened(mPort) &&
                    good.sendMessage(ZelmTest::clientInfoMessage("good", "client", 2));
        for (auto& client : after)
            connected = connected && client->connectOpened(mPort);
        Server::getInstance()->getMutex().unlock();
        if (!connected)
            std::_Exit(4);
        const auto reply = good.receiveMessage(20000);
        if (!reply)
            std::_Exit(5);
        MessageParser parser(*reply);
        if (parser.u32() != 0x100000Fu || parser.u8() != 0)
            std::_Exit(6);

        // Admitted in the order of their connects, the crowd is quiet once all but the newest
        // FREE_DESCRIPTORS - 1 are closed; the good client's requests then give the rest the passes
        // they need before they may give way.
        for (const auto* crowd : {&before, &after})
            for (std::size_t i = 0; i < crowd->size(); ++i)
                if ((crowd == &before || i + FREE_DESCRIPTORS - 1 < crowd->size()) && !(*crowd)[i]->waitClosed(10000))
                    std::_Exit(7);
        for (int i = 0; i < 3; ++i)
            if (whoAmI(good) < 0)
                std::_Exit(8);
        // One more connection: exactly one of the crowd gives way to it, though the accept after
        // it fails for want of a descriptor too.
        const auto crowdOpen = [&after] {
            int open = 0;
            for (const auto& client : after) {
                pollfd entry{client->handle(), POLLIN, 0};
                open += poll(&entry, 1, 0) == 0 ? 1 : 0;
            }
            return open;
        };
        if (crowdOpen() != FREE_DESCRIPTORS - 1 || !last.connectOpened(mPort) || whoAmI(last) < 0)
            std::_Exit(9);
        std::_Exit(crowdOpen() == FREE_DESCRIPTORS - 2 ? 0 : 10);
    };
    EXPECT_EXIT(flood(), ::testing::ExitedWithCode(0), "");
}

// With no descriptor left, a client whose clientInfo is still on its way outlasts every
// connection that has sent nothing, however many passes their connects make: those give way, the
// oldest first, and the client is identified when the rest of its clientInfo comes. In a child
// process, whose descriptor limit does not reach the other tests.
TEST_F(DebuggerServerTest, AClientWhoseClientInfoIsOnItsWayOutlastsTheSilentOnes)
{
#if SANITIZED_BUILD
    GTEST_SKIP() << "the sanitizers' own checks need descriptors, on threads this test cannot wait for";
#endif
    const auto run = [this] {
        startInChild();
        constexpr int FREE_DESCRIPTORS = 4;
        constexpr int CROWD = 3 * FREE_DESCRIPTORS;
        DebuggerClient known, slow;
        if (!known.connect(mPort) || !known.identify("known", "client") || !slow.open())
            std::_Exit(3);
        std::vector<std::unique_ptr<DebuggerClient>> crowd;
        for (int i = 0; i < CROWD; ++i)
            if (!crowd.emplace_back(std::make_unique<DebuggerClient>())->open())
                std::_Exit(3);
        std::vector<int> fillers;
        if (!leaveFreeDescriptors(FREE_DESCRIPTORS, fillers))
            std::_Exit(3);
        const Bytes packet = ZelmTest::framed(ZelmTest::clientInfoMessage("slow", "client", 2));
        const Bytes head(packet.begin(), packet.begin() + 9);
        const Bytes tail(packet.begin() + 9, packet.end());
        // Each connect is followed by the passes a connection needs before it may give way.
        const auto passes = [&known] {
            for (int i = 0; i < 3; ++i)
                if (whoAmI(known) < 0)
                    std::_Exit(4);
        };
        if (!slow.connectOpened(mPort) || !slow.sendRaw(head))
            std::_Exit(5);
        passes();
        for (auto& client : crowd) {
            if (!client->connectOpened(mPort))
                std::_Exit(6);
            passes();
        }
        // The slow client holds one of the free descriptors; the newest of the crowd hold the others.
        for (int i = 0; i < CROWD; ++i) {
            pollfd entry{crowd[i]->handle(), POLLIN, 0};
            const bool open = poll(&entry, 1, 0) == 0;
            if (open != (i >= CROWD - (FREE_DESCRIPTORS - 1)))
                std::_Exit(7);
        }
        if (!slow.sendRaw(tail))
            std::_Exit(8);
        const auto reply = slow.receiveMessage(10000);
        if (!reply)
            std::_Exit(9);
        MessageParser parser(*reply);
        std::_Exit(parser.u32() == 0x100000Fu && parser.u8() == 0 ? 0 : 10);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// With every free descriptor held by connections that have sent part of a packet, a waiting
// connection gets the oldest one's place once its grace is over, not before; the younger ones
// stay.
TEST_F(DebuggerServerTest, AConnectionThatSentPartOfAPacketGivesWayOnlyAfterItsGrace)
{
#if SANITIZED_BUILD
    GTEST_SKIP() << "the sanitizers' own checks need descriptors, on threads this test cannot wait for";
#endif
    const auto run = [this] {
        startInChild();
        constexpr int FREE_DESCRIPTORS = 3;
        DebuggerClient known, newest;
        DebuggerClient partial[FREE_DESCRIPTORS];
        bool opened = known.connect(mPort) && known.identify("known", "client") && newest.open();
        for (DebuggerClient& client : partial)
            opened = opened && client.open();
        std::vector<int> fillers;
        if (!opened || !leaveFreeDescriptors(FREE_DESCRIPTORS, fillers))
            std::_Exit(3);
        const Bytes packet = ZelmTest::framed(ZelmTest::clientInfoMessage("partial", "client", 2));
        const Bytes head(packet.begin(), packet.begin() + 9);
        const auto firstSent = std::chrono::steady_clock::now();
        for (DebuggerClient& client : partial) {
            if (!client.connectOpened(mPort) || !client.sendRaw(head))
                std::_Exit(4);
            for (int i = 0; i < 3; ++i)
                if (whoAmI(known) < 0)
                    std::_Exit(5);
        }
        if (!newest.connectOpened(mPort) || !partial[0].waitClosed(10000))
            std::_Exit(6);
        const auto gaveWay = std::chrono::steady_clock::now() - firstSent;
        if (gaveWay < std::chrono::microseconds(Debugger::TCPConnectionLayer::PARTIAL_PACKET_GRACE_MICROSECONDS))
            std::_Exit(7);
        if (whoAmI(newest) < 0)
            std::_Exit(8);
        for (int i = 1; i < FREE_DESCRIPTORS; ++i) {
            pollfd entry{partial[i].handle(), POLLIN, 0};
            if (poll(&entry, 1, 0) != 0)
                std::_Exit(9);
        }
        std::_Exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// A peer that sends its requests and shuts its sending side gets every reply before the close.
TEST_F(DebuggerServerTest, RepliesBeforeAnOrderlyCloseAreSent)
{
    start();
    DebuggerClient client;
    ASSERT_TRUE(client.connect(mPort));
    constexpr int REQUESTS = 80;
    Bytes requests;
    for (int i = 0; i < REQUESTS; ++i) {
        const Bytes one = ZelmTest::framed(MessageBytes(WHO_AM_I).bytes());
        requests.insert(requests.end(), one.begin(), one.end());
    }
    ASSERT_TRUE(client.sendRaw(requests));
    ASSERT_EQ(::shutdown(client.handle(), SHUT_WR), 0);
    int replies = 0;
    while (replies < REQUESTS && client.receiveMessage())
        ++replies;
    EXPECT_EQ(replies, REQUESTS);
    EXPECT_TRUE(client.waitClosed());
    EXPECT_TRUE(waitDisconnects(1));
}

// The bytes of packets not yet wholly received are bounded across every connection: the one
// that would go beyond is dropped, and what a packet held is given back when it is dispatched or
// its connection closes.
TEST_F(DebuggerServerTest, PartlyReceivedPacketsShareOneBound)
{
    // Room for one of these packets, not for two.
    Server::setMaxPartialPacketBytes(300000);
    start();
    constexpr std::uint32_t LENGTH = 200000;
    Bytes packet = ZelmTest::framed(MessageBytes(WHO_AM_I).raw(Bytes(LENGTH - 10, 0)).bytes());
    ASSERT_EQ(packet.size(), 4u + LENGTH);
    const Bytes head(packet.begin(), packet.begin() + 150000);
    const Bytes tail(packet.begin() + 150000, packet.end());

    DebuggerClient first, second;
    ASSERT_TRUE(first.connect(mPort) && second.connect(mPort));
    ASSERT_TRUE(first.sendRaw(head) && second.sendRaw(head));
    ASSERT_TRUE(waitLogged("does not fit"));
    EXPECT_EQ(logged("bytes does not fit in the 300000 bytes held for partly received packets"), 1u);
    ASSERT_TRUE(waitDisconnects(1));
    // One of them is dropped; the other completes its packet and is answered.
    const bool secondDropped = logged("Debugger connection (1) dropped") == 1;
    DebuggerClient& kept = secondDropped ? first : second;
    EXPECT_TRUE((secondDropped ? second : first).waitClosed());
    ASSERT_TRUE(kept.sendRaw(tail));
    auto reply = kept.receiveMessage();
    ASSERT_TRUE(reply);
    EXPECT_EQ(MessageParser(*reply).u32(), WHO_AM_I + 1);

    // A connection that closes in the middle of its packet gives its bytes back.
    DebuggerClient leaving;
    ASSERT_TRUE(leaving.connect(mPort));
    ASSERT_TRUE(leaving.sendRaw(head));
    leaving.close();
    ASSERT_TRUE(waitDisconnects(2));
    DebuggerClient later;
    ASSERT_TRUE(later.connect(mPort));
    ASSERT_TRUE(later.sendRaw(packet));
    reply = later.receiveMessage();
    ASSERT_TRUE(reply);
    EXPECT_EQ(MessageParser(*reply).u32(), WHO_AM_I + 1);
    EXPECT_EQ(logged("does not fit"), 1u);
}

} // namespace
