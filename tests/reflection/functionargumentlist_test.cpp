// Argument lists: the layout of values inline and past the buffer, default values, assignment
// through the datatypes, copies, checked indices and refused signatures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "functiontest.h"
#include "support/failuresweep.h"

namespace {

using namespace ZelmTest;

// Checks how an argument list places its values, gives them defaults, assigns to them and cleans
// up after a failure. A list is built from a signature of datatype identifiers; its values lie in
// 32 bytes inside the object or, past that, in one heap block. Tests reach them through
// getValuePtr, which gives an untyped pointer that must be cast to the type named in the
// signature. A list that cannot be built from its signature stays usable as an object but answers
// false to isValid, so that is asked before values are read.
class ArgumentListTest : public FunctionTest
{
};

TEST_F(ArgumentListTest, LayoutAlignsValuesAndNeverStraddlesTheInlineBuffer)
{
    // The string is 40 bytes here, so it cannot start inside the 32 inline bytes.
    ASSERT_EQ(sizeof(BasicString<char>), 40u);
    // An offset below 32 is a place in the inline buffer, and 32 + n is byte n of the heap block.
    // The member heap is the size of that block, 0 when it is not needed.
    struct Case
    {
        const char* what;
        Container::Vector<DatatypeID> signature;
        std::vector<unsigned int> offsets;
        unsigned int heap;
    };
    Container::Vector<DatatypeID> eight(8, int32ID(), mAllocator), nine(9, int32ID(), mAllocator);
    // For "Boolean, Vec3d" the Boolean takes byte 0 and the next multiple of 8 is 8, but 8 + 32 =
    // 40 would cross the end of the buffer, so the vector moves to 32 and the block is 32 bytes.
    // Eight Integer32 fill the buffer exactly, 8 * 4 = 32, and a ninth opens a block of 4. Two
    // Strings start at 32 and 32 + 40 = 72, together 80 bytes.
    const Case cases[] = {
        {"none", ids({}), {}, 0},
        {"eight Integer32", eight, {0, 4, 8, 12, 16, 20, 24, 28}, 0},
        {"nine Integer32", nine, {0, 4, 8, 12, 16, 20, 24, 28, 32}, 4},
        {"Boolean, Double", ids({boolID(), doubleID()}), {0, 8}, 0},
        {"Boolean, Integer32, Boolean", ids({boolID(), int32ID(), boolID()}), {0, 4, 8}, 0},
        {"Vec3d", ids({vec3dID()}), {0}, 0},
        {"Boolean, Vec3d", ids({boolID(), vec3dID()}), {0, 32}, 32},
        {"String, String", ids({stringID(), stringID()}), {32, 72}, 80},
        {"Float, String", ids({floatID(), stringID()}), {0, 32}, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fn::FunctionArgumentList list(c.signature, mAllocator);
        ASSERT_TRUE(list.isValid());
        // This has to stop the test on failure, because the loop below uses the list's size to
        // index c.offsets.
        ASSERT_EQ(list.size(), c.offsets.size());
        EXPECT_EQ(list.getHeapSize(), c.heap);
        for (unsigned int i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list.getOffset(i), c.offsets[i]);
            EXPECT_EQ(list.getDatatypeID(i), c.signature[i]);
            const auto address = reinterpret_cast<std::uintptr_t>(list.getValuePtr(i));
            const unsigned int size = mManager->getDatatype(c.signature[i])->getSize();
            // A value smaller than 8 bytes is aligned to its own size and a larger one to 8: an
            // Integer32 address is a multiple of 4, that of a 32-byte Vec3d a multiple of 8.
            EXPECT_EQ(address % (size >= 8 ? 8 : size), 0u) << "value " << i;
            // Inline values lie inside the list object, the others in one block outside it.
            const bool inside = address >= reinterpret_cast<std::uintptr_t>(&list) &&
                                address < reinterpret_cast<std::uintptr_t>(&list) + sizeof(list);
            EXPECT_EQ(inside, c.offsets[i] < 32);
        }
    }
}

// Numbers start at zero and strings empty, so a list can be read before anything is set.
TEST_F(ArgumentListTest, ValuesStartAsDefaultsAndAreAssignedThroughTheirDatatypes)
{
    Fn::FunctionArgumentList list(ids({int32ID(), stringID(), vec3dID()}), mAllocator);
    EXPECT_EQ(*static_cast<int*>(list.getValuePtr(0)), 0);
    EXPECT_EQ(static_cast<BasicString<char>*>(list.getValuePtr(1))->getLength(), 0u);

    int value = 42;
    BasicString<char> text("hello");
    list.setValue(&value, int32ID(), 0);
    list.setValue(&text, 1);
    // Changing the source afterwards shows that setValue copied the text; the list must still hold
    // "hello" without the exclamation mark.
    text += "!";
    EXPECT_EQ(*static_cast<int*>(list.getValuePtr(0)), 42);
    EXPECT_STREQ(static_cast<BasicString<char>*>(list.getValuePtr(1))->c_str(), "hello");

    AssertRecorder::instance().expect(
        reportText("access argumentlist with wrong datatypeid", "mSignature[index] == datatypeID"), kArgumentsFile);
    int other = 7;
    // Unsigned and signed integers have the same size, yet setValue wants the exact identifier of
    // the signature. The mismatch is reported and the earlier 42 stays.
    list.setValue(&other, uint32ID(), 0);
    EXPECT_EQ(*static_cast<int*>(list.getValuePtr(0)), 42);
}

// Values are assigned through the datatypes of the manager installed now, also for a list laid
// out while another one was: the earlier manager and its datatypes may be gone.
TEST_F(ArgumentListTest, ValuesAreAssignedThroughTheManagerInstalledNow)
{
    auto list = std::make_unique<Fn::FunctionArgumentList>(ids({stringID(), int32ID()}), mAllocator);
    BasicString<char> text("first", mAllocator);
    list->setValue(&text, 0);

    // Both the interface and the fixture hold the first manager, so both references are dropped
    // before the second one is created.
    ZELM::Common::Reflection::ReflectionInterface::mDatatypeManager.reset();
    mManager.reset();
    mManager = SharedPtr<Reflect::DatatypeManager>(new (mAllocator) Reflect::DatatypeManager());
    registerLocalTable();
    ZELM::Common::Reflection::ReflectionInterface::mDatatypeManager = mManager;
    // The list keeps identifiers, not datatypes, so it works on under the new manager only if
    // String has the same identifier there. Stop here if not, since setValue would treat the
    // memory as another type.
    ASSERT_EQ(stringID(), list->getDatatypeID(0));

    text = "second";
    int value = 5;
    list->setValue(&text, 0);
    list->setValue(&value, 1);
    EXPECT_STREQ(static_cast<BasicString<char>*>(list->getValuePtr(0))->c_str(), "second");
    EXPECT_EQ(*static_cast<int*>(list->getValuePtr(1)), 5);
    // Ends the list under the second manager, although its values were built under the first.
    list.reset();
}

// A copy takes over the signature and not the values: the String in it is empty and the Integer32
// is 0, whatever the source holds. Code that needs the values must set them again.
TEST_F(ArgumentListTest, CopiesHoldDefaultsAndSelfAssignmentKeepsTheValues)
{
    Fn::FunctionArgumentList list(ids({stringID(), int32ID()}), mAllocator);
    BasicString<char> text("kept");
    int value = 9;
    list.setValue(&text, 0);
    list.setValue(&value, 1);

    Fn::FunctionArgumentList copy(list);
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy.getDatatypeID(0), stringID());
    EXPECT_EQ(static_cast<BasicString<char>*>(copy.getValuePtr(0))->getLength(), 0u);
    EXPECT_NE(copy.getValuePtr(0), list.getValuePtr(0));

