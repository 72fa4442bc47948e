// Breakpoint types and instances in the model alone: names and identifiers, registration,
// the fixed order of a hit's tests, conditions, and the hold chain through groups and types,
// against a link that records holds instead of blocking.
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/debugger/breakpointinstance.h"
#include "common/debugger/breakpointtype.h"
#include "common/memory/memorystream.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/datatype/defaultdatatypes.h"
#include "common/reflection/reflectioninterface.h"
#include "modelfixture.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Debugger;
using ZelmTest::AssertRecorder;
using ZelmTest::Bytes;
using ZelmTest::Fields;
using ZelmTest::reportText;

namespace {

// Source name under which BreakpointInstance reports its assertions. The recorder matches it
// together with the report text, so an expectation made with it is met only by a report from that
// source.
const char* const BREAKPOINT = "common/debugger/breakpointinstance";

// depth "not" nodes around a true value.
std::string nested(int depth)
{
    // Writes depth opening tags, the constant, then the same number of closing tags, so the
    // document is well formed at any depth. A refusal of nested(300) is therefore about its depth
    // and not about broken XML.
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<value datatype=\"Boolean\" expressiontype=\"unaryoperator\" operatortype=\"not\">";
    text += "<value datatype=\"Boolean\" expressiontype=\"value\"><value>1</value></value>";
    for (int i = 0; i < depth; ++i)
        text += "</value>";
    return text;
}

// The server side of a hit without a server: a hold is recorded and returns at once.
class HoldLink : public ZelmTest::RecordingLink
{
public:
    // Called on the thread that entered the breakpoint. The hold is recorded before mDuringHold
    // runs, so the callback sees the model as it is while held. Returning true tells the model
    // that the hold took place.
    bool holdBreakpoint(Module*, BreakpointInstance* breakpoint, ObjectInstance* objectInstance) override
    {
        mHolds.push_back({breakpoint, objectInstance});
        if (mDuringHold)
            mDuringHold();
        return true;
    }
    // The next three overrides answer from plain switches, and the step filter ignores its
    // arguments. A test can therefore turn on one reason to hold without a server or real step
    // data.
    bool isStepRequested() const override { return mStepRequested; }
    bool matchesMakeStepFilter(Module*, std::uint32_t, std::uint32_t) override { return mStepMatches; }
    bool isClientBreakflagSet(const ClientInfo*) const override { return mClientFlag; }

