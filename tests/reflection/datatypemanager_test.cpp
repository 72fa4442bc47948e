// The datatype registry: look-ups by name and identifier, the check of its two name maps,
// registration into it, its destruction, and the reflection facade that installs it.
#include <gtest/gtest.h>

#include <vector>

#include "common/reflection/reflectioninterface.h"
#include "reflectiontest.h"
#include "support/assertrecorder.h"

namespace {

using namespace ZelmTest;
using Reflect::DatatypeID;

// Key under which the manager files int in its type map. It is computed rather than spelled out,
// so the reports checked below quote the same text as the manager.
const std::string kIntName = Reflect::getRunTimeTypeName(typeid(int));

class DatatypeManagerTest : public ReflectionTest
{
};

TEST_F(DatatypeManagerTest, NamesToIdentifiersAndBack)
{
    // Fills the manager with the eight shared test datatypes, identifiers 0 to 7. The numbers in
    // both tables below depend on that registration order.
    registerLocalTable();
    struct Case
    {
        const char* name;
        unsigned int id;
    };
    // Registered names match exactly: another case or a trailing blank misses. The void name is
    // the exception and matches in any case, but a prefix such as "voi" does not.
    const Case ids[] = {{"Boolean", 0},
                        {"Container[WString]", 7},
                        {"Vec2f", 3},
                        {"boolean", Z_DATATYPE_ID_INVALID},
                        {"Boolean ", Z_DATATYPE_ID_INVALID},
                        {"", Z_DATATYPE_ID_INVALID},
                        {"void", Z_DATATYPE_ID_VOID},
                        {"Void", Z_DATATYPE_ID_VOID},
                        {"VOID", Z_DATATYPE_ID_VOID},
                        {"voi", Z_DATATYPE_ID_INVALID}};
    for (const Case& c : ids) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mManager->getDatatypeID(c.name).getValue(), c.id);
    }
    struct NameCase
    {
        unsigned int id;
        const char* name;
    };
    // Identifier 8 is the first one past the table. Like the invalid identifier it gives an empty
    // name, while void has a name although it has no entry in the table.
    const NameCase names[] = {{Z_DATATYPE_ID_VOID, "void"},
                              {Z_DATATYPE_ID_INVALID, ""},
                              {8, ""},
                              {1, "Integer32"},
                              {7, "Container[WString]"}};
    for (const NameCase& c : names) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(std::string(mManager->getDatatypeName(DatatypeID(c.id)).c_str()), c.name);
    }
}

TEST_F(DatatypeManagerTest, ExactVoidNameIsFoundBeforeTheVoidRule)
{
    // Takes the name "void" for a real datatype. The exact look-up then finds identifier 0, while
    // "VOID" misses the map and still falls through to the void rule.
    mManager->registerDatatype<int>("void", 0);
    EXPECT_EQ(mManager->getDatatypeID("void").getValue(), 0u);
    EXPECT_EQ(mManager->getDatatypeID("VOID").getValue(), Z_DATATYPE_ID_VOID);
}

TEST_F(DatatypeManagerTest, GetDatatypeIsBoundsChecked)
{
    // In a manager without datatypes identifier 0 is already out of range, so the answer is null.
    EXPECT_EQ(mManager->getDatatype(DatatypeID(0)), nullptr);
    registerLocalTable();
    const unsigned int count = mManager->getDatatypeCount();
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(mManager->getDatatype(Reflect::INVALID_DATATYPE_ID), nullptr);
    EXPECT_EQ(mManager->getDatatype(Reflect::VOID_DATATYPE_ID), nullptr);
    // The count, 8, is the first identifier past the end; 7 is the last valid one. An off-by-one
    // in the bounds check would show in one of these two lines.
    EXPECT_EQ(mManager->getDatatype(DatatypeID(count)), nullptr);
    ASSERT_NE(mManager->getDatatype(DatatypeID(count - 1)), nullptr);
    EXPECT_STREQ(mManager->getDatatype(DatatypeID(count - 1))->getName().c_str(), "Container[WString]");
}

