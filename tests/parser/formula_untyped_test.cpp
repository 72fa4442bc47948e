// Untyped formula nodes over datatype objects: operation types, equality, folding, clones,
// the allocators their values live on, and the refusals of the basic datatypes.
#include <gtest/gtest.h>

#include <functional>

#include "common/math/vec2.h"
#include "formulatesting.h"

namespace {

using namespace ZelmTest;
using namespace ZELM::Common::Parser::Formula;
namespace Math = ZELM::Common::Math;

// Source path that the expected refusals of callEqual, callAddition and callSmaller must be
// reported from. The recorder matches text and path, so moving that source means changing this
// constant.
const std::string kBaseFile = "common/reflection/datatype/datatypebase";

// Adds builders for untyped trees to the shared fixture. What they return is a raw pointer: the
// test deletes the root, the root frees its operands, and the tear-down count catches a tree that
// was forgotten.
class FormulaUntyped : public FormulaTest
{
protected:
    // Here type names the datatype of the operands, which need not be that of the result: a
    // comparison built over "Double" answers "Boolean".
    template <typename Node> Node* over(const char* type, MathValue* left, MathValue* right)
    {
        return new (mNodes) Node(idOf(type), left, right);
    }
    // The node keeps only the address of text, so the string has to outlive the node and its
    // clones.
    MathValue* stringVariable(const BasicString<char>* text)
    {
        return new (mNodes) UntypedTestVariable(text, idOf("String"));
    }
};

TEST_F(FormulaUntyped, OperationTypesAndDatatypes)
{
    auto* sum =
        over<UntypedAdditionMathValue>("String", untypedConstant("String", "a"), untypedConstant("String", "b"));
    // The two nodes differ in their result: the addition keeps the datatype of its operands, while
    // the comparison answers Boolean and still reports Double for each side.
    auto* greater =
        over<UntypedGreaterMathValue>("Double", untypedConstant("Double", "1"), untypedConstant("Double", "2"));
    EXPECT_EQ(sum->getOperationType(), Expression::OPERATION_NONE);
    EXPECT_EQ(greater->getOperationType(), Expression::OPERATION_GREATER);
    EXPECT_EQ(sum->getDatatypeID(), idOf("String"));
    EXPECT_EQ(greater->getDatatypeID(), idOf("Boolean"));
    EXPECT_EQ(greater->getLeftDatatypeID(), idOf("Double"));
    EXPECT_EQ(greater->getRightDatatypeID(), idOf("Double"));
    MathValue* leaf = greater->getLeftOperand();
    // A leaf has no operands to describe, so its left datatype comes back as the identifier with
    // all bits set.
    EXPECT_EQ(leaf->getLeftDatatypeID().getValue(), 0xFFFFFFFFu);

    // getValue writes through an untyped pointer, so out must already be a constructed string of
    // the node's datatype.
    BasicString<char> out;
    sum->getValue(&out, nullptr);
    EXPECT_STREQ(out.c_str(), "ab");

    // The operation numbers are written out rather than taken from the enumeration, so renumbering
    // it fails here. These nodes are only asked for their type; evaluating the Double ones would
    // raise the refusals tested further down.
    const struct
    {
        MathValue* node;
        unsigned int operation;
    } comparisons[] = {
        {over<UntypedSmallerMathValue>("Double", untypedConstant("Double", "1"), untypedConstant("Double", "1")), 20},
        {over<UntypedSmallerEqualMathValue>("Double", untypedConstant("Double", "1"), untypedConstant("Double", "1")),
         21},
        {over<UntypedEqualMathValue>("String", untypedConstant("String", "1"), untypedConstant("String", "1")), 22},
        {over<UntypedGreaterEqualMathValue>("Double", untypedConstant("Double", "1"), untypedConstant("Double", "1")),
         23},
        {over<UntypedUnequalMathValue>("String", untypedConstant("String", "1"), untypedConstant("String", "1")), 25},
    };
    for (const auto& c : comparisons) {
        EXPECT_EQ(c.node->getOperationType(), c.operation);
        delete c.node;
    }
    delete sum;
    delete greater;
}

TEST_F(FormulaUntyped, Equality)
{
    BasicString<char> a("a");
    BasicString<char> b("b");
    // All these trees share the addresses of a and b. The variable nodes compare by address, so
    // the results below depend on node kind and operand order and not on the text.
    auto* ab = over<UntypedAdditionMathValue>("String", stringVariable(&a), stringVariable(&b));
    auto* ba = over<UntypedAdditionMathValue>("String", stringVariable(&b), stringVariable(&a));
    auto* abMinus = over<UntypedSubstractionMathValue>("String", stringVariable(&a), stringVariable(&b));
    auto* baMinus = over<UntypedSubstractionMathValue>("String", stringVariable(&b), stringVariable(&a));
    auto* abEqual = over<UntypedEqualMathValue>("String", stringVariable(&a), stringVariable(&b));
    auto* baEqual = over<UntypedEqualMathValue>("String", stringVariable(&b), stringVariable(&a));
    auto* abTimes = over<UntypedMultiplicationMathValue>("String", stringVariable(&a), stringVariable(&b));
    // A cloned variable keeps the address it reads, which is what lets a copied tree compare equal
    // to its source.
    MathValue* timesCopy = abTimes->clone();
    MathValue* equalCopy = abEqual->clone();

    // Swapping the operands keeps an addition equal, but makes a subtraction or an equality node
    // different.
    EXPECT_TRUE(ab->isEqual(ba));
    EXPECT_FALSE(abMinus->isEqual(baMinus));
    EXPECT_FALSE(abEqual->isEqual(baEqual));
    EXPECT_TRUE(abEqual->isEqual(equalCopy));
    EXPECT_TRUE(abTimes->isEqual(timesCopy));
    // The operands are the same in the same order here, so only the kind of node tells the two
    // apart.
    EXPECT_FALSE(abTimes->isEqual(ab));

    // Constants compare through the datatype's equality, and never without one.
    auto* hello = untypedConstant("String", "hello");
    auto* hello2 = untypedConstant("String", "hello");
    auto* world = untypedConstant("String", "world");
    EXPECT_TRUE(hello->isEqual(hello2));
    EXPECT_FALSE(hello->isEqual(world));
    // A basic datatype's equality writes nothing: the answer stays false.
    auto* one = untypedConstant("Double", "1");
    // The clone carries the same value 1, so a false answer can only come from the refusal and not
    // from differing numbers.
    MathValue* oneCopy = one->clone();
    // The report is raised inside isEqual, so it has to be announced before the call.
    AssertRecorder::instance().expect(reportText("callEqual only usable with non basic datatypes"), kBaseFile);
    EXPECT_FALSE(one->isEqual(oneCopy));

    // Each of these is the root of its own tree and shares no node with the others, so the order
    // of deletion does not matter.
    for (MathValue* node : std::initializer_list<MathValue*>{ab, ba, abMinus, baMinus, abEqual, baEqual, abTimes,
                                                             timesCopy, equalCopy, hello, hello2, world, one, oneCopy})
        delete node;
}

TEST_F(FormulaUntyped, ConstantsWithoutEqualityAreNeverEqual)
{
    // A datatype registered by the host without operators.
    struct Opaque
    {
        int value = 0;
    };
    mManager->registerNFDatatype<Opaque>("Opaque", Opaque());
    const auto* datatype = mManager->getDatatype(idOf("Opaque"));
    // This guards the test itself: with an equality operator present, the false expected below
    // would no longer show the missing-operator case.
    ASSERT_FALSE(datatype->hasEqual());
    // createValue puts the value on the node allocator and the constant takes it over, so deleting
    // the constant must give back both blocks.
    auto* constant = new (mNodes) UntypedAtomicMathValue(datatype->createValue(mNodes), idOf("Opaque"));
    MathValue* copy = constant->clone();
    ASSERT_NE(copy, nullptr);
    // Both nodes hold a copy of the same default value, yet without an operator to ask the answer
    // is false.
    EXPECT_FALSE(constant->isEqual(copy));
    delete copy;
    delete constant;
}

TEST_F(FormulaUntyped, FoldingComparisonsAndArithmetic)
{
    auto* equal =
        over<UntypedEqualMathValue>("Vec2f", untypedConstant("Vec2f", "1/2"), untypedConstant("Vec2f", "1/2"));
    // merge hands back a new node and leaves its source alone, so both are deleted. Null would
    // mean that nothing was folded.
    MathValue* folded = equal->merge();
    // A folded comparison becomes a typed bool constant. This is asserted first because evaluate
    // casts without checking.
    ASSERT_NE(dynamic_cast<AtomicMathValue<bool>*>(folded), nullptr);
    EXPECT_TRUE(evaluate<bool>(folded));
    delete folded;
    delete equal;

    Math::Vec2<float> v(1.0f, 2.0f);
    // This side is constant and could be folded alone; the variable on the other side is what
    // keeps the whole comparison from folding.
    MathValue* constantSide = new (mNodes)
        UntypedAdditionMathValue(idOf("Vec2f"), untypedConstant("Vec2f", "1/2"), untypedConstant("Vec2f", "3/4"));
    auto* mixed =
        over<UntypedEqualMathValue>("Vec2f", constantSide, new (mNodes) UntypedTestVariable(&v, idOf("Vec2f")));
    EXPECT_EQ(mixed->merge(), nullptr);
    // Comparing the pointer shows that the constant sum is still the same node and was not swapped
    // for a folded one.
    EXPECT_EQ(mixed->getLeftOperand(), constantSide) << "operands are not merged";
    delete mixed;

    auto* concat =
        over<UntypedAdditionMathValue>("String", untypedConstant("String", "ab"), untypedConstant("String", "cd"));
    MathValue* text = concat->merge();
    // The String result is held by an untyped constant, unlike the typed bool a comparison folds
    // to.
    auto* textConstant = dynamic_cast<UntypedAtomicMathValue*>(text);
    ASSERT_NE(textConstant, nullptr);
    EXPECT_EQ(textConstant->getDatatypeID(), idOf("String"));
    EXPECT_STREQ(static_cast<const BasicString<char>*>(textConstant->getConstantValue())->c_str(), "abcd");
    // The source goes first on purpose of ownership: the folded constant holds its own value and
    // does not lean on the operands.
    delete concat;
    delete text;
}

TEST_F(FormulaUntyped, NegationIsNeverFolded)
{
    auto* negation = new (mNodes) NegatedMathValue(constant(true));
    // Being constant does not promise a fold: the negation reports true here and still returns
    // null from merge, so callers must accept null from a constant node.
    EXPECT_TRUE(negation->isConstant());
    EXPECT_EQ(negation->merge(), nullptr);
    EXPECT_FALSE(evaluate<bool>(negation));
    EXPECT_EQ(negation->getOperationType(), Expression::OPERATION_NONE);
    // The negated operand is not presented as a left operand; the answer is the same all-bits-set
    // identifier a leaf gives.
    EXPECT_EQ(negation->getLeftDatatypeID().getValue(), 0xFFFFFFFFu);
    MathValue* copy = negation->clone();
    EXPECT_TRUE(copy->isEqual(negation));

    bool flag = false;
    auto* overVariable = new (mNodes) NegatedMathValue(variable(&flag, 3));
    EXPECT_FALSE(overVariable->isConstant());
    EXPECT_TRUE(evaluate<bool>(overVariable));
    // The replacement has to travel through the negation to its operand: identifier 3 becomes 8,
    // and the collected list then holds just 8.
    overVariable->replaceVariableAccessID(3, 8);
    // The list takes its storage from the counted node allocator as well; it goes out of scope
    // before tear-down checks for leftovers.
    ZELM::Common::Container::Vector<unsigned int> variables(mNodes);
    overVariable->getContainingVariables(variables);
    EXPECT_EQ(variables, (ZELM::Common::Container::Vector<unsigned int>({8}, mNodes)));
    delete negation;
    delete copy;
    delete overVariable;
}

TEST_F(FormulaUntyped, BasicDatatypeOperatorsRefuseAndWriteNothing)
{
    auto* sum =
        over<UntypedAdditionMathValue>("Double", untypedConstant("Double", "1"), untypedConstant("Double", "2"));
    // The starting value is neither 0 nor the sum 3, so finding 42 afterwards shows that nothing
    // was written.
    double out = 42.0;
    AssertRecorder::instance().expect(reportText("callAddition only usable with non basic datatypes"), kBaseFile);
    sum->getValue(&out, nullptr);
    EXPECT_EQ(out, 42.0);

    // The comparison's answer is false, also folded.
    auto* less =
        over<UntypedSmallerMathValue>("Double", untypedConstant("Double", "1"), untypedConstant("Double", "2"));
    // Two reports are expected, one from the direct evaluation and one from the evaluation inside
    // merge.
    AssertRecorder::instance().expect(reportText("callSmaller only usable with non basic datatypes"), kBaseFile, 2);
    // Starting from true proves that false was really written. Since 1 is smaller than 2, a
    // working comparison would have left true.
    bool answer = true;
    less->getValue(&answer, nullptr);
    EXPECT_FALSE(answer);
    // A refused comparison still folds: the result is a constant false, not a null node.
    MathValue* folded = less->merge();
    ASSERT_NE(folded, nullptr);
    EXPECT_FALSE(evaluate<bool>(folded));
    delete folded;
    delete less;
    delete sum;
}

TEST_F(FormulaUntyped, ValuesGoBackToTheirAllocators)
{
    // Clones and folded constants hold values on the node allocator, freed there: the
    // tracking allocator sees every block it handed out come back (checked at tear-down).
    auto* concat =
        over<UntypedAdditionMathValue>("String", untypedConstant("String", "ab"), untypedConstant("String", "cd"));
    // Taken after concat exists, so the differences below count only what the clone and the folds
    // add.
    const long before = mTracking->live();
    MathValue* copy = concat->clone();
    ASSERT_NE(copy, nullptr);
    // The node, its two constants and their two values.
    EXPECT_EQ(mTracking->live(), before + 5);
    MathValue* folded = copy->merge();
    ASSERT_NE(folded, nullptr);
    // The fold adds two blocks, the constant and its value, and the copy it was made from keeps
    // its five: 5 + 2 = 7.
    EXPECT_EQ(mTracking->live(), before + 7);
    MathValue* foldedCopy = folded->clone();
    delete copy;
    delete folded;
    delete foldedCopy;
    EXPECT_EQ(mTracking->live(), before);

    // With the allocator refusing, clone and merge both answer null, and the live count shows that
    // no half-built piece stays behind.
    mTracking->setFailing(true);
    EXPECT_EQ(concat->clone(), nullptr);
    EXPECT_EQ(concat->merge(), nullptr);
    mTracking->setFailing(false);
    EXPECT_EQ(mTracking->live(), before);
    delete concat;
}

// A fold whose evaluation runs out of memory (string values live on the datatype's allocator)
// lets the exception through and leaves the tree whole: what it made before is freed or in place.
TEST_F(FormulaUntyped, FoldingThatRunsOutOfMemoryLeavesTheTreeWhole)
{
    // The cast holds because SetUp creates the manager's allocator as a TrackingAllocator. Failing
    // this one leaves node allocations working, so the failure strikes while string values are
    // evaluated.
    auto* values = static_cast<TrackingAllocator*>(mManagerAllocator.get());
    bool flag = true;
    struct Case
    {
        const char* name;
        // Builds a new tree for every round, because an earlier merge may have replaced operands
        // in place.
        std::function<MathValue*()> make;
        // Evaluates the tree after the merge attempt; it must hold whether the merge finished,
        // stopped halfway or changed nothing.
        std::function<bool(MathValue*)> check;
    } cases[] = {
        // The result value is made before the evaluation.
        {"untyped sum",
         [&] {
             return over<UntypedAdditionMathValue>("String", untypedConstant("String", "ab"),
                                                   untypedConstant("String", "cd"));
         },
         [](MathValue* tree) {
             BasicString<char> out;
             tree->getValue(&out, nullptr);
             return out == "abcd";
         }},
        // (true and false) and (flag and "ab" == "ab"): the left operand folds before the right
        // one's comparison runs.
        {"operand folded first",
         [&] {
             // The variable keeps the right operand from being constant as a whole, while its
             // string comparison can still fold. The left operand is false, so the tree evaluates
             // to false before, during and after folding.
             return new (mNodes) AndMathValue(
                 new (mNodes) AndMathValue(constant(true), constant(false)),
                 new (mNodes) AndMathValue(variable(&flag),
                                           over<UntypedEqualMathValue>("String", untypedConstant("String", "ab"),
                                                                       untypedConstant("String", "ab"))));
         },
         [](MathValue* tree) { return !evaluate<bool>(tree); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool refused = false;
        // Round n lets n allocations through and fails after that, so each round gets one step
        // further into the merge. The loop has no bound of its own and ends at the break.
        for (long successes = 0;; ++successes) {
            SCOPED_TRACE(successes);
            const long before = mTracking->live();
            MathValue* tree = c.make();
            // Remembers how many requests were recorded so far. If 3 more are recorded by the end
            // of a round, the rounds with 0 to 2 successes go on and the one with 3 stops.
            const std::size_t asked = values->sizes().size();
            values->failAfter(successes);
            bool thrown = false;
            try {
                // Only the effect on the tree matters, so the result is dropped at once; deleting
                // null is harmless when nothing was folded.
                delete tree->merge();
            } catch (ZELM::Common::Memory::OutOfMemoryException* exception) {
                // The exception is thrown as a pointer, so the handler owns it and must delete it.
                delete exception;
                thrown = true;
            }
            // Lifted before the check, which evaluates strings and needs this allocator itself.
            values->failAfter(-1);
            EXPECT_TRUE(c.check(tree));
            delete tree;
            EXPECT_EQ(mTracking->live(), before) << "node memory left behind";
            refused = refused || thrown;
            // Done once the merge ran with every allocation it asked for.
            if (static_cast<long>(values->sizes().size() - asked) <= successes || testing::Test::HasFailure())
                break;
        }
        // At least one round must have thrown, otherwise the sweep would pass without having
        // tested a failure.
        EXPECT_TRUE(refused);
    }
}

TEST_F(FormulaUntyped, UnregisteredDatatypeGivesNoNode)
{
    // The test relies on this identifier lying outside those the manager has handed out.
    const DatatypeID unknown(1000);
    MathValue* left = untypedConstant("String", "a");
    MathValue* right = untypedConstant("String", "b");
    // A refused creation does not take over the operands, which is why left and right are still
    // deleted here.
    EXPECT_EQ(createMathValue<UntypedAdditionMathValue>(mNodes, unknown, left, right), nullptr);
    // The datatype is registered this time; the null value alone is reason enough to refuse the
    // node.
    EXPECT_EQ(createMathValue<UntypedAtomicMathValue>(mNodes, nullptr, idOf("String")), nullptr);
    delete left;
    delete right;
}

} // namespace
