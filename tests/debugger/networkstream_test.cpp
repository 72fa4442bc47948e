// Network streams over loopback: the host reads, the test client answers the server's requests
// for bytes; the registry's requests and replies; what a disconnect releases.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include <gtest/gtest.h>

#include "common/debug/exceptions.h"
#include "common/debugger/modulelink.h"
#include "common/debugger/networkstream.h"
#include "common/debugger/server.h"
#include "common/interface.h"
#include "common/network/message/dispatcher.h"
#include "common/network/sockets/hostaddress.h"
#include "debuggerclient.h"
#include "debuggertest.h"
#include "support/catchexception.h"
#include "support/failuresweep.h"
#include "support/outofmemory.h"
#include "support/recordingmemorycallback.h"
#include "support/serverthreads.h"

using namespace ZELM::Common;
using Debugger::NetworkStream;
using Debugger::Server;
using ZelmTest::AssertRecorder;
using ZelmTest::Bytes;
using ZelmTest::DebuggerClient;
using ZelmTest::MessageBytes;
using ZelmTest::MessageParser;
using ZelmTest::reportText;

namespace {

constexpr const char* STREAM_FILE = "common/debugger/networkstream";
constexpr std::uint32_t REGISTER = 0x1000026;
constexpr std::uint32_t ASK = 0x1000028;
constexpr std::uint32_t ANSWER = 0x1000029;
constexpr std::uint32_t DEREGISTER = 0x100002A;

// The byte the client holds at a position.
unsigned char byteAt(std::uint32_t position)
{
    return static_cast<unsigned char>(position * 7 + 3);
}

Bytes bytesFrom(std::uint32_t position, std::uint32_t count)
{
    Bytes bytes;
    for (std::uint32_t i = 0; i < count; ++i)
        bytes.push_back(byteAt(position + i));
    return bytes;
}

struct Ask
{
    std::uint32_t id, position, count;
    bool operator==(const Ask&) const = default;
};

struct Result
{
    std::uint8_t code;
    std::string text;
};

class NetworkStreamTest : public ZelmTest::DebuggerTest
{
protected:
    void SetUp() override
    {
        DebuggerTest::SetUp();
        Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(20));
        mServer = Server::getInstance();
        mPort = ZelmTest::freeLoopbackPort();
        ASSERT_TRUE(Server::runAsync(Network::Sockets::HostAddress(Network::Sockets::IPV4(127, 0, 0, 1), mPort)));
        ASSERT_TRUE(mClient.connect(mPort));
        ASSERT_TRUE(mClient.identify("pc", "me"));
    }
    void TearDown() override
    {
        // The stop lets every reader go, also those of a test that failed half-way.
        if (Server::getInstance())
            Server::destroyInstance();
        mReads.clear();
        DebuggerTest::TearDown();
    }

