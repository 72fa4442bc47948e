// Breakpoints end to end over loopback: AI test threads hit breakpoints of a model the test
// builds as a host would, and the test client holds, steps and continues them. Every wait is
// bounded; AI threads are joined after the server has let them go.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/debugger/breakpointinstance.h"
#include "common/debugger/breakpointtype.h"
#include "common/debugger/module.h"
#include "common/debugger/objectgroup.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/objecttype.h"
#include "common/debugger/server.h"
#include "common/network/sockets/hostaddress.h"
#include "debuggerclient.h"
#include "debuggertest.h"
#include "modelfixture.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Debugger;
using ZelmTest::AssertRecorder;
using ZelmTest::Bytes;
using ZelmTest::DebuggerClient;
using ZelmTest::Fields;
using ZelmTest::MessageBytes;
using ZelmTest::reportText;

namespace {

constexpr int WAIT_MS = 5000;

// "health smaller than limit" as a condition document.
std::string healthBelow(int limit)
{
    return "<condition datatype=\"Boolean\" expressiontype=\"binaryoperator\" operatortype=\"smaller\">"
           "<lhs datatype=\"Integer32\" expressiontype=\"variable\"><name>health</name></lhs>"
           "<rhs datatype=\"Integer32\" expressiontype=\"value\"><value>" +
           std::to_string(limit) + "</value></rhs></condition>";
}

Bytes raw(const std::string& text)
{
    Bytes bytes{0x85};
    ZelmTest::appendBigEndian(bytes, text.size(), 4);
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

Bytes withRaw(const Bytes& message, const Bytes& rawField)
{
    Bytes bytes = message;
    bytes.insert(bytes.end(), rawField.begin(), rawField.end());
    return bytes;
}

// Set once by an AI thread when its hits are done; waited for with a bound.
class Done
{
public:
    void set()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mDone = true;
        mChanged.notify_all();
    }
    bool wait(int timeoutMs = WAIT_MS)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return mDone; });
    }
    bool isSet()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mDone;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mDone = false;
};

// What a breakpointStateMessage says.
struct State
{
    std::uint32_t module = 0;
    std::uint32_t instance = 0;
    std::uint32_t gameTime = 0;
    std::uint32_t breakpoint = 0;
    std::vector<std::pair<std::uint32_t, Bytes>> snapshots;
};