    // Plain pointers into the model, kept to compare identity. They own nothing and are of no use
    // once the fixture has deleted the module.
    struct Hold
    {
        BreakpointInstance* breakpoint;
        ObjectInstance* instance;
    };
    // Grows over a whole test and is not cleared between hits, so a test with several hits saves
    // the size first and checks the difference.
    std::vector<Hold> mHolds;
    std::function<void()> mDuringHold;
    bool mStepRequested = false;
    bool mStepMatches = false;
    bool mClientFlag = false;
};

// The model under each test is module "ai", group "root", subgroup "sub" and type "soldier", with
// one breakpoint of each of two types and two attached instances. Their health values, 20 and 5,
// lie on either side of the limit 10 that the tests use, so one condition gives a different answer
// for each instance.
class Breakpoints : public ZelmTest::ModelTest
{
protected:
    // The order matters: the default datatypes must be registered before a condition can be read,
    // the type declares its variable and breakpoints before it is attached, and instances are
    // created from the attached type. The module itself stays unattached, so a test can still
    // reach the checks made while breakpoint types may be registered.
    void SetUp() override
    {
        ModelTest::SetUp();
        Reflection::ReflectionInterface::init(SharedPtr<Reflection::Datatype::DatatypeManager>(
            new (Interface::getGlobalAllocator()) Reflection::Datatype::DatatypeManager()));
        Reflection::Datatype::registerDefaultDatatypes(Reflection::ReflectionInterface::getDatatypeManager());
        // The 3 is the version that shows up in the module's report texts. The last argument, 4,
        // limits how many history entries are kept for an instance, which the hit tests rely on.
        mAI = new (Interface::getGlobalAllocator()) Module("ai", 3, 0, &mHoldLink, 4);
        mMove = mAI->registerBreakpointType("Move");
        mAttack = mAI->registerBreakpointType("Attack");
        mRoot = mAI->createObjectGroup("root");
        mSub = mRoot->registerSubObjectGroup("sub");
        mType = mSub->createObjectType("soldier");
        mType->registerVariableType(Network::Message::STREAM_TYPE_INT32, "health", false);
        // The order of these two calls fixes the identifiers: arrive gets 0 and strike gets 1, and
        // the full names expected below contain them. The null last argument means that no
        // variables are named for storing.
        mArrive = mType->registerBreakpointInstance("Move", "arrive", nullptr);
        mStrike = mType->registerBreakpointInstance("Attack", "strike", nullptr);
        mType->attach();
        mOne = instance("one", mHealthOne);
        mTwo = instance("two", mHealthTwo);
    }
    void TearDown() override
    {
        {
            // The link's mutex is held for the disconnect and the deletion, as it is for
            // connecting. The inner block releases it before the reflection interface and the base
            // fixture are shut down, the reverse of the order in SetUp.
            MutexHolder lock(mHoldLink.mMutex);
            // A test may already have disconnected the client itself, so this is done only while
            // one is connected.
            if (mAI->isClientConnected())
                mAI->disconnectClient();
            delete mAI;
        }
        Reflection::ReflectionInterface::close();
        ModelTest::TearDown();
    }
    // The instance is given the address of health, not its value, so a test changes what a
    // condition sees by assigning to the member. The variable must be registered before attach,
    // and the int must outlive the instance.
    ObjectInstance* instance(const char* name, int& health)
    {
        ObjectInstance* created = mType->createObjectInstance(name);
        created->registerVariable("health", &health);
        created->attach();
        return created;
    }
    void connectClient()
    {
        MutexHolder lock(mHoldLink.mMutex);
        mAI->connectClient(ZelmTest::asClient(*mClient));
    }
    std::size_t historySize(ObjectInstance* objectInstance)
    {
        const HistoryList::EntryList* entries = nullptr;
        // An instance without an entry list counts as 0, so callers need not tell "no list" from
        // "empty list".
        return mAI->getHistoryList()->getEntryList(entries, objectInstance->getID()) ? entries->size() : 0;
    }
    // setCondition from the bytes of document, as the request hands them over.
    unsigned char condition(BreakpointInstance* breakpoint, const std::string& document)
    {
        // Each call gets a fresh stream holding only this document. An empty document gives an
        // empty stream, which setCondition takes as a request to remove the condition.
        std::unique_ptr<Memory::MemoryStream> stream(ZelmTest::newStream());
        fill(*stream, Bytes(document.begin(), document.end()));
        return breakpoint->setCondition(stream.get());
    }
    // Builds "health < limit" with the variable on the left. For limit 10, the starting values
    // give 20 < 10, false, for the first instance and 5 < 10, true, for the second.
    static std::string healthBelow(int limit)
    {
        return "<c datatype=\"Boolean\" expressiontype=\"binaryoperator\" operatortype=\"smaller\">"
               "<lhs datatype=\"Integer32\" expressiontype=\"variable\"><name>health</name></lhs>"
               "<rhs datatype=\"Integer32\" expressiontype=\"value\"><value>" +
               std::to_string(limit) + "</value></rhs></c>";
    }

