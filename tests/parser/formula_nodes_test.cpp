// Formula nodes: the node interface defaults and type identifiers, constants, typed
// arithmetic and comparisons with folding, logical nodes and the "and" chain tools.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <latch>
#include <limits>
#include <thread>
#include <vector>

#include "common/library.h"
#include "formulatesting.h"
#include "support/outofmemory.h"

namespace {

using namespace ZelmTest;
using namespace ZELM::Common::Parser::Formula;
namespace Container = ZELM::Common::Container;

// Builds small formula trees by hand and checks what they evaluate to, fold to, compare equal to
// and report about themselves. Nodes mostly come from the fixture's mNodes allocator, which
// mTracking can make refuse requests, so the same trees also exercise the out-of-memory paths. An
// operator node owns its operands, so deleting the root frees the tree, while merge, clone and the
// chain tools hand back nodes that the test must delete separately. Expected assertion reports are
// registered with AssertRecorder before the call that raises them. Two tests run without the
// fixture and therefore open and close the library themselves.
constexpr unsigned int kInvalid = 0xFFFFFFFFu;

// The predicate of the chain tools: the true constants.
bool selectsMarked(MathValue* value)
{
    // The cast yields null for variables, operators and constants of other types, so those are
    // never selected. A false bool constant passes the cast but is rejected by its value, which
    // lets the tests use constant(false) as an unselected term.
    auto* node = dynamic_cast<AtomicMathValue<bool>*>(value);
    return node && node->getConstantValue();
}

TEST(FormulaErrorMsg, ExistsErrorOnlyWithText)
{
    // This test has no fixture, so it opens the library itself. The inner block ends the life of
    // errorMsg before closeLibrary runs.
    ZELM::Common::Interface::initLibrary();
    {
        Expression::ErrorMsg errorMsg;
        EXPECT_FALSE(errorMsg.existsError());
        errorMsg.mErrorText = "x";
        EXPECT_TRUE(errorMsg.existsError());
    }
    ZELM::Common::Interface::closeLibrary();
}

using FormulaNodes = FormulaTest;

// A class's identifier is asked for by every module that builds its nodes (this binary and the
// library here). Closing the library drops the table of identifiers; in the next session a
// module that asks for the first time must get what the other one answers.
TEST(FormulaTypeIdentifiers, ModulesAgreeInEverySession)
{
    // Two rounds are needed because the order of asking is swapped: in the first the library's
    // node is asked, in the second this binary's node is asked before it.
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE(session);
        ZELM::Common::Interface::initLibrary();
        // The manager is allocated from the library's temporary allocator, so it can be made only
        // after initLibrary and has to be released before closeLibrary. The end of the loop body
        // undoes the steps in reverse: reflection is closed, the manager reset, then the library
        // closed.
        SharedPtr<ZELM::Common::Reflection::Datatype::DatatypeManager> manager(
            new (ZELM::Common::Library::getTempAlloc()) ZELM::Common::Reflection::Datatype::DatatypeManager());
        ZELM::Common::Reflection::ReflectionInterface::init(manager);
        {
            // The shared pointer takes over the raw allocator. The block around it makes sure that
            // the nodes, the document and the allocator are gone before reflection is closed.
            auto* tracking = new TrackingAllocator(nullptr, "Nodes");
            const SharedPtr<ZELM::Common::Memory::Allocator> nodes(tracking);
            ParsedDocument document("<e datatype=\"Integer32\" expressiontype=\"value\"><value>5</value></e>");
            Expression::ErrorMsg errorMsg;
            MathValue* parsed = Expression::parse(document.root(), nullptr, nullptr, nodes, errorMsg, true);
            ASSERT_NE(parsed, nullptr);
            // Same class and value as the parsed node, but created by code in this binary, so the
            // two can be equal only if both modules use one identifier for the class.
            MathValue* local = new (nodes) AtomicMathValue<int>(5);
            if (session == 0) {
                // Only the library asks in the first session.
                EXPECT_NE(parsed->getMathValueTypeID(), kInvalid);
            } else {
                // This binary asks first in the next one.
                const unsigned int id = local->getMathValueTypeID();
                EXPECT_EQ(parsed->getMathValueTypeID(), id);
                // Equality is asked in both directions, since each call runs the override of the
                // node on its left.
                EXPECT_TRUE(local->isEqual(parsed));
                EXPECT_TRUE(parsed->isEqual(local));
            }
            delete parsed;
            delete local;
        }
        ZELM::Common::Reflection::ReflectionInterface::close();
        manager.reset();
        ZELM::Common::Interface::closeLibrary();
    }
}

TEST_F(FormulaNodes, TypeIdentifiersPerClassAndThreadSafe)
{
    // Identifiers are handed out by counting up, so two calls in a row differ by one as long as
    // nothing else asks in between.
    const unsigned int first = MathValueTypeIDHolder::getNewID();
    EXPECT_EQ(MathValueTypeIDHolder::getNewID(), first + 1);

    AtomicMathValue<int>* a = constant(1);
    AtomicMathValue<int>* b = constant(2);
    AtomicMathValue<unsigned int>* c = constant(2u);
    EXPECT_EQ(a->getMathValueTypeID(), b->getMathValueTypeID());
    EXPECT_EQ(a->getMathValueTypeID(), a->getMathValueTypeID());
    // int and unsigned int have the same size, yet their constants are different classes and must
    // not share an identifier.
    EXPECT_NE(a->getMathValueTypeID(), c->getMathValueTypeID());
    EXPECT_NE(a->getMathValueTypeID(), kInvalid);

    // A class first asked for on many threads at once still gets one identifier.
    std::vector<unsigned int> seen(8);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing i while the threads run.
    // TestVariable<double> is used nowhere else in these tests, which leaves its first request to
    // the threads.
    for (unsigned int i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = mathValueTypeIDOf<TestVariable<double>>(); });
    // The joins must come before the results are read; they are what makes the threads' writes
    // visible here.
    for (auto& thread : threads)
        thread.join();
    for (unsigned int id : seen)
        EXPECT_EQ(id, seen[0]);
    delete a;
    delete b;
    delete c;
}

