// Formula calls of host functions: binding through the environment, evaluation through the
// accessor's registrar, the parse failures and the call nodes' tree operations.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "common/parser/formula/functionenvironment.h"
#include "formulatesting.h"
#include "support/failuresweep.h"
#include "support/recordingmemorycallback.h"

namespace {

using namespace ZelmTest;
using namespace ZELM::Common::Parser::Formula;
using ZELM::Common::Reflection::Function::FunctionDeclarationManager;
using ZELM::Common::Reflection::Function::FunctionRegistrar;

const std::string kFunctionFile = "common/parser/formula/functionenvironment";

// Counts runs of add alone, and SetUp sets it back to zero. Tests read it to prove that each
// evaluation really calls the function, or that a refused one never does.
int gCalls = 0;
int add(int a, int b)
{
    ++gCalls;
    return a + b;
}
double half(double value)
{
    return value / 2;
}
// Shares add's signature, as multiply does, so either can be registered under the name "add". With
// the operands 3 and 5 the three give 8, -2 and 15, so the result tells which one ran.
int subtract(int a, int b)
{
    return a - b;
}
int multiply(int a, int b)
{
    return a * b;
}
int answer()
{
    return 42;
}
void nothing() {}
// Five doubles take more room than an argument list holds inline.
double sum5(double a, double b, double c, double d, double e)
{
    return a + b + c + d + e;
}

// The text starts with a space so that it can follow a tag name directly.
std::string attributes(const std::string& type, const std::string& kind)
{
    return " datatype=\"" + type + "\" expressiontype=\"" + kind + "\"";
}
std::string val(const std::string& type, const std::string& text)
{
    return "<argument" + attributes(type, "value") + "><value>" + text + "</value></argument>";
}
// The datatype is fixed to Integer32 because the variable the fixture offers, x, is an int.
std::string var(const std::string& name)
{
    return "<argument" + attributes("Integer32", "variable") + "><name>" + name + "</name></argument>";
}
// Builds a root element. The arguments must already be finished argument elements, joined in call
// order, and the function name has to come before the argument list, since the reader does not
// find it the other way round.
std::string call(const std::string& name, const std::string& arguments, const std::string& type = "Integer32")
{
    return "<e" + attributes(type, "function") + "><functionname>" + name + "</functionname><argumentlist>" +
           arguments + "</argumentlist></e>";
}

// Evaluation reaches host functions through this accessor. It borrows the registrar, which must
// outlive it, and accepts null so that a test can offer an accessor without one.
class RegistrarAccessor : public VariableAccessor
{
public:
    explicit RegistrarAccessor(FunctionRegistrar* registrar) : mRegistrar(registrar) {}
    FunctionRegistrar* getFunctionRegistrar() const override { return mRegistrar; }

private:
    FunctionRegistrar* mRegistrar;
};

class FormulaFunction : public FormulaTest
{
protected:
    // The order matters: datatypes come before the typed registrations that look them up, and the
    // registrar comes before the environment and the accessor that are built from it.
    void SetUp() override
    {
        FormulaTest::SetUp();
        // This module's datatype slots, which typed registration asks for.
        mManager->registerDatatype<int>("Integer32", 0);
        mManager->registerDatatype<double>("Double", 0.0);
        mRegistrar = std::make_unique<FunctionRegistrar>(mNodes);
        mRegistrar->registerFunction("add", &add);
        mRegistrar->registerFunction("half", &half);
        mRegistrar->registerFunction("answer", &answer);
        mRegistrar->registerFunction("nothing", &nothing);
        mEnvironment =
            std::make_unique<FunctionEnvironment>(mRegistrar->getFunctionDeclarations(), mRegistrar.get(), mNodes);
        mResolver = std::make_unique<TestResolver>(mNodes);
        // The resolver gets the address of mX, so a test can change the variable between
        // evaluations without parsing again.
        mResolver->add("x", &mX);
        mAccessor = std::make_unique<RegistrarAccessor>(mRegistrar.get());
        gCalls = 0;
    }
    // Users go before what they use: the accessor and the environment before the registrar, and
    // all of them, with the error text, before the base class is torn down.
    void TearDown() override
    {
        mDocument.reset();
        mErrorHolder.reset();
        mAccessor.reset();
        mResolver.reset();
        mEnvironment.reset();
        mRegistrar.reset();
        FormulaTest::TearDown();
    }
    // Returns a node the caller must delete, or null on failure. Each call replaces the document
    // and the error holder, so the error text of an earlier parse has to be read before the next
    // one.
    MathValue* parse(const std::string& text, FunctionEnvironment* environment)
    {
        mDocument = std::make_unique<ParsedDocument>(text);
        mErrorHolder = std::make_unique<Expression::ErrorMsg>();
        return Expression::parse(mDocument->root(), mResolver.get(), environment, mNodes, mError(), true);
    }

