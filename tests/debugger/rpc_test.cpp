// Remote procedure calls over loopback and the conversion of their values by datatype.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/debugger/rpchelper.h"
#include "common/debugger/server.h"
#include "common/interface.h"
#include "common/memory/memorystream.h"
#include "common/network/message/messagebuilder.h"
#include "common/network/message/messagereader.h"
#include "common/network/sockets/hostaddress.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/function/functionargumentlist.h"
#include "common/reflection/reflectioninterface.h"
#include "debuggerclient.h"
#include "debuggertest.h"

using namespace ZELM::Common;
using Debugger::RPCHelper;
using Debugger::Server;
using ZelmTest::AssertRecorder;
using ZelmTest::Bytes;
using ZelmTest::DebuggerClient;
using ZelmTest::MessageBytes;
using ZelmTest::reportText;

namespace {

// The source path that goes with an expected assertion: `expect` takes the text and the file that
// raises it.
constexpr const char* RPC_FILE = "common/debugger/rpchelper";
constexpr const char* READER_FILE = "common/network/message/messagereader";
// Identifier of a call message; `reply` below builds its answers with the next one, 0x1000025.
constexpr std::uint32_t CALL = 0x1000024;

// Text of the assertion raised when the type tag in the stream differs from the one asked for,
// with both tags by name.
std::string wrongTag(const char* expected, const char* found)
{
    return reportText(std::string("MessageReader verification found wrong type: expected(") + expected + ") found(" +
                      found + ")");
}

// Takes the length first, then rewinds, so the whole content is returned wherever the stream
// stood. Its position is moved for the caller. An empty stream is not read, as the vector then has
// no storage to offer.
Bytes streamBytes(Memory::MemoryStream& stream)
{
    Bytes bytes(static_cast<std::size_t>(stream.getLength()));
    stream.seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    if (!bytes.empty())
        stream.read(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

Reflection::Datatype::DatatypeID idOf(const char* name)
{
    return Reflection::ReflectionInterface::getDatatypeManager()->getDatatypeID(BasicString<char>(name));
}

// Two signed arguments, so that a call can fail on the second one after the first was read.
int add(int a, int b)
{
    return a + b;
}

// Takes an unsigned value, so that an argument sent with the signed tag can be refused.
unsigned int twice(unsigned int value)
{
    return value * 2;
}

// The meeting point of a procedure on the RPC thread and the test: the procedure sets
// gSlowEntered, the test sets gSlowReleased, and both notify the same condition variable. The
// flags outlive a test, so a test sets those it depends on before it sends its call.
std::mutex gSlowMutex;
std::condition_variable gSlowChanged;
bool gSlowEntered = false;
bool gSlowReleased = false;

// Reports that it is running, then blocks until released; if the release is already set it returns
// at once. The wait gives the mutex up, so the test can look at the flags meanwhile. Its 120
// seconds are far beyond the 5 seconds the tests wait, so a timeout here cannot pass for a
// release.
void slow()
{
    std::unique_lock<std::mutex> lock(gSlowMutex);
    gSlowEntered = true;
    gSlowChanged.notify_all();
    gSlowChanged.wait_for(lock, std::chrono::seconds(120), [] { return gSlowReleased; });
}

// Gives each test a server instance with three registered procedures, but no server thread yet:
// tests that need one call start(), others drive the helper directly. The RPCHelper instance comes
// and goes with the server's, which SetUp and TearDown both check.
class RPCTest : public ZelmTest::DebuggerTest
{
protected:
    void SetUp() override
    {
        DebuggerTest::SetUp();
        Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(20));
        ASSERT_NE(RPCHelper::getInstance(), nullptr);
        // This binary's own view of the built-ins its functions use.
        const auto& manager = Reflection::ReflectionInterface::getDatatypeManager();
        manager->registerDatatype<int>(BasicString<char>("Integer32"), 0);
        manager->registerDatatype<unsigned int>(BasicString<char>("UnsignedInteger32"), 0u);
        // Registered while no server thread is running, so the first call already finds them.
        auto& registrar = Server::getInstance()->getFunctionRegistrar();
        registrar.registerFunction(BasicString<char>("add"), &add);
        registrar.registerFunction(BasicString<char>("twice"), &twice);
        registrar.registerFunction(BasicString<char>("slow"), &slow);
        mPort = ZelmTest::freeLoopbackPort();
    }
    void TearDown() override
    {
        // A test that failed half-way may have left the slow call waiting.
        {
            // Released before the server is destroyed, so that a call still waiting need not sit
            // out its 120 seconds.
            std::lock_guard<std::mutex> lock(gSlowMutex);
            gSlowReleased = true;
        }
        gSlowChanged.notify_all();
        // TearDown also runs after a fatal failure in SetUp, so there may be no instance to
        // destroy.
        if (Server::getInstance())
            Server::destroyInstance();
        EXPECT_EQ(RPCHelper::getInstance(), nullptr);
        DebuggerTest::TearDown();
    }
    // A fatal failure in here returns from start() alone; the test body carries on after it.
    void start()
    {
        ASSERT_TRUE(Server::runAsync(Network::Sockets::HostAddress(Network::Sockets::IPV4(127, 0, 0, 1), mPort)));
        ASSERT_TRUE(mClient.connect(mPort));
    }
    // The message starts with the identifier and the procedure's name; arguments are appended
    // behind them, in declaration order.
    static Bytes call(const std::string& name) { return MessageBytes(CALL).string(name).bytes(); }
    // Appends tag 3 and the value in four bytes, highest first: 300 becomes 03 00 00 01 2C. The
    // bytes are taken and returned by value so that calls nest, the innermost giving the first
    // argument. The unsigned cast makes the shifts of a negative value well defined.
    static Bytes int32(Bytes bytes, std::int32_t value)
    {
        bytes.push_back(3);
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<unsigned char>(static_cast<std::uint32_t>(value) >> shift));
        return bytes;
    }
    // The expected answer: identifier, name, then the result with its tag. A void procedure has no
    // value, so the default leaves the name last.
    static Bytes reply(const std::string& name, const Bytes& value = {})
    {
        Bytes bytes = MessageBytes(0x1000025).string(name).bytes();
        bytes.insert(bytes.end(), value.begin(), value.end());
        return bytes;
    }

    std::uint16_t mPort = 0;
    DebuggerClient mClient;
};

// Each value is read from the wire into an argument list and written back from there, which shows
// that both directions agree on the tag and the layout.
TEST_F(RPCTest, ArgumentsAndResultsUseTheExactStreamTypeOfTheirDatatype)
{
    RPCHelper* helper = RPCHelper::getInstance();
    struct Case
    {
        const char* datatype;
        Bytes wire;
        bool accepted;
    };
    // The first byte is the type tag. A container's tag is its element's with 0x80 added: 0x03
    // gives 0x83 and 0x0B gives 0x8B. A four-byte count follows, then the elements without tags of
    // their own. The Vec3d holds the doubles 1, 2 and 3, highest byte first.
    const Case cases[] = {
        {"UnsignedInteger32", {0x07, 0x00, 0x00, 0x01, 0x02}, true},
        {"Boolean", {0x00, 0x01}, true},
        {"Container[Integer32]", {0x83, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2}, true},
        {"Container[String]", {0x8B, 0, 0, 0, 0}, true},
        {"Vec3d", {0x15, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x08, 0, 0, 0, 0, 0, 0}, true},
        {"String", {0x0B, 0, 0, 0, 2, 'h', 'i'}, true},
        // An int where an unsigned int is declared, and a value cut short.
        {"UnsignedInteger32", {0x03, 0x00, 0x00, 0x01, 0x02}, false},
        {"Integer64", {0x04, 0x00, 0x01}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.datatype);
        const auto type = idOf(c.datatype);
        // A signature of one type gives the list a single slot, index 0, which the value is read
        // into and written back from.
        Container::Vector<Reflection::Datatype::DatatypeID> signature(Interface::getGlobalAllocator());
        signature.push_back(type);
        Reflection::Function::FunctionArgumentList list(signature, Interface::getGlobalAllocator());
        Memory::MemoryStream in(BasicString<char>("in"), 256);
        in.open();
        in.write(c.wire.data(), static_cast<std::uint32_t>(c.wire.size()));
        // Writing left the position at the end; the reader has to start at the tag.
        in.seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        Network::Message::MessageReader reader(&in, true);
        if (!c.accepted)
            AssertRecorder::instance().expect(reportText("Couldn't read data type from stream"), RPC_FILE);
        // The wrong tag raises two assertions, the reader's and then the helper's. The value cut
        // short has the right tag and raises the helper's alone. Of the cases, just the signed one
        // begins with 0x03.
        if (c.wire[0] == 0x03)
            AssertRecorder::instance().expect(wrongTag("STREAM_TYPE_UINT32", "STREAM_TYPE_INT32"), READER_FILE);
        ASSERT_EQ(helper->readArgument(reader, type, list, 0), c.accepted);
        // A refused value left nothing in the list to write back.
        if (!c.accepted)
            continue;
        // Written back from the list, the value is the same bytes.
        Memory::MemoryStream out(BasicString<char>("out"), 256);
        out.open();
        Network::Message::MessageBuilder builder(&out, true);
        ASSERT_TRUE(helper->writeReturnValue(list.getValuePtr(0), builder, type));
        EXPECT_EQ(streamBytes(out), c.wire);
    }
}

// Reader and builder share one empty stream, so its length at the end shows whether a refused
// write left anything behind, even a tag.
TEST_F(RPCTest, DatatypesBeyondTheBuiltInsAreRefused)
{
    RPCHelper* helper = RPCHelper::getInstance();
    Container::Vector<Reflection::Datatype::DatatypeID> signature(Interface::getGlobalAllocator());
    signature.push_back(idOf("Integer32"));
    Reflection::Function::FunctionArgumentList list(signature, Interface::getGlobalAllocator());
    Memory::MemoryStream stream(BasicString<char>("s"), 256);
    stream.open();
    Network::Message::MessageReader reader(&stream, true);
    Network::Message::MessageBuilder builder(&stream, true);
    int value = 7;
    for (const unsigned int id : {42u, 0xFFFFFFFEu}) {
        SCOPED_TRACE(id);
        const std::string text = std::to_string(id);
        // The identifier appears in decimal in both texts, so 0xFFFFFFFE is expected as
        // 4294967294. Expectations come before the calls, since an assertion nobody expects fails
        // the test.
        AssertRecorder::instance().expect(reportText("Should read unsupported DatatypeID: " + text), RPC_FILE);
        AssertRecorder::instance().expect(
            reportText("Unsupported DatatypeID ( " + text + " ) tried to use for casting value and writing to stream"),
            RPC_FILE);
        EXPECT_FALSE(helper->readArgument(reader, Reflection::Datatype::DatatypeID(id), list, 0));
        EXPECT_FALSE(helper->writeReturnValue(&value, builder, Reflection::Datatype::DatatypeID(id)));
    }
    EXPECT_EQ(stream.getLength(), 0u);
}

TEST_F(RPCTest, CallsAreAnsweredWithTheNameAndTheTypedResult)
{
    start();
    // The inner int32 appends 2 and the outer one 40, so the procedure gets add(2, 40) and answers
    // 42.
    ASSERT_TRUE(mClient.sendMessage(int32(int32(call("add"), 2), 40)));
    EXPECT_EQ(mClient.receiveMessage(), reply("add", {0x03, 0, 0, 0, 42}));

    // Values after the declared arguments are ignored; a void function's reply is its name.
    gSlowReleased = true;
    ASSERT_TRUE(mClient.sendMessage(int32(call("slow"), 1)));
    EXPECT_EQ(mClient.receiveMessage(), reply("slow"));
}

TEST_F(RPCTest, CallsThatCannotBeMadeGetNoReply)
{
    // The client's faults are Error records: the recorder fails the test on any assertion.
    start();
    ASSERT_TRUE(mClient.sendMessage(call("nothing")));
    // An Integer32 sent for an UnsignedInteger32, and a missing second argument.
    ASSERT_TRUE(mClient.sendMessage(int32(call("twice"), 4)));
    // Argument 0 is read as 4; the stream ends before argument 1, which is the index the record
    // names.
    ASSERT_TRUE(mClient.sendMessage(int32(call("add"), 4)));
    // A name that is not a string value.
    ASSERT_TRUE(mClient.sendMessage(MessageBytes(CALL).u32(5).bytes()));

    // Calls run in order, so this reply comes after every refusal above.
    Bytes unsignedSeven = MessageBytes(0).u32(7).bytes();
    Bytes request = call("twice");
    // Skips the five bytes of the message identifier, its tag and four bytes, and leaves the
    // tagged argument 07 00 00 00 07.
    request.insert(request.end(), unsignedSeven.begin() + 5, unsignedSeven.end());
    ASSERT_TRUE(mClient.sendMessage(request));
    const auto answer = mClient.receiveMessage();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, reply("twice", {0x07, 0, 0, 0, 14}));