    static Result registerStream(DebuggerClient& client, const std::string& name, std::uint32_t id,
                                 std::uint32_t length)
    {
        EXPECT_TRUE(client.sendMessage(MessageBytes(REGISTER).string(name).u32(id).u32(length).bytes()));
        const auto reply = client.receiveMessage();
        EXPECT_TRUE(reply);
        if (!reply)
            return {0xFF, ""};
        MessageParser parser(*reply);
        EXPECT_EQ(parser.u32(), 0x1000027u);
        EXPECT_EQ(parser.string(), name);
        EXPECT_EQ(parser.u32(), id);
        EXPECT_EQ(parser.u32(), length);
        const auto code = parser.u8();
        const auto text = parser.string();
        EXPECT_TRUE(parser.finished());
        return {code.value_or(0xFF), text.value_or("")};
    }
    static Result deregisterStream(DebuggerClient& client, std::uint32_t id)
    {
        EXPECT_TRUE(client.sendMessage(MessageBytes(DEREGISTER).u32(id).bytes()));
        const auto reply = client.receiveMessage();
        EXPECT_TRUE(reply);
        if (!reply)
            return {0xFF, ""};
        MessageParser parser(*reply);
        EXPECT_EQ(parser.u32(), 0x100002Bu);
        EXPECT_EQ(parser.u32(), id);
        const auto code = parser.u8();
        const auto text = parser.string();
        EXPECT_TRUE(parser.finished());
        return {code.value_or(0xFF), text.value_or("")};
    }
    // The next message, which must be a request for bytes.
    static std::optional<Ask> nextAsk(DebuggerClient& client)
    {
        const auto message = client.receiveMessage();
        if (!message)
            return std::nullopt;
        MessageParser parser(*message);
        const auto type = parser.u32();
        const auto id = parser.u32();
        const auto position = parser.u32();
        const auto count = parser.u32();
        if (type != ASK || !id || !position || !count || !parser.finished())
            return std::nullopt;
        return Ask{*id, *position, *count};
    }
    static bool answer(DebuggerClient& client, std::uint32_t id, const Bytes& data)
    {
        return client.sendMessage(MessageBytes(ANSWER).u32(id).raw(data).bytes());
    }
    SharedPtr<NetworkStream> stream(std::uint32_t id)
    {
        SharedPtr<NetworkStream> handle;
        EXPECT_TRUE(mServer->getNetworkStream(handle, id));
        return handle;
    }
    // Reads count bytes on a thread of its own, as an AI thread would. The fixture keeps the
    // read, so a test that stops early does not wait for it.
    std::future<Bytes>& readAsync(SharedPtr<NetworkStream> handle, std::uint64_t count)
    {
        return mReads.emplace_back(std::async(std::launch::async, [handle, count] {
            Bytes bytes(static_cast<std::size_t>(count));
            const std::uint64_t got = handle->read(bytes.data(), count);
            bytes.resize(static_cast<std::size_t>(got));
            return bytes;
        }));
    }
    static bool ready(std::future<Bytes>& future)
    {
        return future.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    }
    // Waits (bounded) until the read has ended or the client has a message to take.
    static bool endedOrAsked(std::future<Bytes>& reading, const DebuggerClient& client)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            if (reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
                return true;
            pollfd entry{client.handle(), POLLIN, 0};
            if (poll(&entry, 1, 10) == 1)
                return true;
        }
        return false;
    }
    // Lets go of the last handle on a thread of its own: true when the deletion returned in time.
    static bool deletedInTime(SharedPtr<NetworkStream>&& last)
    {
        auto deleted = std::make_shared<std::promise<void>>();
        auto done = deleted->get_future();
        // Detached: a deletion that waits for ever must fail the test, not hang it.
        std::thread([held = std::move(last), deleted]() mutable {
            held = SharedPtr<NetworkStream>();
            deleted->set_value();
        }).detach();
        return done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    }

    Server* mServer = nullptr;
    std::uint16_t mPort = 0;
    DebuggerClient mClient;
    std::deque<std::future<Bytes>> mReads;
};

TEST_F(NetworkStreamTest, AReadAsksInChunksOfAtMost64BytesUntilItIsComplete)
{
    struct Case
    {
        const char* name;
        std::uint32_t readCount;
        // What the client answers to each request, as a count of bytes from the asked position.
        std::vector<std::uint32_t> answers;
        std::vector<Ask> asks;
        std::uint32_t returned;
        const char* logged;
    };
    const Case cases[] = {
        {"as asked", 100, {64, 36}, {{1, 0, 64}, {1, 64, 36}}, 100, nullptr},
        {"all at once", 100, {100}, {{1, 0, 64}}, 100, nullptr},
        {"more than missing", 100, {120}, {{1, 0, 64}}, 100, "NetworkStream received more data than needed"},
        {"fewer than asked", 100, {10, 90}, {{1, 0, 64}, {1, 10, 64}}, 100, nullptr},
        // An empty answer while bytes are missing ends the read with what came.
        {"empty answer", 100, {10, 0}, {{1, 0, 64}, {1, 10, 64}}, 10, "NetworkStream didn't receive complete length"},
        {"nothing wanted", 0, {0}, {{1, 0, 0}}, 0, nullptr},
    };
    ASSERT_EQ(registerStream(mClient, "level.bin", 1, 200).code, 0);
    SharedPtr<NetworkStream> handle = stream(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handle->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        auto& reading = readAsync(handle, c.readCount);
        std::vector<Ask> asks;
        for (std::uint32_t count : c.answers) {
            const auto ask = nextAsk(mClient);
            ASSERT_TRUE(ask);
            asks.push_back(*ask);
            ASSERT_TRUE(answer(mClient, 1, bytesFrom(ask->position, count)));
        }
        ASSERT_TRUE(ready(reading));
        EXPECT_EQ(asks, c.asks);
        EXPECT_EQ(reading.get(), bytesFrom(0, c.returned));
        EXPECT_EQ(handle->getPosition(), c.returned);
        if (c.logged) {
            EXPECT_TRUE(mLog.waitFor(c.logged));
        }
    }
    // No request is left over: the next message is the reply to this one.
    EXPECT_EQ(deregisterStream(mClient, 1).code, 0);
}