    int mX = 5;
    std::unique_ptr<FunctionRegistrar> mRegistrar;
    std::unique_ptr<FunctionEnvironment> mEnvironment;
    std::unique_ptr<TestResolver> mResolver;
    std::unique_ptr<RegistrarAccessor> mAccessor;
    std::unique_ptr<ParsedDocument> mDocument;
    // Strings need the library, which SetUp starts.
    std::unique_ptr<Expression::ErrorMsg> mErrorHolder;
    // Valid only after a parse, because the holder is empty until then. Despite its prefix this is
    // a method, and the reference it returns ends with the next parse.
    Expression::ErrorMsg& mError() { return *mErrorHolder; }
};

TEST_F(FormulaFunction, CallsEvaluateEveryTime)
{
    MathValue* node = parse(call("add", val("Integer32", "3") + var("x")), mEnvironment.get());
    ASSERT_NE(node, nullptr) << mError().mErrorText.c_str();
    EXPECT_EQ(node->getDatatypeID(), idOf("Integer32"));
    EXPECT_FALSE(node->isConstant());
    EXPECT_EQ(evaluate<int>(node, mAccessor.get()), 8);
    // The tree is kept and only the variable changes, so the second evaluation must read x again:
    // 3 + 10 = 13. Together with the first that makes two calls of add.
    mX = 10;
    EXPECT_EQ(evaluate<int>(node, mAccessor.get()), 13);
    EXPECT_EQ(gCalls, 2);
    delete node;

    // Integer32 and UnsignedInteger32 match each other; no arguments need an empty declaration.
    node = parse(call("add", val("UnsignedInteger32", "1") + val("Integer32", "2")), mEnvironment.get());
    ASSERT_NE(node, nullptr) << mError().mErrorText.c_str();
    EXPECT_EQ(evaluate<int>(node, mAccessor.get()), 3);
    delete node;
    node = parse(call("answer", ""), mEnvironment.get());
    ASSERT_NE(node, nullptr) << mError().mErrorText.c_str();
    EXPECT_EQ(evaluate<int>(node, mAccessor.get()), 42);
    delete node;
}

// A call binds to its FunctionID only: the record registered under it now, in the registrar the
// accessor gives now, is the one called.
TEST_F(FormulaFunction, TheRecordRegisteredNowIsTheOneCalled)
{
    MathValue* node = parse(call("add", val("Integer32", "3") + var("x")), mEnvironment.get());
    ASSERT_NE(node, nullptr) << mError().mErrorText.c_str();
    EXPECT_EQ(evaluate<int>(node, mAccessor.get()), 8);
    // The node is not parsed again. Registering under the same name swaps the function behind its
    // identifier, so the same tree now gives 3 - 5 = -2.
    mRegistrar->registerFunction("add", &subtract);
    EXPECT_EQ(evaluate<int>(node, mAccessor.get()), -2);
    // The second registrar shares the declarations of the first, so "add" keeps the identifier the
    // node is bound to. Through its accessor the tree gives 3 * 5 = 15, while the first registrar
    // still answers -2.
    FunctionRegistrar other(mRegistrar->getFunctionDeclarations(), mNodes);
    other.registerFunction("add", &multiply);
    RegistrarAccessor otherAccessor(&other);
    EXPECT_EQ(evaluate<int>(node, &otherAccessor), 15);
    EXPECT_EQ(evaluate<int>(node, mAccessor.get()), -2);
    delete node;
}

TEST_F(FormulaFunction, OtherReturnTypesGiveUntypedNodes)
{
    MathValue* node = parse(call("half", val("Double", "3"), "Double"), mEnvironment.get());
    ASSERT_NE(node, nullptr) << mError().mErrorText.c_str();
    EXPECT_EQ(node->getDatatypeID(), idOf("Double"));
    EXPECT_NE(dynamic_cast<UntypedFunctionMathValue*>(node), nullptr);
    // An untyped node writes its result through a plain address, so the variable must have the
    // type the node's datatype names, here Double.
    double out = 0;
    node->getValue(&out, mAccessor.get());
    EXPECT_EQ(out, 1.5);
    // The argument is a constant, yet the call is not folded into a value, since the function may
    // answer differently next time.
    EXPECT_EQ(node->merge(), nullptr);
    delete node;

    // The report comes up during the parse, so it has to be announced before it.
    AssertRecorder::instance().expect(
        reportText("cannot use functions inside a function without returnvalue or unknown returnvaluetype",
                   "returnValueType != DatatypeID() && returnValueType != GET_DATATYPE_ID(void)"),
        kFunctionFile);
    node = parse(call("nothing", ""), mEnvironment.get());
    ASSERT_NE(node, nullptr);
    EXPECT_NE(dynamic_cast<UntypedFunctionMathValue*>(node), nullptr);
    delete node;
}

// A call without a result is only reported: as the root it is a void node (whatever the element's
// datatype says) with no error text, as an argument its void type matches no declaration.
TEST_F(FormulaFunction, CallWithoutResultAsRootAndAsArgument)
{
    const std::string report =
        reportText("cannot use functions inside a function without returnvalue or unknown returnvaluetype",
                   "returnValueType != DatatypeID() && returnValueType != GET_DATATYPE_ID(void)");
    // Two reports are expected, one for each parse below: the first has the call as its root, the
    // second has it as an argument.
    AssertRecorder::instance().expect(report, kFunctionFile, 2);

    MathValue* node = parse(call("nothing", ""), mEnvironment.get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getDatatypeID(), idOf("void"));
    EXPECT_FALSE(mError().existsError());
    delete node;

    // Written by hand because call() names its element "e", while a nested call has to be an
    // argument element.
    const std::string inner = "<argument" + attributes("Integer32", "function") +
                              "><functionname>nothing</functionname><argumentlist/></argument>";
    EXPECT_EQ(parse(call("half", inner, "Double"), mEnvironment.get()), nullptr);
    EXPECT_STREQ(mError().mErrorText.c_str(), "unknown function or wrong signature: \"half\"");
}

TEST_F(FormulaFunction, ParseFailures)
{
    // Eleven is the smallest count above the limit. No signature of add fits it either, but the
    // limit is the error expected, so it must be noticed before the signature is compared.
    std::string eleven;
    for (int i = 0; i < 11; ++i)
        eleven += val("Integer32", "1");
    // Without an environment the parse gets null in its place. For the failing argument, y is
    // unknown to the resolver, and that inner error must reach the caller instead of a complaint
    // about the signature of add.
    struct Case
    {
        const char* name;
        std::string document;
        bool withEnvironment;
        std::string error;
    } cases[] = {
        {"empty name", call("", ""), true, "unknown function or wrong signature: \"\""},
        {"white space is part of the name", call(" add", val("Integer32", "1") + val("Integer32", "2")), true,
         "unknown function or wrong signature: \" add\""},
        {"Float does not match Double", call("half", val("Float", "1")), true,
         "unknown function or wrong signature: \"half\""},
        {"wrong argument count", call("add", val("Integer32", "1")), true,
         "unknown function or wrong signature: \"add\""},
        {"failing argument", call("add", var("y") + val("Integer32", "1")), true, "unknown variable: y"},
        {"more than ten arguments", call("add", eleven), true, "a call takes at most 10 arguments"},
        {"no environment", call("add", val("Integer32", "1") + val("Integer32", "2")), false,
         "function calls are not available for expressiontype: function"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.document, c.withEnvironment ? mEnvironment.get() : nullptr), nullptr);
        EXPECT_STREQ(mError().mErrorText.c_str(), c.error.c_str());
    }