    // Argument indices count from 0. The last two records belong to the one message without a
    // name: reading the name fails, and the lookup then reports an empty one.
    const char* const refusals[] = {
        "the RPC (nothing) isn't known within the server or any connected module ( 0 connected ) "
        "(trying to call function of removed module?)",
        "\\x0AError Message: Couldn't set the 0th value out of the stream for an RPC (twice)",
        "\\x0AError Message: Couldn't set the 1th value out of the stream for an RPC (add)",
        "Couldn't read the name of the remote procedure",
        "the RPC () isn't known within the server or any connected module ( 0 connected ) "
        "(trying to call function of removed module?)",
    };
    for (const char* text : refusals)
        EXPECT_TRUE(mLog.has(text)) << text;
    // One for the wrongly tagged argument of "twice" and one for the missing argument of "add";
    // the failed name is not counted here.
    EXPECT_EQ(mLog.count("\\x0AError Message: Couldn't read data type from stream"), 2u);
}

TEST_F(RPCTest, ASlowCallStallsNeitherTheServerNorTheCallsBehindIt)
{
    start();
    // Cleared before the call is sent: an entry left over from an earlier test would end the wait
    // below at once, and an old release would let the call through.
    gSlowEntered = false;
    gSlowReleased = false;
    ASSERT_TRUE(mClient.sendMessage(call("slow")));
    ASSERT_TRUE(mClient.sendMessage(int32(int32(call("add"), 1), 2)));
    {
        std::unique_lock<std::mutex> lock(gSlowMutex);
        ASSERT_TRUE(gSlowChanged.wait_for(lock, std::chrono::seconds(5), [] { return gSlowEntered; }));
    }
    // The server thread still answers while the procedure runs.
    ASSERT_TRUE(mClient.sendMessage(ZelmTest::clientInfoMessage("a", "b", 2)));
    const auto handshake = mClient.receiveMessage();
    ASSERT_TRUE(handshake);
    // Byte 0 is the tag of the message identifier, so byte 4 is the identifier's lowest. This
    // reply arrives first although its request was sent last, as both calls are still held up.
    EXPECT_EQ((*handshake)[4], 0x0F);
    {
        std::lock_guard<std::mutex> lock(gSlowMutex);
        gSlowReleased = true;
    }
    gSlowChanged.notify_all();
    // The replies keep the order of the calls: the slow one, then 1 + 2 = 3.
    EXPECT_EQ(mClient.receiveMessage(), reply("slow"));
    EXPECT_EQ(mClient.receiveMessage(), reply("add", {0x03, 0, 0, 0, 3}));
}