TEST_F(NetworkStreamTest, AnAnswerWhileNoReadWaitsChangesNothing)
{
    ASSERT_EQ(registerStream(mClient, "s", 4, 50).code, 0);
    SharedPtr<NetworkStream> handle = stream(4);
    ASSERT_TRUE(answer(mClient, 4, bytesFrom(0, 5)));
    // Handled once this round trip is back.
    ASSERT_EQ(registerStream(mClient, "t", 5, 1).code, 0);
    EXPECT_TRUE(mLog.waitFor("NetworkStream received more data than needed"));
    EXPECT_EQ(handle->getPosition(), 0u);

    // The late answer of a finished read does not end the next one early either.
    auto& first = readAsync(handle, 3);
    ASSERT_EQ(nextAsk(mClient), (Ask{4, 0, 3}));
    ASSERT_TRUE(answer(mClient, 4, bytesFrom(0, 3)));
    ASSERT_TRUE(ready(first));
    ASSERT_TRUE(answer(mClient, 4, bytesFrom(3, 2)));
    ASSERT_EQ(registerStream(mClient, "u", 6, 1).code, 0);
    auto& second = readAsync(handle, 4);
    ASSERT_EQ(nextAsk(mClient), (Ask{4, 3, 4}));
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    ASSERT_TRUE(answer(mClient, 4, bytesFrom(3, 4)));
    ASSERT_TRUE(ready(second));
    EXPECT_EQ(second.get(), bytesFrom(3, 4));
}

TEST_F(NetworkStreamTest, ReadsTheStreamCannotServeAreRefusedWithoutAsking)
{
    ASSERT_EQ(registerStream(mClient, "s", 2, 10).code, 0);
    SharedPtr<NetworkStream> handle = stream(2);
    unsigned char buffer[16] = {};

    // A count no request can carry.
    AssertRecorder::instance().expect(
        reportText("NetworkStream doesn't support reading more bytes than Z_MAX_UINT32", "numBytes < Z_MAX_UINT32"),
        STREAM_FILE);
    EXPECT_EQ(handle->read(buffer, std::uint64_t{1} << 32), 0u);

    // Past the announced end: reported, and the client is asked all the same.
    AssertRecorder::instance().expect(
        reportText("Tried to read (12) bytes but from pos (0) to end (10) are only (10) bytes left",
                   "mPosition + numBytes <= mLength"),
        STREAM_FILE);
    auto& first = readAsync(handle, 12);
    ASSERT_EQ(nextAsk(mClient), (Ask{2, 0, 12}));

    // A second reader while the first waits.
    AssertRecorder::instance().expect(
        reportText("NetworkStream supports only one thread asking for data via network: s is already occupied"),
        STREAM_FILE);
    EXPECT_EQ(handle->read(buffer, 4), 0u);

    ASSERT_TRUE(answer(mClient, 2, bytesFrom(0, 12)));
    ASSERT_TRUE(ready(first));
    EXPECT_EQ(first.get(), bytesFrom(0, 12));

    // No buffer for the answers: refused before the client is asked; the next read asks as usual.
    handle->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    ZT_EXPECT_THROW_MSG(handle->read(nullptr, 4), Exceptions::ArgumentNullException, "ArgumentNullException",
                        "The destination buffer of a read from a MemoryStream cannot be NULL");
    auto& second = readAsync(handle, 4);
    ASSERT_EQ(nextAsk(mClient), (Ask{2, 0, 4}));
    ASSERT_TRUE(answer(mClient, 2, bytesFrom(0, 4)));
    ASSERT_TRUE(ready(second));
    EXPECT_EQ(second.get(), bytesFrom(0, 4));
}

// A request handler of the host's own: it reads a stream on the server thread.
class ReadingHandler : public Network::Message::MessageHandler
{
public:
    explicit ReadingHandler(Server* server) : MessageHandler(0x2000001), mServer(server) {}
    bool handleMessage(Network::Message::MessageReader&, unsigned int) override
    {
        SharedPtr<NetworkStream> handle;
        unsigned char buffer[4];
        mRead = mServer->getNetworkStream(handle, 3) ? static_cast<int>(handle->read(buffer, 4)) : -2;
        return true;
    }
    Server* mServer;
    std::atomic<int> mRead{-1};
};