    // Out of order: "argumentlist" before "functionname" is not found.
    AssertRecorder::instance().expect(reportText("In 'e' the tag 'functionname' is required !"), kTreeReaderFile);
    EXPECT_EQ(
        parse("<e" + attributes("Integer32", "function") + "><argumentlist/><functionname>answer</functionname></e>",
              mEnvironment.get()),
        nullptr);
    // This failure is reported by the tree reader and leaves the error object empty, so a null
    // node does not imply that there is an error text.
    EXPECT_FALSE(mError().existsError());
}

TEST_F(FormulaFunction, EvaluationWithoutRegistrarIsRefused)
{
    // Parsing succeeds because binding needs just the environment; the registrar is asked for at
    // evaluation, which is what fails below.
    MathValue* node = parse(call("add", val("Integer32", "1") + val("Integer32", "2")), mEnvironment.get());
    ASSERT_NE(node, nullptr) << mError().mErrorText.c_str();
    EXPECT_EQ(node->merge(), nullptr);
    const std::string report =
        reportText("a formula call needs a variable accessor with a function registrar", "registrar");
    RegistrarAccessor withoutRegistrar(nullptr);
    // Covers both ways to lack a registrar: no accessor at all, and an accessor that returns null.
    // The casts give both list elements one type, without which the list could not be deduced.
    for (VariableAccessor* accessor :
         {static_cast<VariableAccessor*>(nullptr), static_cast<VariableAccessor*>(&withoutRegistrar)}) {
        AssertRecorder::instance().expect(report, kFunctionFile);
        // A call that went through would store 1 + 2 = 3, so a remaining -1 shows that the refusal
        // leaves the output untouched.
        int out = -1;
        static_cast<TypedMathValue<int>*>(node)->getValue(out, accessor);
        EXPECT_EQ(out, -1);
    }
    EXPECT_EQ(gCalls, 0);
    delete node;
}