TEST_F(DatatypeManagerTest, CheckExistanceReportsDisagreeingMaps)
{
    // Int gets identifier 0 and Float identifier 1. The check compares what the name map and the
    // type map say about a pair; its result follows the name alone, and a disagreement is reported
    // on top.
    mManager->registerDatatype<int>("Integer32", 0);
    mManager->registerDatatype<float>("Float", 0.0f);
    const BasicString<char> intType(kIntName.c_str());

    // Both absent, name only, both agreeing: no report.
    EXPECT_FALSE(mManager->checkExistance("Double", "double-type"));
    EXPECT_TRUE(mManager->checkExistance("Integer32", intType));
    EXPECT_TRUE(mManager->checkExistance("Integer32", "not-a-registered-type"));

    // The type is known but the name "Other" is not: reported, and the result is false because the
    // name is free.
    AssertRecorder::instance().expect(
        reportText("datatype: " + kIntName + " already registered with the name: Integer32",
                   "typeIDIter == mTypeIDNameMapping.end()"),
        kManagerFile);
    EXPECT_FALSE(mManager->checkExistance("Other", intType));

    // Both are known but lead to different identifiers, 1 for the name Float and 0 for the type
    // int. The result stays true since the name is taken.
    AssertRecorder::instance().expect(
        reportText("datatype: " + kIntName + " already registered with the name: Integer32 instead of: Float",
                   "nameIter->second == typeIDIter->second"),
        kManagerFile);
    EXPECT_TRUE(mManager->checkExistance("Float", intType));
}

// Exposes the list and maps so that holes and nameless identifiers can be made.
class OpenManager : public Reflect::DatatypeManager
{
public:
    using DatatypeManager::mDatatypes;
    using DatatypeManager::mNameMapping;
};

TEST_F(DatatypeManagerTest, FinishInitializationListsEmptySlots)
{
    // Neither an empty manager nor a fully registered one has anything to list, so no report is
    // announced for these two calls.
    mManager->finishInitialization();
    registerLocalTable();
    mManager->finishInitialization();

    SharedPtr<OpenManager> open(new (mAllocator) OpenManager());
    open->registerDatatype<double>("Double", 0.0);
    // Builds two different holes: slot 1 is empty but has the name Ghost, and slot 2 is empty and
    // has no name at all.
    open->mDatatypes.push_back(nullptr);
    open->mNameMapping.getOrInsert("Ghost") = DatatypeID(1);
    open->mDatatypes.push_back(nullptr);
    // Identifier 2 has no name either: the name look-up reports it while the list is built.
    AssertRecorder::instance().expect(reportText("cannot find datatypename - internal error - please report"),
                                      kManagerFile, 2);
    // Each empty slot adds its name and a line end, so the nameless slot 2 leaves just the second
    // line end after Ghost.
    AssertRecorder::instance().expect(
        reportText("the following datatypes are not registered and will cause errors:/nGhost\n\n"), kManagerFile);
    open->finishInitialization();
    // This look-up causes the second of the two announced name reports; the first comes from
    // building the list.
    EXPECT_STREQ(open->getDatatypeName(DatatypeID(2)).c_str(), "");
}

// A value type whose copies note their tag when they die: the datatype's default value is one.
template <int Tag> struct Probe
{
    // Null means that nothing is noted, so the temporaries and copies made during registration
    // leave no trace. Each Tag has its own pointer, and all three must be set and cleared
    // together.
    static std::vector<int>* sLog;
    ~Probe()
    {
        if (sLog)
            sLog->push_back(Tag);
    }
};
template <int Tag> std::vector<int>* Probe<Tag>::sLog = nullptr;

