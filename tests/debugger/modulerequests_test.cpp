// The requests on the debugged model over loopback: attaching to modules, reading and writing
// variables, watches and history, against a model the test builds as a host would; and the
// requests of a connection without a client record.
#include <string>

#include "common/debugger/breakpointinstance.h"
#include "common/debugger/continuemsghandler.h"
#include "common/debugger/gethistorymsghandler.h"
#include "common/debugger/getvariablemsghandler.h"
#include "common/debugger/module.h"
#include "common/debugger/objectgroup.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/objecttype.h"
#include "common/debugger/server.h"
#include "common/debugger/setbreakpointclientmsghandler.h"
#include "common/debugger/setbreakpointconditionmsghandler.h"
#include "common/debugger/setbreakpointmsghandler.h"
#include "common/debugger/setbreakpointobjectinstancemsghandler.h"
#include "common/debugger/setvariablemsghandler.h"
#include "common/debugger/setwatchesmsghandler.h"
#include "common/memory/memorystream.h"
#include "common/network/message/dispatcher.h"
#include "common/network/sockets/hostaddress.h"
#include "debuggerclient.h"
#include "debuggertest.h"
#include "modelfixture.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Debugger;
using ZelmTest::Bytes;
using ZelmTest::DebuggerClient;
using ZelmTest::Fields;
using ZelmTest::MessageBytes;