    // Held by value, so it still exists when TearDown deletes the module that points to it.
    HoldLink mHoldLink;
    Module* mAI = nullptr;
    BreakpointType* mMove = nullptr;
    BreakpointType* mAttack = nullptr;
    ObjectGroup* mRoot = nullptr;
    ObjectGroup* mSub = nullptr;
    ObjectType* mType = nullptr;
    BreakpointInstance* mArrive = nullptr;
    BreakpointInstance* mStrike = nullptr;
    ObjectInstance* mOne = nullptr;
    ObjectInstance* mTwo = nullptr;
    // Read through the registered address at every evaluation; assigning here is all a test needs
    // to do to change an instance's health.
    int mHealthOne = 20;
    int mHealthTwo = 5;
};

TEST_F(Breakpoints, NamesAndIdentifiersAreSetOnce)
{
    // Identifiers follow the order of registration and start at 0, so 0 is a valid identifier and
    // not a sign for "unset".
    EXPECT_EQ(mMove->getID(), 0u);
    EXPECT_EQ(mAttack->getID(), 1u);
    EXPECT_EQ(mArrive->getFullName(), BasicString<char>("Move_arrive_0"));
    EXPECT_EQ(mStrike->getFullName(), BasicString<char>("Attack_strike_1"));

    const Container::List<BasicString<char>> none(Interface::getGlobalAllocator());
    // Built directly and not through the type's registration, so nothing has given it an
    // identifier. Its name shows the unset value 0xFFFFFFFF as the decimal number 4294967295.
    BreakpointInstance loose("arrive", mMove, mType, none);
    EXPECT_EQ(loose.getFullName(), BasicString<char>("Move_arrive_4294967295"));
    // An expectation has to be queued before the call that reports, because the recorder fails the
    // test on a report it does not expect.
    AssertRecorder::instance().expect(
        reportText("Tried to set BreakpointInstanceID with INVALID_BREAKPOINT_INSTANCE_ID"), BREAKPOINT);
    loose.setBreakpointInstanceID(0xFFFFFFFF);
    // Accepted because the refused call before it left the identifier unset. From here on the
    // identifier is fixed, and the attempt to make it 6 leaves 5 in place.
    loose.setBreakpointInstanceID(5);
    EXPECT_EQ(loose.getFullName(), BasicString<char>("Move_arrive_5"));
    AssertRecorder::instance().expect(reportText("Tried to set BreakpointInstanceID for second time"), BREAKPOINT);
    loose.setBreakpointInstanceID(6);
    EXPECT_EQ(loose.getID(), 5u);
    AssertRecorder::instance().expect(reportText("Tried to set BreakpointTypeID for second time"),
                                      "common/debugger/breakpointtype");
    // Registration already gave this type the identifier 0, which counts as set, so 3 is refused.
    mMove->setBreakpointTypeID(3);
    EXPECT_EQ(mMove->getID(), 0u);
}

TEST_F(Breakpoints, RegistrationRefusesUnknownNamesAndLateTypes)
{
    AssertRecorder::instance().expect(reportText("Tried to register BreakpointType (Move) that has the same name as "
                                                 "another already registered BreakpointType within module (name ai, "
                                                 "version: 3)"),
                                      "common/debugger/module");
    EXPECT_EQ(mAI->registerBreakpointType("Move"), nullptr);

    ObjectType* other = mRoot->createObjectType("scout");
    other->registerVariableType(Network::Message::STREAM_TYPE_INT32, "health", false);
    AssertRecorder::instance().expect(
        reportText("Tried to get unknown BreakpointType (Jump) within module (name ai, version: 3)"),
        "common/debugger/module");
    // One failed call makes two reports, first the module's about the unknown type and then the
    // object type's about the breakpoint it could not register.
    AssertRecorder::instance().expect(reportText("Tired to register Breakpoint (hop) that has an unknown "
                                                 "BreakpointType (Jump) within object (scout)"),
                                      "common/debugger/objecttype");
    EXPECT_EQ(other->registerBreakpointInstance("Jump", "hop", nullptr), nullptr);
    // "health" is known to scout and "speed" is not; a single unknown name is enough to refuse the
    // whole registration.
    const Container::List<BasicString<char>> stored({"health", "speed"}, Interface::getGlobalAllocator());
    AssertRecorder::instance().expect(reportText("Tried to create new BreakpointInstance (run) with a storeVariable "
                                                 "(speed) that isn't known within this ObjectType (scout)"),
                                      "common/debugger/objecttype");
    EXPECT_EQ(other->registerBreakpointInstance("Move", "run", &stored), nullptr);
    // Refusals use no identifier; names need not be unique and the lower identifier is found.
    BreakpointInstance* first = other->registerBreakpointInstance("Move", "run", nullptr);
    BreakpointInstance* second = other->registerBreakpointInstance("Attack", "run", nullptr);
    ASSERT_NE(first, nullptr);
    // Identifiers are counted across the module and not per object type: arrive and strike hold 0
    // and 1, and the two refused attempts above used none, so the first breakpoint of scout gets
    // 2.
    EXPECT_EQ(first->getID(), 2u);
    BreakpointInstance* found = nullptr;
    ASSERT_TRUE(other->getBreakpoint(found, "run"));
    EXPECT_EQ(found, first);
    EXPECT_FALSE(other->getBreakpoint(found, "walk"));
    EXPECT_NE(second, nullptr);

    // Attaching the module closes the registration of breakpoint types. "Late" is a new name, so
    // only the attachment can be the reason for its refusal.
    mAI->attach();
    AssertRecorder::instance().expect(reportText("Tried to register BreakpointType within module (ai) after it was "
                                                 "attached"),
                                      "common/debugger/module");
    EXPECT_EQ(mAI->registerBreakpointType("Late"), nullptr);
}

// The type's registration lists its breakpoints before its variables, by identifier.
TEST_F(Breakpoints, TypeRegistrationCarriesTheBreakpoints)
{
    connectClient();
    // Connecting makes the module send its description. The fixture has a single object type, so
    // the first message with this identifier is the one for "soldier".
    const auto registration = std::find_if(mHoldLink.mSent.begin(), mHoldLink.mSent.end(), [](const auto& message) {
        return ZelmTest::RecordingLink::idOf(message.mBytes) == 0x1000008;
    });
    ASSERT_NE(registration, mHoldLink.mSent.end());
    Fields fields(registration->mBytes);
    // Skips the message identifier that the search has already matched. Fields are read in
    // sequence, so every field must be consumed even where its value is not checked.
    fields.u32();
    EXPECT_EQ(fields.u32(), 0u);
    EXPECT_EQ(fields.u32(), mSub->getID());
    EXPECT_EQ(fields.text(), "soldier");
    EXPECT_EQ(fields.u32(), mType->getID());
    for (int i = 0; i < 4; ++i)
        fields.u32();
    // The number of breakpoints, followed for each one by its type's identifier, its name and its
    // own identifier.
    EXPECT_EQ(fields.u32(), 2u);
    EXPECT_EQ(fields.u32(), mMove->getID());
    EXPECT_EQ(fields.text(), "arrive");
    EXPECT_EQ(fields.u32(), mArrive->getID());
    EXPECT_EQ(fields.u32(), mAttack->getID());
    EXPECT_EQ(fields.text(), "strike");
    EXPECT_EQ(fields.u32(), mStrike->getID());
    // The number of variables comes right after the last breakpoint; "health" is the only one.
    EXPECT_EQ(fields.u32(), 1u);
}

// The tests of a hit in their order: the first that succeeds holds; a one-shot flag is cleared
// only when its own test decides.
TEST_F(Breakpoints, TheFirstSucceedingTestHolds)
{
    connectClient();
    // arrange sets up the one reason under test after the loop has reset the others, and holds
    // says whether the hit must reach the link.
    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        bool holds;
    };
    const Case cases[] = {
        {"nothing set", [] {}, false},
        {"instance stops once", [&] { mOne->stopInNextBreakpoint(); }, true},
        {"module stops once", [&] { mAI->stopInNextBreakpoint(); }, true},
        {"active without condition", [&] { mArrive->setActive(true); }, true},
        {"active, condition false",
         [&] {
             // The first instance has health 20, so "health < 10" is false and being active is not
             // enough to hold.
             EXPECT_EQ(condition(mArrive, healthBelow(10)), 0u);
             mArrive->setActive(true);
         },
         false},
        {"instance break flag", [&] { mOne->setBreakpointFlag(true); }, true},
        {"client break flag", [&] { mHoldLink.mClientFlag = true; }, true},
        {"step that does not match", [&] { mHoldLink.mStepRequested = true; }, false},
        {"step that matches", [&] { mHoldLink.mStepRequested = mHoldLink.mStepMatches = true; }, true},
    };
    std::size_t hits = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Setting an inactive breakpoint inactive is itself reported and would fail the test,
        // hence the check.
        if (mArrive->isActive())
            mArrive->setActive(false);
        mOne->setBreakpointFlag(false);
        mHoldLink.mClientFlag = mHoldLink.mStepRequested = mHoldLink.mStepMatches = false;
        // Removes a condition left by an earlier case, which could otherwise keep an active
        // breakpoint from holding. The one-shot flags need no reset, as each hit is checked below
        // to have left them clear.
        if (mArrive->hasCondition())
            condition(mArrive, "");
        c.arrange();
        const std::size_t holds = mHoldLink.mHolds.size();
        mArrive->enterBreakpoint(mOne);
        EXPECT_EQ(mHoldLink.mHolds.size() - holds, c.holds ? 1u : 0u);
        // The nine hits are all on the same instance, so the expected sizes run 1, 2, 3, 4 and
        // then stay at 4, the limit given to the module.
        EXPECT_EQ(historySize(mOne), std::min<std::size_t>(++hits, 4)) << "one entry per hit, held or not";
        EXPECT_FALSE(mOne->getStopInNextBreakpoint());
        EXPECT_FALSE(mAI->getStopInNextBreakpoint());
    }
    if (mArrive->isActive())
        mArrive->setActive(false);

    // Both one-shot flags: the instance's decides first, the module's stays for the next hit.
    mOne->stopInNextBreakpoint();
    mAI->stopInNextBreakpoint();
    const std::size_t before = mHoldLink.mHolds.size();
    // The step switches are still on from the last case, so both hits here would hold in any case.
    // What shows the order is which flag each hit clears: the instance's on the first, and the
    // module's on the second, ahead of the step test.
    mArrive->enterBreakpoint(mOne);
    EXPECT_FALSE(mOne->getStopInNextBreakpoint());
    EXPECT_TRUE(mAI->getStopInNextBreakpoint());
    // Another breakpoint and another instance, which shows that the module's flag applies to the
    // next hit anywhere in the module.
    mStrike->enterBreakpoint(mTwo);
    EXPECT_FALSE(mAI->getStopInNextBreakpoint());
    ASSERT_EQ(mHoldLink.mHolds.size(), before + 2);
    EXPECT_EQ(mHoldLink.mHolds.back().breakpoint, mStrike);
    EXPECT_EQ(mHoldLink.mHolds.back().instance, mTwo);
    // Each hold told the client, with the hit's newest entry.
    EXPECT_EQ(ZelmTest::RecordingLink::idOf(mHoldLink.mSent.back().mBytes), 0x1000000u);
}

