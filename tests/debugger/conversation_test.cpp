// One scripted conversation between two debugger clients and the server, in the order a client
// uses the protocol: every message and its fields checked on the wire.
//
// The identifiers stay raw, as the wire carries them. Legend (0x10000xx, a reply is its request + 1; the names are in
// common/debugger/protocol.h): 00 breakpoint state, 01 unused, 02 disconnect forced, 03 connect module, 05 disconnect
// module, 07 group, 08 type, 0A/0B instance registered/unregistered, 0C history, 0F client info reply, 10 get and
// 12 set variable, 16 instance breakpoint, 1A breakpoint, 1C condition, 1F continue, 20 watch, 22 module shutdown,
// 24 remote call, 26 register, 28 ask, 29 update and 2A deregister network stream.
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/debugger/breakpointinstance.h"
#include "common/debugger/breakpointtype.h"
#include "common/debugger/module.h"
#include "common/debugger/networkstream.h"
#include "common/debugger/objectgroup.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/objecttype.h"
#include "common/debugger/server.h"
#include "common/interface.h"
#include "common/network/sockets/hostaddress.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/reflectioninterface.h"
#include "debuggerclient.h"
#include "debuggertest.h"
#include "soakclient.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Debugger;
using ZelmTest::Bytes;
using ZelmTest::DebuggerClient;
using ZelmTest::MessageBytes;
using ZelmTest::MessageParser;