class Holding : public ZelmTest::DebuggerTest
{
protected:
    void SetUp() override
    {
        DebuggerTest::SetUp();
        Server::createInstance(Interface::getGlobalAllocator(), Platform::MilliSeconds(20));
        mServer = Server::getInstance();
        mPort = ZelmTest::freeLoopbackPort();
        mModule = mServer->createModule("ai", 1, 8);
        ASSERT_NE(mModule, nullptr);
        mMove = mModule->registerBreakpointType("Move");
        mAttack = mModule->registerBreakpointType("Attack");
        mType = mModule->createObjectGroup("agents")->createObjectType("soldier");
        mType->registerVariableType(Network::Message::STREAM_TYPE_INT32, "health", false);
        const Container::List<BasicString<char>> stored({"health"}, Interface::getGlobalAllocator());
        mArrive = mType->registerBreakpointInstance("Move", "arrive", &stored);
        mStrike = mType->registerBreakpointInstance("Attack", "strike", nullptr);
        mType->attach();
        mOne = instance("one", mHealthOne);
        mTwo = instance("two", mHealthTwo);
        mModule->attach();
        ASSERT_TRUE(start());
        ASSERT_TRUE(mClient.connect(mPort));
        ASSERT_TRUE(mClient.identify("pc", "me"));
        attach(mClient);
    }
    void TearDown() override
    {
        // Lets every held thread go before they are joined.
        Server::destroyInstance();
        for (std::thread& thread : mThreads)
            thread.join();
        DebuggerTest::TearDown();
    }
    bool start()
    {
        return Server::runAsync(Network::Sockets::HostAddress(Network::Sockets::IPV4(127, 0, 0, 1), mPort));
    }
    ObjectInstance* instance(const char* name, int& health)
    {
        ObjectInstance* created = mType->createObjectInstance(name);
        created->registerVariable("health", &health);
        created->attach();
        return created;
    }
    // Connects client to the module and reads the reply and the four registrations.
    void attach(DebuggerClient& client, bool force = false)
    {
        ASSERT_TRUE(client.sendMessage(MessageBytes(0x1000003).string("ai").u32(1).boolean(force).bytes()));
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(client.receiveMessage());
    }
    // A second client that takes the module from mClient.
    void takeOver(DebuggerClient& client)
    {
        ASSERT_TRUE(client.connect(mPort));
        ASSERT_TRUE(client.identify("pc2", "you"));
        attach(client, true);
    }
    Bytes request(DebuggerClient& client, const Bytes& message)
    {
        EXPECT_TRUE(client.sendMessage(message));
        const auto reply = client.receiveMessage();
        EXPECT_TRUE(reply.has_value());
        return reply.value_or(Bytes{});
    }
    // The reply's code and text after the echoed fields.
    static std::pair<std::uint8_t, std::string> result(const Bytes& reply, std::uint32_t replyID, int u32s,
                                                       bool withBool)
    {
        Fields fields(reply);
        EXPECT_EQ(fields.u32(), replyID);
        for (int i = 0; i < u32s; ++i)
            fields.u32();
        if (withBool)
            fields.boolean();
        const std::uint8_t code = fields.u8();
        std::string text = fields.text();
        EXPECT_TRUE(fields.finished());
        return {code, text};
    }
    std::uint8_t setActive(BreakpointInstance* breakpoint, bool active)
    {
        return result(request(mClient, MessageBytes(0x100001A).u32(0).u32(breakpoint->getID()).boolean(active).bytes()),
                      0x100001B, 2, true)
            .first;
    }
    std::pair<std::uint8_t, std::string> setCondition(BreakpointInstance* breakpoint, const std::string& document,
                                                      DebuggerClient* client = nullptr)
    {
        const Bytes message = withRaw(MessageBytes(0x100001C).u32(0).u32(breakpoint->getID()).bytes(), raw(document));
        return result(request(client ? *client : mClient, message), 0x100001D, 2, false);
    }
    // Runs hits on a new AI thread; done is set after the last.
    void runAI(std::vector<std::pair<BreakpointInstance*, ObjectInstance*>> hits, Done& done,
               std::function<void()> before = {}, std::function<void()> after = {})
    {
        mThreads.emplace_back([hits, &done, before, after] {
            if (before)
                before();
            for (const auto& [breakpoint, objectInstance] : hits)
                breakpoint->enterBreakpoint(objectInstance);
            if (after)
                after();
            done.set();
        });
    }
    State receiveState(DebuggerClient& client)
    {
        State state;
        const auto message = client.receiveMessage();
        EXPECT_TRUE(message.has_value());
        if (!message)
            return state;
        Fields fields(*message);
        EXPECT_EQ(fields.u32(), 0x1000000u);
        state.module = fields.u32();
        state.instance = fields.u32();
        state.gameTime = fields.u32();
        fields.u32();
        state.breakpoint = fields.u32();
        const std::uint32_t count = fields.u32();
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t id = fields.u32();
            state.snapshots.emplace_back(id, fields.raw());
        }
        EXPECT_TRUE(fields.finished());
        return state;
    }
    std::uint32_t historyCount(ObjectInstance* objectInstance)
    {
        Fields fields(request(mClient, MessageBytes(0x100000C).u32(0).u32(objectInstance->getID()).bytes()));
        EXPECT_EQ(fields.u32(), 0x100000Du);
        fields.u32();
        fields.u32();
        EXPECT_EQ(fields.u8(), 0u);
        fields.text();
        fields.u32();
        fields.u32();
        return fields.u32();
    }
    void sendContinue(DebuggerClient& client) { ASSERT_TRUE(client.sendMessage(MessageBytes(0x100001F).bytes())); }
    void sendStep(DebuggerClient& client, bool instanceFilter, std::uint32_t typeFilter)
    {
        ASSERT_TRUE(client.sendMessage(MessageBytes(0x100001E).boolean(instanceFilter).u32(typeFilter).bytes()));
    }
    // Reads the model as the server thread leaves it: under the server mutex.
    template <typename F> auto locked(F read)
    {
        MutexHolder lock(mServer->getMutex());
        return read();
    }
    static Bytes health(int value)
    {
        const auto bits = static_cast<std::uint32_t>(value);
        return Bytes{0x03, static_cast<unsigned char>(bits >> 24), static_cast<unsigned char>(bits >> 16),
                     static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
    }

    // An AI thread whose first hit on one holds; its second hit comes once go is set, then done.
    void holdThenHitAgain(Done& go, Done& done)
    {
        mOne->stopInNextBreakpoint();
        mThreads.emplace_back([this, go = &go, done = &done] {
            mArrive->enterBreakpoint(mOne);
            // Long: the second hit must come after the test's clients are ready, however slow the machine.
            go->wait(600000);
            mArrive->enterBreakpoint(mOne);
            done->set();
        });
    }

    // Outlives the AI threads, which TearDown joins.
    Done& newDone()
    {
        mDones.push_back(std::make_unique<Done>());
        return *mDones.back();
    }

    Server* mServer = nullptr;
    std::uint16_t mPort = 0;
    Module* mModule = nullptr;
    BreakpointType* mMove = nullptr;
    BreakpointType* mAttack = nullptr;
    ObjectType* mType = nullptr;
    BreakpointInstance* mArrive = nullptr;
    BreakpointInstance* mStrike = nullptr;
    ObjectInstance* mOne = nullptr;
    ObjectInstance* mTwo = nullptr;
    int mHealthOne = 20;
    int mHealthTwo = 3;
    DebuggerClient mClient;
    std::vector<std::unique_ptr<Done>> mDones;
    std::vector<std::thread> mThreads;
};