namespace {

// Wraps inner as one raw byte stream field: the tag 0x85, the length of inner in four big-endian
// bytes, then the bytes themselves. raw({0x07, 0, 0, 0, 5}) gives 85 00 00 00 05 07 00 00 00 05.
// The length written is the true one, so a case that needs a false length spells its bytes out by
// hand.
Bytes raw(const Bytes& inner)
{
    Bytes bytes{0x85};
    ZelmTest::appendBigEndian(bytes, inner.size(), 4);
    bytes.insert(bytes.end(), inner.begin(), inner.end());
    return bytes;
}

// A request message with a raw byte stream field appended.
Bytes withRaw(const Bytes& message, const Bytes& rawField)
{
    // The rawField goes in untouched, tag and length included, which lets a test append a field
    // whose length doesn't match its bytes.
    Bytes bytes = message;
    bytes.insert(bytes.end(), rawField.begin(), rawField.end());
    return bytes;
}

std::uint32_t idOf(const Bytes& message)
{
    return ZelmTest::RecordingLink::idOf(message);
}

// Builds the module "ai", starts the server and leaves mClient identified but not yet attached to
// the module. The tests name parts by number and rely on identifiers that count from 0 in the
// order of registration: module 0, instance 0 for mInstance, 1 for mHidden, and variables 0 to 2.
// A part registered in between shifts those numbers in the requests and in the expected texts.
class ModuleRequests : public ZelmTest::DebuggerTest
{
protected:
    void SetUp() override
    {
        DebuggerTest::SetUp();
        Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(20));
        mServer = Server::getInstance();
        mPort = ZelmTest::freeLoopbackPort();
        mSamples.reset(new Container::Vector<float>(3, 1.5f, Interface::getGlobalAllocator()));
        // The last argument bounds the history: WatchesAndHistory makes five hits and gets three
        // entries back.
        mModule = mServer->createModule("ai", 1, 3);
        // A fatal failure in SetUp skips the test's body, but TearDown still runs.
        ASSERT_NE(mModule, nullptr);
        mGroup = mModule->createObjectGroup("agents");
        mType = mGroup->createObjectType("soldier");
        // The order of these three gives the identifiers the requests use: hits 0, rank 1, samples
        // 2. The last argument makes a variable read only, so a write to rank is answered with
        // code 5.
        mType->registerVariableType(Network::Message::STREAM_TYPE_UINT32, "hits", false);
        mType->registerVariableType(Network::Message::STREAM_TYPE_INT32, "rank", true);
        mType->registerVariableType(Network::Message::STREAM_TYPE_ARRAY_FLOAT32, "samples", false);
        mModule->registerBreakpointType("Move");
        // WatchesAndHistory uses the indices 0 to 5, so it needs all six.
        for (int i = 0; i < 6; ++i)
            mBreakpoints.push_back(mType->registerBreakpointInstance("Move", "arrive", nullptr));
        mType->attach();
        mInstance = mType->createObjectInstance("one");
        // The instance gets the addresses of the fixture's own members, so a client's write lands
        // in mHits itself.
        mInstance->registerVariable("hits", &mHits);
        mInstance->registerVariable("rank", &mRank);
        mInstance->registerVariable("samples", mSamples.get());
        // Goes with the array writes in VariablesReadAndWrite, one of which resizes samples from
        // three elements to one.
        mInstance->setAllocatingWritesAllowed(true);
        mInstance->attach();
        // Left unattached on purpose: the client isn't told of it on attaching, and a read that
        // names its identifier is answered with code 3, just as for the identifier 77 that no
        // instance has.
        mHidden = mType->createObjectInstance("hidden");
        mModule->attach();
        // The server starts only once the model stands, so the building above has no server thread
        // beside it.
        ASSERT_TRUE(Server::runAsync(Network::Sockets::HostAddress(Network::Sockets::IPV4(127, 0, 0, 1), mPort)));
        ASSERT_TRUE(mClient.connect(mPort));
        ASSERT_TRUE(mClient.identify("pc", "me"));
    }
    void TearDown() override
    {
        // The server goes first, because the model registered with it points at the array in
        // mSamples. The array came from the library's allocator, so it goes before the base's
        // tear-down.
        Server::destroyInstance();
        mSamples.reset();
        DebuggerTest::TearDown();
    }
    // Reads host memory as the AI thread would while the server may write it.
    template <typename T> T hostValue(const T& value)
    {
        // The copy for the caller is made before the lock is given back, since a return value is
        // built before the local objects are destroyed.
        MutexHolder lock(mServer->getMutex());
        return value;
    }
    Bytes request(DebuggerClient& client, const Bytes& message)
    {
        // Takes the next message as the reply, whatever it is: registrations and notices that are
        // still unread have to be received first. Failures don't end the test here; a missing
        // reply becomes empty bytes, and the caller's checks on the fields fail in turn.
        EXPECT_TRUE(client.sendMessage(message));
        const auto reply = client.receiveMessage();
        EXPECT_TRUE(reply.has_value());
        return reply.value_or(Bytes{});
    }
    // Connects client to "ai" 1 and returns the reply, leaving the registrations unread.
    Bytes attach(DebuggerClient& client, bool force = false)
    {
        // Without force, a module that another client holds is refused with code 2; with force it
        // changes hands, unless the host forbids that.
        return request(client, MessageBytes(0x1000003).string("ai").u32(1).boolean(force).bytes());
    }
    // Reads the reply's echo and result; the result text is returned.
    static std::string result(Fields& fields, std::uint32_t replyID, std::uint8_t code, int echoed)
    {
        // For replies that echo nothing but 32-bit words; the attach reply echoes a name and is
        // read field by field in its test. The echoed words are skipped, not compared. What
        // follows the text, such as a variable's value, stays in fields for the caller.
        EXPECT_EQ(fields.u32(), replyID);
        for (int i = 0; i < echoed; ++i)
            fields.u32();
        EXPECT_EQ(fields.u8(), code);
        return fields.text();
    }
    Bytes getVariable(std::uint32_t module, std::uint32_t instance, std::uint32_t variable)
    {
        return request(mClient, MessageBytes(0x1000010).u32(module).u32(instance).u32(variable).bytes());
    }
    Bytes setVariable(std::uint32_t variable, const Bytes& data, std::uint32_t instance = 0)
    {
        // The module is fixed at 0. The data is a whole raw field, so a case may pass a damaged
        // one.
        return request(mClient, withRaw(MessageBytes(0x1000012).u32(0).u32(instance).u32(variable).bytes(), data));
    }

    Server* mServer = nullptr;
    std::uint16_t mPort = 0;
    Module* mModule = nullptr;
    // These point into the server's model and are of no use once their part is destroyed.
    // HostDestructionsAreAnnounced therefore reads each identifier on the way into the call that
    // destroys its owner.
    ObjectGroup* mGroup = nullptr;
    ObjectType* mType = nullptr;
    ObjectInstance* mInstance = nullptr;
    ObjectInstance* mHidden = nullptr;
    std::vector<BreakpointInstance*> mBreakpoints;
    // 258 is 0x0102, so reading it back as 0, 0, 1, 2 also proves the byte order; the other order
    // would give 2, 1, 0, 0.
    unsigned int mHits = 258;
    int mRank = 7;
    std::unique_ptr<Container::Vector<float>> mSamples;
    DebuggerClient mClient;
};