// Equality compares the trees, not the results: two separate parses of the same text are equal,
// while swapped arguments are not, although add gives the same sum for both.
TEST_F(FormulaFunction, CloneAndEquality)
{
    MathValue* first = parse(call("add", val("Integer32", "1") + var("x")), mEnvironment.get());
    ASSERT_NE(first, nullptr);
    MathValue* same = parse(call("add", val("Integer32", "1") + var("x")), mEnvironment.get());
    ASSERT_NE(same, nullptr);
    MathValue* swapped = parse(call("add", var("x") + val("Integer32", "1")), mEnvironment.get());
    ASSERT_NE(swapped, nullptr);
    EXPECT_TRUE(first->isEqual(same));
    EXPECT_FALSE(first->isEqual(swapped));

    MathValue* copy = first->clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isEqual(first));
    EXPECT_EQ(evaluate<int>(copy, mAccessor.get()), 6);
    // The clone must carry its arguments along: it evaluates to 1 + 5 = 6 and still names its one
    // variable.
    ZELM::Common::Container::Vector<unsigned int> variables(mNodes);
    copy->getContainingVariables(variables);
    EXPECT_EQ(variables.size(), 1u);
    // Each tree owns its own nodes, the clone included, so all four are deleted separately.
    for (MathValue* node : {first, same, swapped, copy})
        delete node;
}

TEST_F(FormulaFunction, EnvironmentWithoutRegistrarStillParses)
{
    // Binding takes the declarations alone, so a null registrar does not hinder the parse. The
    // copy shares the same declarations object, and evaluation uses the accessor's registrar.
    FunctionEnvironment environment(mRegistrar->getFunctionDeclarations(), nullptr, mNodes);
    FunctionEnvironment copy(environment);
    EXPECT_EQ(copy.getFunctionDeclarations().get(), mRegistrar->getFunctionDeclarations().get());
    MathValue* node = parse(call("answer", ""), &copy);
    ASSERT_NE(node, nullptr) << mError().mErrorText.c_str();
    EXPECT_EQ(evaluate<int>(node, mAccessor.get()), 42);
    delete node;
}