TEST_F(Holding, ConditionHoldsOneThreadAndTheNextWaits)
{
    EXPECT_EQ(setCondition(mArrive, healthBelow(10)), std::make_pair(std::uint8_t{0}, std::string()));
    EXPECT_EQ(setActive(mArrive, true), 0u);

    Done& passed = newDone();
    runAI({{mArrive, mOne}}, passed);
    ASSERT_TRUE(passed.wait()) << "health 20 does not hold";
    EXPECT_EQ(historyCount(mOne), 1u);

    {
        MutexHolder lock(mServer->getMutex());
        mHealthOne = 5;
    }
    Done& first = newDone();
    runAI({{mArrive, mOne}}, first);
    const State held = receiveState(mClient);
    EXPECT_EQ(held.module, 0u);
    EXPECT_EQ(held.instance, mOne->getID());
    EXPECT_EQ(held.breakpoint, mArrive->getID());
    ASSERT_EQ(held.snapshots.size(), 1u);
    EXPECT_EQ(held.snapshots[0].second, health(5));
    {
        // The record leaves while the AI thread still holds the server mutex on its way into the hold.
        MutexHolder lock(mServer->getMutex());
        EXPECT_TRUE(mServer->isBreakpointHolding());
    }

    // The server keeps answering while the thread is held.
    Fields value(request(mClient, MessageBytes(0x1000010).u32(0).u32(mOne->getID()).u32(0).bytes()));
    EXPECT_EQ(value.u32(), 0x1000011u);
    for (int i = 0; i < 3; ++i)
        value.u32();
    EXPECT_EQ(value.u8(), 0u);
    value.text();
    EXPECT_EQ(value.raw(), health(5));
    EXPECT_EQ(historyCount(mOne), 2u);

    // A second AI thread at another instance waits for the first hold to end.
    Done& second = newDone();
    runAI({{mArrive, mTwo}}, second);
    EXPECT_FALSE(mClient.receiveMessage(200)) << "no second hold while one holds";
    EXPECT_FALSE(first.isSet());

    sendContinue(mClient);
    ASSERT_TRUE(first.wait());
    const State next = receiveState(mClient);
    EXPECT_EQ(next.instance, mTwo->getID());
    EXPECT_EQ(next.snapshots.at(0).second, health(3));
    EXPECT_FALSE(second.isSet());
    sendContinue(mClient);
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(historyCount(mTwo), 1u);
    EXPECT_FALSE(mClient.receiveMessage(100)) << "continue and step get no reply";
}