    Fn::FunctionArgumentList assigned(ids({boolID()}), mAllocator);
    // The target gives up its one Boolean and is laid out again for two values.
    assigned = list;
    ASSERT_EQ(assigned.size(), 2u);
    EXPECT_EQ(*static_cast<int*>(assigned.getValuePtr(1)), 0);

    Fn::FunctionArgumentList& self = list;
    // Since assignment otherwise leaves defaults behind, a list assigned to itself would lose
    // "kept" and 9 if that case were not told apart. The reference self keeps compilers from
    // warning about the plain form.
    list = self;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(static_cast<BasicString<char>*>(list.getValuePtr(0))->c_str(), "kept");
    EXPECT_EQ(*static_cast<int*>(list.getValuePtr(1)), 9);
}

TEST_F(ArgumentListTest, HeapBlockComesFromTheListAllocatorAndGoesBack)
{
    const long before = mTracking->live();
    {
        Fn::FunctionArgumentList list(ids({boolID(), vec3dID()}), mAllocator);
        // A Boolean and a Vec3d do not fit in 32 bytes together, which costs one block. The
        // Boolean and the Double of the second list do, so the count does not move for it.
        EXPECT_EQ(mTracking->live(), before + 1);
        Fn::FunctionArgumentList inlineOnly(ids({boolID(), doubleID()}), mAllocator);
        EXPECT_EQ(mTracking->live(), before + 1);
        // Taking the shorter signature must return the block at once and not when the list ends.
        list = inlineOnly;
        EXPECT_EQ(mTracking->live(), before);
    }
    EXPECT_EQ(mTracking->live(), before);
}

TEST_F(ArgumentListTest, IndicesPastTheCountAreReported)
{
    Fn::FunctionArgumentList list(ids({int32ID()}), mAllocator);
    // The four calls below with index 1 each report once. Reads give null or the invalid
    // identifier, and both forms of setValue leave value 0 as it was.
    AssertRecorder::instance().expect(reportText("argument index out of range: 1", "index < size()"), kArgumentsFile,
                                      4);
    int value = 3;
    EXPECT_EQ(list.getValuePtr(1), nullptr);
    EXPECT_EQ(list.getDatatypeID(1), Reflect::INVALID_DATATYPE_ID);
    list.setValue(&value, 1);
    list.setValue(&value, int32ID(), 1);
    EXPECT_EQ(*static_cast<int*>(list.getValuePtr(0)), 0);
}