// Every failing allocation of a parse with calls gives null and leaves no node behind; a node
// that is handed out, and each clone of it, really calls its function. Allocations fail from
// one on, and one alone (where the argument list of a node or a clone is the one refused).
TEST_F(FormulaFunction, FailedAllocationsGiveNullAndLeaveNothingBehind)
{
    ArgumentMemoryReportFilter::install();
    mRegistrar->registerFunction("sum5", &sum5);
    // The shared pointer below owns the allocator; the raw pointer is kept to steer the failures
    // and is valid as long as that owner lives.
    auto* sweep = new OneFailureAllocator;
    const SharedPtr<ZELM::Common::Memory::Allocator> allocator(sweep);
    // The registrar and the resolver were built on mNodes, so the failing allocator serves the
    // environment and the parse, not the fixture's own objects.
    FunctionEnvironment environment(mRegistrar->getFunctionDeclarations(), mRegistrar.get(), allocator);
    struct Case
    {
        const char* name;
        std::string formula;
        std::string expected;
    };
    // The expected values are 1 + 2 + 3 + 4 + 5 = 15, add(add(1, 5), 2) = 8 and 5 / 2 = 2.5,
    // written the way the evaluated lambda prints them.
    const Case cases[] = {
        {"five arguments",
         call("sum5",
              val("Double", "1") + val("Double", "2") + val("Double", "3") + val("Double", "4") + val("Double", "5"),
              "Double"),
         "15."},
        {"nested calls",
         call("add", "<argument" + attributes("Integer32", "function") +
                         "><functionname>add</functionname><argumentlist>" + val("Integer32", "1") + var("x") +
                         "</argumentlist></argument>" + val("Integer32", "2")),
         "8"},
        {"untyped result", call("half", val("Double", "5"), "Double"), "2.5"},
    };
    // Integers are printed whole, doubles cut to three characters: 15.000000 becomes "15.", which
    // is why that case expects a trailing point, and 2.500000 becomes "2.5".
    auto evaluated = [&](MathValue* node) -> std::string {
        if (node->getDatatypeID() == idOf("Integer32"))
            return std::to_string(evaluate<int>(node, mAccessor.get()));
        double value = 0;
        node->getValue(&value, mAccessor.get());
        return std::to_string(value).substr(0, 3);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sweepFormulaParse(*sweep, allocator, mResolver.get(), &environment, c.formula, c.expected, evaluated);
    }
}