TEST_F(Holding, StepsEndAtTheHitTheirFilterNames)
{
    mOne->stopInNextBreakpoint();
    Done& done = newDone();
    runAI({{mArrive, mOne},
           {mArrive, mTwo},
           {mStrike, mTwo},
           {mArrive, mOne},
           {mStrike, mOne},
           {mArrive, mTwo},
           {mStrike, mTwo}},
          done);
    EXPECT_EQ(receiveState(mClient).instance, mOne->getID());

    // Only at the instance that holds now: the hits on two pass.
    sendStep(mClient, true, 0xFFFFFFFF);
    State state = receiveState(mClient);
    EXPECT_EQ(state.instance, mOne->getID());
    EXPECT_EQ(state.breakpoint, mArrive->getID());

    // Only at a breakpoint of the category Attack.
    sendStep(mClient, false, mAttack->getID());
    state = receiveState(mClient);
    EXPECT_EQ(state.instance, mOne->getID());
    EXPECT_EQ(state.breakpoint, mStrike->getID());

    // Any hit, on another instance too.
    sendStep(mClient, false, 0xFFFFFFFF);
    state = receiveState(mClient);
    EXPECT_EQ(state.instance, mTwo->getID());
    EXPECT_EQ(state.breakpoint, mArrive->getID());

    // A continue ends the stepping: the last hit passes.
    sendContinue(mClient);
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(historyCount(mTwo), 4u);
    EXPECT_EQ(historyCount(mOne), 3u);
}

TEST_F(Holding, OnlyTheHoldingModulesClientLetsGo)
{
    DebuggerClient other;
    ASSERT_TRUE(other.connect(mPort));
    ASSERT_TRUE(other.identify("pc2", "you"));
    mModule->stopInNextBreakpoint();
    Done& done = newDone();
    runAI({{mStrike, mTwo}}, done);
    EXPECT_EQ(receiveState(mClient).instance, mTwo->getID());

    sendContinue(other);
    sendStep(other, false, 0xFFFFFFFF);
    // A reply on the same connection comes after both were handled.
    EXPECT_EQ(
        result(request(other, MessageBytes(0x100001A).u32(0).u32(0).boolean(true).bytes()), 0x100001B, 2, true).first,
        2u);
    EXPECT_FALSE(done.isSet());
    EXPECT_FALSE(other.receiveMessage(100));

    sendContinue(mClient);
    EXPECT_TRUE(done.wait());
}

// A continue sent twice, or a step behind a continue, lets one hold go: the next hold still
// waits for its own.
TEST_F(Holding, ARepeatedContinueIsNotKeptForTheNextHold)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        mOne->stopInNextBreakpoint();
        Done& first = newDone();
        runAI({{mArrive, mOne}}, first);
        receiveState(mClient);
        ASSERT_TRUE(mClient.sendRaw([] {
            const Bytes once = ZelmTest::framed(MessageBytes(0x100001F).bytes());
            const Bytes step = ZelmTest::framed(MessageBytes(0x100001E).boolean(false).u32(0xFFFFFFFF).bytes());
            Bytes packets = once;
            packets.insert(packets.end(), once.begin(), once.end());
            packets.insert(packets.end(), step.begin(), step.end());
            return packets;
        }()));
        ASSERT_TRUE(first.wait());
        // Both extra requests are handled before this reply.
        historyCount(mOne);

        mOne->stopInNextBreakpoint();
        Done& second = newDone();
        runAI({{mArrive, mOne}}, second);
        receiveState(mClient);
        EXPECT_EQ(historyCount(mOne), static_cast<std::uint32_t>(std::min(2 * round + 2, 8)));
        EXPECT_FALSE(second.isSet()) << "the second hold waits";
        sendContinue(mClient);
        ASSERT_TRUE(second.wait());
    }
}