// Passes one module between two clients and pins the result codes: 0 granted, 1 unknown module, 2
// held by another client, 3 already held by the asking client itself.
TEST_F(ModuleRequests, AttachDetachAndTakeOver)
{
    // The name is known but version 2 is not, so the lookup has to match both. The refusal ends
    // after its text.
    Fields unknown(request(mClient, MessageBytes(0x1000003).string("ai").u32(2).boolean(false).bytes()));
    EXPECT_EQ(unknown.u32(), 0x1000004u);
    EXPECT_EQ(unknown.text(), "ai");
    EXPECT_EQ(unknown.u32(), 2u);
    EXPECT_EQ(unknown.u8(), 1u);
    EXPECT_EQ(unknown.text(), "Client (pc, me) tried to connect to unknown module: ai, version: 2");
    EXPECT_TRUE(unknown.finished());

    Fields ok(attach(mClient));
    EXPECT_EQ(ok.u32(), 0x1000004u);
    EXPECT_EQ(ok.text(), "ai");
    EXPECT_EQ(ok.u32(), 1u);
    EXPECT_EQ(ok.u8(), 0u);
    EXPECT_EQ(ok.text(), "");
    // A granted attach goes on after the text: the module's identifier, then the breakpoint type
    // from SetUp as a 1, its name and a 0.
    EXPECT_EQ(ok.u32(), mModule->getModuleID());
    EXPECT_EQ(ok.u32(), 1u);
    EXPECT_EQ(ok.text(), "Move");
    EXPECT_EQ(ok.u32(), 0u);
    EXPECT_TRUE(ok.finished());
    // The registrations follow the reply; the unattached instance is not among them.
    for (std::uint32_t expected : {0x1000007u, 0x1000008u, 0x100000Au}) {
        // These three have to be taken here, or the next attach would read one of them as its
        // reply.
        const auto message = mClient.receiveMessage();
        ASSERT_TRUE(message);
        EXPECT_EQ(idOf(*message), expected);
    }

    // The holder's own second attach changes nothing and sends no registrations again: the next
    // message mClient receives is the notice of the take-over.
    Fields again(attach(mClient));
    again.u32();
    again.text();
    again.u32();
    EXPECT_EQ(again.u8(), 3u);
    DebuggerClient other;
    ASSERT_TRUE(other.connect(mPort));
    ASSERT_TRUE(other.identify("pc2", "you"));
    Fields refused(attach(other));
    refused.u32();
    refused.text();
    refused.u32();
    EXPECT_EQ(refused.u8(), 2u);
    EXPECT_EQ(refused.text(), "Client (pc2, you) tried to connect to module: ai, version: 1) for second time (is "
                              "already connected)");

    // A take-over produces two messages: the reply to the new holder and an unasked notice to the
    // old one, which names the module and the client that took it.
    Fields forced(attach(other, true));
    forced.u32();
    forced.text();
    forced.u32();
    EXPECT_EQ(forced.u8(), 0u);
    const auto notice = mClient.receiveMessage();
    ASSERT_TRUE(notice);
    Fields told(*notice);
    EXPECT_EQ(told.u32(), 0x1000002u);
    EXPECT_EQ(told.u32(), mModule->getModuleID());
    EXPECT_EQ(told.text(), "pc2");
    EXPECT_EQ(told.text(), "you");
    // The new holder is sent the same three registrations; taking them leaves the detach reply as
    // the next message.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(other.receiveMessage());

    // A known module held by someone else gives code 2, an identifier that no module has gives 1.
    // The first text can name the module, the second has only the number 42.
    Fields notMine(request(mClient, MessageBytes(0x1000005).u32(0).bytes()));
    EXPECT_EQ(result(notMine, 0x1000006, 2, 1),
              "Client (pc, me) tried to disconnect from module: ai that isn't connected to this Client");
    Fields noModule(request(mClient, MessageBytes(0x1000005).u32(42).bytes()));
    EXPECT_EQ(result(noModule, 0x1000006, 1, 1),
              "Client (pc, me) tried to disconnect from module: 42 that isn't known");
    Fields left(request(other, MessageBytes(0x1000005).u32(0).bytes()));
    EXPECT_EQ(result(left, 0x1000006, 0, 1), "");
    EXPECT_FALSE(hostValue(mModule->isClientConnected()));

    // A host may forbid the take-over.
    attach(mClient);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(mClient.receiveMessage());
    // Set only after mClient holds the module again. The same forced request that was granted
    // above is now answered with 2, as if force had not been asked for.
    mServer->setForcedTakeOverAllowed(false);
    Fields kept(attach(other, true));
    kept.u32();
    kept.text();
    kept.u32();
    EXPECT_EQ(kept.u8(), 2u);
}