TEST_F(Breakpoints, ConditionsAreReadPerInstanceAndRefusedWhole)
{
    EXPECT_EQ(condition(mArrive, ""), BreakpointInstance::CONDITION_SET) << "nothing to remove";
    EXPECT_EQ(condition(mArrive, healthBelow(10)), BreakpointInstance::CONDITION_SET);
    // For the first instance 20 < 10 is false and for the second 5 < 10 is true, although both use
    // the one condition stored in the breakpoint.
    EXPECT_FALSE(mArrive->evaluateCondition(mOne));
    EXPECT_TRUE(mArrive->evaluateCondition(mTwo));
    mHealthOne = 9;
    EXPECT_TRUE(mArrive->evaluateCondition(mOne)) << "read at each evaluation";

    struct Case
    {
        const char* name;
        std::string document;
        unsigned char code;
    };
    // CONDITION_NOT_BOOL is for an expression that can be read but has another type. The two
    // faulty variables are also Integer32 and still give CONDITION_UNREADABLE, so a failure to
    // read takes precedence over the type check.
    const Case refused[] = {
        {"of type int", "<c datatype=\"Integer32\" expressiontype=\"value\"><value>1</value></c>",
         BreakpointInstance::CONDITION_NOT_BOOL},
        {"not XML", "<c datatype=\"Boolean\"", BreakpointInstance::CONDITION_UNREADABLE},
        {"an include", "<c><xi:include href=\"other.xml\"/></c>", BreakpointInstance::CONDITION_UNREADABLE},
        {"a call", "<c datatype=\"Boolean\" expressiontype=\"function\"/>", BreakpointInstance::CONDITION_UNREADABLE},
        {"too deep", nested(300), BreakpointInstance::CONDITION_UNREADABLE},
        // What the parser and the resolver would tell the assert callback stays a log record:
        // the recording callback fails the test on any report.
        {"an unknown variable", "<c datatype=\"Integer32\" expressiontype=\"variable\"><name>mana</name></c>",
         BreakpointInstance::CONDITION_UNREADABLE},
        {"no expression type", "<c datatype=\"Boolean\"/>", BreakpointInstance::CONDITION_UNREADABLE},
        {"a variable without name", "<c datatype=\"Integer32\" expressiontype=\"variable\"/>",
         BreakpointInstance::CONDITION_UNREADABLE},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        // Sets a good condition again before every refused one; without it, finding no condition
        // afterwards would not prove that the refusal removed anything.
        ASSERT_EQ(condition(mArrive, healthBelow(10)), BreakpointInstance::CONDITION_SET);
        EXPECT_EQ(condition(mArrive, c.document), c.code);
        EXPECT_FALSE(mArrive->hasCondition()) << "the old condition is gone too";
        if (c.code == BreakpointInstance::CONDITION_UNREADABLE) {
            EXPECT_NE(mArrive->getConditionError().getLength(), 0u);
        }
    }
    // A constant false condition never holds through the active test.
    connectClient();
    EXPECT_EQ(condition(mArrive, "<c datatype=\"Boolean\" expressiontype=\"value\"><value>false</value></c>"), 0u);
    // The breakpoint has to be active for its condition to be asked at all. No earlier hit
    // happened in this test, so the list of holds must be entirely empty.
    mArrive->setActive(true);
    mArrive->enterBreakpoint(mTwo);
    EXPECT_TRUE(mHoldLink.mHolds.empty());
    // The client leaving takes the active breakpoint's condition with it.
    {
        // Disconnecting is done under the link's mutex, as in TearDown, which will then find no
        // client and skip its own disconnect.
        MutexHolder lock(mHoldLink.mMutex);
        mAI->disconnectClient();
    }
    EXPECT_FALSE(mArrive->isActive());
    EXPECT_FALSE(mArrive->hasCondition());
}