TEST_F(ArgumentListTest, TooManyArgumentsOrUnknownTypesGiveARefusedList)
{
    Container::Vector<DatatypeID> eleven(11, int32ID(), mAllocator);
    AssertRecorder::instance().expect(reportText("argument list with 11 arguments, more than 10",
                                                 "argumentSignature.size() <= Z_FUNCTION_MAX_ARGUMENTS"),
                                      kArgumentsFile);
    Fn::FunctionArgumentList wide(eleven, mAllocator);
    EXPECT_FALSE(wide.isValid());
    // A refused list still tells the size of the signature it was given, so size() is no sign that
    // values exist; isValid() is.
    EXPECT_EQ(wide.size(), 11u);

    AssertRecorder::instance().expect(
        reportText("argument 1 has no registered datatype: 500",
                   "ReflectionInterface::getDatatypeManager()->getDatatype(argumentSignature[i])"),
        kArgumentsFile);
    Fn::FunctionArgumentList unknown(ids({int32ID(), DatatypeID(500)}), mAllocator);
    EXPECT_FALSE(unknown.isValid());
    AssertRecorder::instance().expect(reportText("argument index out of range: 0", "index < size()"), kArgumentsFile);
    EXPECT_EQ(unknown.getValuePtr(0), nullptr);

    // A copy of a refused list is refused too.
    Fn::FunctionArgumentList copy(wide);
    EXPECT_FALSE(copy.isValid());
    EXPECT_EQ(copy.size(), 11u);
}

// A String value copies its default onto the manager's allocator, which the sweep exhausts; the
// heap block past the inline buffer comes from the same allocator.
TEST_F(ArgumentListTest, AValueThatCannotBeBuiltTakesTheBuiltOnesAndTheBlockWithIt)
{
    const Container::Vector<DatatypeID> signature = ids({stringID(), vec3dID(), stringID(), int32ID(), stringID()});
    const std::vector<std::pair<std::string, std::string>> blockRefused = {
        {kArgumentsFile, reportText("no memory for the argument values past the inline buffer", "mHeapBlock")}};
    const long baseline = mTracking->live();
    std::unique_ptr<Fn::FunctionArgumentList> built;
    long successes = 0;
    // Each round allows one allocation more than the last, so that every allocation of the
    // constructor gets its turn to fail, until a list comes out whole.
    for (; !built; ++successes) {
        SCOPED_TRACE(testing::Message() << successes << " allocations succeed");
        mTracking->failAfter(successes);
        const RunEnd end = runCatching([&] { built.reset(new Fn::FunctionArgumentList(signature, mAllocator)); });
        // Failing is switched off before the checks, which may need memory themselves.
        mTracking->failAfter(-1);
        expectOnlyExhaustionReports(blockRefused);
        ASSERT_NE(end, RunEnd::OTHER);
        // Without its block the list is refused, holding nothing.
        if (built && !built->isValid())
            built.reset();
        if (!built) {
            // A failed round must return what it took, both the Strings already built and the heap
            // block under them.
            EXPECT_EQ(mTracking->live(), baseline);
        }
        ASSERT_LT(successes, 100);
    }
    // The increment also runs after the round that succeeds, so a value of 3 means that 2
    // allocations were allowed in it.
    EXPECT_GT(successes, 2);
    ASSERT_TRUE(built && built->isValid());

    // A list whose values were set takes the longer signature; a failure part way leaves it
    // empty, with nothing to destroy twice.
    BasicString<char> text("set", mAllocator);
    for (successes = 0;; ++successes) {
        SCOPED_TRACE(testing::Message() << successes << " allocations succeed");
        Fn::FunctionArgumentList target(ids({stringID()}), mAllocator);
        target.setValue(&text, stringID(), 0);
        mTracking->failAfter(successes);
        const RunEnd end = runCatching([&] { target = *built; });
        mTracking->failAfter(-1);
        expectOnlyExhaustionReports(blockRefused);
        ASSERT_NE(end, RunEnd::OTHER);
        // Completing is not enough: when the heap block is refused the assignment returns normally
        // and leaves a refused list, so validity is asked as well.
        if (end == RunEnd::COMPLETED && target.isValid()) {
            EXPECT_EQ(target.size(), 5u);
            EXPECT_STREQ(static_cast<BasicString<char>*>(target.getValuePtr(4))->c_str(), "");
            break;
        }
        EXPECT_FALSE(target.isValid());
        ASSERT_LT(successes, 100);
    }
    built.reset();
    // The one block still out is the text "set", which was created after the baseline was taken
    // and lives to the end of the test.
    EXPECT_EQ(mTracking->live(), baseline + 1);
    EXPECT_TRUE(outOfMemoryStillServed());
}

} // namespace
