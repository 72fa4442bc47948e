#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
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
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (::send(mServer->getHandle(), junk.data(), 1, MSG_DONTWAIT | MSG_NOSIGNAL) <= 0)
                return total;
            ++total;
        }
    }

    Reactor* mReactor = nullptr;
    TCPSocket* mClient = nullptr;
    TCPSocket* mServer = nullptr;
    TCPPacketSendHandler* mSender = nullptr;
};

TEST_F(TCPPacketSendHandlerTest, SendsLengthThenPiecesOfAtMost256)
{
    const Bytes message = pattern(600, 3);
    queue(message);
    EXPECT_TRUE(mSender->handle()); // start
    EXPECT_TRUE(mSender->handle()); // leaves idle
    EXPECT_TRUE(received().empty());
    EXPECT_TRUE(mSender->handle());
    EXPECT_EQ(received(4), (Bytes{0x00, 0x00, 0x02, 0x58}));
    std::size_t sent = 0;
    for (std::size_t piece : {256u, 256u, 88u}) {
        SCOPED_TRACE(piece);
        expectWaiting();
        EXPECT_TRUE(mSender->handle());
        EXPECT_EQ(received(piece), Bytes(message.begin() + sent, message.begin() + sent + piece));
        sent += piece;
    }
    expectNotWaiting();
    EXPECT_TRUE(mSender->handle());
    EXPECT_TRUE(received().empty());
}

TEST_F(TCPPacketSendHandlerTest, EmptyMessageAndQueueOrder)
{
    int deleted = 0;
    queue({}, &deleted);
    queue({9, 8, 7}, &deleted);
    for (int step = 0; step < 4; ++step)
        EXPECT_TRUE(mSender->handle());
    // The empty message took its prefix and one data step; the second still waits.
    EXPECT_EQ(received(4), prefixOf(0));
    EXPECT_EQ(deleted, 1);
    expectWaiting();
    for (int step = 0; step < 3; ++step)
        EXPECT_TRUE(mSender->handle());
    EXPECT_EQ(received(7), (Bytes{0, 0, 0, 3, 9, 8, 7}));
    EXPECT_EQ(deleted, 2);
    expectNotWaiting();
}

TEST_F(TCPPacketSendHandlerTest, UnsentBytesGoAgainNextStep)
{
    const Bytes message = pattern(300, 11);
    queue(message);
    for (int step = 0; step < 3; ++step)
        EXPECT_TRUE(mSender->handle());
    EXPECT_EQ(received(4), prefixOf(300));
    const std::size_t junk = fillSendBuffer();
    EXPECT_TRUE(mSender->handle());
    EXPECT_EQ(ZelmTest::readExactly(mClient->getHandle(), junk).size(), junk);
    EXPECT_TRUE(mSender->handle());
    EXPECT_TRUE(mSender->handle());
    EXPECT_EQ(ZelmTest::readExactly(mClient->getHandle(), 300), message);
    expectNotWaiting();
}

// A sender that fails closes and hands its connection to the reactor, which drops it with its
// handlers and queued messages at the start of the next pass.
TEST_F(TCPPacketSendHandlerTest, FailedSendRemovesTheConnection)
{
    int deleted = 0;
    queue(pattern(10, 1), &deleted);
    queue(pattern(10, 2), &deleted);
    EXPECT_TRUE(mSender->handle());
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