TEST_F(FormulaNodes, ConstantLeafDefaults)
{
    AtomicMathValue<float>* leaf = constant(1.5f);
    // A constant has no operands, so both sides answer with the invalid identifier instead of a
    // datatype.
    EXPECT_EQ(leaf->getLeftDatatypeID().getValue(), kInvalid);
    EXPECT_EQ(leaf->getRightDatatypeID().getValue(), kInvalid);
    EXPECT_EQ(leaf->getOperationType(), Expression::OPERATION_NONE);
    EXPECT_EQ(leaf->getFunctionType(), FUNCTIONTYPE_NONE);
    // A null result from merge means that the node stays as it is, not that something failed; a
    // constant has nothing left to fold.
    EXPECT_EQ(leaf->merge(), nullptr);
    EXPECT_EQ(leaf->getValueReference(nullptr), nullptr);
    EXPECT_FALSE(leaf->isReferenceValue());
    EXPECT_TRUE(leaf->isConstant());
    Container::Vector<unsigned int> variables(mNodes);
    leaf->getContainingVariables(variables);
    EXPECT_TRUE(variables.empty());
    EXPECT_EQ(leaf->getDatatypeID(), idOf("Float"));
    delete leaf;
}

TEST_F(FormulaNodes, ConstantEquality)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each row guards one way equality could go wrong. NaN against its clone must differ and +0
    // must equal -0, which rules out comparing bits or identity. 1LL << 32 has a low half of zero,
    // so a comparison cut to 32 bits would wrongly call it equal to 0. The 5 and 5u row shows that
    // the type counts as well as the value.
    struct Case
    {
        const char* name;
        MathValue* left;
        MathValue* right;
        bool equal;
    } cases[] = {
        {"NaN and its clone", constant(nan), nullptr, false},
        {"+0 and -0", constant(0.0f), constant(-0.0f), true},
        {"int 5 and unsigned 5", constant(5), constant(5u), false},
        {"long long high half", constant(1LL << 32), constant(0LL), false},
        {"equal long long", constant(-7LL), constant(-7LL), true},
        {"bool", constant(true), constant(true), true},
        {"strings differing in case", constant(BasicString<char>("Abc")), constant(BasicString<char>("abc")), false},
        {"equal strings", constant(BasicString<char>("abc")), constant(BasicString<char>("abc")), true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null right side stands for the clone of the left one, which is why the loop takes its
        // rows by non-const reference: the clone is stored in the row and deleted with it.
        if (!c.right)
            c.right = c.left->clone();
        EXPECT_EQ(c.left->isEqual(c.right), c.equal);
        delete c.left;
        delete c.right;
    }
}

TEST_F(FormulaNodes, ConstantValueAndClone)
{
    AtomicMathValue<BasicString<char>>* text = constant(BasicString<char>("formula"));
    // The target starts out longer than the constant's text, so a getValue that appended or
    // overwrote just the first characters would show.
    BasicString<char> out("a longer text held before");
    text->getValue(out, nullptr);
    EXPECT_STREQ(out.c_str(), "formula");

    // The clone comes from the original's allocator, whatever the caller uses.
    auto otherTracking = new TrackingAllocator(nullptr, "Other");
    SharedPtr<ZELM::Common::Memory::Allocator> other(otherTracking);
    auto* onOther = new (other) AtomicMathValue<int>(4);
    // The count is taken after the original exists, so the check below sees the clone's allocation
    // alone. mNodes is not involved, although it is the allocator the rest of the test uses.
    const long before = otherTracking->live();
    MathValue* copy = onOther->clone();
    EXPECT_EQ(otherTracking->live(), before + 1);
    EXPECT_EQ(evaluate<int>(copy), 4);
    delete copy;
    delete onOther;
    // Zero after both deletes shows that the original and its clone gave their memory back to the
    // allocator they came from.
    EXPECT_EQ(otherTracking->live(), 0);

    // With the allocator refusing, clone returns null instead of throwing or handing out a
    // half-built node. The refusal is lifted again before the test goes on.
    mTracking->setFailing(true);
    EXPECT_EQ(text->clone(), nullptr);
    mTracking->setFailing(false);
    delete text;
}

TEST_F(FormulaNodes, ConstantFromNonConstantNodeIsReported)
{
    int x = 3;
    TestVariable<int>* source = variable(&x);
    // The expectation must be in place before the constructor runs, because it is the constructor
    // that reports.
    AssertRecorder::instance().expect(reportText("cannot init atomic value with non static value"),
                                      "common/parser/formula/atomicmathvalue");
    // The cast to the typed node picks the constructor that takes its value from another node. A
    // variable has no fixed value, so the new constant ends up as 0 instead of the variable's
    // current 3.
    auto* made = new (mNodes) AtomicMathValue<int>(static_cast<TypedMathValue<int>*>(source));
    EXPECT_EQ(evaluate<int>(made), 0);
    // The variable is refused without being evaluated, and it stays the caller's: both nodes are
    // deleted separately below.
    EXPECT_EQ(source->mEvaluations, 0);
    delete made;
    delete source;
}