// An expression of a condition document: its element's attributes and content, placed under the
// tag its parent gives it.
struct Expr
{
    // Begins with a space, because at() joins it directly to the tag name.
    std::string attributes;
    std::string content;
    // The tag is chosen only here, so one expression can serve as root or operand. For example,
    // intValue(3).at("rhs") gives <rhs datatype="Integer32"
    // expressiontype="value"><value>3</value></rhs>.
    std::string at(const std::string& tag) const { return "<" + tag + attributes + ">" + content + "</" + tag + ">"; }
};
// type is the datatype declared for the result and not for the operands: a comparison of two
// Integer32 operands is passed as "Boolean".
Expr binary(const char* type, const char* op, const Expr& lhs, const Expr& rhs)
{
    return {std::string(" datatype=\"") + type + "\" expressiontype=\"binaryoperator\" operatortype=\"" + op + "\"",
            lhs.at("lhs") + rhs.at("rhs")};
}
// The operand goes under the tag "value", the same tag that holds the text of a constant. The
// attributes of the enclosing element tell the two apart.
Expr negated(const Expr& child)
{
    return {" datatype=\"Boolean\" expressiontype=\"unaryoperator\" operatortype=\"not\"", child.at("value")};
}
Expr intValue(int value)
{
    return {" datatype=\"Integer32\" expressiontype=\"value\"", "<value>" + std::to_string(value) + "</value>"};
}
const Expr HEALTH{" datatype=\"Integer32\" expressiontype=\"variable\"", "<name>health</name>"};
const Expr TRUE_VALUE{" datatype=\"Boolean\" expressiontype=\"value\"", "<value>true</value>"};