TEST_F(Holding, ClientBreakFlagHoldsEveryHitUntilContinue)
{
    ASSERT_TRUE(mClient.sendMessage(MessageBytes(0x1000014).bytes()));
    ASSERT_TRUE(mClient.sendMessage(MessageBytes(0x1000014).bytes()));
    // Neither gets a reply: the next reply is the history's, after both were handled.
    EXPECT_EQ(historyCount(mOne), 0u);
    Done& done = newDone();
    runAI({{mArrive, mOne}, {mStrike, mTwo}}, done);
    EXPECT_EQ(receiveState(mClient).instance, mOne->getID());
    // The step would pass hits on two, but the client's flag holds them first.
    sendStep(mClient, true, 0xFFFFFFFF);
    EXPECT_EQ(receiveState(mClient).instance, mTwo->getID());
    sendContinue(mClient);
    ASSERT_TRUE(done.wait());

    // The continue cleared the flag.
    Done& after = newDone();
    runAI({{mArrive, mOne}}, after);
    EXPECT_TRUE(after.wait());
}

TEST_F(Holding, DisconnectsReleaseTheHeldThread)
{
    // The client leaves the module: the thread goes on first.
    mOne->stopInNextBreakpoint();
    Done& leftModule = newDone();
    runAI({{mArrive, mOne}}, leftModule);
    receiveState(mClient);
    EXPECT_EQ(result(request(mClient, MessageBytes(0x1000005).u32(0).bytes()), 0x1000006, 1, false).first, 0u);
    EXPECT_TRUE(leftModule.wait());

    // The client goes away altogether.
    attach(mClient);
    mOne->stopInNextBreakpoint();
    Done& closed = newDone();
    runAI({{mArrive, mOne}}, closed);
    receiveState(mClient);
    mClient.close();
    EXPECT_TRUE(closed.wait());
}

// A step asked for in a module ends when its client leaves the module, even while the thread
// runs: it does not hold a hit after the client came back.
TEST_F(Holding, AStepEndsWhenItsClientLeavesTheModule)
{
    Done& go = newDone();
    Done& done = newDone();
    holdThenHitAgain(go, done);
    receiveState(mClient);
    sendStep(mClient, false, 0xFFFFFFFF);
    EXPECT_EQ(result(request(mClient, MessageBytes(0x1000005).u32(0).bytes()), 0x1000006, 1, false).first, 0u);
    attach(mClient);
    go.set();
    EXPECT_TRUE(done.wait());
    EXPECT_FALSE(mClient.receiveMessage(100)) << "no breakpoint state";
}

// A client that takes the module over does not inherit the old client's step.
TEST_F(Holding, AStepEndsWhenAnotherClientTakesTheModuleOver)
{
    Done& go = newDone();
    Done& done = newDone();
    holdThenHitAgain(go, done);
    receiveState(mClient);
    sendStep(mClient, false, 0xFFFFFFFF);
    // Requests of one connection are served in order: the step is taken once this is answered.
    historyCount(mOne);
    DebuggerClient other;
    ASSERT_NO_FATAL_FAILURE(takeOver(other));
    const auto notice = mClient.receiveMessage();
    ASSERT_TRUE(notice);
    EXPECT_EQ(Fields(*notice).u32(), 0x1000002u);
    go.set();
    EXPECT_TRUE(done.wait());
    EXPECT_FALSE(other.receiveMessage(100)) << "no breakpoint state for a step the new client never asked for";
}

// The thread stays held through a take-over, so the client that takes the module learns of
// the hold as the hit told the first one, and it is the one that lets the thread go.
TEST_F(Holding, AClientThatTakesOverAHeldModuleIsToldOfTheHold)
{
    mOne->stopInNextBreakpoint();
    Done& done = newDone();
    runAI({{mArrive, mOne}}, done);
    const auto notice = mClient.receiveMessage();
    ASSERT_TRUE(notice);
    DebuggerClient other;
    // The reply and the four registrations come first.
    ASSERT_NO_FATAL_FAILURE(takeOver(other));
    EXPECT_EQ(other.receiveMessage(), notice);
    EXPECT_FALSE(done.isSet());
    sendContinue(other);
    EXPECT_TRUE(done.wait());
}