class FormulaArithmetic : public FormulaTest
{
protected:
    // Evaluates left op right on a fresh node, then folds that node and checks that the folded
    // constant gives the same value. Each call therefore performs the operation twice, which
    // matters to tests that count reports.
    template <template <typename, typename> class Node, typename T> T apply(T left, T right)
    {
        MathValue* node = new (mNodes) Node<T, T>(constant(left), constant(right));
        T out{};
        node->getValue(&out, nullptr);
        // Folding evaluates the same way.
        MathValue* folded = node->merge();
        // An ASSERT cannot be used in a function that returns a value, so a missing fold is
        // recorded here and the null is guarded separately below.
        EXPECT_NE(folded, nullptr);
        T foldedOut{};
        if (folded)
            folded->getValue(&foldedOut, nullptr);
        // NaN differs from itself, so comparing two NaN results would fail even when both are
        // right; the caller tests such a result with isnan.
        if constexpr (std::is_floating_point_v<T>) {
            if (!std::isnan(out)) {
                EXPECT_EQ(foldedOut, out);
            }
        } else {
            EXPECT_EQ(foldedOut, out);
        }
        // Folding leaves the original node intact, so the constant and the node are two separate
        // things to free.
        delete folded;
        delete node;
        return out;
    }
};

TEST_F(FormulaArithmetic, Results)
{
    // Integer results wrap at the width of the type: 3 - 5 is -2, which as 32 bits without sign is
    // 4294967294. The extra parentheses keep the comma between template arguments from splitting
    // the macro's arguments.
    EXPECT_EQ((apply<SubstractionMathValue, unsigned int>(3u, 5u)), 4294967294u);
    EXPECT_EQ((apply<AdditionMathValue, int>(INT_MAX, 1)), INT_MIN);
    // 2147483647 * 2 is 4294967294, whose low 32 bits read as a signed number are -2.
    EXPECT_EQ((apply<MultiplicationMathValue, int>(INT_MAX, 2)), -2);
    EXPECT_EQ((apply<AdditionMathValue, long long>(LLONG_MAX, 1)), LLONG_MIN);
    EXPECT_EQ((apply<SubstractionMathValue, long long>(LLONG_MIN, 1)), LLONG_MAX);
    // Signed division cuts towards zero: -3.5 becomes -3, not -4, and below -9 / 4 = -2.25 becomes
    // -2.
    EXPECT_EQ((apply<DivisionMathValue, int>(-7, 2)), -3);
    EXPECT_EQ((apply<DivisionMathValue, unsigned int>(7u, 2u)), 3u);
    EXPECT_EQ((apply<DivisionMathValue, long long>(-9LL, 4LL)), -2LL);
    EXPECT_EQ((apply<SubstractionMathValue, int>(2, 7)), -5);
    EXPECT_EQ((apply<MultiplicationMathValue, float>(1.5f, 2.0f)), 3.0f);
    // Float division by zero is not treated like the integer case: it follows the usual
    // floating-point rules, giving an infinity with the sign of the dividend, or NaN for 0 / 0.
    EXPECT_EQ((apply<DivisionMathValue, float>(1.0f, 0.0f)), std::numeric_limits<float>::infinity());
    EXPECT_EQ((apply<DivisionMathValue, float>(-1.0f, 0.0f)), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(apply<DivisionMathValue, float>(0.0f, 0.0f)));
}

TEST_F(FormulaArithmetic, IntegerDivisionTrapsAreDefined)
{
    // Each case is evaluated twice (getValue and the fold), so two reports each.
    AssertRecorder::instance().expect(reportText("integer division by zero"), kArithmeticFile, 6);
    // Three divisions, each evaluated twice by apply, make up the six expected reports. The result
    // is defined as 0 for each of the three integer types.
    EXPECT_EQ((apply<DivisionMathValue, int>(5, 0)), 0);
    EXPECT_EQ((apply<DivisionMathValue, unsigned int>(5u, 0u)), 0u);
    EXPECT_EQ((apply<DivisionMathValue, long long>(5LL, 0LL)), 0LL);
    AssertRecorder::instance().expect(reportText("integer division overflow: smallest value divided by -1"),
                                      kArithmeticFile, 4);
    // The true quotient 2147483648 does not fit in an int, so the smallest value comes back
    // unchanged. Two such divisions evaluated twice give the four reports.
    EXPECT_EQ((apply<DivisionMathValue, int>(INT_MIN, -1)), INT_MIN);
    EXPECT_EQ((apply<DivisionMathValue, long long>(LLONG_MIN, -1LL)), LLONG_MIN);
    // A divisor of -1 is special only together with the smallest value; 7 / -1 is an ordinary
    // division and adds no report.
    EXPECT_EQ((apply<DivisionMathValue, int>(7, -1)), -7);
}

TEST_F(FormulaArithmetic, OperatorNodeInterface)
{
    int x = 4;
    int y = 5;
    // The second argument of variable is the access identifier, by which the following checks tell
    // the two operands apart.
    auto* sum = new (mNodes) AdditionMathValue<int, int>(variable(&x, 1), variable(&y, 2));
    EXPECT_EQ(sum->getOperationType(), Expression::OPERATION_ADDITION);
    EXPECT_EQ(sum->getLeftDatatypeID().getValue(), 3u);
    EXPECT_FALSE(sum->isConstant());
    Container::Vector<unsigned int> variables(mNodes);
    sum->getContainingVariables(variables);
    // The operands are visited left before right, so the list comes out as 1, 2.
    EXPECT_EQ(variables, (Container::Vector<unsigned int>({1, 2}, mNodes)));
    // The call on the operator reaches down to its operands: the right one carried 2 and now
    // answers 7.
    sum->replaceVariableAccessID(2, 7);
    EXPECT_EQ(static_cast<TestVariable<int>*>(sum->getRightOperand())->accessID(), 7u);
    EXPECT_EQ(sum->merge(), nullptr);

    TestAccessor accessor;
    EXPECT_EQ(evaluate<int>(sum, &accessor), 9);
    // The accessor given to the root is handed on to the leaves, where a variable may need it.
    EXPECT_EQ(static_cast<TestVariable<int>*>(sum->getLeftOperand())->mLastAccessor, &accessor);

    // The operations are compared with plain numbers here, so a change to the numbering of the
    // enumeration shows up even if its names stay the same.
    struct Op
    {
        MathValue* node;
        unsigned int operation;
    } ops[] = {
        {new (mNodes) SubstractionMathValue<int, int>(constant(1), constant(2)), 10},
        {new (mNodes) MultiplicationMathValue<int, int>(constant(1), constant(2)), 6},
        {new (mNodes) DivisionMathValue<float, float>(constant(1.0f), constant(2.0f)), 5},
    };
    for (const Op& op : ops) {
        EXPECT_EQ(op.node->getOperationType(), op.operation);
        delete op.node;
    }
    auto* quotient = new (mNodes) DivisionMathValue<float, float>(constant(1.0f), constant(2.0f));
    EXPECT_EQ(quotient->getDatatypeID(), idOf("Float"));
    delete quotient;
    delete sum;
}