// A payload that doesn't fit its variable is still answered with code 0 and no text, so the
// replies alone don't show whether a write took effect; the host's memory is compared afterwards.
TEST_F(ModuleRequests, VariablesReadAndWrite)
{
    Fields notConnected(getVariable(0, 0, 0));
    EXPECT_EQ(result(notConnected, 0x1000011, 2, 3),
              "Client (pc, me) tried to getVariableData from module (id: ai, version: 1) that he isn't connected to");
    attach(mClient);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(mClient.receiveMessage());

    // The value follows the text as one raw field: the tag 0x07, then 258 in four big-endian
    // bytes.
    Fields value(getVariable(0, 0, 0));
    EXPECT_EQ(result(value, 0x1000011, 0, 3), "");
    EXPECT_EQ(value.raw(), (Bytes{0x07, 0, 0, 1, 2}));
    EXPECT_TRUE(value.finished());

    // The replies are fetched while the arrays below are initialised. An initialiser list is
    // evaluated from left to right, so the requests go out in the order written, and all of them
    // are answered before a loop checks the first.
    struct Case
    {
        const char* name;
        Bytes reply;
        std::uint8_t code;
        std::string text;
    };
    // Used for the writes too: their refusals open with the same words, getVariableData included.
    const std::string head = "Client (pc, me) tried to getVariableData from module (id: ai, version: 1)";
    const Case reads[] = {
        {"unknown module", getVariable(9, 0, 0), 1, "Client (pc, me) tried to getVariableData from unknown module: 9"},
        {"unattached instance", getVariable(0, mHidden->getID(), 0), 3,
         head + " that doesn't know the bjectInstance: 1"},
        {"unknown instance", getVariable(0, 77, 0), 3, head + " that doesn't know the bjectInstance: 77"},
        {"unknown variable", getVariable(0, 0, 12), 4,
         head + " within ObjectInstance: 0 that doesn't know the Variable: 12"},
    };
    for (const Case& c : reads) {
        SCOPED_TRACE(c.name);
        Fields fields(c.reply);
        EXPECT_EQ(result(fields, 0x1000011, c.code, 3), c.text);
        // A refused read ends after its text; no empty raw field stands in for the value.
        EXPECT_TRUE(fields.finished());
    }

    // The first write takes mHits from 258 to 5, and the two after it must leave that 5: one has
    // another tag, the other two payload bytes instead of four. The array case claims 0x7FFFFFFF
    // elements but brings four bytes, and the last one a raw length of 0xFFFFFFF0 with a single
    // byte behind it.
    const Case writes[] = {
        {"plain value", setVariable(0, raw({0x07, 0, 0, 0, 5})), 0, ""},
        {"wrong tag leaves it", setVariable(0, raw({0x03, 0, 0, 0, 6})), 0, ""},
        {"short payload leaves it", setVariable(0, raw({0x07, 0, 0})), 0, ""},
        {"read only", setVariable(1, raw({0x03, 0, 0, 0, 1})), 5,
         head + " within ObjectType: soldier that doesn't match the variable"},
        {"unknown variable", setVariable(9, raw({0x07, 0, 0, 0, 1})), 4,
         head + " within ObjectType: soldier that doesn't know the Variable: 9"},
        {"huge array count", setVariable(2, raw({0x89, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0})), 0, ""},
        {"raw count beyond the message", setVariable(2, {0x85, 0xFF, 0xFF, 0xFF, 0xF0, 0x89}), 0, ""},
    };
    for (const Case& c : writes) {
        SCOPED_TRACE(c.name);
        Fields fields(c.reply);
        EXPECT_EQ(result(fields, 0x1000013, c.code, 3), c.text);
        EXPECT_TRUE(fields.finished());
    }
    // The 5 is the plain write's, not the 6 sent under the wrong tag. The rank is still 7, not the
    // refused 1, and samples has kept its three elements in spite of the huge count.
    EXPECT_EQ(hostValue(mHits), 5u);
    EXPECT_EQ(hostValue(mRank), 7);
    EXPECT_EQ(hostValue(mSamples->size()), 3u);

    // Here the count fits the data: one element, 0x40800000, which is 4.0 as a 32-bit IEEE float.
    // The array shrinks from three elements to one.
    Fields array(setVariable(2, raw({0x89, 0, 0, 0, 1, 0x40, 0x80, 0, 0})));
    EXPECT_EQ(result(array, 0x1000013, 0, 3), "");
    EXPECT_EQ(hostValue(mSamples->size()), 1u);

    // A request that cannot be read gets no reply: the next reply is the next request's.
    ASSERT_TRUE(mClient.sendMessage(MessageBytes(0x1000010).u32(0).u32(0).bytes()));
    // This one lacks its raw field, the one before it the variable's identifier. Both are sent
    // without request(), which would wait for a reply that doesn't come.
    ASSERT_TRUE(mClient.sendMessage(MessageBytes(0x1000012).u32(0).u32(0).u32(0).bytes()));
    Fields next(getVariable(0, 0, 0));
    EXPECT_EQ(result(next, 0x1000011, 0, 3), "");
    EXPECT_EQ(next.raw(), (Bytes{0x07, 0, 0, 0, 5}));
    EXPECT_TRUE(mLog.waitFor("Couldn't read the variableID out of the getVariableMessage"));
    EXPECT_TRUE(mLog.waitFor("No data to set to variable out of the setVariableMessage"));

    // A variable the host unregistered after the client attached is unknown to the instance.
    ASSERT_TRUE(mInstance->unregisterVariable(0));
    // For the client this looks like an identifier that never existed, with the same code 4 and
    // the same wording. Only the log adds that the host unregistered it.
    Fields gone(getVariable(0, 0, 0));
    const std::string goneText = head + " within ObjectInstance: 0 that doesn't know the Variable: 0";
    EXPECT_EQ(result(gone, 0x1000011, 4, 3), goneText);
    EXPECT_TRUE(gone.finished());
    EXPECT_TRUE(mLog.waitFor(goneText + " (unregistered by the host)"));
}