TEST_F(RPCTest, ThreadStartAndStopRefusalsAreErrorRecords)
{
    // Without a running server the helper exists but has no thread.
    EXPECT_FALSE(RPCHelper::exitAsync());
    EXPECT_TRUE(mLog.waitFor("RPCHelper thread isn't running - did you start RPCHelper with runAsync() ?"));
    // The helper's thread can be started and stopped on its own, without the server's.
    ASSERT_TRUE(RPCHelper::runAsync());
    EXPECT_FALSE(RPCHelper::runAsync());
    EXPECT_TRUE(mLog.waitFor("There is already a running RPCHelper: use getInstance() instead of starting a new one"));
    EXPECT_TRUE(RPCHelper::exitAsync());
    // A second instance is an assertion, unlike the refusals above, which are log records. It is
    // announced before the call that raises it.
    AssertRecorder::instance().expect(reportText("there is already an instance of RPCHelper"), RPC_FILE);
    RPCHelper::createInstance(Interface::getGlobalAllocator());
}

} // namespace

namespace {

TEST_F(RPCTest, DroppingARegistrarsCallsWaitsForTheRunningOne)
{
    start();
    gSlowEntered = false;
    gSlowReleased = false;
    ASSERT_TRUE(mClient.sendMessage(call("slow")));
    ASSERT_TRUE(mClient.sendMessage(int32(int32(call("add"), 1), 2)));
    // Answered after the server thread has queued the call before it.
    ASSERT_TRUE(mClient.sendMessage(ZelmTest::clientInfoMessage("a", "b", 2)));
    // Messages of one connection are handled in order, so this answer proves that "add" is in the
    // queue.
    ASSERT_TRUE(mClient.receiveMessage());
    {
        std::unique_lock<std::mutex> lock(gSlowMutex);
        ASSERT_TRUE(gSlowChanged.wait_for(lock, std::chrono::seconds(5), [] { return gSlowEntered; }));
    }
    // The running call has left the queue; the one counted is "add".
    EXPECT_EQ(RPCHelper::getInstance()->getQueuedCallCount(), 1u);
    std::atomic<bool> dropped{false};
    // Needs a thread of its own, because dropCallsOf blocks until the running procedure returns,
    // and this test is what releases it.
    std::thread host([&] {
        RPCHelper::getInstance()->dropCallsOf(&Server::getInstance()->getFunctionRegistrar());
        dropped = true;
    });
    // The queued call goes at once; the host stays inside while the function runs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (RPCHelper::getInstance()->getQueuedCallCount() != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    EXPECT_EQ(RPCHelper::getInstance()->getQueuedCallCount(), 0u);
    {
        std::lock_guard<std::mutex> lock(gSlowMutex);
        // Checked under the mutex and before the release: the procedure is still waiting, so
        // dropCallsOf must not have returned yet.
        EXPECT_FALSE(dropped.load());
        gSlowReleased = true;
    }
    gSlowChanged.notify_all();
    host.join();
    // The running call was waited for, not cancelled, so it still answers.
    EXPECT_EQ(mClient.receiveMessage(), reply("slow"));
    // The dropped call never answers: the next reply is of a later call.
    ASSERT_TRUE(mClient.sendMessage(int32(int32(call("add"), 5), 5)));
    // 5 + 5 = 10 tells this reply from the dropped call's, which would have been 3.
    EXPECT_EQ(mClient.receiveMessage(), reply("add", {0x03, 0, 0, 0, 10}));
}

} // namespace