TEST_F(DatatypeManagerTest, DestructionDeletesInIdentifierOrderAndClearsSlots)
{
    std::vector<int> log;
    // Registered in the order 2, 0, 1, so that identifier order differs from the order of the
    // tags.
    mManager->registerNFDatatype<Probe<2>>("Second", Probe<2>());
    mManager->registerNFDatatype<Probe<0>>("Zeroth", Probe<0>());
    mManager->registerNFDatatype<Probe<1>>("First", Probe<1>());
    // Switched on only now, when the temporaries of the registrations are gone; from here on a
    // logged tag stands for a default value dying with its datatype.
    Probe<0>::sLog = Probe<1>::sLog = Probe<2>::sLog = &log;
    EXPECT_TRUE(Reflect::TypedDatatype<Probe<1>>::exists());
    // Drops the fixture's reference, the last one, which destroys the manager and its datatypes.
    mManager.reset();
    // The log is a local of this test, so the static pointers must not outlive it.
    Probe<0>::sLog = Probe<1>::sLog = Probe<2>::sLog = nullptr;
    // Identifiers 0, 1 and 2 carry the tags 2, 0 and 1, which is the order of deletion.
    EXPECT_EQ(log, (std::vector<int>{2, 0, 1}));
    EXPECT_FALSE(Reflect::TypedDatatype<Probe<0>>::exists());
    EXPECT_FALSE(Reflect::TypedDatatype<Probe<1>>::exists());
    EXPECT_FALSE(Reflect::TypedDatatype<Probe<2>>::exists());
    // Everything the manager took from its allocator went back.
    EXPECT_EQ(mTracking->live(), 0);
}

TEST_F(DatatypeManagerTest, RegistrationOutcomes)
{
    Reflect::Datatype<bool>* boolean = mManager->registerDatatype<bool>("Boolean", false);
    ASSERT_NE(boolean, nullptr);
    EXPECT_EQ(boolean->getDatatypeID().getValue(), 0u);
    EXPECT_EQ(boolean->getStaticInstances().size(), 1u);

    // Again in this module, under the same or another name: the object in the slot, nothing new.
    AssertRecorder::instance().expect(
        reportText("try to register DataType \"Boolean\" but exists already with name \"Boolean\" !"), kManagerFile);
    AssertRecorder::instance().expect(
        reportText("try to register DataType \"Bool\" but exists already with name \"Boolean\" !"), kManagerFile);
    EXPECT_EQ(mManager->registerDatatype<bool>("Boolean", true), boolean);
    EXPECT_EQ(mManager->registerDatatype<bool>("Bool", true), boolean);
    EXPECT_EQ(mManager->getDatatypeCount(), 1u);
    // The refused name was not added as an alias for the existing datatype.
    EXPECT_EQ(mManager->getDatatypeID("Bool"), Reflect::INVALID_DATATYPE_ID);

    // A name held by another value type is refused and changes nothing.
    EXPECT_EQ(mManager->registerDatatype<int>("Boolean", 0), nullptr);
    // The refusal must come before the static slot of int is set; otherwise int would count as
    // registered without being in the manager.
    EXPECT_FALSE(Reflect::TypedDatatype<int>::exists());
    EXPECT_EQ(mManager->getDatatypeCount(), 1u);

    // A second manager while the slot points into the first: the first one's object.
    SharedPtr<Reflect::DatatypeManager> second(new (mAllocator) Reflect::DatatypeManager());
    AssertRecorder::instance().expect(
        reportText("try to register DataType \"Boolean\" but exists already with name \"Boolean\" !"), kManagerFile);
    EXPECT_EQ(second->registerDatatype<bool>("Boolean", false), boolean);
    // The second manager handed back an object it does not own and added nothing to its own list.
    EXPECT_EQ(second->getDatatypeCount(), 0u);

    // Once the first manager is gone the module starts afresh in the second.
    mManager.reset();
    Reflect::Datatype<bool>* again = second->registerDatatype<bool>("Boolean", false);
    ASSERT_NE(again, nullptr);
    // The identifier is read through the static slot, which the new registration filled. It starts
    // at 0 again because the second manager was still empty.
    EXPECT_EQ(GET_DATATYPE_ID(bool).getValue(), 0u);
}