TEST_F(Holding, HostCannotDestroyWhatAHoldUses)
{
    mOne->stopInNextBreakpoint();
    Done& done = newDone();
    runAI({{mArrive, mOne}}, done);
    receiveState(mClient);
    AssertRecorder::instance().expect(reportText("Tried to remove ObjectInstance (name: one, id: 0) from ObjectType "
                                                 "(soldier) while a breakpoint holds it"),
                                      "common/debugger/objecttype");
    EXPECT_FALSE(mType->destroyObjectInstance(mOne->getID()));
    AssertRecorder::instance().expect(
        reportText("Tried to destroy ObjectType (soldier) of ObjectGroup (agents) while one of its breakpoints holds"),
        "common/debugger/objectgroup");
    EXPECT_FALSE(mType->getGroup()->destroyObjectType(mType->getID()));
    AssertRecorder::instance().expect(
        reportText("Tried to unregister module (name: ai, version: 1, id: 0 ) while one of its breakpoints holds an "
                   "AI thread (continue it first)"),
        "common/debugger/moduleregistry");
    Module* module = mModule;
    EXPECT_FALSE(mServer->destroyModule(module));
    EXPECT_EQ(module, mModule);
    sendContinue(mClient);
    EXPECT_TRUE(done.wait());
    EXPECT_TRUE(mType->destroyObjectInstance(mOne->getID()));
}

TEST_F(Holding, StoppingTheServerReleasesTheHeldThreadAndStartsAgain)
{
    mOne->stopInNextBreakpoint();
    Done& done = newDone();
    runAI({{mArrive, mOne}}, done);
    receiveState(mClient);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(Server::exitAsync());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(20 + 10000));
    EXPECT_TRUE(done.wait());
    EXPECT_FALSE(mServer->isBreakpointHolding());
    EXPECT_TRUE(mClient.waitClosed());

    // Without a running server a one-shot hit does not block.
    AssertRecorder::instance().expect(reportText("Breakpoint becomes holding but no client is connected (internal "
                                                 "error)",
                                                 "isClientConnected()"),
                                      "common/debugger/module");
    AssertRecorder::instance().expect(
        reportText("Module is sending BreakpointState but no client is connected to this module (name ai, version: 1)"),
        "common/debugger/module");
    AssertRecorder::instance().expect(reportText("Couldn't report to client that module has holding breakpoint"),
                                      "common/debugger/module");
    AssertRecorder::instance().expect(reportText("Can't hold on Breakpoint because module found error"),
                                      "common/debugger/objectgroup");
    AssertRecorder::instance().expect(reportText("Couldn't enter breackpoint ( Move_arrive_0 ) (Breakpoint NOT "
                                                 "holding)"),
                                      "common/debugger/breakpointinstance");
    mOne->stopInNextBreakpoint();
    mArrive->enterBreakpoint(mOne);
    EXPECT_FALSE(mOne->getStopInNextBreakpoint());

    ASSERT_TRUE(start());
    DebuggerClient again;
    ASSERT_TRUE(again.connect(mPort));
    ASSERT_TRUE(again.identify("pc", "me"));
    attach(again);
    mOne->stopInNextBreakpoint();
    Done& second = newDone();
    runAI({{mArrive, mOne}}, second);
    EXPECT_EQ(receiveState(again).instance, mOne->getID());
    sendContinue(again);
    EXPECT_TRUE(second.wait());
}