TEST_F(FormulaArithmetic, FoldingAndEquality)
{
    int x = 10;
    // (1 + 2) * x: the left operand folds to 3, the multiplication stays.
    auto* product = new (mNodes) MultiplicationMathValue<int, int>(
        new (mNodes) AdditionMathValue<int, int>(constant(1), constant(2)), variable(&x));
    // Null is returned although the tree has changed: merge folds the operands in place and
    // returns a node only when the whole expression becomes a constant. The left operand must
    // therefore be fetched anew afterwards.
    EXPECT_EQ(product->merge(), nullptr);
    auto* folded = dynamic_cast<AtomicMathValue<int>*>(product->getLeftOperand());
    ASSERT_NE(folded, nullptr);
    EXPECT_EQ(folded->getConstantValue(), 3);
    EXPECT_EQ(evaluate<int>(product), 30);

    // (1 + 2) * 3 folds whole; the old subtree is left for the caller.
    auto* constantProduct = new (mNodes) MultiplicationMathValue<int, int>(
        new (mNodes) AdditionMathValue<int, int>(constant(1), constant(2)), constant(3));
    MathValue* nine = constantProduct->merge();
    ASSERT_NE(nine, nullptr);
    EXPECT_NE(dynamic_cast<AtomicMathValue<int>*>(nine), nullptr);
    EXPECT_EQ(evaluate<int>(nine), 9);
    // The folded node still evaluates by itself, so merge has not taken its operands; 9 comes from
    // the old tree here and from the new constant above.
    EXPECT_EQ(evaluate<int>(constantProduct), 9);
    delete constantProduct;
    delete nine;

    // A failed allocation leaves the node unfolded.
    auto* sum = new (mNodes) AdditionMathValue<int, int>(constant(1), constant(2));
    mTracking->setFailing(true);
    // Out of memory looks the same to the caller as nothing to fold: null, with the node still
    // usable and still to be deleted.
    EXPECT_EQ(sum->merge(), nullptr);
    EXPECT_EQ(sum->clone(), nullptr);
    mTracking->setFailing(false);

    int a = 1;
    int b = 2;
    // Equality of arithmetic nodes goes by position: a + b and b + a count as different even
    // though their values agree. The operation counts too, so a + b differs from a - b over the
    // same operands.
    auto* ab = new (mNodes) AdditionMathValue<int, int>(variable(&a), variable(&b));
    auto* ba = new (mNodes) AdditionMathValue<int, int>(variable(&b), variable(&a));
    auto* abMinus = new (mNodes) SubstractionMathValue<int, int>(variable(&a), variable(&b));
    auto* baMinus = new (mNodes) SubstractionMathValue<int, int>(variable(&b), variable(&a));
    MathValue* abCopy = ab->clone();
    EXPECT_FALSE(ab->isEqual(ba));
    EXPECT_FALSE(abMinus->isEqual(baMinus));
    EXPECT_FALSE(ab->isEqual(abMinus));
    EXPECT_TRUE(ab->isEqual(abCopy));
    EXPECT_NE(abCopy, ab);
    for (MathValue* node : std::initializer_list<MathValue*>{product, sum, ab, ba, abMinus, baMinus, abCopy})
        delete node;
}

TEST_F(FormulaArithmetic, MixedIntegerKindsReadTheBits)
{
    // An unsigned operand under an int node is read in signed order, and the other way round.
    auto* smaller = new (mNodes) SmallerMathValue<int, int>(constant(0xFFFFFFFFu), constant(1));
    EXPECT_TRUE(evaluate<bool>(smaller));
    // Here -1 is read as 4294967295 and so is greater than 1. In the sum below, 1 + 4294967295
    // wraps to 0.
    auto* greater = new (mNodes) GreaterMathValue<unsigned int, unsigned int>(constant(-1), constant(1u));
    EXPECT_TRUE(evaluate<bool>(greater));
    auto* sum = new (mNodes) AdditionMathValue<unsigned int, unsigned int>(constant(1u), constant(-1));
    EXPECT_EQ(evaluate<unsigned int>(sum), 0u);
    delete smaller;
    delete greater;
    delete sum;
}