TEST_F(DatatypeManagerTest, CreationOnAnExhaustedAllocatorLeavesTheSlotEmpty)
{
    // Makes the allocator refuse every request, so that both kinds of registration, basic and
    // non-basic, fail while creating their object.
    mTracking->setFailing(true);
    EXPECT_EQ(mManager->registerDatatype<int>("Integer32", 0), nullptr);
    EXPECT_EQ(mManager->registerNFDatatype<Math::Vec2<float>>("Vec2f", Math::Vec2<float>()), nullptr);
    // Restored before the checks, so that these run on a working allocator.
    mTracking->setFailing(false);
    EXPECT_FALSE(Reflect::TypedDatatype<int>::exists());
    // A failed creation leaves neither a list entry nor a name behind. A leftover name would point
    // to an identifier without a datatype.
    EXPECT_EQ(mManager->getDatatypeCount(), 0u);
    EXPECT_EQ(mManager->getDatatypeID("Integer32"), Reflect::INVALID_DATATYPE_ID);
}

// The facade is static and outlives each test, so every counted init here is matched by a close. A
// missing one would leave a manager installed for the next test.
class ReflectionInterfaceTest : public ReflectionTest
{
};

using ZELM::Common::Reflection::ReflectionInterface;

TEST_F(ReflectionInterfaceTest, CountedInitAndClose)
{
    EXPECT_FALSE(ReflectionInterface::getDatatypeManager());
    ReflectionInterface::init(mManager);
    ReflectionInterface::init(mManager);
    EXPECT_EQ(ReflectionInterface::getDatatypeManager(), mManager);
    // One reference belongs to the fixture and one to the facade. The second init raises the init
    // count but takes no further reference.
    EXPECT_EQ(mManager.getReferenceCount(), 2u);
    EXPECT_EQ(ReflectionInterface::getMemoryAllocator(), mAllocator);

    // The init count goes from 2 to 1, so the manager stays installed; the next close takes it to
    // 0 and releases it.
    ReflectionInterface::close();
    EXPECT_EQ(ReflectionInterface::getDatatypeManager(), mManager);
    ReflectionInterface::close();
    EXPECT_FALSE(ReflectionInterface::getDatatypeManager());
    EXPECT_EQ(mManager.getReferenceCount(), 1u);

    // A close at count 0 is reported, so each close needs an init of its own.
    AssertRecorder::instance().expect(
        reportText("Deinit is called to often for: ReflectionInterface", "mInitCount > 0"),
        "common/utility/initcounter");
    ReflectionInterface::close();
}

TEST_F(ReflectionInterfaceTest, ALaterFirstInitInstallsAnotherManager)
{
    // Brings the count up to 1 and back to 0, so that the next init is a first one again and may
    // install a different manager.
    ReflectionInterface::init(mManager);
    ReflectionInterface::close();
    SharedPtr<Reflect::DatatypeManager> other(new (mAllocator) Reflect::DatatypeManager());
    ReflectionInterface::init(other);
    EXPECT_EQ(ReflectionInterface::getDatatypeManager(), other);
    // Drops the manager at once but leaves the init count alone, so the close at the end is still
    // owed and causes no report.
    ReflectionInterface::releaseDatatypeManager();
    EXPECT_FALSE(ReflectionInterface::getDatatypeManager());
    EXPECT_EQ(other.getReferenceCount(), 1u);
    ReflectionInterface::close();
}

TEST_F(ReflectionInterfaceTest, AnEmptyManagerIsRefusedAndNotCounted)
{
    const std::string file = "common/reflection/reflectioninterface";
    AssertRecorder::instance().expect(reportText("ReflectionInterface::init needs a datatype manager", "manager"),
                                      file);
    ReflectionInterface::init(SharedPtr<Reflect::DatatypeManager>());
    EXPECT_FALSE(ReflectionInterface::getDatatypeManager());
    // Registered after the manager look-up above, which quietly returns an empty pointer. Asking
    // for the allocator without a manager is what reports.
    AssertRecorder::instance().expect(
        reportText("no datatype manager is installed: ReflectionInterface::init(manager) comes first",
                   "mDatatypeManager"),
        file);
    EXPECT_FALSE(ReflectionInterface::getMemoryAllocator());

    // The refused call left the count at 0: a real init acts.
    ReflectionInterface::init(mManager);
    // Had the refused call been counted, this init would have been the second one and installed
    // nothing.
    EXPECT_EQ(ReflectionInterface::getDatatypeManager(), mManager);
    ReflectionInterface::close();
    EXPECT_FALSE(ReflectionInterface::getDatatypeManager());
}

} // namespace
