#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/memory/memorystream.h"
#include "common/network/tcppacketsendhandler.h"
#include "network/loopback.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Network;
using Sockets::Socket;
using Sockets::TCPSocket;
using ZelmTest::AssertRecorder;
using ZelmTest::reportText;
using Bytes = std::vector<unsigned char>;

namespace {

const char* const SENDER = "common/network/tcppacketsendhandler";
const char* const REACTOR = "common/network/reactor";
const char* const NOT_WAITING =
    "Tried to unregister OutHandler from list of Handler waiting to write data BUT the socket wasn't registered before";

class CountedStream : public Memory::MemoryStream
{
public:
    CountedStream(const Bytes& bytes, int* deleted)
        : MemoryStream(BasicString<char>("stream"), 65535), mDeleted(deleted)
    {
        if (!bytes.empty())
            write(bytes.data(), bytes.size());
    }
    ~CountedStream() override
    {
        if (mDeleted)
            ++*mDeleted;
    }

private:
    int* mDeleted;
};

Bytes pattern(std::size_t size, unsigned char seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(seed + i * 7);
    return bytes;
}

Bytes prefixOf(std::uint32_t length)
{
    return {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
            static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
}

class TCPPacketSendHandlerTest : public ZelmTest::LoopbackTest
{
protected:
    void SetUp() override
    {
        LoopbackTest::SetUp();
        mReactor = new (Interface::getGlobalAllocator()) Reactor(Platform::MicroSeconds(0));
        connectPair(mClient, mServer);
        mSender = new (Interface::getGlobalAllocator()) TCPPacketSendHandler(mServer, mReactor);
        ASSERT_TRUE(mReactor->registerEventHandler(mSender));
    }
    void TearDown() override
    {
        delete mReactor;
        delete mClient;
        LoopbackTest::TearDown();
    }

    void queue(const Bytes& bytes, int* deleted = nullptr)
    {
        mSender->queueMessage(new (Interface::getGlobalAllocator()) CountedStream(bytes, deleted));
    }
    // What the client has received so far.
    Bytes received() { return ZelmTest::readWaiting(mClient->getHandle()); }
    // At least count bytes, waited for (a loaded machine may deliver loopback bytes late), and
    // whatever else has arrived.
    Bytes received(std::size_t count)
    {
        Bytes bytes = ZelmTest::readExactly(mClient->getHandle(), count);
        const Bytes more = received();
        bytes.insert(bytes.end(), more.begin(), more.end());
        return bytes;
    }
    // Checks that the sender's socket is in the reactor's write-waiting list (unregistering a
    // socket that is not reports), and leaves it there.
    void expectWaiting()
    {
        mReactor->unregisterOutHandler(mServer);
        mReactor->registerOutHandler(mServer);
    }
    void expectNotWaiting()
    {
        AssertRecorder::instance().expect(reportText(NOT_WAITING), REACTOR);
        mReactor->unregisterOutHandler(mServer);
    }
    // Fills the server's send buffer until it takes no more, not even a byte after the bytes in
    // flight were acknowledged; returns the bytes it took.
    std::size_t fillSendBuffer()
    {
        std::vector<char> junk(65536, 0x55);
        std::size_t total = 0;
        for (;;) {
            for (std::size_t size : {junk.size(), std::size_t{1}})
                for (;;) {
                    const ssize_t sent = ::send(mServer->getHandle(), junk.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (sent <= 0)
                        break;
                    total += static_cast<std::size_t>(sent);
                }
            ZelmTest::waitAcknowledged(mServer->getHandle());
            if (::send(mServer->getHandle(), junk.data(), 1, MSG_DONTWAIT | MSG_NOSIGNAL) <= 0)
                return total;
            ++total;
        }
    }

    Reactor* mReactor = nullptr;
    TCPSocket* mClient = nullptr;
    TCPSocket* mServer = nullptr;
    TCPPacketSendHandler* mSender = nullptr;
    // Counts deleted streams that may outlive a test's body.
    int mDeleted = 0;
};

TEST_F(TCPPacketSendHandlerTest, SmallMessagesGoOutWithTheirPrefixInOneStepEach)
{
    int deleted = 0;
    const Bytes message = pattern(600, 3);
    queue(message, &deleted);
    queue({}, &deleted);
    queue({9, 8, 7}, &deleted);
    EXPECT_TRUE(mSender->handle()); // start
    EXPECT_TRUE(received().empty());
    Bytes expected = prefixOf(600);
    expected.insert(expected.end(), message.begin(), message.end());
    EXPECT_TRUE(mSender->handle());
    EXPECT_EQ(received(expected.size()), expected);
    EXPECT_EQ(deleted, 1);
    expectWaiting();
    // The empty message is its prefix alone.
    EXPECT_TRUE(mSender->handle());
    EXPECT_EQ(received(4), prefixOf(0));
    EXPECT_EQ(deleted, 2);
    expectWaiting();
    EXPECT_TRUE(mSender->handle());
    EXPECT_EQ(received(7), (Bytes{0, 0, 0, 3, 9, 8, 7}));
    EXPECT_EQ(deleted, 3);
    expectNotWaiting();
    EXPECT_TRUE(mSender->handle());
    EXPECT_TRUE(received().empty());
}

// A message larger than the socket takes at once: each step moves at most MAX_STEP_BYTES, a send
// the socket takes only in part goes on from the first unsent byte, and the wire carries the
// prefix and the message exactly.
TEST_F(TCPPacketSendHandlerTest, LargeMessageGoesInBoundedStepsAndExactly)
{
    const int small = 4096;
    ASSERT_EQ(::setsockopt(mServer->getHandle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    const Bytes message = pattern(3 * TCPPacketSendHandler::MAX_STEP_BYTES + 123, 11);
    queue(message, &mDeleted);
    EXPECT_TRUE(mSender->handle()); // start
    Bytes wire;
    int steps = 0;
    for (; steps < 10000 && mDeleted == 0; ++steps) {
        if (!ZelmTest::waitWritable(mServer->getHandle()) || !mSender->handle()) {
            ADD_FAILURE() << "the sender stopped after " << wire.size() << " bytes";
            break;
        }
        // What this step sent, once it has all arrived.
        Bytes piece;
        for (Bytes more = received(); !more.empty() || ZelmTest::waitReadable(mClient->getHandle(), 20);
             more = received())
            piece.insert(piece.end(), more.begin(), more.end());
        EXPECT_LE(piece.size(), 4 + TCPPacketSendHandler::MAX_STEP_BYTES);
        wire.insert(wire.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(mDeleted, 1);
    // The small buffer take less than a bound per send: the message needed partial sends.
    EXPECT_GT(steps, 4);
    Bytes expected = prefixOf(static_cast<std::uint32_t>(message.size()));
    expected.insert(expected.end(), message.begin(), message.end());
    EXPECT_EQ(wire, expected);
    expectNotWaiting();
}

// Two connections in one reactor: a large message on one delays the other's small reply by one
// bounded step at most.
TEST_F(TCPPacketSendHandlerTest, LargeMessageDoesNotHoldAnotherConnectionsReply)
{
    TCPSocket* otherServer;
    TCPSocket* otherClient;
    connectPair(otherClient, otherServer);
    auto* other = new (Interface::getGlobalAllocator()) TCPPacketSendHandler(otherServer, mReactor);
    ASSERT_TRUE(mReactor->registerEventHandler(other));
    const Bytes large = pattern(16 * TCPPacketSendHandler::MAX_STEP_BYTES, 5);
    queue(large);
    other->queueMessage(new (Interface::getGlobalAllocator()) CountedStream({1, 2, 3}, nullptr));
    Bytes reply;
    for (int pass = 0; pass < 100 && reply.size() < 7; ++pass) {
        ASSERT_TRUE(mReactor->handleEvents());
        const Bytes piece = ZelmTest::readWaiting(otherClient->getHandle());
        reply.insert(reply.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(reply, (Bytes{0, 0, 0, 3, 1, 2, 3}));
    // By the reply's pass the large message has had one data step at most.
    Bytes wire = received();
    EXPECT_LE(wire.size(), 4 + TCPPacketSendHandler::MAX_STEP_BYTES);
    // Bounded in time, not in passes: passes that wait for nothing can outrun a loaded
    // machine's loopback.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (wire.size() < large.size() + 4 && std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(mReactor->handleEvents());
        const Bytes piece = received();
        wire.insert(wire.end(), piece.begin(), piece.end());
    }
    Bytes expected = prefixOf(static_cast<std::uint32_t>(large.size()));
    expected.insert(expected.end(), large.begin(), large.end());
    EXPECT_EQ(wire, expected);
    delete otherClient;
}

// A read handler that answers every byte it reads with a message on the sender.
class AnsweringReader : public EventHandler
{
public:
    AnsweringReader(Socket* socket, TCPPacketSendHandler* sender) : EventHandler(EVENTTYPE_READ, socket), mSender(sender)
    {
    }
    bool start() override { return true; }
    bool handle() override
    {
        unsigned char byte = 0;
        while (static_cast<TCPSocket*>(mSocket)->receive(&byte, 1, 0) == 1)
            mSender->queueMessage(new (Interface::getGlobalAllocator()) CountedStream({byte, byte}, nullptr));
        return true;
    }

private:
    TCPPacketSendHandler* mSender;
};

// A reply queued while a pass reads leaves in that pass, without waiting for the next pass's
// wait; a sender that had its step in the pass gets no second one.
TEST_F(TCPPacketSendHandlerTest, AReplyMadeInAPassLeavesInThatPassWithOneStepAtMost)
{
    auto* reader = new (Interface::getGlobalAllocator()) AnsweringReader(mServer, mSender);
    ASSERT_TRUE(mReactor->registerEventHandler(reader));
    EXPECT_TRUE(mSender->handle()); // start
    const unsigned char request = 7;
    ASSERT_EQ(::send(mClient->getHandle(), &request, 1, MSG_NOSIGNAL), 1);
    ASSERT_TRUE(ZelmTest::waitReadable(mServer->getHandle()));
    ASSERT_TRUE(mReactor->handleEvents());
    ASSERT_TRUE(mReactor->handleNewOutput());
    EXPECT_EQ(received(6), (Bytes{0, 0, 0, 2, 7, 7}));

    // A write pass sends the first message; one queued after it waits for the next pass.
    queue({1});
    ASSERT_TRUE(ZelmTest::waitWritable(mServer->getHandle()));
    ASSERT_TRUE(mReactor->handleEvents());
    queue({2});
    ASSERT_TRUE(mReactor->handleNewOutput());
    EXPECT_EQ(received(5), (Bytes{0, 0, 0, 1, 1}));
    ASSERT_TRUE(mReactor->handleEvents());
    EXPECT_EQ(received(5), (Bytes{0, 0, 0, 1, 2}));
    expectNotWaiting();
}

// The step a new reply takes without a wait may find the socket full: the packet then waits
// whole, the connection stays, and a later pass that waited sends it exactly.
TEST_F(TCPPacketSendHandlerTest, AReplyThatFindsTheSocketFullWaitsWhole)
{
    EXPECT_TRUE(mSender->handle()); // start
    const std::size_t junk = fillSendBuffer();
    ASSERT_GT(junk, 0u);
    ASSERT_TRUE(mReactor->handleEvents());
    const Bytes message = pattern(10, 4);
    queue(message, &mDeleted);
    EXPECT_TRUE(mReactor->handleNewOutput());
    EXPECT_EQ(mDeleted, 0);
    Bytes wire = ZelmTest::readExactly(mClient->getHandle(), junk);
    ASSERT_EQ(wire.size(), junk);
    wire.clear();
    for (int pass = 0; pass < 1000 && wire.size() < 14; ++pass) {
        ASSERT_TRUE(mReactor->handleEvents());
        const Bytes piece = received();
        wire.insert(wire.end(), piece.begin(), piece.end());
        if (wire.size() < 14)
            ZelmTest::waitReadable(mClient->getHandle(), 20);
    }
    Bytes expected = prefixOf(10);
    expected.insert(expected.end(), message.begin(), message.end());
    EXPECT_EQ(wire, expected);
    EXPECT_EQ(mDeleted, 1);
}

// A sender that fails closes and hands its connection to the reactor, which drops it with its
// handlers and queued messages at the start of the next pass.
TEST_F(TCPPacketSendHandlerTest, FailedSendRemovesTheConnection)
{
    int deleted = 0;
    queue(pattern(10, 1), &deleted);
    queue(pattern(10, 2), &deleted);
    EXPECT_TRUE(mSender->handle());
    const std::size_t junk = fillSendBuffer();
    EXPECT_GT(junk, 0u);
    AssertRecorder::instance().expect(
        reportText("TCPPacketSendHandler can't send the first 4 bytes to determine the length (10) of the message"),
        SENDER);
    EXPECT_FALSE(mSender->handle());
    EXPECT_FALSE(mSender->handle());
    EXPECT_EQ(deleted, 0);
    EXPECT_TRUE(mReactor->removeDirtyConnections());
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(ZelmTest::readExactly(mClient->getHandle(), junk + 1).size(), junk);
}

TEST_F(TCPPacketSendHandlerTest, SendErrorToResetPeer)
{
    int deleted = 0;
    queue(pattern(10, 1), &deleted);
    EXPECT_TRUE(mSender->handle());
    // Closing with unread data resets the connection.
    const char byte = 1;
    ASSERT_EQ(::send(mServer->getHandle(), &byte, 1, MSG_NOSIGNAL), 1);
    ASSERT_TRUE(ZelmTest::waitReadable(mClient->getHandle()));
    delete mClient;
    mClient = nullptr;
    ASSERT_TRUE(ZelmTest::waitReadable(mServer->getHandle()));
    AssertRecorder::instance().expect(
        reportText("Error during send: An existing connection was forcibly closed by the remote host."), SENDER);
    EXPECT_FALSE(mSender->handle());
    EXPECT_TRUE(mReactor->removeDirtyConnections());
    EXPECT_EQ(deleted, 1);
}

class StateSettingSender : public TCPPacketSendHandler
{
public:
    using TCPPacketSendHandler::TCPPacketSendHandler;
    void setState(int state) { mState = static_cast<OutputHandlerState>(state); }
};

TEST_F(TCPPacketSendHandlerTest, UnknownStateAndEmptyQueue)
{
    delete mReactor;
    mReactor = new (Interface::getGlobalAllocator()) Reactor(Platform::MicroSeconds(0));
    TCPSocket* server;
    TCPSocket* client;
    connectPair(client, server);
    auto* sender = new (Interface::getGlobalAllocator()) StateSettingSender(server, mReactor);
    ASSERT_TRUE(mReactor->registerEventHandler(sender));
    mServer = nullptr;

    sender->setState(OUTPUTSTATE_SEND_DATA);
    AssertRecorder::instance().expect(
        reportText("Error: list of messages is empty but handler is in state to send data", "!mMessageStreams.empty()"),
        SENDER);
    EXPECT_TRUE(sender->handle());
    sender->setState(OUTPUTSTATE_SEND_LENGTH);
    AssertRecorder::instance().expect(
        reportText("Error: list of messages is empty but handler is in state to send the length of the data",
                   "!mMessageStreams.empty()"),
        SENDER);
    EXPECT_TRUE(sender->handle());
    sender->setState(9);
    AssertRecorder::instance().expect(reportText("TCPPacketSendHandler is in unknown OutputHandlerState: 9"), SENDER);
    EXPECT_FALSE(sender->handle());
    EXPECT_FALSE(sender->handle());
    delete client;
}

// Through whole reactor passes: every message arrives framed and in order.
TEST_F(TCPPacketSendHandlerTest, ReactorPassesDeliverFramedMessages)
{
    delete mReactor;
    mReactor = new (Interface::getGlobalAllocator()) Reactor(Platform::MicroSeconds(100000));
    delete mClient;
    TCPSocket* server;
    connectPair(mClient, server);
    auto* sender = new (Interface::getGlobalAllocator()) TCPPacketSendHandler(server, mReactor);
    ASSERT_TRUE(mReactor->registerEventHandler(sender));
    Bytes expected;
    for (std::size_t size : {1u, 0u, 257u, 5000u}) {
        const Bytes message = pattern(size, static_cast<unsigned char>(size));
        sender->queueMessage(new (Interface::getGlobalAllocator()) CountedStream(message, nullptr));
        const Bytes prefix = prefixOf(static_cast<std::uint32_t>(size));
        expected.insert(expected.end(), prefix.begin(), prefix.end());
        expected.insert(expected.end(), message.begin(), message.end());
    }
    Bytes got;
    for (int pass = 0; pass < 200 && got.size() < expected.size(); ++pass) {
        ASSERT_TRUE(mReactor->removeDirtyConnections());
        ASSERT_TRUE(mReactor->handleEvents());
        ASSERT_TRUE(mReactor->handleNoSocketHandlers());
        const Bytes piece = received();
        got.insert(got.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(got, expected);
}

} // namespace