// A node evaluates its operands by what they were at its last evaluation; an operand put in
// since then (by a setter, by folding, by the chain tools) is evaluated as what it is now.
TEST_F(FormulaArithmetic, OperandsReplacedAfterAnEvaluationAreEvaluatedAsTheyAreNow)
{
    int x = 3;
    int y = 10;
    auto* sum = new (mNodes) AdditionMathValue<int, int>(constant(2), variable(&x));
    EXPECT_EQ(evaluate<int>(sum), 5);
    // The setter does not delete the operand it replaces, so the old one is fetched first and
    // freed by the test once it is out of the tree.
    MathValue* two = sum->getLeftOperand();
    sum->setLeftOperand(variable(&y));
    delete two;
    EXPECT_EQ(evaluate<int>(sum), 13);
    MathValue* xNode = sum->getRightOperand();
    // The operand changes from a variable to a multiplication, so anything remembered about its
    // former class would be wrong now. The expected value is 10 + 4 * 3 = 22.
    sum->setRightOperand(new (mNodes) MultiplicationMathValue<int, int>(constant(4), variable(&x)));
    delete xNode;
    EXPECT_EQ(evaluate<int>(sum), 22);

    // (1 + 2) * x, evaluated, then folded to 3 * x: the sum it held is gone.
    auto* product = new (mNodes) MultiplicationMathValue<int, int>(
        new (mNodes) AdditionMathValue<int, int>(constant(1), constant(2)), variable(&x));
    EXPECT_EQ(evaluate<int>(product), 9);
    EXPECT_EQ(product->merge(), nullptr);
    // Changing x after the fold shows that the product reads the new constant and the live
    // variable: 3 * 5 = 15, after 3 * 3 = 9 before.
    x = 5;
    EXPECT_EQ(evaluate<int>(product), 15);

    // ((a and marked) and b), evaluated, then the marked term taken out.
    bool a = true;
    bool b = true;
    auto* chain = new (mNodes) AndMathValue(new (mNodes) AndMathValue(variable(&a), constant(true)), variable(&b));
    EXPECT_TRUE(evaluate<bool>(chain));
    Container::Vector<MathValue*> extracted(mNodes);
    // Taking the marked term out leaves the inner node with one operand, so a moves up to become
    // the left operand of chain. The root itself survives and is returned.
    MathValue* rest = Expression::extractFromDisjunction(extracted, chain, &selectsMarked);
    ASSERT_EQ(rest, chain);
    // Both variables were true until now, so a stale result would go unnoticed; with a false, the
    // rest must follow.
    a = false;
    EXPECT_FALSE(evaluate<bool>(rest));
    for (MathValue* node : extracted)
        delete node;
    delete rest;
    delete product;
    delete sum;
}

class FormulaComparison : public FormulaTest
{
protected:
    // The node template is named by the caller while T follows from the arguments, so relations
    // can write compare<SmallerMathValue>(left, right) for each type.
    template <template <typename, typename> class Node, typename T> bool compare(T left, T right)
    {
        MathValue* node = new (mNodes) Node<T, T>(constant(left), constant(right));
        const bool out = evaluate<bool>(node);
        delete node;
        return out;
    }
    // The six relations of left against right, in the order < <= == >= > !=.
    template <typename T> std::vector<bool> relations(T left, T right)
    {
        return {compare<SmallerMathValue>(left, right), compare<SmallerEqualMathValue>(left, right),
                compare<EqualMathValue>(left, right),   compare<GreaterEqualMathValue>(left, right),
                compare<GreaterMathValue>(left, right), compare<UnequalMathValue>(left, right)};
    }
};

TEST_F(FormulaComparison, ResultsByKind)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    using R = std::vector<bool>;
    // Read with a sign, 0xFFFFFFFF would be -1 and smaller than 1; the expected row says greater,
    // so the unsigned order is used.
    EXPECT_EQ(relations(0xFFFFFFFFu, 1u), (R{false, false, false, true, true, true}));
    EXPECT_EQ(relations(-1, 1), (R{true, true, false, false, false, true}));
    EXPECT_EQ(relations(-1LL, 0LL), (R{true, true, false, false, false, true}));
    // Both numbers have a high half of 1, so the low halves decide: 1 against 0xFFFFFFFF. Reading
    // the low half with a sign would make it -1 and turn the result round.
    EXPECT_EQ(relations(0x100000001LL, 0x1FFFFFFFFLL), (R{true, true, false, false, false, true}));
    // Against NaN each relation is false except !=. Implementing >= as the negation of <, for
    // instance, would break this row and the next.
    EXPECT_EQ(relations(nan, 1.0f), (R{false, false, false, false, false, true}));
    EXPECT_EQ(relations(1.0f, nan), (R{false, false, false, false, false, true}));
    // The two zeros differ in their sign bit but count as equal, so <=, == and >= hold and the
    // strict relations do not.
    EXPECT_EQ(relations(-0.0f, 0.0f), (R{false, true, true, true, false, false}));
    EXPECT_TRUE((compare<EqualMathValue, bool>(true, true)));
    EXPECT_TRUE((compare<UnequalMathValue, bool>(true, false)));
}

TEST_F(FormulaComparison, InterfaceFoldingAndEquality)
{
    auto* less = new (mNodes) SmallerMathValue<float, float>(constant(1.0f), constant(2.0f));
    // The node's own datatype is that of its result, while the left datatype is that of the
    // operand; for a comparison the two differ. Accordingly the fold below turns two floats into a
    // bool constant.
    EXPECT_EQ(less->getDatatypeID().getValue(), 0u);
    EXPECT_EQ(less->getLeftDatatypeID().getValue(), 9u);
    EXPECT_EQ(less->getOperationType(), Expression::OPERATION_SMALLER);
    MathValue* folded = less->merge();
    ASSERT_NE(dynamic_cast<AtomicMathValue<bool>*>(folded), nullptr);
    EXPECT_TRUE(evaluate<bool>(folded));
    delete folded;

    int a = 1;
    int b = 2;
    auto* aLessB = new (mNodes) SmallerMathValue<int, int>(variable(&a), variable(&b));
    auto* bGreaterA = new (mNodes) GreaterMathValue<int, int>(variable(&b), variable(&a));
    auto* aEqB = new (mNodes) EqualMathValue<int, int>(variable(&a), variable(&b));
    auto* bEqA = new (mNodes) EqualMathValue<int, int>(variable(&b), variable(&a));
    // Comparisons are matched by class and operand position. a < b is not recognised as b > a, nor
    // a == b as b == a, although they mean the same.
    EXPECT_FALSE(aLessB->isEqual(bGreaterA));
    EXPECT_FALSE(aEqB->isEqual(bEqA));
    MathValue* copy = aEqB->clone();
    EXPECT_TRUE(aEqB->isEqual(copy));
    for (MathValue* node : std::initializer_list<MathValue*>{less, aLessB, bGreaterA, aEqB, bEqA, copy})
        delete node;
}