// The watch comes before the hits, because the snapshot taken at a hit holds the variables watched
// at that moment.
TEST_F(ModuleRequests, WatchesAndHistory)
{
    attach(mClient);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(mClient.receiveMessage());
    auto watch = [&](std::uint32_t variable, bool flag) {
        return request(mClient, MessageBytes(0x1000020).u32(0).u32(0).u32(variable).boolean(flag).bytes());
    };
    const std::string head = "Client (pc, me) tried to setWatch from module (name: ai, version: 1)";
    // The reply echoes the whole request, flag included, before the code and the text. The text is
    // returned so that a mismatch shows at the line of the case.
    auto watchResult = [&](std::uint32_t variable, bool flag, std::uint8_t code) {
        Fields fields(watch(variable, flag));
        EXPECT_EQ(fields.u32(), 0x1000021u);
        EXPECT_EQ(fields.u32(), 0u);
        EXPECT_EQ(fields.u32(), 0u);
        EXPECT_EQ(fields.u32(), variable);
        EXPECT_EQ(fields.boolean(), flag);
        EXPECT_EQ(fields.u8(), code);
        const std::string text = fields.text();
        EXPECT_TRUE(fields.finished());
        return text;
    };
    // Setting a watch to the state it already has is refused with code 5 in both directions: off
    // before it was ever on, and on for the second time. The number in brackets at the end is the
    // flag, 0 or 1.
    EXPECT_EQ(watchResult(0, false, 5), head + " from ObjectInstance (name: one) with same value (0)");
    EXPECT_EQ(watchResult(0, true, 0), "");
    EXPECT_EQ(watchResult(0, true, 5), head + " from ObjectInstance (name: one) with same value (1)");
    EXPECT_EQ(watchResult(8, true, 4), head + " from ObjectInstance ( 0 ) that doesn't know the variable (8)");

    // Hits of inactive breakpoints on this thread as the AI's: none holds. Bound 3, five hits.
    for (std::uint32_t hit = 1; hit <= 5; ++hit) {
        {
            // The server thread may read mHits, so the write needs the mutex. The inner scope
            // gives it back before enterBreakpoint is called.
            MutexHolder lock(mServer->getMutex());
            mHits = hit;
        }
        // Each hit goes through another breakpoint instance, but with the same object instance,
        // whose history gathers them all.
        mBreakpoints[hit]->enterBreakpoint(mInstance);
    }
    Fields history(request(mClient, MessageBytes(0x100000C).u32(0).u32(0).bytes()));
    EXPECT_EQ(history.u32(), 0x100000Du);
    EXPECT_EQ(history.u32(), 0u);
    EXPECT_EQ(history.u32(), 0u);
    EXPECT_EQ(history.u8(), 0u);
    EXPECT_EQ(history.text(), "");
    history.u32();
    history.u32();
    // Five hits against a bound of 3: the entries of hits 1 and 2 have been pushed out, and 3, 4
    // and 5 come oldest first.
    EXPECT_EQ(history.u32(), 3u);
    for (std::uint32_t hit = 3; hit <= 5; ++hit) {
        SCOPED_TRACE(hit);
        history.u32();
        history.u32();
        EXPECT_EQ(history.u32(), hit);
        EXPECT_EQ(history.u32(), 1u);
        EXPECT_EQ(history.u32(), 0u);
        // By now mHits is 5, yet the entries hold 3, 4 and 5: a snapshot keeps the value from the
        // time of its hit.
        EXPECT_EQ(history.raw(), (Bytes{0x07, 0, 0, 0, static_cast<unsigned char>(hit)}));
    }
    EXPECT_TRUE(history.finished());

    // Instance 1 is mHidden, which exists but was never attached. Two more words follow the text
    // of this refusal, so the reply isn't finished after result().
    Fields unknown(request(mClient, MessageBytes(0x100000C).u32(0).u32(1).bytes()));
    EXPECT_EQ(result(unknown, 0x100000D, 3, 2),
              "Tried to get history for ObjectInstance (id: 1) within module (moduleName: ai, moduleID: 0) that isn't "
              "connected to this Client");
    unknown.u32();
    unknown.u32();
    EXPECT_TRUE(unknown.finished());

    // The host unregisters the watched variable: each later snapshot logs the missing one as the
    // client's fault (the recording callback fails the test on any report), and the watch on it
    // can no longer be named.
    ASSERT_TRUE(mInstance->unregisterVariable(0));
    for (std::uint32_t hit = 0; hit < 2; ++hit)
        mBreakpoints[hit]->enterBreakpoint(mInstance);
    EXPECT_TRUE(mLog.waitFor("Couldn't get variable ( 0 ) that has an active watch"));
    // Turning the watch off would be a real change, since it was on, so code 5 doesn't apply; the
    // missing variable decides the answer.
    EXPECT_EQ(watchResult(0, false, 4), head + " from ObjectInstance ( 0 ) that doesn't know the variable (0)");
}