namespace {

// Registered with the server itself, not with a module; the test calls it with 2 and 40 and
// expects 42.
int add(int a, int b)
{
    return a + b;
}

// Registered with the module, so the test calls it while its client is attached there: 21 gives
// 42.
int twice(int value)
{
    return 2 * value;
}

// "rank smaller than limit" as a condition document.
std::string rankBelow(int limit)
{
    // With mRank at 7, rankBelow(10) compares 7 with 10 and holds. The names Integer32 and rank
    // must match what SetUp registers.
    return "<condition datatype=\"Boolean\" expressiontype=\"binaryoperator\" operatortype=\"smaller\">"
           "<lhs datatype=\"Integer32\" expressiontype=\"variable\"><name>rank</name></lhs>"
           "<rhs datatype=\"Integer32\" expressiontype=\"value\"><value>" +
           std::to_string(limit) + "</value></rhs></condition>";
}

Bytes textBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The byte the client holds at a position of its stream.
unsigned char streamByte(std::uint32_t position)
{
    // The cast keeps the low byte: position 50 gives 251, position 51 gives 256 and so 0. Values
    // repeat after 256 positions, so the 100 bytes of the test's stream all differ and a misplaced
    // piece shows.
    return static_cast<unsigned char>(position * 5 + 1);
}

// Holds one server and a model with a single group, type, breakpoint and instance. Their IDs are 0
// on the wire, which is why the test writes so many zeros; of the variables, hits is 0 and rank is
// 1.
class Conversation : public ZelmTest::DebuggerTest
{
protected:
    // The order matters: the server comes first, the model is built and attached next, and the
    // server starts to listen last, so no client can meet a half-built model.
    void SetUp() override
    {
        DebuggerTest::SetUp();
        Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(20));
        mServer = Server::getInstance();
        Reflection::ReflectionInterface::getDatatypeManager()->registerDatatype<int>(BasicString<char>("Integer32"), 0);
        mServer->getFunctionRegistrar().registerFunction(BasicString<char>("add"), &add);
        mModule = mServer->createModule("ai", 1, 4);
        // Ends SetUp here when there is no module, since the lines below call through the pointer.
        ASSERT_NE(mModule, nullptr);
        mModule->getRPCRegistrar().registerFunction(BasicString<char>("twice"), &twice);
        mModule->registerBreakpointType("Move");
        mGroup = mModule->createObjectGroup("agents");
        mType = mGroup->createObjectType("soldier");
        // These four numbers come back in the type's registration message, where
        // expectRegistrations compares them.
        mType->setUniqueID(1, 2, 3, 4);
        // The order of the two registrations gives the IDs: hits gets 0 and rank 1. The last
        // argument returns on the wire as the boolean behind each ID.
        mType->registerVariableType(Network::Message::STREAM_TYPE_UINT32, "hits", false);
        mType->registerVariableType(Network::Message::STREAM_TYPE_INT32, "rank", true);
        // Names the variables whose values go into the history at a hit of this breakpoint. Rank
        // isn't listed, so no snapshot of it is expected anywhere in the test.
        const Container::List<BasicString<char>> stored({"hits"}, Interface::getGlobalAllocator());
        mArrive = mType->registerBreakpointInstance("Move", "arrive", &stored);
        mType->attach();
        // The instance reads and writes the fixture's own mHits and mRank, so the test sees a
        // client's write in them directly.
        mInstance = newInstance("one", mHits, mRank);
        mModule->attach();
        mPort = ZelmTest::freeLoopbackPort();
        ASSERT_TRUE(Server::runAsync(Network::Sockets::HostAddress(Network::Sockets::IPV4(127, 0, 0, 1), mPort)));
    }
    void TearDown() override
    {
        // The test has already stopped the server's run by then, but the instance itself still
        // exists and goes before the base fixture is torn down.
        if (Server::getInstance())
            Server::destroyInstance();
        DebuggerTest::TearDown();
    }
    // Binds the caller's variables by address: they must live as long as the instance does. Both
    // are registered before attach, so the instance is complete when it is announced.
    ObjectInstance* newInstance(const char* name, unsigned int& hits, int& rank)
    {
        ObjectInstance* instance = mType->createObjectInstance(name);
        instance->registerVariable("hits", &hits);
        instance->registerVariable("rank", &rank);
        instance->attach();
        return instance;
    }
    static Bytes next(DebuggerClient& client)
    {
        // A missing message is recorded as a failure and turned into empty bytes, so the caller's
        // comparison fails as well and the test goes on without reading an empty optional.
        auto message = client.receiveMessage();
        EXPECT_TRUE(message.has_value());
        return message.value_or(Bytes{});
    }
    static Bytes ask(DebuggerClient& client, const Bytes& request)
    {
        // Takes whatever message comes next as the reply. Messages the server sends by itself must
        // therefore be read with next before the following ask, or they are taken for its answer.
        EXPECT_TRUE(client.sendMessage(request));
        return next(client);
    }
    // Checks the registrations that follow a successful connectModuleReply for the model of SetUp.
    void expectRegistrations(DebuggerClient& client)
    {
        EXPECT_EQ(next(client), MessageBytes(0x1000007).u32(0).string("agents").u32(0).u32(0xFFFFFFFF).bytes());
        // After the four parts of the unique ID come two counted lists: one breakpoint with its ID
        // and name, then two variables, each with its type code, name, ID and flag.
        EXPECT_EQ(next(client), MessageBytes(0x1000008)
                                    .u32(0)
                                    .u32(0)
                                    .string("soldier")
                                    .u32(0)
                                    .u32(1)
                                    .u32(2)
                                    .u32(3)
                                    .u32(4)
                                    .u32(1)
                                    .u32(0)
                                    .string("arrive")
                                    .u32(0)
                                    .u32(2)
                                    .u8(Network::Message::STREAM_TYPE_UINT32)
                                    .string("hits")
                                    .u32(0)
                                    .boolean(false)
                                    .u8(Network::Message::STREAM_TYPE_INT32)
                                    .string("rank")
                                    .u32(1)
                                    .boolean(true)
                                    .bytes());
        EXPECT_EQ(next(client), MessageBytes(0x100000A).u32(0).u32(0).string("one").u32(0).bytes());
    }
    static Bytes connectReply(const std::string& text, std::uint8_t code)
    {
        MessageBytes reply(0x1000004);
        reply.string("ai").u32(1).u8(code).string(text);
        // A refusal ends after the text. Success goes on with the module's ID, 0, which later
        // requests use to address it, and then with the one breakpoint type, Move.
        if (code == 0)
            reply.u32(0).u32(1).string("Move").u32(0);
        return reply.bytes();
    }
    // The history entry a breakpointStateMessage carries: the hit breakpoint and its snapshots.
    static void expectState(const Bytes& message, std::uint32_t breakpoint, const std::vector<Bytes>& snapshots)
    {
        MessageParser parser(message);
        EXPECT_EQ(parser.u32(), 0x1000000u);
        EXPECT_EQ(parser.u32(), 0u);
        EXPECT_EQ(parser.u32(), 0u);
        // u32 returns an optional, so this tests that both fields are present, not that they are
        // nonzero. Their values differ from run to run and are left uncompared.
        EXPECT_TRUE(parser.u32() && parser.u32());
        EXPECT_EQ(parser.u32(), breakpoint);
        EXPECT_EQ(parser.u32(), snapshots.size());
        for (const Bytes& snapshot : snapshots) {
            // The ID of the variable, which is 0 for hits. The snapshot behind it is a tagged
            // value wrapped in a raw field, hence raw and not u32.
            EXPECT_EQ(parser.u32(), 0u);
            EXPECT_EQ(parser.raw(), snapshot);
        }
        // Catches extra data behind the last snapshot, which the reads above would not notice.
        EXPECT_TRUE(parser.finished());
    }
    template <typename T> T hostValue(const T& value)
    {
        // The parameter is a reference so that the value is copied under the server's mutex.
        // Passed by value, it would be read before the lock, possibly while the server's thread
        // writes it.
        MutexHolder lock(mServer->getMutex());
        return value;
    }