class FormulaLogical : public FormulaTest
{
protected:
    TypedMathValue<bool>* flag(const bool* address) { return variable(address); }
};

TEST_F(FormulaLogical, BothSidesAlwaysEvaluated)
{
    bool no = false;
    bool yes = true;
    struct Case
    {
        bool left;
        bool right;
        bool andResult;
        bool orResult;
    } cases[] = {
        {false, false, false, false}, {false, true, false, true}, {true, false, false, true}, {true, true, true, true}};
    for (const Case& c : cases) {
        auto* left = variable(c.left ? &yes : &no);
        // The typed pointer is kept to read the evaluation counter later; the operator owns the
        // variable, so the counter must be read before the operator is deleted.
        auto* right = variable(c.right ? &yes : &no);
        auto* both = new (mNodes) AndMathValue(left, right);
        EXPECT_EQ(evaluate<bool>(both), c.andResult);
        EXPECT_EQ(right->mEvaluations, 1) << "no short circuit";
        auto* either = new (mNodes) OrMathValue(variable(c.left ? &yes : &no), variable(c.right ? &yes : &no));
        EXPECT_EQ(evaluate<bool>(either), c.orResult);
        // For "or" the telling rows are those with a true left side: the result is already
        // settled, yet the right operand is still evaluated once.
        EXPECT_EQ(static_cast<TestVariable<bool>*>(either->getRightOperand())->mEvaluations, 1);
        EXPECT_EQ(both->getOperationType(), Expression::OPERATION_AND);
        EXPECT_EQ(either->getOperationType(), Expression::OPERATION_OR);
        delete both;
        delete either;
    }
}

// A host variable that only reads, so that threads may share it.
template <typename T> class ReadingVariable final : public VariableMathValue<T>
{
public:
    // The node keeps the address, not the value, so the variable must outlive the node and its
    // clones.
    explicit ReadingVariable(const T* address) : mAddress(address) {}
    DatatypeID getDatatypeID() const override { return formulaDatatypeID<T>(); }
    bool isConstant() const override { return false; }
    // Unlike TestVariable, neither overload counts the evaluation or remembers the accessor. Such
    // a write would be a data race when several threads evaluate the same node.
    void getValue(void* out, VariableAccessor*) override { *static_cast<T*>(out) = *mAddress; }
    void getValue(T& out, VariableAccessor*) override { out = *mAddress; }
    MathValue* clone() const override { return createMathValue<ReadingVariable>(this->mAllocator, mAddress); }
    // Equality is identity here, so even a clone that reads the same address does not count as
    // equal.
    bool isEqual(const MathValue* other) const override { return other == this; }
    unsigned int getMathValueTypeID() const override { return mathValueTypeIDOf<ReadingVariable>(); }

private:
    const T* mAddress;
};

// A tree of typed nodes only may be evaluated on several threads at once, its first
// evaluation included.
TEST_F(FormulaLogical, TypedTreeEvaluatesOnSeveralThreadsAtOnce)
{
    // With these values 3 + 2 * 4 = 11 is greater than 10 and 1.0 is not smaller than 0.5, so the
    // condition is true and each false result counts as an error.
    const int x = 3;
    const int y = 4;
    const float z = 1.0f;
    // (x + 2*y > 10) and not (z < 0.5)
    auto* condition = new (mNodes) AndMathValue(
        new (mNodes) GreaterMathValue<int, int>(
            new (mNodes) AdditionMathValue<int, int>(
                new (mNodes) ReadingVariable<int>(&x),
                new (mNodes) MultiplicationMathValue<int, int>(constant(2), new (mNodes) ReadingVariable<int>(&y))),
            constant(10)),
        new (mNodes) NegatedMathValue(
            new (mNodes) SmallerMathValue<float, float>(new (mNodes) ReadingVariable<float>(&z), constant(0.5f))));
    // The count must match the number of threads: with fewer arrivals than 8 they would all wait
    // forever.
    std::latch start(8);
    // One slot per thread, so the counters need no lock; they are read after the joins.
    std::vector<int> wrong(8, 0);
    std::vector<std::thread> threads;
    for (unsigned int i = 0; i < wrong.size(); ++i)
        threads.emplace_back([&, i] {
            // Nobody evaluates the tree before this point, and the latch releases the threads
            // together so that their first evaluations can overlap.
            start.arrive_and_wait();
            for (int n = 0; n < 200; ++n)
                wrong[i] += evaluate<bool>(condition) ? 0 : 1;
        });
    for (auto& thread : threads)
        thread.join();
    for (int count : wrong)
        EXPECT_EQ(count, 0);
    delete condition;
}