TEST_F(NetworkStreamTest, AReadOnTheServerThreadIsRefused)
{
    ASSERT_EQ(registerStream(mClient, "s", 3, 10).code, 0);
    auto* handler = new (Interface::getGlobalAllocator()) ReadingHandler(mServer);
    ASSERT_TRUE(mServer->registerMessageHandler(handler));
    AssertRecorder::instance().expect(
        reportText("NetworkStream s can't be read on the debugger server thread: it delivers the data"), STREAM_FILE);
    ASSERT_TRUE(mClient.sendMessage(MessageBytes(0x2000001).bytes()));
    // Nothing was asked: the next message is this reply.
    EXPECT_EQ(deregisterStream(mClient, 3).code, 0);
    EXPECT_EQ(handler->mRead.load(), 0);
}

TEST_F(NetworkStreamTest, RegistryRepliesCarryTheirCodesAndTexts)
{
    EXPECT_EQ(registerStream(mClient, "map", 7, 30).code, 0);
    const Result twice = registerStream(mClient, "other", 7, 5);
    EXPECT_EQ(twice.code, 1);
    EXPECT_EQ(twice.text, "Couldn't register NetworkStream ( id: 7, name: other, length: 5 )");
    // The first stream is unchanged, and a later registration succeeds again.
    EXPECT_EQ(stream(7)->getName(), BasicString<char>("map"));
    EXPECT_EQ(stream(7)->getLength(), 30u);
    const Result next = registerStream(mClient, "other", 8, 5);
    EXPECT_EQ(next.code, 0);
    EXPECT_EQ(next.text, "");

    const Result unknown = deregisterStream(mClient, 99);
    EXPECT_EQ(unknown.code, 1);
    EXPECT_EQ(unknown.text, "Couldn't deregister NetworkStream ( id: 99 )");

    // A request that cannot be read gets no reply.
    ASSERT_TRUE(mClient.sendMessage(MessageBytes(REGISTER).string("x").u32(9).bytes()));
    ASSERT_TRUE(mClient.sendMessage(MessageBytes(ANSWER).u32(7).u32(3).bytes()));
    ASSERT_TRUE(mClient.sendMessage(MessageBytes(DEREGISTER).bytes()));
    // Neither does an answer, nor one for an unknown stream.
    ASSERT_TRUE(answer(mClient, 99, {1, 2}));
    SharedPtr<NetworkStream> held = stream(8);
    EXPECT_EQ(deregisterStream(mClient, 8).code, 0);
    EXPECT_TRUE(mLog.waitFor(std::string("Couldn't read the networkStreamLength out of the ") +
                             "registerNetworkStreamMessage: { String:networkStreamName, uint32:networkStreamID, "
                             "uint32:networkStreamLength }"));
    EXPECT_TRUE(mLog.waitFor("Couldn't read the mCurStream out of the updateDataNetworkStreamMessage"));
    EXPECT_TRUE(mLog.waitFor("Couldn't read the networkStreamID out of the deregisterNetworkStreamMessage"));
    EXPECT_TRUE(mLog.waitFor("Tried to update unknown NetworkStream"));

    // Deregistered: unknown to the host, and its handle reads nothing.
    SharedPtr<NetworkStream> untouched = held;
    EXPECT_FALSE(mServer->getNetworkStream(untouched, 8));
    EXPECT_EQ(untouched.get(), held.get());
    EXPECT_TRUE(held->isClosed());
    unsigned char buffer[4];
    EXPECT_EQ(held->read(buffer, 4), 0u);
    EXPECT_EQ(mServer->getNetworkStreamCount(), 1u);
}