// Destroys from the inside out and expects one message for each call, in the same order. The group
// goes with its module, and no message of its own comes between the type's and the module's.
TEST_F(ModuleRequests, HostDestructionsAreAnnounced)
{
    attach(mClient);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(mClient.receiveMessage());
    EXPECT_TRUE(mType->destroyObjectInstance(mInstance->getID()));
    EXPECT_TRUE(mGroup->destroyObjectType(mType->getID()));
    // destroyModule sets the pointer it is given to null, so it gets a local one.
    Module* module = mModule;
    EXPECT_TRUE(mServer->destroyModule(module));
    EXPECT_EQ(module, nullptr);
    for (std::uint32_t expected : {0x100000Bu, 0x1000009u, 0x1000022u}) {
        const auto message = mClient.receiveMessage();
        ASSERT_TRUE(message);
        EXPECT_EQ(idOf(*message), expected);
    }
    // The identifier is free again.
    Module* next = mServer->createModule("other", 1, 1);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->getModuleID(), 0u);
}

// Every connection has its client record from its accept on, so a request whose connection has
// none meets an internal fault: the lookup reports it, the handler reports it again in its own
// words, and the request ends there, without a reply. The handlers are driven without a server
// thread, as the server thread would under the server mutex.
using RequestsWithoutClient = ZelmTest::DebuggerTest;