TEST_F(FormulaLogical, FoldingAndEquality)
{
    bool x = true;
    auto* withVariable = new (mNodes) AndMathValue(constant(true), variable(&x));
    // "true and x" is not shortened to x: folding needs both operands constant. The constant left
    // operand stays where it is.
    EXPECT_EQ(withVariable->merge(), nullptr);
    EXPECT_NE(dynamic_cast<AtomicMathValue<bool>*>(withVariable->getLeftOperand()), nullptr);

    auto* constantAnd = new (mNodes) AndMathValue(constant(true), constant(false));
    MathValue* folded = constantAnd->merge();
    ASSERT_NE(folded, nullptr);
    EXPECT_FALSE(evaluate<bool>(folded));

    bool a = true;
    bool b = false;
    auto* aOrB = new (mNodes) OrMathValue(variable(&a), variable(&b));
    auto* bOrA = new (mNodes) OrMathValue(variable(&b), variable(&a));
    auto* aAndB = new (mNodes) AndMathValue(variable(&a), variable(&b));
    // "or" accepts its operands in either order, unlike the arithmetic and comparison nodes, where
    // swapped operands make the nodes unequal.
    EXPECT_TRUE(aOrB->isEqual(bOrA));
    EXPECT_FALSE(aAndB->isEqual(aOrB));
    MathValue* copy = aAndB->clone();
    EXPECT_TRUE(copy->isEqual(aAndB));
    for (MathValue* node :
         std::initializer_list<MathValue*>{withVariable, constantAnd, folded, aOrB, bOrA, aAndB, copy})
        delete node;
}

TEST_F(FormulaLogical, SplitAndJoin)
{
    bool a = true;
    bool b = true;
    bool c = false;
    bool d = true;
    // The raw pointers are kept to check that splitting hands out these very nodes, not copies.
    TestVariable<bool>* va = variable(&a);
    TestVariable<bool>* vb = variable(&b);
    auto* cOrD = new (mNodes) OrMathValue(variable(&c), variable(&d));
    auto* formula = new (mNodes) AndMathValue(new (mNodes) AndMathValue(va, vb), cOrD);
    EXPECT_FALSE(Expression::containsFunctionInDisjunction(static_cast<FunctionType>(1), formula));
    // The term-wise search finds FUNCTIONTYPE_NONE because ordinary nodes answer with it; the
    // other type is carried by no term of this formula.
    EXPECT_TRUE(Expression::containsFunctionInDisjunction(FUNCTIONTYPE_NONE, formula));

    Container::Vector<TypedMathValue<bool>*> terms(mNodes);
    // The terms pass to the list in order from left to right, and formula must not be used or
    // deleted afterwards. Splitting stops at anything that is not an "and", so cOrD arrives whole
    // as one term.
    Expression::splitDisjunction(terms, formula);
    ASSERT_EQ(terms.size(), 3u);
    EXPECT_EQ(terms[0], va);
    EXPECT_EQ(terms[1], vb);
    EXPECT_EQ(terms[2], cOrD);

    // ((t0 and t1) and t2), evaluating as the original did.
    TypedMathValue<bool>* joined = Expression::joinTests(terms, mNodes);
    // Three terms give two new "and" nodes, nested on the left, with the last term as the right
    // operand of the top one. The joined tree owns the terms, so deleting it frees them.
    auto* top = dynamic_cast<AndMathValue*>(joined);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->getRightOperand(), cOrD);
    EXPECT_NE(dynamic_cast<AndMathValue*>(top->getLeftOperand()), nullptr);
    EXPECT_TRUE(evaluate<bool>(joined));
    delete joined;

    Container::Vector<TypedMathValue<bool>*> one(mNodes);
    one.push_back(variable(&a));
    TypedMathValue<bool>* single = one[0];
    // A single term needs no "and" around it and comes back as the same node, which is then freed
    // just once.
    EXPECT_EQ(Expression::joinTests(one, mNodes), single);
    delete single;

    // An empty list and a null formula are reported, nothing is dereferenced.
    Container::Vector<TypedMathValue<bool>*> none(mNodes);
    AssertRecorder::instance().expect(reportText("joinTests needs at least one term"), kExpressionFile);
    EXPECT_EQ(Expression::joinTests(none, mNodes), nullptr);
    AssertRecorder::instance().expect(reportText("splitDisjunction: get nullptr as argument", "originalValue"),
                                      kExpressionFile);
    Expression::splitDisjunction(none, nullptr);
    EXPECT_TRUE(none.empty());
    // The expected report contains the asserted condition as text, so rewording that condition in
    // the library also requires a change here.
    AssertRecorder::instance().expect(reportText("mathValue has to be a bool function",
                                                 "(mathValue && mathValue->getDatatypeID() == GET_DATATYPE_ID(bool))"),
                                      kExpressionFile);
    EXPECT_FALSE(Expression::containsFunctionInDisjunction(FUNCTIONTYPE_NONE, nullptr));

    // Terms already joined are not lost when the allocator runs dry.
    Container::Vector<TypedMathValue<bool>*> dry(mNodes);
    dry.push_back(variable(&a));
    dry.push_back(variable(&b));
    // The refusal starts after the two variables exist, since they come from the same allocator
    // that joinTests needs for its "and" node.
    mTracking->setFailing(true);
    EXPECT_EQ(Expression::joinTests(dry, mNodes), nullptr);
    mTracking->setFailing(false);
}