TEST_F(NetworkStreamTest, AStreamBelongsToTheConnectionThatRegisteredIt)
{
    DebuggerClient other;
    ASSERT_TRUE(other.connect(mPort));
    ASSERT_TRUE(other.identify("pc2", "you"));
    ASSERT_EQ(registerStream(mClient, "mine", 6, 20).code, 0);
    SharedPtr<NetworkStream> handle = stream(6);
    auto& reading = readAsync(handle, 8);
    ASSERT_EQ(nextAsk(mClient), (Ask{6, 0, 8}));

    // The other client can neither answer nor withdraw it.
    ASSERT_TRUE(answer(other, 6, bytesFrom(0, 8)));
    EXPECT_EQ(deregisterStream(other, 6).code, 1);
    EXPECT_TRUE(mLog.waitFor("Tried to update unknown NetworkStream"));
    EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    ASSERT_TRUE(answer(mClient, 6, bytesFrom(0, 8)));
    ASSERT_TRUE(ready(reading));
    EXPECT_EQ(reading.get(), bytesFrom(0, 8));

    // Bounded per connection; another connection has its own bound.
    for (std::uint32_t id = 100; id < 100 + Server::MAX_NETWORK_STREAMS_PER_CLIENT - 1; ++id)
        ASSERT_EQ(registerStream(mClient, "n", id, 1).code, 0);
    EXPECT_EQ(registerStream(mClient, "n", 999, 1).code, 1);
    EXPECT_TRUE(mLog.waitFor("Client (connectionID 0) tried to register more than 64 NetworkStreams"));
    EXPECT_EQ(registerStream(other, "n", 999, 1).code, 0);
}

TEST_F(NetworkStreamTest, ADisconnectReleasesTheStreamsAndTheirReader)
{
    ASSERT_EQ(registerStream(mClient, "s", 5, 30).code, 0);
    SharedPtr<NetworkStream> handle = stream(5);
    auto& reading = readAsync(handle, 30);
    ASSERT_EQ(nextAsk(mClient), (Ask{5, 0, 30}));
    ASSERT_TRUE(answer(mClient, 5, bytesFrom(0, 10)));
    ASSERT_EQ(nextAsk(mClient), (Ask{5, 10, 20}));
    mClient.close();
    ASSERT_TRUE(ready(reading));
    EXPECT_EQ(reading.get(), bytesFrom(0, 10));
    EXPECT_TRUE(mLog.waitFor("NetworkStream didn't receive complete length: (30) wanted (10) received"));
    EXPECT_TRUE(handle->isClosed());

    // The next connection gets the same identifier and inherits nothing.
    DebuggerClient next;
    ASSERT_TRUE(next.connect(mPort));
    ASSERT_TRUE(next.identify("pc", "me"));
    EXPECT_EQ(mServer->getNetworkStreamCount(), 0u);
    ASSERT_EQ(registerStream(next, "fresh", 5, 3).code, 0);
    unsigned char buffer[4];
    EXPECT_EQ(handle->read(buffer, 4), 0u);
    // The old handle asked nobody: the next message is this reply.
    EXPECT_EQ(deregisterStream(next, 5).code, 0);
}

TEST_F(NetworkStreamTest, ClosingLetsAWaitingReaderGoWithWhatArrived)
{
    ASSERT_EQ(registerStream(mClient, "s", 9, 100).code, 0);
    SharedPtr<NetworkStream> handle = stream(9);
    auto& reading = readAsync(handle, 100);
    ASSERT_EQ(nextAsk(mClient), (Ask{9, 0, 64}));
    ASSERT_TRUE(answer(mClient, 9, bytesFrom(0, 64)));
    ASSERT_EQ(nextAsk(mClient), (Ask{9, 64, 36}));
    handle->close();
    ASSERT_TRUE(ready(reading));
    EXPECT_EQ(reading.get(), bytesFrom(0, 64));
    EXPECT_TRUE(handle->isClosed());
    EXPECT_EQ(handle->getLength(), 0u);
    EXPECT_EQ(handle->getPosition(), 0u);
    // The answer that comes too late ends no later read.
    ASSERT_TRUE(answer(mClient, 9, bytesFrom(64, 36)));
    EXPECT_EQ(deregisterStream(mClient, 9).code, 0);
}