namespace {

// Clears the flag once seen, so that a test can wait for the next slow call in the same way. On a
// timeout the fatal failure leaves this function but not the test.
void waitSlowEntered()
{
    std::unique_lock<std::mutex> lock(gSlowMutex);
    ASSERT_TRUE(gSlowChanged.wait_for(lock, std::chrono::seconds(5), [] { return gSlowEntered; }));
    gSlowEntered = false;
}

// False closes the gate for calls to come, true lets the waiting one go. Notifying after the lock
// is given up lets the woken thread take the mutex at once.
void releaseSlow(bool released)
{
    {
        std::lock_guard<std::mutex> lock(gSlowMutex);
        gSlowReleased = released;
    }
    gSlowChanged.notify_all();
}

// Bounded: the server thread notices a closed connection within a few passes.
bool waitForClientCount(std::uint32_t count)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Server::getInstance()->getClientCount() != count)
        if (std::chrono::steady_clock::now() > end)
            return false;
        else
            std::this_thread::yield();
    return true;
}

// The departure is tried twice: first with nobody connected when the procedure ends, then with a
// new client in the caller's place.
TEST_F(RPCTest, AReplyReachesOnlyTheConnectionThatCalled)
{
    start();
    releaseSlow(false);
    gSlowEntered = false;

    // The caller leaves while its call runs: the reply is dropped as an Error record, not an
    // assertion (the recorder fails the test on any).
    ASSERT_TRUE(mClient.sendMessage(int32(call("slow"), 300)));
    waitSlowEntered();
    mClient.close();
    // The server must have noticed the departure before the release; otherwise the reply could
    // still go to a connection it holds open.
    ASSERT_TRUE(waitForClientCount(0));
    releaseSlow(true);
    EXPECT_TRUE(mLog.waitFor("Couldn't send returning message back to client"));

    // A newcomer gets the departed caller's identifier back, but not its reply.
    releaseSlow(false);
    DebuggerClient caller;
    ASSERT_TRUE(caller.connect(mPort));
    ASSERT_TRUE(caller.sendMessage(int32(call("slow"), 600)));
    waitSlowEntered();
    caller.close();
    ASSERT_TRUE(waitForClientCount(0));
    ASSERT_TRUE(mClient.connect(mPort));
    // Waits for the server to know the newcomer before the old call is released, so that a
    // misdirected reply would have somewhere to go.
    ASSERT_TRUE(mClient.identify("c", "u"));
    releaseSlow(true);
    ASSERT_TRUE(mClient.sendMessage(int32(int32(call("add"), 1), 1)));
    // A stray reply of "slow" would come ahead of this one and fail the comparison.
    EXPECT_EQ(mClient.receiveMessage(), reply("add", {0x03, 0, 0, 0, 2}));
}

