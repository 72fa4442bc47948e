// The packet receiver fed in-process: each scripted chunk is what one receive call gets.
#include <algorithm>
#include <deque>

#include <gtest/gtest.h>

#include "common/debugger/server.h"
#include "common/debugger/tcppacketreceivehandler.h"
#include "common/interface.h"
#include "common/library.h"
#include "common/memory/freelistallocator.h"
#include "debuggerclient.h"
#include "debuggertest.h"
#include "support/failuresweep.h"
#include "support/outofmemory.h"
#include "support/recordingmemorycallback.h"

using namespace ZELM::Common;
using ZelmTest::Bytes;

namespace {

// A receive that found nothing to read (would block).
const Bytes WOULD_BLOCK = {};

class ScriptedReceiver : public Debugger::TCPPacketReceiveHandler
{
public:
    ScriptedReceiver() : TCPPacketReceiveHandler(nullptr, nullptr, 9) {}

    std::deque<Bytes> mChunks;
    std::vector<Bytes> mDispatched;
    std::vector<unsigned int> mAsked;
    int mDrops = 0;
    bool mWouldBlock = false;

protected:
    int receiveBytes(void* buffer, unsigned int length) override
    {
        mAsked.push_back(length);
        // As the socket's receive into no memory: an error, which drops the connection.
        if (!buffer)
            return -1;
        mWouldBlock = false;
        if (mChunks.empty())
            return 0; // the peer has closed
        Bytes& chunk = mChunks.front();
        if (chunk.empty()) {
            mWouldBlock = true;
            mChunks.pop_front();
            return 0;
        }
        const std::size_t count = std::min<std::size_t>(length, chunk.size());
        std::copy(chunk.begin(), chunk.begin() + static_cast<long>(count), static_cast<unsigned char*>(buffer));
        chunk.erase(chunk.begin(), chunk.begin() + static_cast<long>(count));
        if (chunk.empty())
            mChunks.pop_front();
        return static_cast<int>(count);
    }
    bool lastReceiveWouldBlock() const override { return mWouldBlock; }
    void dropConnection() override { ++mDrops; }
    void dispatchMessage() override
    {
        Bytes bytes(static_cast<std::size_t>(mStream->getLength()));
        mStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        mStream->read(bytes.data(), bytes.size());
        mDispatched.push_back(bytes);
    }
};

Bytes lengthPrefix(std::uint32_t length)
{
    return {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
            static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
}

class PacketReceiverTest : public ZelmTest::DebuggerTest
{
protected:
    // Runs steps until the script is used up or the receiver fails; returns the number of steps.
    int run(ScriptedReceiver& receiver, int maxSteps = 100)
    {
        int steps = 0;
        while (steps < maxSteps && receiver.handle()) {
            ++steps;
            if (receiver.mChunks.empty())
                break;
        }
        return steps;
    }
};

TEST_F(PacketReceiverTest, LongMessageIsReadInBoundedStepsAndDispatchedOnce)
{
    ScriptedReceiver receiver;
    const std::uint32_t step = Debugger::TCPPacketReceiveHandler::MAX_STEP_BYTES;
    Bytes body(step + 44);
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<unsigned char>(i * 7);
    Bytes packet = ZelmTest::framed(body);
    receiver.mChunks.push_back(packet);
    // Start; the prefix with the first bounded piece of the body; the rest.
    EXPECT_EQ(run(receiver), 3);
    ASSERT_EQ(receiver.mDispatched.size(), 1u);
    EXPECT_EQ(receiver.mDispatched[0], body);
    EXPECT_EQ(receiver.mAsked, (std::vector<unsigned int>{4, step, 44}));
    EXPECT_EQ(receiver.mDrops, 0);
}

// A body beyond one block of its stream: later steps land in the block's room, a step is cut
// where the block ends, and the next block is taken on; every byte arrives in order.
TEST_F(PacketReceiverTest, BodyAcrossStreamBlocksArrivesExactly)
{
    ScriptedReceiver receiver;
    const std::uint32_t step = Debugger::TCPPacketReceiveHandler::MAX_STEP_BYTES;
    Bytes body(Debugger::TCPPacketReceiveHandler::MAX_BLOCK_SIZE + 44);
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<unsigned char>(i * 7 + (i >> 16));
    const Bytes packet = ZelmTest::framed(body);
    // A short first piece puts the block's end inside a later step.
    receiver.mChunks.push_back(Bytes(packet.begin(), packet.begin() + 104));
    receiver.mChunks.push_back(WOULD_BLOCK);
    receiver.mChunks.push_back(Bytes(packet.begin() + 104, packet.end()));
    run(receiver, 200);
    ASSERT_EQ(receiver.mDispatched.size(), 1u);
    EXPECT_EQ(receiver.mDispatched[0], body);
    EXPECT_EQ(receiver.mDrops, 0);
    for (unsigned int asked : receiver.mAsked)
        EXPECT_LE(asked, step);
    // The cut step takes just the rest of the first block.
    EXPECT_NE(std::find(receiver.mAsked.begin(), receiver.mAsked.end(), step - 100), receiver.mAsked.end());
}

TEST_F(PacketReceiverTest, PrefixInPiecesAndWouldBlockAreNoClose)
{
    ScriptedReceiver receiver;
    const Bytes message = ZelmTest::MessageBytes(0x100001F).bytes();
    const Bytes prefix = lengthPrefix(static_cast<std::uint32_t>(message.size()));
    receiver.mChunks = {Bytes(prefix.begin(), prefix.begin() + 2),
                        WOULD_BLOCK,
                        Bytes(prefix.begin() + 2, prefix.end()),
                        WOULD_BLOCK,
                        message,
                        ZelmTest::framed(message)};
    run(receiver);
    ASSERT_EQ(receiver.mDispatched.size(), 2u);
    EXPECT_EQ(receiver.mDispatched[0], message);
    EXPECT_EQ(receiver.mDispatched[1], message);
    EXPECT_EQ(receiver.mDrops, 0);
}

// A bad length drops the connection at once; the peer's orderly close (0 bytes, no would-block)
// only stops the reading, wherever it comes, so that the replies already produced can leave.
TEST_F(PacketReceiverTest, BadLengthsDropAndClosesStopReading)
{
    struct Case
    {
        const char* name;
        std::vector<Bytes> chunks;
        const char* log;
        bool dropped;
        std::size_t dispatched;
    };
    const Bytes request = ZelmTest::framed(ZelmTest::MessageBytes(0x100001F).bytes());
    const Case cases[] = {
        {"zero length",
         {lengthPrefix(0)},
         "Debugger connection (9) dropped: packet length 0 outside 1..16777216",
         true,
         0},
        {"beyond the bound",
         {lengthPrefix(16u * 1024 * 1024 + 1)},
         "Debugger connection (9) dropped: packet length 16777217 outside 1..16777216",
         true,
         0},
        {"closed in the body", {Bytes{0, 0, 0, 9, 7, 1}}, nullptr, false, 0},
        {"closed in the prefix", {request, Bytes{0, 0}}, nullptr, false, 1},
        {"closed after requests", {request, request}, nullptr, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedReceiver receiver;
        receiver.mChunks.assign(c.chunks.begin(), c.chunks.end());
        for (int step = 0; step < 20 && receiver.handle() && !receiver.isPeerClosed(); ++step) {
        }
        EXPECT_EQ(receiver.mDrops, c.dropped ? 1 : 0);
        EXPECT_EQ(receiver.isPeerClosed(), !c.dropped);
        EXPECT_EQ(receiver.wantsEvents(), c.dropped);
        EXPECT_EQ(receiver.mDispatched.size(), c.dispatched);
        EXPECT_FALSE(receiver.handle());
        if (c.log) {
            EXPECT_TRUE(mLog.has(c.log));
        }
    }
}

// A drop ends this connection, not the pass: the step that drops answers true, so the reactor
// still steps the other connections, and their replies, in the same pass.
TEST_F(PacketReceiverTest, TheStepThatDropsItsConnectionLetsThePassGoOn)
{
    for (const Bytes& prefix : {lengthPrefix(0), lengthPrefix(16u * 1024 * 1024 + 1)}) {
        ScriptedReceiver receiver;
        receiver.mChunks.push_back(prefix);
        EXPECT_TRUE(receiver.handle()); // start
        EXPECT_TRUE(receiver.handle());
        EXPECT_EQ(receiver.mDrops, 1);
    }
}

// A step whose buffer finds no memory gives its pass up before it receives anything: the next
// step reads the same bytes, and the connection stays.
TEST(PacketReceiverMemory, AStepWithoutMemoryForItsBufferLeavesTheBytesForTheNext)
{
    auto* host = new ZelmTest::RecordingMemoryCallback;
    const SharedPtr<Callback::MemoryCallback> callback(host);
    Interface::initLibrary(callback);
    {
        ScriptedReceiver receiver;
        const Bytes body = {7, 0, 0, 0, 1};
        receiver.mChunks.push_back(ZelmTest::framed(body));
        EXPECT_TRUE(receiver.handle()); // start
        // The prefix is read, then the body's step buffer is refused.
        host->failOnce(0);
        EXPECT_TRUE(ZelmTest::throwsOutOfMemory([&] { receiver.handle(); }));
        host->failOnce(-1);
        EXPECT_EQ(receiver.mAsked, (std::vector<unsigned int>{4}));
        EXPECT_TRUE(receiver.handle());
        EXPECT_EQ(receiver.mDispatched, (std::vector<Bytes>{body}));
        EXPECT_EQ(receiver.mDrops, 0);
    }
    ZelmTest::expectOnlyExhaustionReports();
    Interface::closeLibrary();
    EXPECT_EQ(host->liveBlocks(), 0u);
}

// A refused length drops its connection also when its Error record finds no memory: every block
// the string allocator had left is taken while the host refuses.
TEST(PacketReceiverMemory, ARefusedLengthDropsItsConnectionWithoutMemoryForTheRecord)
{
    auto* host = new ZelmTest::RecordingMemoryCallback;
    const SharedPtr<Callback::MemoryCallback> callback(host);
    Interface::initLibrary(callback);
    {
        ScriptedReceiver receiver;
        receiver.mChunks.push_back(lengthPrefix(0));
        EXPECT_TRUE(receiver.handle()); // start
        const SharedPtr<Memory::Allocator>& texts = Library::getStringAlloc();
        std::vector<void*> taken;
        host->setFailing(true);
        for (std::uint32_t size = 0; size <= Memory::FreeListAllocator::LARGE_BLOCK_SIZE; size += 4)
            while (void* block = texts->alloc(size))
                taken.push_back(block);
        const ZelmTest::RunEnd end = ZelmTest::runCatching([&] { receiver.handle(); });
        host->setFailing(false);
        for (void* block : taken)
            texts->free(block);
        EXPECT_NE(end, ZelmTest::RunEnd::OTHER);
        EXPECT_EQ(receiver.mDrops, 1);
    }
    ZelmTest::expectOnlyExhaustionReports();
    Interface::closeLibrary();
    EXPECT_EQ(host->liveBlocks(), 0u);
}

TEST_F(PacketReceiverTest, TheHostSetsTheLengthBound)
{
    Debugger::Server::setMaxPacketLength(8);
    ScriptedReceiver receiver;
    receiver.mChunks.push_back(ZelmTest::framed(Bytes(8, 1)));
    receiver.mChunks.push_back(lengthPrefix(9));
    for (int step = 0; step < 10 && receiver.handle(); ++step) {
    }
    Debugger::Server::setMaxPacketLength(Debugger::Server::DEFAULT_MAX_PACKET_LENGTH);
    EXPECT_EQ(receiver.mDispatched.size(), 1u);
    EXPECT_EQ(receiver.mDrops, 1);
}

} // namespace