// A condition that no hit could evaluate is refused when it is set, with the reason for the
// client; a sound one next to it is kept.
TEST_F(Breakpoints, ConditionsThatCannotBeEvaluatedAreRefused)
{
    const Expr lowHealth = binary("Boolean", "smaller", HEALTH, intValue(3));
    // Declared Boolean, so it passes as a condition by its type; only the check of whether the
    // datatype supports the operator can refuse it.
    const Expr booleanSum = binary("Boolean", "add", lowHealth, TRUE_VALUE);
    struct Case
    {
        const char* name;
        Expr condition;
        const char* error;
    };
    // The nested cases put the faulty sum below operators that are fine themselves, and expect the
    // sum's own message. This shows that the whole tree is checked and that the innermost cause is
    // what the client gets. The last case divides by -1, so only a zero divisor is refused and not
    // every constant one.
    const Case cases[] = {
        {"Boolean addition", booleanSum, "datatype: \"Boolean\" does not support addition"},
        {"Boolean order", binary("Boolean", "greater", lowHealth, TRUE_VALUE),
         "datatype: \"Boolean\" does not support Greater"},
        {"below a comparison", binary("Boolean", "equal", booleanSum, TRUE_VALUE),
         "datatype: \"Boolean\" does not support addition"},
        {"below a not and an and",
         negated(binary("Boolean", "and", lowHealth, binary("Boolean", "unequal", booleanSum, TRUE_VALUE))),
         "datatype: \"Boolean\" does not support addition"},
        {"division by a constant zero",
         binary("Boolean", "smaller", binary("Integer32", "div", HEALTH, intValue(0)), intValue(3)),
         "integer division by zero"},
        {"division by a constant unsigned zero",
         binary("Boolean", "smaller",
                binary("Integer32", "div", HEALTH,
                       Expr{" datatype=\"UnsignedInteger32\" expressiontype=\"value\"", "<value>0</value>"}),
                intValue(3)),
         "integer division by zero"},
        {"a sound division",
         binary("Boolean", "smaller", binary("Integer32", "div", HEALTH, intValue(-1)), intValue(3)), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned char code = condition(mArrive, c.condition.at("c"));
        // A null error marks a condition that must be accepted, so the checks for a refusal are
        // skipped.
        if (!c.error) {
            EXPECT_EQ(code, BreakpointInstance::CONDITION_SET);
            EXPECT_TRUE(mArrive->hasCondition());
            continue;
        }
        EXPECT_EQ(code, BreakpointInstance::CONDITION_UNREADABLE);
        EXPECT_FALSE(mArrive->hasCondition());
        EXPECT_STREQ(mArrive->getConditionError().c_str(), c.error);
    }
}

// What evaluating a client's condition reports at a hit (values only the hit can know) stays
// off the assert callback: the recording callback fails the test on any report.
TEST_F(Breakpoints, ConditionFaultsAtAHitAreNoAssertions)
{
    connectClient();
    mArrive->setActive(true);
    struct Case
    {
        const char* name;
        Expr condition;
        int health;
    };
    // Both conditions can be set, since the first has a variable as divisor and the second a
    // constant other than zero. Only the health at the hit makes them fail: 100 / 0, and the
    // smallest int divided by -1, whose true result 2147483648 does not fit. The value used
    // instead is not above 3 or 0, so neither holds.
    const Case cases[] = {
        {"division by zero",
         binary("Boolean", "greater", binary("Integer32", "div", intValue(100), HEALTH), intValue(3)), 0},
        {"smallest value by -1",
         binary("Boolean", "greater", binary("Integer32", "div", HEALTH, intValue(-1)), intValue(0)),
         std::numeric_limits<int>::min()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(condition(mArrive, c.condition.at("c")), BreakpointInstance::CONDITION_SET);
        mHealthOne = c.health;
        const std::size_t holds = mHoldLink.mHolds.size();
        // Three hits, so that a report made only on a repeated fault would be caught as well.
        for (int hit = 0; hit < 3; ++hit)
            mArrive->enterBreakpoint(mOne);
        EXPECT_EQ(mHoldLink.mHolds.size(), holds) << "the wrapped results are not above the limits";
    }
    // A variable the host unregistered after the condition was set.
    ASSERT_EQ(condition(mArrive, healthBelow(10)), BreakpointInstance::CONDITION_SET);
    std::uint32_t health = 0;
    // Unregistering needs the variable's identifier, so it is looked up by name first. Only this
    // instance loses the variable; the breakpoint stays active and keeps its condition.
    ASSERT_TRUE(mOne->getVarID(health, "health"));
    ASSERT_TRUE(mOne->unregisterVariable(health));
    mHealthOne = 0;
    const std::size_t holds = mHoldLink.mHolds.size();
    mArrive->enterBreakpoint(mOne);
    // With 0 in place of the value, 0 < 10 is true and the active breakpoint holds exactly once.
    EXPECT_EQ(mHoldLink.mHolds.size(), holds + 1) << "the missing value reads as 0";
}

TEST_F(Breakpoints, HitsOnNoInstanceOrAnUnattachedOneAreRefused)
{
    AssertRecorder::instance().expect(
        reportText("Tried to enter Breakpoint with NULL pointer instead of a valid ObjectInstance",
                   "triggerObjInst != NULL"),
        BREAKPOINT);
    mArrive->enterBreakpoint(nullptr);
    // Created but deliberately not attached, and not through the fixture's helper, which would
    // attach it.
    ObjectInstance* loose = mType->createObjectInstance("loose");
    AssertRecorder::instance().expect(
        reportText("Tried to enter Breakpoint with unattached ObjectInstance", "triggerObjInst->isAttached()"),
        BREAKPOINT);
    mArrive->enterBreakpoint(loose);
    // The refusal comes before the hit is recorded, unlike a valid hit that does not hold, which
    // still adds an entry.
    EXPECT_EQ(historySize(loose), 0u);
    AssertRecorder::instance().expect(reportText("Tried to set Breakpoint inactive while it is already inactive"),
                                      BREAKPOINT);
    // The breakpoint starts inactive, so this call changes nothing and is reported. Each call must
    // really change the state, which is why other tests ask isActive first.
    mArrive->setActive(false);
    mArrive->setActive(true);
    AssertRecorder::instance().expect(reportText("Tried to set Breakpoint active while it is already active"),
                                      BREAKPOINT);
    mArrive->setActive(true);
}

// A hold marks every step of its chain while it lasts; a second hold through the same type is
// refused and does not block.
TEST_F(Breakpoints, TheHoldChainMarksItsPathAndRefusesASecondHold)
{
    connectClient();
    bool marked = false;
    // Runs inside the link's holdBreakpoint, while enterBreakpoint for the first instance has not
    // returned. This is the only moment at which the marks of the chain can be seen.
    mHoldLink.mDuringHold = [&] {
        mHoldLink.mDuringHold = nullptr;
        marked = mType->isBreakpointHolding() && mSub->isBreakpointHolding() && mRoot->isBreakpointHolding() &&
                 mAI->isBreakpointHolding() && mMove->isBreakflagActivated() && mSub->isBreakpointActivated();
        // The second hit uses another breakpoint and another instance, but both belong to the type
        // "soldier", which allows one hold at a time. The type reports first and the breakpoint
        // after it.
        AssertRecorder::instance().expect(
            reportText("Another BreakpointInstance is already holding (NOT holding additional BreakpointInstances)"),
            "common/debugger/objecttype");
        AssertRecorder::instance().expect(reportText("Couldn't enter breackpoint ( Attack_strike_1 ) (Breakpoint NOT "
                                                     "holding)"),
                                          BREAKPOINT);
        // Without a reason to stop, the second hit would not ask for a hold and there would be
        // nothing to refuse.
        mTwo->stopInNextBreakpoint();
        mStrike->enterBreakpoint(mTwo);
    };
    mOne->stopInNextBreakpoint();
    mArrive->enterBreakpoint(mOne);
    // Starts as false, so this also fails if the callback was never run.
    EXPECT_TRUE(marked);
    // Only the first hit reached the link; the type turned the second away before it got there.
    EXPECT_EQ(mHoldLink.mHolds.size(), 1u);
    // By the time enterBreakpoint returns, each step from the type up to the module must be
    // released again, or later hits would be refused.
    EXPECT_FALSE(mType->isBreakpointHolding() || mSub->isBreakpointHolding() || mRoot->isBreakpointHolding() ||
                 mAI->isBreakpointHolding());
    EXPECT_EQ(historySize(mTwo), 0u) << "a type that refuses records nothing";
}

} // namespace