TEST_F(RPCTest, APeerThatFloodsCallsIsHeldAtItsBound)
{
    start();
    releaseSlow(false);
    gSlowEntered = false;
    ASSERT_TRUE(mClient.sendMessage(call("slow")));
    // The slow call has to be running before the flood is sent, so that it has left the queue and
    // the count below is of flooded calls alone.
    waitSlowEntered();
    // Never reads its replies; every call waits behind the slow one.
    Bytes flood;
    const Bytes one = ZelmTest::framed(int32(int32(call("add"), 1), 2));
    // The 300 calls must outnumber the bound, or the queue would never be seen to stop at it.
    for (int i = 0; i < 300; ++i)
        flood.insert(flood.end(), one.begin(), one.end());
    ASSERT_TRUE(mClient.sendRaw(flood));
    const std::size_t bound = RPCHelper::MAX_QUEUED_CALLS_PER_CONNECTION;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (RPCHelper::getInstance()->getQueuedCallCount() < bound && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    // Round trips of another client: the server thread has made passes since the bound.
    DebuggerClient good;
    ASSERT_TRUE(good.connect(mPort));
    // Each identify needs an answer from the server thread, which also shows that the held peer
    // does not block other clients.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(good.identify("g", "u"));
    // The loop above ends at the bound or beyond it; equality after further passes shows that the
    // queue did not grow past it.
    EXPECT_EQ(RPCHelper::getInstance()->getQueuedCallCount(), bound);

    // The flood's peer goes; the good client's call is answered after what was queued.
    mClient.close();
    releaseSlow(true);
    ASSERT_TRUE(good.sendMessage(int32(int32(call("add"), 20), 22)));
    EXPECT_EQ(good.receiveMessage(), reply("add", {0x03, 0, 0, 0, 42}));
    EXPECT_TRUE(Server::exitAsync());
}

// Atomic because the RPC thread increments it and the test thread reads it.
std::atomic<int> gCounted{0};

void counted()
{
    ++gCounted;
}

// A call lost at the stop in a single round is enough to fail the count at the end.
TEST_F(RPCTest, EveryCallQueuedBeforeTheStopRuns)
{
    // The helper alone, without a server thread: each round queues one call and stops at once,
    // so the stop may meet the call in any state of the RPC thread.
    auto& registrar = Server::getInstance()->getFunctionRegistrar();
    registrar.registerFunction(BasicString<char>("counted"), &counted);
    const auto* ids = registrar.getFunctionIDs(BasicString<char>("counted"));
    // A name maps to a list of functions; exactly one is needed, as its identifier is used
    // directly below.
    ASSERT_TRUE(ids && ids->size() == 1);
    RPCHelper* helper = RPCHelper::getInstance();
    gCounted = 0;
    constexpr int ROUNDS = 1000;
    for (int round = 0; round < ROUNDS; ++round) {
        ASSERT_TRUE(RPCHelper::runAsync());
        // A new stream for each call, handed over with it and not deleted here. It is opened but
        // left empty, as the procedure takes no arguments.
        auto* arguments = new (Interface::getGlobalAllocator()) Memory::MemoryStream("stream", 65535);
        arguments->open();
        helper->addCall(RPCHelper::RPCCall{0, (*ids)[0], &registrar, arguments, BasicString<char>("counted"), 0});
        ASSERT_TRUE(RPCHelper::exitAsync());
    }
    // Read after the last stop has returned. Any call lost or run twice shifts the total from
    // 1000.
    EXPECT_EQ(gCounted.load(), ROUNDS);
}

// Runs on the RPC thread and reports through the shared flags: gSlowEntered takes the result of
// the stop, and gSlowReleased says that the procedure got past it.
void stopFromInside()
{
    std::lock_guard<std::mutex> lock(gSlowMutex);
    gSlowEntered = Server::exitAsync();
    gSlowReleased = true;
    gSlowChanged.notify_all();
}

TEST_F(RPCTest, StoppingTheServerFromInsideAProcedureIsRefused)
{
    Server::getInstance()->getFunctionRegistrar().registerFunction(BasicString<char>("stop"), &stopFromInside);
    start();
    // Both flags start at the opposite of what is expected, so the checks below pass just when the
    // procedure itself has set them.
    gSlowEntered = true;
    gSlowReleased = false;
    ASSERT_TRUE(mClient.sendMessage(call("stop")));
    // The reply follows the procedure's return, so both flags are final here; it also shows that
    // the server is still serving.
    EXPECT_EQ(mClient.receiveMessage(), reply("stop"));
    {
        std::lock_guard<std::mutex> lock(gSlowMutex);
        EXPECT_TRUE(gSlowReleased);
        EXPECT_FALSE(gSlowEntered);
    }
    EXPECT_TRUE(mLog.has("Debugger Server can't be stopped from within a remote procedure"));
    // The same stop, asked from outside a procedure, is accepted.
    EXPECT_TRUE(Server::exitAsync());
}

} // namespace
