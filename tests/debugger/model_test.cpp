/*
 * Drives a debugger module and its groups, types and instances through their host calls, with no
 * server or socket, and checks identifiers, refusals, history and the messages a client receives.
 * The fixture supplies a fresh module whose link stores accepted messages as bytes, which Fields
 * then decodes in order. An expected report is queued with AssertRecorder just before the call
 * that raises it. Connecting and disconnecting go through the fixture, which takes the link's
 * mutex; the last test relies on this when a second thread does so while the host changes the
 * model.
 */
#include <atomic>
#include <latch>
#include <set>
#include <thread>

#include "common/debugger/breakpointinstance.h"
#include "modelfixture.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Debugger;
using ZelmTest::AssertRecorder;
using ZelmTest::Bytes;
using ZelmTest::Fields;
using ZelmTest::reportText;

namespace {

// Passed to expect beside the report's text, to tell which part of the model the report comes
// from.
const char* const MODULE = "common/debugger/module";
const char* const OBJECTGROUP = "common/debugger/objectgroup";
const char* const OBJECTTYPE = "common/debugger/objecttype";
const char* const OBJECTINSTANCE = "common/debugger/objectinstance";

using Model = ZelmTest::ModelTest;

// Groups, types and instances are numbered separately, each across the whole module and not per
// parent. A freed number is given out again before a new one.
TEST_F(Model, IdentifiersAreModuleWideSlotsReusedLastFreedFirst)
{
    ObjectGroup* root = mModule->createObjectGroup("b");
    // A sub group may carry its parent's name, and it takes the next number after root, which
    // pushes the second root group to 2.
    ObjectGroup* sub = root->registerSubObjectGroup("b");
    ObjectGroup* other = mModule->createObjectGroup("a");
    EXPECT_EQ(root->getID(), 0u);
    EXPECT_EQ(sub->getID(), 1u);
    EXPECT_EQ(other->getID(), 2u);
    EXPECT_EQ(sub->getParent(), root);

    ObjectType* first = root->createObjectType("t1");
    // Names need to be unique only within one group, so t1 can exist in both, with identifiers 0
    // and 1.
    ObjectType* second = sub->createObjectType("t1");
    EXPECT_EQ(first->getID(), 0u);
    EXPECT_EQ(second->getID(), 1u);
    EXPECT_TRUE(root->destroyObjectType(0));
    // The slot is empty after the first call, so destroying the same identifier again fails. The
    // next type created takes over 0.
    EXPECT_FALSE(root->destroyObjectType(0));
    ObjectType* reused = root->createObjectType("t2");
    EXPECT_EQ(reused->getID(), 0u);

    second->registerVariableType(Network::Message::STREAM_TYPE_INT32, "x", false);
    second->attach();
    ObjectInstance* a = second->createObjectInstance("a");
    ObjectInstance* b = second->createObjectInstance("b");
    EXPECT_EQ(b->getID(), 1u);
    // Freeing a releases 0 while b keeps 1, so c gets 0 and not 2.
    EXPECT_TRUE(second->destroyObjectInstance(a->getID()));
    EXPECT_EQ(second->createObjectInstance("c")->getID(), 0u);
    ObjectInstance* found = nullptr;
    // The module finds an instance by number alone, without its type or group. Number 2 was not
    // given out, since c reused 0, and the invalid identifier is turned down like any unknown one.
    EXPECT_TRUE(mModule->getObjectInstance(found, 1));
    EXPECT_EQ(found, b);
    EXPECT_FALSE(mModule->getObjectInstance(found, 2));
    EXPECT_FALSE(mModule->getObjectInstance(found, INVALID_OBJECT_INSTANCE_ID));

    // An identifier can be set once. Each later attempt is reported and the old value stays, which
    // the last two checks confirm for the group and the instance.
    AssertRecorder::instance().expect(reportText("Tried to set ObjectGroupID for second time"), OBJECTGROUP);
    root->setObjectGroupID(5);
    AssertRecorder::instance().expect(reportText("Tried to set ObjectTypeID for second time"), OBJECTTYPE);
    reused->setID(5);
    AssertRecorder::instance().expect(reportText("Tried to set ObjectInstanceID for second time"), OBJECTINSTANCE);
    b->setID(5);
    EXPECT_EQ(root->getID(), 0u);
    EXPECT_EQ(b->getID(), 1u);
}

// Goes through the refused calls on groups, types, variables and instances, and checks that the
// model can still be used afterwards as if they had not been made.
TEST_F(Model, RefusalsChangeNothing)
{
    ObjectGroup* root = mModule->createObjectGroup("g");
    AssertRecorder::instance().expect(
        reportText(
            "Tried to register ObjectGroup (g) that has the same name as another ObjectGroup within module (ai)"),
        MODULE);
    EXPECT_EQ(mModule->createObjectGroup("g"), nullptr);
    root->registerSubObjectGroup("s");
    AssertRecorder::instance().expect(
        reportText("Tried to register new subGroup that has the same name (s) as an already known subGroup within "
                   "ObjectGroup (g)"),
        OBJECTGROUP);
    EXPECT_EQ(root->registerSubObjectGroup("s"), nullptr);
    ObjectType* type = root->createObjectType("t");
    AssertRecorder::instance().expect(
        reportText("Tried to add a new ObjectType (t) that has the same name as an already "
                   "known ObjectType within ObjectGroup (g)"),
        OBJECTGROUP);
    EXPECT_EQ(root->createObjectType("t"), nullptr);

    AssertRecorder::instance().expect(reportText("Tried to get unknown subGroup (0) from ObjectGroup (g)"),
                                      OBJECTGROUP);
    // The lookup goes by identifier: 0 belongs to g itself, which was created first, so it does
    // not name a sub group of g although s exists.
    EXPECT_EQ(root->getSubGroup(0u), nullptr);
    AssertRecorder::instance().expect(reportText("Module (name ai, version: 3) tried to get unknown objectGroup (x)"),
                                      MODULE);
    ObjectGroup* group = nullptr;
    EXPECT_FALSE(mModule->getObjectGroup(group, "x"));

    EXPECT_TRUE(type->registerVariableType(Network::Message::STREAM_TYPE_INT32, "x", false));
    AssertRecorder::instance().expect(
        reportText("Tired to registered already known VariableType (x) within objectType (t)"), OBJECTTYPE);
    // The name alone decides: asking for x with another type is still a duplicate.
    EXPECT_FALSE(type->registerVariableType(Network::Message::STREAM_TYPE_FLOAT32, "x", false));
    AssertRecorder::instance().expect(reportText("variable type not supported yet: (13)"),
                                      "common/debugger/variabletype");
    EXPECT_FALSE(type->registerVariableType(static_cast<Network::Message::StreamIDs>(13), "y", false));
    // The refused call left the name y free as well, so registering it with a supported type
    // succeeds. With x at 0, y gets 1.
    EXPECT_TRUE(type->registerVariableType(Network::Message::STREAM_TYPE_INT32, "y", false));
    VariableType* y = nullptr;
    ASSERT_TRUE(type->getVariableType(y, "y"));
    EXPECT_EQ(y->getID(), 1u) << "the refused type used no identifier";
    // The third variable is there so that the instance below can bind x and y and still lack
    // exactly one, the count quoted in its report.
    type->registerVariableType(Network::Message::STREAM_TYPE_INT32, "z", false);
    type->attach();

    int x = 1, y2 = 2, x2 = 3;
    ObjectInstance* object = type->createObjectInstance("o");
    AssertRecorder::instance().expect(reportText("Tried to register NULL pointer as variable"), OBJECTINSTANCE);
    EXPECT_FALSE(object->registerVariable("x", nullptr));
    // One call raises two reports: the type cannot find q, and the instance then refuses to bind
    // it.
    AssertRecorder::instance().expect(reportText("Tried to get unknown VariableType (q) within objectType (t)"),
                                      OBJECTTYPE);
    AssertRecorder::instance().expect(
        reportText("Tried to registered variable (q) that isn't known within ObjectType (t) of objectInstance (o)"),
        OBJECTINSTANCE);
    EXPECT_FALSE(object->registerVariable("q", &x));
    EXPECT_TRUE(object->registerVariable("x", &x));
    // Binding a name again returns true but does not replace the pointer, so x stays bound to the
    // first variable and x2 is not used.
    EXPECT_TRUE(object->registerVariable("x", &x2));
    EXPECT_TRUE(object->registerVariable("y", &y2));
    AssertRecorder::instance().expect(
        reportText("Missing (1) Variables within ObjectInstance (o) that are known within ObjectType (t)"),
        OBJECTINSTANCE);
    object->attach();
    // A refused attach leaves the instance in place and usable: once z is bound, the same call
    // succeeds.
    EXPECT_FALSE(object->isAttached());
    int z = 4;
    object->registerVariable("z", &z);
    object->attach();
    EXPECT_TRUE(object->isAttached());
    EXPECT_EQ(object->getVariableValuePointer("x"), &x) << "the first registration stays";

    AssertRecorder::instance().expect(
        reportText("Tried to remove an unknown ObjectInstance (id: 9) from ObjectType (t)"), OBJECTTYPE);
    EXPECT_FALSE(type->destroyObjectInstance(9));
}

// A history length of 0 is reported, but the module is built all the same. Writing an entry then
// leaves a list that exists for the instance and is empty.
TEST_F(Model, HistoryLengthZeroIsReportedAndKeepsNothing)
{
    AssertRecorder::instance().expect(
        reportText(
            "Tried to create Module with historyLength=0 -> debugger needs history to report holding breakpoints",
            "maxHistoryLength > 0"),
        MODULE);
    // A second module beside the fixture's own, on the same link. TearDown does not know it, so
    // the test destroys it itself.
    Module* module = newModule(0);
    ObjectType* type = module->createObjectGroup("g")->createObjectType("t");
    module->registerBreakpointType("Move");
    BreakpointInstance* breakpoint = type->registerBreakpointInstance("Move", "arrive", nullptr);
    type->attach();
    ObjectInstance* object = type->createObjectInstance("o");
    object->attach();
    module->writeHistoryEntry(breakpoint, object);
    const HistoryList::EntryList* entries = nullptr;
    // Stops the test on failure, because entries would still be null when it is dereferenced
    // below.
    ASSERT_TRUE(module->getHistoryList()->getEntryList(entries, object->getID()));
    EXPECT_TRUE(entries->empty());
    destroy(module);
}

// A client connecting to a built model receives it depth first: root groups by name, each
// group's attached types by identifier with their attached instances, then its sub groups.
TEST_F(Model, RegistrationsReachTheClientDepthFirst)
{
    // Created in the reverse of name order, so the messages can show that root groups are sent by
    // name and not by identifier: zeta is 0 and alpha is 1.
    ObjectGroup* zeta = mModule->createObjectGroup("zeta");
    ObjectGroup* alpha = mModule->createObjectGroup("alpha");
    ObjectGroup* sub = alpha->registerSubObjectGroup("sub");
    ObjectType* attached = alpha->createObjectType("attached");
    ObjectType* unattached = alpha->createObjectType("later");
    attached->setUniqueID(1, 2, 3, 4);
    attached->registerVariableType(Network::Message::STREAM_TYPE_FLOAT32, "speed", true);
    attached->registerVariableType(Network::Message::STREAM_TYPE_ARRAY_BSTRING, "names", false);
    attached->attach();
    float speed = 0;
    Container::Vector<BasicString<char>> names(Interface::getGlobalAllocator());
    ObjectInstance* one = attached->createObjectInstance("one");
    one->registerVariable("speed", &speed);
    one->registerVariable("names", &names);
    one->attach();
    // Never attached, so no instance message is sent for it, just as the type named later stays
    // out of the first five messages.
    attached->createObjectInstance("hidden");

    connect(*mClient);
    using V = std::vector<std::uint32_t>;
    // In order: alpha, its type attached, the instance one, alpha's sub group, and zeta.
    EXPECT_EQ(mLink.ids(), (V{0x1000007, 0x1000008, 0x100000A, 0x1000007, 0x1000007}));
    for (const ZelmTest::SentMessage& message : mLink.mSent)
        EXPECT_EQ(message.mConnectionID, 7u);

    // After the message identifier and a 0 come the name, the group's own identifier and its
    // parent's. A root group sends the invalid identifier as its parent.
    Fields group(mLink.mSent[0].mBytes);
    EXPECT_EQ(group.u32(), 0x1000007u);
    EXPECT_EQ(group.u32(), 0u);
    EXPECT_EQ(group.text(), "alpha");
    EXPECT_EQ(group.u32(), alpha->getID());
    EXPECT_EQ(group.u32(), INVALID_OBJECT_GROUP_ID);
    EXPECT_TRUE(group.finished());

    Fields type(mLink.mSent[1].mBytes);
    EXPECT_EQ(type.u32(), 0x1000008u);
    EXPECT_EQ(type.u32(), 0u);
    EXPECT_EQ(type.u32(), alpha->getID());
    EXPECT_EQ(type.text(), "attached");
    EXPECT_EQ(type.u32(), attached->getID());
    // The four words given to setUniqueID arrive in the order they were passed.
    for (std::uint32_t word = 1; word <= 4; ++word)
        EXPECT_EQ(type.u32(), word);
    EXPECT_EQ(type.u32(), 0u) << "no breakpoints";
    // The count of variables comes first, then for each one its type byte, name, identifier and
    // flag. Here 9 arrives for STREAM_TYPE_FLOAT32 and 139 for STREAM_TYPE_ARRAY_BSTRING.
    EXPECT_EQ(type.u32(), 2u);
    EXPECT_EQ(type.u8(), 9u);
    EXPECT_EQ(type.text(), "speed");
    EXPECT_EQ(type.u32(), 0u);
    EXPECT_TRUE(type.boolean());
    EXPECT_EQ(type.u8(), 139u);
    EXPECT_EQ(type.text(), "names");
    EXPECT_EQ(type.u32(), 1u);
    EXPECT_FALSE(type.boolean());
    EXPECT_TRUE(type.finished());

    Fields instance(mLink.mSent[2].mBytes);
    EXPECT_EQ(instance.u32(), 0x100000Au);
    EXPECT_EQ(instance.u32(), 0u);
    EXPECT_EQ(instance.u32(), attached->getID());
    EXPECT_EQ(instance.text(), "one");
    EXPECT_EQ(instance.u32(), one->getID());
    EXPECT_TRUE(instance.finished());

    Fields subGroup(mLink.mSent[3].mBytes);
    subGroup.u32();
    subGroup.u32();
    EXPECT_EQ(subGroup.text(), "sub");
    EXPECT_EQ(subGroup.u32(), sub->getID());
    EXPECT_EQ(subGroup.u32(), alpha->getID());
    Fields last(mLink.mSent[4].mBytes);
    last.u32();
    last.u32();
    EXPECT_EQ(last.text(), "zeta");
    EXPECT_EQ(last.u32(), zeta->getID());

    // While connected every change is announced at once; destroying sends its notice.
    mLink.mSent.clear();
    // Attaching announces the type straight away, where before the connection it would have waited
    // for a client.
    unattached->attach();
    ObjectInstance* two = attached->createObjectInstance("two");
    two->registerVariable("speed", &speed);
    two->registerVariable("names", &names);
    two->attach();
    EXPECT_TRUE(attached->destroyObjectInstance(two->getID()));
    // The type still has the instances one and hidden. Only the type's own notice is sent, with no
    // separate notice for them.
    EXPECT_TRUE(alpha->destroyObjectType(attached->getID()));
    EXPECT_EQ(mLink.ids(), (V{0x1000008, 0x100000A, 0x100000B, 0x1000009}));
    Fields gone(mLink.mSent[3].mBytes);
    // The second number is the type's identifier, 0, because it was the first type created.
    gone.u32();
    EXPECT_EQ(gone.u32(), 0u);
    EXPECT_EQ(gone.u32(), 0u);
    EXPECT_TRUE(gone.finished());
}

// A disconnect drops what belongs to the client's session, while the model itself stays. A later
// connection is therefore sent the whole of it again.
TEST_F(Model, DisconnectDropsWatchesAndFlagAndReconnectSendsAgain)
{
    ObjectType* type = mModule->createObjectGroup("g")->createObjectType("t");
    type->registerVariableType(Network::Message::STREAM_TYPE_INT32, "a", false);
    type->attach();
    int a = 0;
    ObjectInstance* object = type->createObjectInstance("o");
    object->registerVariable("a", &a);
    object->attach();
    connect(*mClient);

    const std::uint32_t id = 0;
    EXPECT_TRUE(object->registerWatchedVariable(id));
    AssertRecorder::instance().expect(
        reportText("Tried to set watch on already watched variable (name: a) within object (o)"), OBJECTINSTANCE);
    EXPECT_FALSE(object->registerWatchedVariable(id));
    AssertRecorder::instance().expect(
        reportText("Tried to register watched variable for unknown variable (id: 4) within object (o)"),
        OBJECTINSTANCE);
    // The type has one variable, with identifier 0, so 4 is unknown; this gets a different report
    // from the repeated watch above.
    EXPECT_FALSE(object->registerWatchedVariable(4));
    object->setBreakpointFlag(true);
    object->stopInNextBreakpoint();

    disconnect();
    EXPECT_FALSE(mModule->isClientConnected());
    EXPECT_TRUE(object->getWatchpointList().empty());
    // The two settings differ: the breakpoint flag is cleared with the client, while the request
    // to stop in the next breakpoint survives the disconnect.
    EXPECT_FALSE(object->getBreakpointFlag());
    EXPECT_TRUE(object->getStopInNextBreakpoint());
    AssertRecorder::instance().expect(
        reportText("Tried to unset watch on not watched variable (name: a) within object (o)"), OBJECTINSTANCE);
    // The disconnect already removed the watch, so removing it by hand is reported as not watched.
    EXPECT_FALSE(object->unregisterWatchedVariable(id));

    mLink.mSent.clear();
    connect(*mClient);
    EXPECT_EQ(mLink.ids(), (std::vector<std::uint32_t>{0x1000007, 0x1000008, 0x100000A}));
    AssertRecorder::instance().expect(
        reportText("Module connected to new Client without disconnecting from old Client"), MODULE);
    ZelmTest::FakeClient other{9, "x", "y"};
    connect(other);
    // A second client is turned down while one is connected. The first one stays, so the module
    // keeps no pointer to the local other.
    EXPECT_EQ(mModule->getClientConnected(), ZelmTest::asClient(*mClient));
}

TEST_F(Model, RefusedSendDeletesTheStreamAndReports)
{
    ObjectGroup* group = mModule->createObjectGroup("g");
    // With sending refused, connecting raises one report from the module and one from the group.
    // The client counts as connected all the same, as the next check on the group shows.
    mLink.mRefuse = true;
    AssertRecorder::instance().expect(reportText("Couldn't send breakpoint state message to client"), MODULE);
    AssertRecorder::instance().expect(reportText("Couldn't send (late)bound message to client"), OBJECTGROUP);
    connect(*mClient);
    EXPECT_EQ(group->getClientConnected(), ZelmTest::asClient(*mClient));
    mLink.mRefuse = false;
    disconnect();

    AssertRecorder::instance().expect(
        reportText("Tried to send message but no Client is connected (use isClientConnected() to check before sending)",
                   "isClientConnected()"),
        MODULE);
    // The new stream is handed over in the call and the test keeps no pointer to it. Without a
    // client the call is reported and returns false.
    EXPECT_FALSE(mModule->sendMessage(ZelmTest::newStream()));
}

// The host changes the model while the server thread connects and disconnects clients; the
// server mutex keeps the two from walking the same tables at once.
TEST_F(Model, HostChangesAndClientConnectionsInterleaveSafely)
{
    ObjectGroup* group = mModule->createObjectGroup("g");
    ObjectType* type = group->createObjectType("t");
    type->registerVariableType(Network::Message::STREAM_TYPE_INT32, "v", false);
    type->attach();
    int value = 0;
    // Two arrivals open the latch, so both loops start together and have the best chance to
    // overlap.
    std::latch start(2);
    std::thread server([&] {
        start.arrive_and_wait();
        for (int i = 0; i < 200; ++i) {
            connect(*mClient);
            disconnect();
        }
    });
    start.arrive_and_wait();
    for (int i = 0; i < 200; ++i) {
        // The instance is destroyed in every round, so none is left at the end. Depending on
        // timing, a client may be sent its registration, its removal, both or neither.
        ObjectInstance* object = type->createObjectInstance("o");
        object->registerVariable("v", &value);
        object->attach();
        type->destroyObjectInstance(object->getID());
        // Adds four sub groups, at rounds 0, 50, 100 and 150, so the tree also grows while clients
        // connect.
        if (i % 50 == 0)
            group->registerSubObjectGroup(("s" + std::to_string(i)).c_str());
    }
    server.join();
    ZELM::Common::Debugger::MutexHolder lock(mLink.mMutex);
    // Each connection starts with the root group's registration; inside one, an instance is
    // withdrawn only after it was announced, and never twice.
    std::set<std::uint32_t> announced;
    std::uint32_t windows = 0;
    for (const auto& message : mLink.mSent) {
        Fields fields(message.mBytes);
        const std::uint32_t id = fields.u32();
        fields.u32();
        if (id == 0x1000007) {
            const std::string name = fields.text();
            fields.u32();
            // Sub groups send the same message but name a parent. Only the single root group
            // starts a new window, and the set is emptied because earlier announcements went to a
            // connection that has ended.
            if (fields.u32() == INVALID_OBJECT_GROUP_ID) {
                ++windows;
                announced.clear();
            }
        } else if (id == 0x100000A) {
            fields.u32();
            fields.text();
            // The insert fails when the identifier is already in the set, which would mean a
            // second announcement without a removal in between. Reuse of a freed identifier
            // passes, since the removal erased it.
            EXPECT_TRUE(announced.insert(fields.u32()).second);
        } else if (id == 0x100000B) {
            EXPECT_EQ(announced.erase(fields.u32()), 1u);
        }
    }
    // One root group and 200 connections give exactly 200 windows.
    EXPECT_EQ(windows, 200u);
    ObjectInstance* left = nullptr;
    EXPECT_FALSE(mModule->getObjectInstance(left, 0));
}

} // namespace