    Server* mServer = nullptr;
    Module* mModule = nullptr;
    ObjectGroup* mGroup = nullptr;
    ObjectType* mType = nullptr;
    ObjectInstance* mInstance = nullptr;
    BreakpointInstance* mArrive = nullptr;
    // 258 is 1 * 256 + 2, so its last two wire bytes are 1 and 2 and a wrong byte order would
    // show.
    unsigned int mHits = 258;
    int mRank = 7;
    std::uint16_t mPort = 0;
};

// The steps build on each other and can't be reordered freely: mHits goes from 258 to 5 to 6,
// flags set in one step decide whether a later hit holds, and a message left unread would shift
// the replies after it.
TEST_F(Conversation, FromHandshakeToServerStop)
{
    DebuggerClient first;
    ASSERT_TRUE(first.connect(mPort));

    // Identification: a wrong version is refused and the client stays connected.
    EXPECT_EQ(
        ask(first, ZelmTest::clientInfoMessage("pc", "me", 3)),
        MessageBytes(0x100000F)
            .u8(1)
            .string("Client ( PCName: pc, user: me, protocolVersion: 3 ) used wrong protocolNumber. Server used (2)")
            .bytes());
    // Spelled out in bytes, independent of MessageBytes: code 7 with the identifier 0x0100000F,
    // code 5 with the result 0, and code 11 with a length of 0 for the empty text.
    EXPECT_EQ(ask(first, ZelmTest::clientInfoMessage("pc", "me", 2)),
              (Bytes{0x07, 0x01, 0x00, 0x00, 0x0F, 0x05, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00}));

    // An unused identifier gets no answer; the next request is served as usual.
    ASSERT_TRUE(first.sendMessage(MessageBytes(0x1000001).bytes()));
    // Also proves the silence before it: an answer to the unused identifier would arrive first and
    // fail this comparison. Version 2 is unknown because SetUp creates version 1.
    EXPECT_EQ(ask(first, MessageBytes(0x1000003).string("ai").u32(2).boolean(false).bytes()),
              MessageBytes(0x1000004)
                  .string("ai")
                  .u32(2)
                  .u8(1)
                  .string("Client (pc, me) tried to connect to unknown module: ai, version: 2")
                  .bytes());

    // Attach: the reply, then the model depth first.
    EXPECT_EQ(ask(first, MessageBytes(0x1000003).string("ai").u32(1).boolean(false).bytes()), connectReply("", 0));
    expectRegistrations(first);

    // Variables: the wire form of an unsigned int holding 258, a write, a refused write.
    EXPECT_EQ(ask(first, MessageBytes(0x1000010).u32(0).u32(0).u32(0).bytes()),
              ZelmTest::concat(MessageBytes(0x1000011).u32(0).u32(0).u32(0).u8(0).string("").bytes(),
                               {0x85, 0, 0, 0, 5, 0x07, 0, 0, 1, 2}));
    EXPECT_EQ(ask(first, ZelmTest::concat(MessageBytes(0x1000012).u32(0).u32(0).u32(0).bytes(),
                                          ZelmTest::rawField(ZelmTest::tagged32(7, 5)))),
              MessageBytes(0x1000013).u32(0).u32(0).u32(0).u8(0).string("").bytes());
    // The reply has been received, so the write is done; the read still takes the server's mutex.
    EXPECT_EQ(hostValue(mHits), 5u);
    // Code 3 is also what the int arguments of add carry below, yet the write to rank is refused
    // with code 5. Unlike hits, rank was registered with true as its last argument.
    EXPECT_EQ(ask(first, ZelmTest::concat(MessageBytes(0x1000012).u32(0).u32(0).u32(1).bytes(),
                                          ZelmTest::rawField(ZelmTest::tagged32(3, 1)))),
              MessageBytes(0x1000013)
                  .u32(0)
                  .u32(0)
                  .u32(1)
                  .u8(5)
                  .string("Client (pc, me) tried to getVariableData from module (id: ai, version: 1) within "
                          "ObjectType: soldier that doesn't match the variable")
                  .bytes());
    EXPECT_EQ(hostValue(mRank), 7);

    // A watch, then two hits: each history entry carries the watched variable as it was.
    EXPECT_EQ(ask(first, MessageBytes(0x1000020).u32(0).u32(0).u32(0).boolean(true).bytes()),
              MessageBytes(0x1000021).u32(0).u32(0).u32(0).boolean(true).u8(0).string("").bytes());
    // Called on the test's own thread, which works because nothing asks for a hold yet. A held hit
    // would block here, with nobody left to send the continue.
    mArrive->enterBreakpoint(mInstance);
    {
        // The server's threads may read the variable, so the host changes it under the server's
        // mutex too.
        MutexHolder lock(mServer->getMutex());
        mHits = 6;
    }
    mArrive->enterBreakpoint(mInstance);
    const Bytes history = ask(first, MessageBytes(0x100000C).u32(0).u32(0).bytes());
    {
        MessageParser parser(history);
        EXPECT_EQ(parser.u32(), 0x100000Du);
        EXPECT_EQ(parser.u32(), 0u);
        EXPECT_EQ(parser.u32(), 0u);
        EXPECT_EQ(parser.u8(), 0u);
        EXPECT_EQ(parser.string(), "");
        EXPECT_TRUE(parser.u32() && parser.u32());
        EXPECT_EQ(parser.u32(), 2u);
        // The entries come oldest first, and the first must still say 5 although mHits is 6 by
        // now: a snapshot is taken at the hit, not when the history is asked for.
        for (const unsigned char hits : {5, 6}) {
            SCOPED_TRACE(int(hits));
            EXPECT_TRUE(parser.u32() && parser.u32());
            EXPECT_EQ(parser.u32(), mArrive->getID());
            // The stored variable, then the watched one.
            EXPECT_EQ(parser.u32(), 2u);
            for (int snapshot = 0; snapshot < 2; ++snapshot) {
                EXPECT_EQ(parser.u32(), 0u);
                EXPECT_EQ(parser.raw(), ZelmTest::tagged32(7, hits));
            }
        }
        EXPECT_TRUE(parser.finished());
    }

    // A remote call: the name and the typed result.
    EXPECT_EQ(ask(first, ZelmTest::concat(
                             ZelmTest::concat(MessageBytes(0x1000024).string("add").bytes(), ZelmTest::tagged32(3, 2)),
                             ZelmTest::tagged32(3, 40))),
              ZelmTest::concat(MessageBytes(0x1000025).string("add").bytes(), ZelmTest::tagged32(3, 42)));

    // Breakpoints: activation, a condition, a hold that a step carries to the next hit, continue.
    const std::string bpHead = "Client (pc, me) tried to setBreakpoint from module (id: ai, version: 1";
    EXPECT_EQ(ask(first, MessageBytes(0x100001A).u32(0).u32(0).boolean(true).bytes()),
              MessageBytes(0x100001B).u32(0).u32(0).boolean(true).u8(0).string("").bytes());
    // Asking for the state the breakpoint already has is an error, code 4, and not a silent
    // success; the breakpoint stays active for the hits below.
    EXPECT_EQ(ask(first, MessageBytes(0x100001A).u32(0).u32(0).boolean(true).bytes()),
              MessageBytes(0x100001B)
                  .u32(0)
                  .u32(0)
                  .boolean(true)
                  .u8(4)
                  .string(bpHead + ") in BreakpointInstance (0) with the same value: 1")
                  .bytes());
    // Rank is 7, so the condition is true and the hits that follow hold.
    EXPECT_EQ(ask(first, ZelmTest::concat(MessageBytes(0x100001C).u32(0).u32(0).bytes(),
                                          ZelmTest::rawField(textBytes(rankBelow(10))))),
              MessageBytes(0x100001D).u32(0).u32(0).u8(0).string("").bytes());
    // A held enterBreakpoint blocks its caller until the client lets it go, so the host's part
    // runs on a second thread while this one plays the client.
    auto ai = std::async(std::launch::async, [this] {
        mArrive->enterBreakpoint(mInstance);
        mArrive->enterBreakpoint(mInstance);
    });
    expectState(next(first), 0, {ZelmTest::tagged32(7, 6), ZelmTest::tagged32(7, 6)});
    // Releases the first hit, after which the thread enters the breakpoint again and a second
    // state message arrives. The plain continue further down is the identifier alone, without a
    // field.
    ASSERT_TRUE(first.sendMessage((Bytes{0x07, 0x01, 0x00, 0x00, 0x1E, 0x00, 0x00, 0x07, 0xFF, 0xFF, 0xFF, 0xFF})));
    expectState(next(first), 0, {ZelmTest::tagged32(7, 6), ZelmTest::tagged32(7, 6)});
    ASSERT_TRUE(first.sendMessage((Bytes{0x07, 0x01, 0x00, 0x00, 0x1F})));
    // Bounded, so a hit that isn't released shows up as a failed assertion.
    ASSERT_EQ(ai.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // An empty condition removes it; the breakpoint goes inactive.
    EXPECT_EQ(ask(first, ZelmTest::concat(MessageBytes(0x100001C).u32(0).u32(0).bytes(), ZelmTest::rawField({}))),
              MessageBytes(0x100001D).u32(0).u32(0).u8(0).string("").bytes());
    EXPECT_EQ(ask(first, MessageBytes(0x100001A).u32(0).u32(0).boolean(false).bytes()),
              MessageBytes(0x100001B).u32(0).u32(0).boolean(false).u8(0).string("").bytes());
    // The instance's break flag holds the next hit although the breakpoint is inactive.
    EXPECT_EQ(ask(first, MessageBytes(0x1000016).u32(0).u32(0).boolean(true).bytes()),
              MessageBytes(0x1000017).u32(0).u32(0).boolean(true).u8(0).string("").bytes());
    EXPECT_EQ(ask(first, MessageBytes(0x1000016).u32(0).u32(0).boolean(true).bytes()),
              MessageBytes(0x1000017)
                  .u32(0)
                  .u32(0)
                  .boolean(true)
                  .u8(4)
                  .string("Client (pc, me) tried to setBreakpointObjectInstance from module (name: ai, version: 1) "
                          "from ObjectInstance (name: one) with same value (1)")
                  .bytes());
    // The previous future was ready before it is replaced here, so the assignment has no running
    // thread to wait for.
    ai = std::async(std::launch::async, [this] { mArrive->enterBreakpoint(mInstance); });
    expectState(next(first), 0, {ZelmTest::tagged32(7, 6), ZelmTest::tagged32(7, 6)});
    ASSERT_TRUE(first.sendMessage(MessageBytes(0x100001F).bytes()));
    ASSERT_EQ(ai.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(ask(first, MessageBytes(0x1000016).u32(0).u32(0).boolean(false).bytes()),
              MessageBytes(0x1000017).u32(0).u32(0).boolean(false).u8(0).string("").bytes());
    // The client's own break flag: no reply, and every hit of its modules holds.
    ASSERT_TRUE(first.sendMessage((Bytes{0x07, 0x01, 0x00, 0x00, 0x14})));
    // Requests are served in order: once a later one is answered, the flag is set.
    EXPECT_FALSE(ask(first, MessageBytes(0x1000016).u32(0).u32(0).boolean(false).bytes()).empty());
    // The breakpoint is inactive and the instance's flag is off, so the client's own flag is the
    // one thing that can hold this hit.
    ai = std::async(std::launch::async, [this] { mArrive->enterBreakpoint(mInstance); });
    expectState(next(first), 0, {ZelmTest::tagged32(7, 6), ZelmTest::tagged32(7, 6)});
    ASSERT_TRUE(first.sendMessage(MessageBytes(0x100001F).bytes()));
    ASSERT_EQ(ai.wait_for(std::chrono::seconds(5)), std::future_status::ready);

    // A network stream: registered by the client, read by the host in asks of at most 64 bytes.
    EXPECT_EQ(ask(first, MessageBytes(0x1000026).string("file").u32(5).u32(100).bytes()),
              MessageBytes(0x1000027).string("file").u32(5).u32(100).u8(0).string("").bytes());
    // read waits for data that this thread must supply by answering the asks, so it needs a thread
    // of its own.
    auto reader = std::async(std::launch::async, [this] {
        SharedPtr<NetworkStream> stream;
        Bytes bytes(100);
        // Empty bytes stand for failure: a stream that isn't found or a short read then differs
        // from the 100 bytes expected below.
        if (!mServer->getNetworkStream(stream, 5) || stream->read(bytes.data(), bytes.size()) != bytes.size())
            bytes.clear();
        return bytes;
    });
    Bytes whole;
    // 100 bytes at 64 per ask make two asks: 64 from position 0, then the remaining 36 from
    // position 64.
    for (const auto& [position, count] : {std::pair<std::uint32_t, std::uint32_t>{0, 64}, {64, 36}}) {
        EXPECT_EQ(next(first), MessageBytes(0x1000028).u32(5).u32(position).u32(count).bytes());
        Bytes piece;
        for (std::uint32_t i = 0; i < count; ++i)
            piece.push_back(streamByte(position + i));
        whole = ZelmTest::concat(whole, piece);
        // The update names the stream but no position, so the pieces have to be sent in the order
        // in which they were asked for.
        ASSERT_TRUE(
            first.sendMessage(ZelmTest::concat(MessageBytes(0x1000029).u32(5).bytes(), ZelmTest::rawField(piece))));
    }
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(reader.get(), whole);
    EXPECT_EQ(ask(first, MessageBytes(0x100002A).u32(5).bytes()),
              MessageBytes(0x100002B).u32(5).u8(0).string("").bytes());
    // The first request removed the stream, so repeating it finds nothing under ID 5 and gets code
    // 1.
    EXPECT_EQ(ask(first, MessageBytes(0x100002A).u32(5).bytes()),
              MessageBytes(0x100002B).u32(5).u8(1).string("Couldn't deregister NetworkStream ( id: 5 )").bytes());

    // The attached module's own function.
    EXPECT_EQ(ask(first, ZelmTest::concat(MessageBytes(0x1000024).string("twice").bytes(), ZelmTest::tagged32(3, 21))),
              ZelmTest::concat(MessageBytes(0x1000025).string("twice").bytes(), ZelmTest::tagged32(3, 42)));

    // The host's changes are announced while the client is attached.
    unsigned int spareHits = 0;
    int spareRank = 0;
    // Bound to the two locals above, which is fine because the instance is destroyed a few lines
    // below, well before they go out of scope.
    ObjectInstance* spare = newInstance("two", spareHits, spareRank);
    EXPECT_EQ(next(first), MessageBytes(0x100000A).u32(0).u32(0).string("two").u32(spare->getID()).bytes());
    // Copied while the object still exists: the message about its removal is compared after spare
    // has stopped being valid.
    const std::uint32_t spareID = spare->getID();
    ASSERT_TRUE(mType->destroyObjectInstance(spareID));
    EXPECT_EQ(next(first), MessageBytes(0x100000B).u32(0).u32(spareID).bytes());

    // A second client: refused without force, takes the module with it; the first one is told.
    DebuggerClient second;
    ASSERT_TRUE(second.connect(mPort));
    ASSERT_TRUE(second.identify("pc2", "you"));
    // Code 2 tells an occupied module from the unknown one, which gave code 1. The first client
    // gets no message about this attempt; its next one is the forced disconnect.
    EXPECT_EQ(ask(second, MessageBytes(0x1000003).string("ai").u32(1).boolean(false).bytes()),
              connectReply("Client (pc2, you) tried to connect to module: ai, version: 1) for second time (is already "
                           "connected)",
                           2));
    EXPECT_EQ(ask(second, MessageBytes(0x1000003).string("ai").u32(1).boolean(true).bytes()), connectReply("", 0));
    expectRegistrations(second);
    // Names the module and the client that took it. It must be read before the first client's next
    // ask, which would otherwise take it for the reply.
    EXPECT_EQ(next(first), MessageBytes(0x1000002).u32(0).string("pc2").string("you").bytes());
    // The first client is still connected to the server and is still answered, but its rights to
    // the module are gone: code 2 here, against code 1 once the module no longer exists.
    EXPECT_EQ(ask(first, MessageBytes(0x1000010).u32(0).u32(0).u32(0).bytes()),
              MessageBytes(0x1000011)
                  .u32(0)
                  .u32(0)
                  .u32(0)
                  .u8(2)
                  .string("Client (pc, me) tried to getVariableData from module (id: ai, version: 1) that he isn't "
                          "connected to")
                  .bytes());

    // Detach, and the first client attaches again.
    EXPECT_EQ(ask(second, MessageBytes(0x1000005).u32(0).bytes()),
              MessageBytes(0x1000006).u32(0).u8(0).string("").bytes());
    // The same unforced request that was refused for the second client succeeds now, as the detach
    // has left the module free.
    EXPECT_EQ(ask(first, MessageBytes(0x1000003).string("ai").u32(1).boolean(false).bytes()), connectReply("", 0));
    // The model is announced as at the start, with instance one alone, since two has been
    // destroyed.
    expectRegistrations(first);

    // The host destroys the module: its client is told.
    Module* module = mModule;
    // Works on a local copy of the pointer; the fixture's own is cleared right after, so it
    // doesn't keep pointing at a destroyed module.
    ASSERT_TRUE(mServer->destroyModule(module));
    mModule = nullptr;
    EXPECT_EQ(next(first), MessageBytes(0x1000022).u32(0).bytes());
    // The connection outlives the module: the request is answered, now with ID 0 unknown.
    EXPECT_EQ(ask(first, MessageBytes(0x1000010).u32(0).u32(0).u32(0).bytes()),
              MessageBytes(0x1000011)
                  .u32(0)
                  .u32(0)
                  .u32(0)
                  .u8(1)
                  .string("Client (pc, me) tried to getVariableData from unknown module: 0")
                  .bytes());

    // The server stops: both connections end.
    ASSERT_TRUE(Server::exitAsync());
    // waitClosed discards whatever still arrives, so leftover messages can't hide the end of the
    // connection.
    EXPECT_TRUE(first.waitClosed());
    EXPECT_TRUE(second.waitClosed());
}

} // namespace