// A host that gives the library its memory and parses on the global allocator, as the guide's
// host does: every allocation of a parse with host and member calls, refused once or from then
// on, ends in null that says memory ran out, or in a tree that evaluates right.
TEST(FormulaOverHostMemory, EveryRefusedAllocationSaysMemoryRanOut)
{
    namespace Common = ZELM::Common;
    // The callback owns this object and lives until the test ends, so the raw pointer can still be
    // asked for live blocks after the library has closed.
    auto* host = new RecordingMemoryCallback;
    const SharedPtr<Common::Callback::MemoryCallback> callback(host);
    Common::Interface::initLibrary(callback);
    {
        // Everything in this block may hold memory from the host, so the block must end before
        // closeLibrary and before the live blocks are counted.
        const SharedPtr<Common::Memory::Allocator>& global = Common::Interface::getGlobalAllocator();
        SharedPtr<Common::Reflection::Datatype::DatatypeManager> manager(
            new (global) Common::Reflection::Datatype::DatatypeManager());
        Common::Reflection::ReflectionInterface::init(manager);
        manager->registerDatatype<int>("Integer32", 0);
        FunctionRegistrar registrar(global);
        registrar.registerFunction("add", &add);
        FunctionEnvironment environment(registrar.getFunctionDeclarations(), &registrar, global);
        TestResolver resolver(global);
        int x = 5;
        resolver.add("x", &x);
        RegistrarAccessor accessor(&registrar);
        auto element = [](const std::string& tag, const std::string& type, const std::string& kind,
                          const std::string& inner, const std::string& extra = "") {
            return "<" + tag + attributes(type, kind) + extra + ">" + inner + "</" + tag + ">";
        };
        auto value = [&](const std::string& tag, const std::string& type, const std::string& text) {
            return element(tag, type, "value", "<value>" + text + "</value>");
        };
        // The receiver, the value whose member is called, is placed ahead of the function name.
        auto length = [&](const std::string& tag, const std::string& type, const std::string& receiver) {
            return element(tag, type, "memberfunction",
                           receiver + "<functionname>GetLength</functionname><argumentlist/>");
        };
        // add("abcd".GetLength(), x) > 8 and (3 4).GetLength() < 6
        const std::string formula =
            element("e", "Boolean", "binaryoperator",
                    element("lhs", "Boolean", "binaryoperator",
                            element("lhs", "Integer32", "function",
                                    "<functionname>add</functionname><argumentlist>" +
                                        length("argument", "UnsignedInteger32", value("value", "String", "abcd")) +
                                        var("x") + "</argumentlist>") +
                                value("rhs", "Integer32", "8"),
                            " operatortype=\"greater\"") +
                        element("rhs", "Boolean", "binaryoperator",
                                length("lhs", "Float", value("value", "Vec2f", "3 4")) + value("rhs", "Float", "6"),
                                " operatortype=\"smaller\""),
                    " operatortype=\"and\"");

        // One parse with arm() run just before it; a null must say that memory ran out. Answers
        // how many allocations the parse asked the host for.
        auto parseOnce = [&](const std::function<void()>& arm) {
            // The document and the error object are created before arm(), so their allocations
            // neither use up the failure count nor get refused in place of the parse's.
            ParsedDocument document(formula);
            Expression::ErrorMsg error;
            arm();
            // Granted and refused requests are added up, so the difference taken after the parse
            // is the number of requests it made, whether or not it was cut short.
            const std::size_t before = host->allocCount() + host->refusedCount();
            MathValue* node = nullptr;
            try {
                node = Expression::parse(document.root(), &resolver, &environment, global, error, true);
            } catch (Common::Memory::OutOfMemoryException* exception) {
                delete exception;
                ADD_FAILURE() << "parse let the out-of-memory exception through";
            }
            const std::size_t asked = host->allocCount() + host->refusedCount() - before;
            // Both kinds of failure are switched off before the result is checked, so evaluating
            // and deleting the tree do not run out of memory.
            host->failAfter(-1);
            host->failOnce(-1);
            if (!node) {
                EXPECT_TRUE(error.mOutOfMemory) << "text: \"" << error.mErrorText.c_str() << "\"";
                return asked;
            }
            // Starts as false so that an unwritten result fails. The left side is 4 + 5 = 9, above
            // 8, and the vector (3 4) has length 5, below 6, so the whole formula is true.
            bool result = false;
            static_cast<TypedMathValue<bool>*>(node)->getValue(result, &accessor);
            EXPECT_TRUE(result);
            delete node;
            return asked;
        };
        // The count of this first parse is thrown away, so allocations made just once, on first
        // use, do not inflate the total taken from the second.
        parseOnce([] {});
        const long total = static_cast<long>(parseOnce([] {}));
        // With a total of zero the loops below would run no case and the test would pass without
        // checking anything.
        EXPECT_GT(total, 10);
        for (bool persistent : {false, true}) {
            // Counting starts at 0, which refuses the very first request, and ends at total - 1,
            // the last request of an undisturbed parse.
            for (long n = 0; n < total; ++n) {
                SCOPED_TRACE(testing::Message() << (persistent ? "every allocation from " : "only allocation ") << n
                                                << " of " << total << " refused");
                parseOnce([&] { persistent ? host->failAfter(n) : host->failOnce(n); });
                // A refused argument list may report that it has no memory; any other report
                // raised by the parse counts as a failure.
                expectOnlyExhaustionReports(
                    {{"common/reflection/function/functionargumentlist", reportText("no memory", "mHeapBlock")}});
            }
        }
        Common::Reflection::ReflectionInterface::close();
    }
    Common::Interface::closeLibrary();
    // Parses that were cut short must have returned their memory too, so after the library closes
    // the host holds no block.
    EXPECT_EQ(host->liveBlocks(), 0u);
}

} // namespace