TEST_F(NetworkStreamTest, TheStreamIsReadOnlyAndSeeksWithin32Bits)
{
    ASSERT_EQ(registerStream(mClient, "s", 1, 10).code, 0);
    SharedPtr<NetworkStream> handle = stream(1);
    EXPECT_TRUE(handle->canRead());
    EXPECT_TRUE(handle->canSeek());
    EXPECT_FALSE(handle->canWrite());
    EXPECT_FALSE(handle->isClosed());
    AssertRecorder::instance().expect(reportText("Write not supported in NetworkStream"), STREAM_FILE);
    handle->write("abc", 3);

    AssertRecorder::instance().expect(reportText("Offset leads out of range of the stream"), STREAM_FILE, 2);
    EXPECT_EQ(handle->seek(1, IO::Stream::SEEKORIGIN_END), 11u);
    EXPECT_EQ(handle->getPosition(), 11u);
    EXPECT_EQ(handle->seek(-12, IO::Stream::SEEKORIGIN_CURRENT), static_cast<std::uint64_t>(-1));
    EXPECT_EQ(handle->seek(std::int64_t{0x100000004}, IO::Stream::SEEKORIGIN_BEGIN), 4u);
    AssertRecorder::instance().expect(reportText("Invalid SeekOrigin in origin specified"), STREAM_FILE);
    EXPECT_EQ(handle->seek(0, static_cast<IO::Stream::SeekOrigin>(0)), 0u);
    EXPECT_EQ(handle->getPosition(), 4u);
}

} // namespace

namespace {

TEST_F(NetworkStreamTest, StoppingTheServerReleasesAWaitingReader)
{
    ASSERT_EQ(registerStream(mClient, "s", 3, 8).code, 0);
    SharedPtr<NetworkStream> handle = stream(3);
    auto& reading = readAsync(handle, 8);
    ASSERT_EQ(nextAsk(mClient), (Ask{3, 0, 8}));
    ASSERT_TRUE(Server::exitAsync());
    ASSERT_TRUE(ready(reading));
    EXPECT_TRUE(reading.get().empty());
    EXPECT_TRUE(handle->isClosed());
    EXPECT_EQ(mServer->getNetworkStreamCount(), 0u);
}

} // namespace

namespace {

TEST_F(NetworkStreamTest, AfterItsReleaseAStreamFailsSeeksAndReadsWithAnErrorRecord)
{
    // The host took the length a moment before; the stream is released before its seek.
    struct Case
    {
        const char* name;
        std::function<void(ZelmTest::ThreadSafeLogCapture&, DebuggerClient&, std::uint32_t)> release;
    };
    const Case cases[] = {
        {"deregistered", [](ZelmTest::ThreadSafeLogCapture&, DebuggerClient& client,
                            std::uint32_t id) { EXPECT_EQ(deregisterStream(client, id).code, 0); }},
        {"disconnected",
         [](ZelmTest::ThreadSafeLogCapture& log, DebuggerClient& client, std::uint32_t) {
             client.close();
             EXPECT_TRUE(log.waitFor("Disconnecting client (name: disconnected"));
         }},
        // Last: the server does not run afterwards.
        {"stopped",
         [](ZelmTest::ThreadSafeLogCapture&, DebuggerClient&, std::uint32_t) { EXPECT_TRUE(Server::exitAsync()); }},
    };
    std::uint32_t id = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebuggerClient client;
        ASSERT_TRUE(client.connect(mPort));
        ASSERT_TRUE(client.identify(c.name, "me"));
        ASSERT_EQ(registerStream(client, c.name, ++id, 10).code, 0);
        SharedPtr<NetworkStream> handle = stream(id);
        const std::uint64_t length = handle->getLength();
        ASSERT_EQ(length, 10u);
        c.release(mLog, client, id);

        // These records are rate limited for the whole process, and the tests before this one in
        // the same process may have used up the second's share: the misuse is repeated (bounded)
        // until both records have come.
        const std::string seekRecord = std::string("Tried to seek in NetworkStream ") + c.name + " after its release";
        const std::string readRecord = std::string("Tried to read NetworkStream ") + c.name + " after its release";
        bool logged = false;
        for (int attempt = 0; attempt < 10 && !logged; ++attempt) {
            EXPECT_EQ(handle->seek(static_cast<std::int64_t>(length / 2), IO::Stream::SEEKORIGIN_BEGIN), 0u);
            EXPECT_EQ(handle->getPosition(), 0u);
            unsigned char buffer[4];
            EXPECT_EQ(handle->read(buffer, 4), 0u);
            logged = mLog.waitFor(seekRecord, 300) && mLog.waitFor(readRecord, 300);
        }
        EXPECT_TRUE(logged) << "no record of the seek or of the read";
    }
}