// Each request carries all its fields, so its handler gets as far as looking up the client. Two
// handlers report the bare lookup expression; the others add words of their own.
TEST_F(RequestsWithoutClient, AreReportedTwiceAndGetNoReply)
{
    Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(20));
    Server* server = Server::getInstance();
    const SharedPtr<Memory::Allocator>& allocator = Interface::getGlobalAllocator();
    Network::Message::Dispatcher* dispatcher = new (allocator) Network::Message::Dispatcher();
    // The expected texts quote the source expression of the check, so renaming a variable in a
    // handler's lookup changes them as well.
    const std::string lookup = ZelmTest::reportText("mServer->getClientInfo(myClientInfo, connectionID)");
    const std::string missing = ZelmTest::reportText("Internal Error: ClientInfo missing",
                                                     "mServer->getClientInfo(myClientInfo, connectionID)");
    // The module member is the last part of the name under which the handler's own report is
    // filed, behind common/debugger/.
    const struct
    {
        Network::Message::MessageHandler* handler;
        const char* module;
        Bytes request;
        std::string report;
    } cases[] = {
        {new (allocator) GetHistoryMsgHandler(server), "gethistorymsghandler",
         MessageBytes(0x100000C).u32(0).u32(0).bytes(), lookup},
        {new (allocator) GetVariableMsgHandler(server), "getvariablemsghandler",
         MessageBytes(0x1000010).u32(0).u32(0).u32(0).bytes(), lookup},
        {new (allocator) SetVariableMsgHandler(server), "setvariablemsghandler",
         MessageBytes(0x1000012).u32(0).u32(0).u32(0).raw(Bytes{7, 0, 0, 0, 1}).bytes(), missing},
        {new (allocator) SetWatchesMsgHandler(server), "setwatchesmsghandler",
         MessageBytes(0x1000020).u32(0).u32(0).u32(0).boolean(true).bytes(), missing},
        {new (allocator) SetBreakpointMsgHandler(server), "setbreakpointmsghandler",
         MessageBytes(0x100001A).u32(0).u32(0).boolean(true).bytes(), missing},
        {new (allocator) SetBreakpointObjectInstanceMsgHandler(server), "setbreakpointobjectinstancemsghandler",
         MessageBytes(0x1000016).u32(0).u32(0).boolean(true).bytes(), missing},
        {new (allocator) SetBreakpointConditionMsgHandler(server), "setbreakpointconditionmsghandler",
         MessageBytes(0x100001C).u32(0).u32(0).raw(Bytes{}).bytes(), missing},
        {new (allocator) ContinueMsgHandler(server), "continuemsghandler", MessageBytes(0x100001F).bytes(), missing},
        {new (allocator) SetBreakpointClientMsgHandler(server), "setbreakpointclientmsghandler",
         MessageBytes(0x1000014).bytes(), ZelmTest::reportText("Internal Error: Unknown Client tried to set global breakpoint")},
    };
    // No client has connected, so another number would do as well, but the expected text below
    // repeats the 7 and has to change with it.
    constexpr std::uint32_t CONNECTION = 7;
    // The lookup's report reads the same for each handler, so it is expected once with a count
    // taken from the table: nine cases, nine reports. A new case is counted without a change here.
    ZelmTest::AssertRecorder::instance().expect(
        ZelmTest::reportText("Internal error: missing ClientInfo for connectionID (7), known Clients (0)"),
        "common/debugger/server", static_cast<int>(std::size(cases)));
    for (const auto& each : cases) {
        SCOPED_TRACE(each.module);
        ASSERT_TRUE(dispatcher->registerHandler(each.handler));
        // The handler's own report has to be announced before the dispatch that causes it.
        ZelmTest::AssertRecorder::instance().expect(each.report, std::string("common/debugger/") + each.module);
        Memory::MemoryStream stream(BasicString<char>("request"), 256);
        stream.write(each.request.data(), each.request.size());
        // Writing leaves the position behind the request; without the rewind the dispatch would
        // find nothing to read.
        stream.seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        MutexHolder lock(server->getMutex());
        // The false comes from the handler and not from an unknown message: the expected reports
        // show that the handler ran.
        EXPECT_FALSE(dispatcher->dispatch(&stream, CONNECTION));
    }
    // The dispatcher goes before the server, because the handlers registered with it were given a
    // pointer to that server.
    delete dispatcher;
    Server::destroyInstance();
}

} // namespace