// A list that cannot grow ends the tool with the out-of-memory exception before anything is
// taken apart: the list is as it was, and the formula is whole and still the caller's.
TEST_F(FormulaLogical, ChainToolsWhoseListCannotGrowChangeNothing)
{
    // The lists get an allocator of their own, so a refusal strikes their growth while the
    // formula's nodes can still be allocated.
    auto* lists = new TrackingAllocator(nullptr, "Lists");
    const SharedPtr<ZELM::Common::Memory::Allocator> listMemory(lists);
    // With b false the formula is false both before and after the true constants are taken out, so
    // one expected value serves each check below.
    bool a = true;
    bool b = false;
    struct Case
    {
        const char* name;
        // Runs the tool on formula; the number of terms it moved into its list.
        std::function<std::size_t(MathValue* formula)> run;
    } cases[] = {
        {"split",
         [&](MathValue* formula) {
             Container::Vector<TypedMathValue<bool>*> terms(listMemory);
             try {
                 Expression::splitDisjunction(terms, static_cast<TypedMathValue<bool>*>(formula));
             } catch (...) {
                 // The list has to be examined inside the handler, before unwinding destroys it.
                 // Throwing on lets throwsOutOfMemory see the exception.
                 EXPECT_TRUE(terms.empty());
                 throw;
             }
             for (MathValue* term : terms)
                 delete term;
             return terms.size();
         }},
        {"extract",
         [&](MathValue* formula) {
             Container::Vector<MathValue*> extracted(listMemory);
             MathValue* rest = nullptr;
             try {
                 rest = Expression::extractFromDisjunction(extracted, formula, &selectsMarked);
             } catch (...) {
                 EXPECT_TRUE(extracted.empty());
                 throw;
             }
             // What remains is (a and b), so the rest is not null and evaluates to false.
             EXPECT_FALSE(evaluate<bool>(rest));
             delete rest;
             for (MathValue* term : extracted)
                 delete term;
             return extracted.size();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round lets one more list allocation succeed before the refusal, so the tool is
        // stopped at each of its growth points in turn. The loop ends with the first round in
        // which nothing is refused.
        for (long successes = 0;; ++successes) {
            SCOPED_TRACE(successes);
            // ((a and marked) and (b and marked))
            auto* formula = new (mNodes) AndMathValue(new (mNodes) AndMathValue(variable(&a), constant(true)),
                                                      new (mNodes) AndMathValue(variable(&b), constant(true)));
            // A new formula is built per round because a successful run takes it apart. The limit
            // is set just before the tool runs and lifted by -1 right after it.
            lists->failAfter(successes);
            std::size_t moved = 0;
            const bool refused = throwsOutOfMemory([&] { moved = c.run(formula); });
            lists->failAfter(-1);
            if (!refused) {
                // Splitting yields all four leaves: a, marked, b, marked. Extraction moves just
                // the two marked ones. The name is compared as a std::string because comparing two
                // character pointers would compare addresses.
                EXPECT_EQ(moved, c.name == std::string("split") ? 4u : 2u);
                break;
            }
            // After a failed check the formula may no longer be whole, so evaluating or deleting
            // it below could touch nodes already freed.
            if (testing::Test::HasFailure())
                return;
            // After a refusal the formula must still evaluate and still belongs to the test, which
            // deletes it here.
            EXPECT_FALSE(evaluate<bool>(formula));
            delete formula;
        }
    }
    // No list memory is left over, neither from the successful runs nor from those that ended in
    // an exception.
    EXPECT_EQ(lists->live(), 0);
}

TEST_F(FormulaLogical, ExtractFromChain)
{
    bool a = false;
    // The same list is used for each step below. The tool appends to it, so later checks look at
    // the size or the last element.
    Container::Vector<MathValue*> extracted(mNodes);

    // (marked and a): the marked term moves out, a is the rest.
    TestVariable<bool>* va = variable(&a);
    AtomicMathValue<bool>* marked = constant(true);
    MathValue* rest =
        Expression::extractFromDisjunction(extracted, new (mNodes) AndMathValue(marked, va), &selectsMarked);
    // With one operand left the "and" node is superfluous: the variable itself is returned, and
    // the test has no "and" node left to delete.
    EXPECT_EQ(rest, va);
    ASSERT_EQ(extracted.size(), 1u);
    EXPECT_EQ(extracted[0], marked);

    // Nothing selected: the formula comes back unchanged.
    auto* plain = new (mNodes) AndMathValue(variable(&a), constant(false));
    // constant(false) is a bool constant but not a true one, so it stays, and the list keeps its
    // single entry.
    EXPECT_EQ(Expression::extractFromDisjunction(extracted, plain, &selectsMarked), plain);
    EXPECT_EQ(extracted.size(), 1u);

    // A single selected formula: moved out, nothing left.
    AtomicMathValue<bool>* lone = constant(true);
    // Null means here that the whole formula was moved out; lone now belongs to the list and is
    // deleted with it.
    EXPECT_EQ(Expression::extractFromDisjunction(extracted, lone, &selectsMarked), nullptr);
    EXPECT_EQ(extracted.back(), lone);

    // Deeper: ((a and marked) and false): the inner node gives a, the chain keeps its shape.
    AtomicMathValue<bool>* innerMarked = constant(true);
    auto* nested = new (mNodes) AndMathValue(new (mNodes) AndMathValue(variable(&a), innerMarked), constant(false));
    MathValue* nestedRest = Expression::extractFromDisjunction(extracted, nested, &selectsMarked);
    EXPECT_EQ(nestedRest, nested);
    // The inner "and" has lost its marked operand and is replaced by its other one, the variable,
    // while the outer node keeps its place as root.
    EXPECT_NE(dynamic_cast<TestVariable<bool>*>(nested->getLeftOperand()), nullptr);
    EXPECT_EQ(extracted.back(), innerMarked);
    // A null formula is accepted quietly and gives null, whereas splitDisjunction reports one.
    EXPECT_EQ(Expression::extractFromDisjunction(extracted, nullptr, &selectsMarked), nullptr);

    delete rest;
    delete plain;
    delete nestedRest;
    // The list owns the three marked constants; they are no longer part of any tree, so deleting
    // the rests above did not free them.
    for (MathValue* term : extracted)
        delete term;
}

} // namespace