// The library runs on a host memory callback that the test can make refuse.
class NetworkStreamMemoryTest : public NetworkStreamTest
{
protected:
    void SetUp() override
    {
        mHost = new ZelmTest::RecordingMemoryCallback;
        mCallback = SharedPtr<Callback::MemoryCallback>(mHost);
        Interface::initLibrary(mCallback);
        NetworkStreamTest::SetUp();
    }
    void TearDown() override
    {
        mHost->failAfter(-1);
        if (Server::getInstance())
            Server::destroyInstance();
        EXPECT_TRUE(ZelmTest::serverThreadsGone());
        NetworkStreamTest::TearDown();
        Interface::closeLibrary();
        EXPECT_EQ(mHost->liveBlocks(), 0u);
    }

    ZelmTest::RecordingMemoryCallback* mHost = nullptr;
    SharedPtr<Callback::MemoryCallback> mCallback;
};

TEST_F(NetworkStreamMemoryTest, AReadThatRunsOutOfMemoryLeavesTheStreamAsItWas)
{
    ASSERT_EQ(registerStream(mClient, "s", 1, 100).code, 0);
    SharedPtr<NetworkStream> handle = stream(1);
    // Allocation n of the read is refused, n = 0, 1, ... until its request gets out: each read
    // after a refused one asks as if none had been.
    int refused = 0;
    for (long n = 0; n < 64; ++n) {
        SCOPED_TRACE("refused allocation " + std::to_string(n));
        mHost->failOnce(n);
        auto& reading = readAsync(handle, 8);
        ASSERT_TRUE(endedOrAsked(reading, mClient));
        mHost->failOnce(-1);
        if (reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            EXPECT_TRUE(ZelmTest::throwsOutOfMemory([&] { reading.get(); }));
            EXPECT_EQ(handle->getPosition(), 0u);
            ZelmTest::expectOnlyExhaustionReports();
            ++refused;
            if (HasFailure())
                break;
            continue;
        }
        ASSERT_EQ(nextAsk(mClient), (Ask{1, 0, 8}));
        ASSERT_TRUE(answer(mClient, 1, bytesFrom(0, 8)));
        ASSERT_TRUE(ready(reading));
        EXPECT_EQ(reading.get(), bytesFrom(0, 8));
        break;
    }
    EXPECT_GT(refused, 0);

    // Once its client has gone, the host's last handle deletes the stream: after the refused
    // reads it finds no reader to wait for.
    mClient.close();
    ASSERT_TRUE(mLog.waitFor("Disconnecting client (name: pc"));
    mReads.clear();
    EXPECT_TRUE(deletedInTime(std::move(handle)));
    EXPECT_EQ(mServer->getNetworkStreamCount(), 0u);
}

TEST_F(NetworkStreamMemoryTest, AnAnswerWhoseNextRequestRunsOutOfMemoryLetsTheReaderGoWithWhatCame)
{
    ASSERT_EQ(registerStream(mClient, "s", 2, 100).code, 0);
    SharedPtr<NetworkStream> handle = stream(2);
    auto& reading = readAsync(handle, 100);
    ASSERT_EQ(nextAsk(mClient), (Ask{2, 0, 64}));
    Memory::MemoryStream data(BasicString<char>("answer"), 64);
    data.open();
    const Bytes first = bytesFrom(0, 10);
    data.write(first.data(), first.size());
    {
        // As the server's dispatch hands an answer over: under its mutex, here with no memory
        // left for the request of the missing bytes.
        Debugger::MutexHolder lock(mServer->getMutex());
        mHost->setFailing(true);
        EXPECT_TRUE(ZelmTest::throwsOutOfMemory([&] { handle->updateData(&data); }));
        mHost->setFailing(false);
    }
    ASSERT_TRUE(ready(reading));
    EXPECT_EQ(reading.get(), first);
    EXPECT_EQ(handle->getPosition(), 10u);
    ZelmTest::expectOnlyExhaustionReports();
    // The client answered what it was asked: the bytes the read lacks are not blamed on it.
    EXPECT_EQ(mLog.count("NetworkStream didn't receive complete length"), 0u);
    EXPECT_EQ(mLog.count("NetworkStream couldn't read the complete received data"), 0u);

    // The next read asks on from there.
    auto& next = readAsync(handle, 4);
    ASSERT_EQ(nextAsk(mClient), (Ask{2, 10, 4}));
    ASSERT_TRUE(answer(mClient, 2, bytesFrom(10, 4)));
    ASSERT_TRUE(ready(next));
    EXPECT_EQ(next.get(), bytesFrom(10, 4));
}

} // namespace