TEST_F(Holding, GameTimeStandsStillWhileAThreadIsInABreakArea)
{
    mServer->setGameTime(Platform::MilliSeconds(1000));
    mOne->stopInNextBreakpoint();
    Done& done = newDone();
    runAI(
        {{mArrive, mOne}}, done, [this] { mOne->enterBreakArea(); }, [this] { mOne->leaveBreakArea(); });
    EXPECT_EQ(receiveState(mClient).gameTime, 1000u);

    Done& timeSet = newDone();
    std::thread host([&] {
        mServer->setGameTime(Platform::MilliSeconds(2000));
        timeSet.set();
    });
    // setGameTime gave the server mutex back before it waits: the client is still served, and
    // its continue lets the thread leave the area.
    EXPECT_EQ(historyCount(mOne), 1u);
    EXPECT_FALSE(timeSet.isSet());
    sendContinue(mClient);
    EXPECT_TRUE(done.wait());
    EXPECT_TRUE(timeSet.wait());
    host.join();
    EXPECT_EQ(mServer->getGameTime().mValue, 2000u);
}

// The breakpoint requests' codes and texts, from the client holding the module and from one
// that does not.
TEST_F(Holding, BreakpointRequestsAnswerWithTheirCodesAndTexts)
{
    DebuggerClient other;
    ASSERT_TRUE(other.connect(mPort));
    ASSERT_TRUE(other.identify("", ""));
    const std::uint32_t arrive = mArrive->getID();
    auto breakpoint = [&](DebuggerClient& client, std::uint32_t module, std::uint32_t id, bool value) {
        return result(request(client, MessageBytes(0x100001A).u32(module).u32(id).boolean(value).bytes()), 0x100001B, 2,
                      true);
    };
    auto flag = [&](DebuggerClient& client, std::uint32_t module, std::uint32_t id, bool value) {
        return result(request(client, MessageBytes(0x1000016).u32(module).u32(id).boolean(value).bytes()), 0x1000017, 2,
                      true);
    };
    const std::string bpHead = "Client (pc, me) tried to setBreakpoint from module (id: ai, version: 1)";
    const std::string flagHead =
        "Client (pc, me) tried to setBreakpointObjectInstance from module (name: ai, version: 1)";
    const std::string condHead = "Client (pc, me) tried to setBreakpointCondition from module (id: ai, version: 1";
    struct Case
    {
        const char* name;
        std::pair<std::uint8_t, std::string> answer;
        std::uint8_t code;
        std::string text;
    };
    const Case cases[] = {
        {"setBreakpoint unknown module", breakpoint(mClient, 7, arrive, true), 1,
         "Client (pc, me) tried to setBreakpoint from unknown module: 7"},
        {"setBreakpoint not connected", breakpoint(other, 0, arrive, true), 2,
         "Client (, ) tried to setBreakpoint from module (id: ai, version: 1) that he isn't connected to"},
        {"setBreakpoint unknown breakpoint", breakpoint(mClient, 0, 9, true), 3,
         bpHead + " that doesn't know the BreakpointInstance: 9"},
        {"setBreakpoint same value", breakpoint(mClient, 0, arrive, false), 4,
         bpHead + " in BreakpointInstance (0) with the same value: 0"},
        {"setBreakpoint on", breakpoint(mClient, 0, arrive, true), 0, ""},
        {"setBreakpoint on again", breakpoint(mClient, 0, arrive, true), 4,
         bpHead + " in BreakpointInstance (0) with the same value: 1"},
        {"flag unknown module", flag(mClient, 3, 0, true), 1,
         "Client (pc, me) tried to setBreakpointObjectInstance from unknown module: 3"},
        {"flag not connected", flag(other, 0, 0, true), 2,
         "Client (, ) tried to setBreakpointObjectInstance from module (name: ai, version: 1) that he isn't connected "
         "to"},
        {"flag unknown instance", flag(mClient, 0, 5, true), 3, flagHead + " that doesn't know the ObjectInstance: 5"},
        {"flag same value", flag(mClient, 0, 0, false), 4,
         flagHead + " from ObjectInstance (name: one) with same value (0)"},
        {"flag on", flag(mClient, 0, 0, true), 0, ""},
        {"condition unknown module",
         result(request(mClient, withRaw(MessageBytes(0x100001C).u32(4).u32(arrive).bytes(), raw(""))), 0x100001D, 2,
                false),
         1, "Client (pc, me) tried to setBreakpointCondition from unknown module: 4"},
        {"condition not connected", setCondition(mArrive, healthBelow(1), &other), 2,
         "Client (, ) tried to setBreakpointCondition from module (id: ai, version: 1) that he isn't connected to"},
        {"condition unknown breakpoint",
         result(request(mClient, withRaw(MessageBytes(0x100001C).u32(0).u32(8).bytes(), raw(""))), 0x100001D, 2, false),
         3, condHead + ") that doesn't know the BreakpointInstance: 8"},
        {"condition of type int",
         setCondition(mArrive, "<c datatype=\"Integer32\" expressiontype=\"value\"><value>1</value></c>"), 4,
         condHead + " that isnt of type bool"},
        {"condition not XML", setCondition(mArrive, "<condition datatype="), 5,
         condHead + ") that couldn't read the condition: "},
        {"condition including a file",
         setCondition(mArrive, "<condition><xi:include href=\"/etc/passwd\"/></condition>"), 5,
         condHead + ") that couldn't read the condition: "},
        {"condition calling a function",
         setCondition(mArrive, "<c datatype=\"Boolean\" expressiontype=\"function\" name=\"f\"/>"), 5,
         condHead + ") that couldn't read the condition: "},
        {"condition removed", setCondition(mArrive, ""), 0, ""},
        {"condition set", setCondition(mArrive, healthBelow(30)), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.answer.first, c.code);
        // The reader's and the parser's texts follow the prefix; they are theirs.
        EXPECT_EQ(c.answer.second.substr(0, c.text.size()), c.text);
        if (c.code != 5) {
            EXPECT_EQ(c.answer.second.size(), c.text.size());
        }
    }
    EXPECT_TRUE(locked([&] { return mArrive->isActive(); }));
    EXPECT_TRUE(locked([&] { return mArrive->hasCondition(); }));
    EXPECT_TRUE(locked([&] { return mOne->getBreakpointFlag(); }));

    // Requests that cannot be read get no reply; the next reply is the next request's.
    for (const Bytes& broken :
         {MessageBytes(0x100001A).u32(0).u32(arrive).bytes(), MessageBytes(0x1000016).u32(0).bytes(),
          MessageBytes(0x100001C).u32(0).u32(arrive).u32(1).bytes(),
          withRaw(MessageBytes(0x100001C).u32(0).u32(arrive).bytes(), {0x85, 0, 0, 1, 0, '<'}),
          MessageBytes(0x100001E).u32(1).bytes()})
        ASSERT_TRUE(mClient.sendMessage(broken));
    EXPECT_EQ(historyCount(mOne), 0u);
    EXPECT_TRUE(mLog.waitFor("Couldn't read the newValue out of the setBreakpointMessage"));
    EXPECT_TRUE(mLog.waitFor("Couldn't read the objectInstanceID out of the setBreakpointObjectInstanceMessage"));
    EXPECT_TRUE(mLog.waitFor("Couldn't read the conditionStream out of the setBreakpointConditionMessage"));
    EXPECT_TRUE(mLog.waitFor("Couldn't read the objectInstanceFilter out of the makeStepMsgHandler"));
    EXPECT_TRUE(locked([&] { return mArrive->hasCondition(); })) << "an unreadable request changes nothing";

    // A step with nothing held is the client's fault: logged, not asserted.
    sendStep(mClient, false, 0xFFFFFFFF);
    EXPECT_TRUE(mLog.waitFor("Tried to make step but no Breakpoint is holding"));

    // The client leaves: its active breakpoints go off and lose their conditions, its flags go.
    EXPECT_EQ(result(request(mClient, MessageBytes(0x1000005).u32(0).bytes()), 0x1000006, 1, false).first, 0u);
    EXPECT_FALSE(locked([&] { return mArrive->isActive(); }));
    EXPECT_FALSE(locked([&] { return mArrive->hasCondition(); }));
    EXPECT_FALSE(locked([&] { return mOne->getBreakpointFlag(); }));
}

} // namespace
