// The expression parser: value conversions, the choice of node classes, the type rule, the
// failure table, cursor state, the nesting limit and a document evaluated end to end.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/memory/memorystream.h"
#include "formulatesting.h"

namespace {

using namespace ZelmTest;
using namespace ZELM::Common::Parser::Formula;

// The result begins with a space, so it can follow a tag name directly. Nothing is escaped, so
// callers pass text that is already valid inside an XML attribute; a character reference such as
// &#51; goes through as written.
std::string attributes(const std::string& type, const std::string& kind)
{
    return " datatype=\"" + type + "\" expressiontype=\"" + kind + "\"";
}
// val("lhs", "Integer32", "1") gives an lhs element with both attributes around a value child
// holding 1. The outer tag is the role the element plays in its parent, not its kind.
std::string val(const std::string& tag, const std::string& type, const std::string& text)
{
    return "<" + tag + attributes(type, "value") + "><value>" + text + "</value></" + tag + ">";
}
std::string var(const std::string& tag, const std::string& type, const std::string& name)
{
    return "<" + tag + attributes(type, "variable") + "><name>" + name + "</name></" + tag + ">";
}
// The operands are finished elements, so their own tags decide their roles and must be lhs and rhs
// for a good document. An empty string leaves an operand out. Their order counts too: the failure
// table shows that an rhs placed first makes the parser report lhs as missing.
std::string bin(const std::string& tag, const std::string& type, const std::string& op, const std::string& lhs,
                const std::string& rhs)
{
    return "<" + tag + attributes(type, "binaryoperator") + " operatortype=\"" + op + "\">" + lhs + rhs + "</" + tag +
           ">";
}
// The datatype is fixed to Boolean, and the operand has to be tagged "value", since that is the
// child the parser asks for.
std::string notOf(const std::string& tag, const std::string& operand)
{
    return "<" + tag + attributes("Boolean", "unaryoperator") + " operatortype=\"not\">" + operand + "</" + tag + ">";
}

class FormulaParser : public FormulaTest
{
protected:
    // Parses the text as a fresh document and returns the tree, or null with the reason in mError.
    // The caller owns the returned node and must delete it. Failures come back through mError
    // here, whereas the four-argument form of Expression::parse turns them into a report.
    MathValue* parse(const std::string& text)
    {
        // A new document for each call also means new cursors. Parsing the same root twice behaves
        // differently, as CursorsAreNotReset shows.
        mDocument = std::make_unique<ParsedDocument>(text);
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so
        // cannot be used in a function that returns one.
        EXPECT_NE(mDocument->root(), nullptr);
        *mError = Expression::ErrorMsg();
        return Expression::parse(mDocument->root(), mResolver.get(), nullptr, mNodes, *mError, true);
    }

    void SetUp() override
    {
        // The base class goes first, since the resolver below is built on mNodes, which this class
        // does not set up itself.
        FormulaTest::SetUp();
        mResolver = std::make_unique<TestResolver>(mNodes);
        mError = std::make_unique<Expression::ErrorMsg>();
    }
    void TearDown() override
    {
        // The fixture's own objects are released before the base class tears down, the reverse of
        // SetUp, so none of them outlives what the base provides.
        mDocument.reset();
        mResolver.reset();
        mError.reset();
        FormulaTest::TearDown();
    }

    std::unique_ptr<ParsedDocument> mDocument;
    // Made once per test and kept across calls of parse(), so its counters add up over a whole
    // table.
    std::unique_ptr<TestResolver> mResolver;
    // parse() clears it before each run. Tests that call Expression::parse directly start from the
    // empty one made in SetUp.
    std::unique_ptr<Expression::ErrorMsg> mError;
};

// Text that is not a number is no parse failure: "abc" still yields a node, with value 0, and
// "12abc" keeps its leading 12. Boolean ignores case but does not skip a leading space, so " true"
// is false. A negative UnsignedInteger32 wraps modulo 2^32, so -1 becomes 4294967295.
TEST_F(FormulaParser, ValueConversions)
{
    struct Case
    {
        const char* type;
        const char* text;
        // Wide enough for the integer datatypes in the table: 3000000000 and -9000000000 would not
        // fit an int.
        long long expected;
    } cases[] = {
        {"Integer32", "12abc", 12},
        {"Integer32", "abc", 0},
        {"Integer32", "-2147483648", -2147483648LL},
        {"Boolean", "TRUE", 1},
        {"Boolean", "1", 1},
        {"Boolean", " true", 0},
        {"Boolean", "yes", 0},
        {"Boolean", "0", 0},
        {"UnsignedInteger32", "-1", 4294967295LL},
        {"UnsignedInteger32", "3000000000", 3000000000LL},
        {"Integer64", "-9000000000", -9000000000LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.text);
        MathValue* node = parse(val("e", c.type, c.text));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->getDatatypeID(), idOf(c.type));
        long long value = 0;
        // The template argument has to match the node's datatype. Only the finished result is
        // widened to long long, so the unsigned 4294967295 stays positive instead of turning into
        // -1.
        if (std::string(c.type) == "Boolean")
            value = evaluate<bool>(node);
        else if (std::string(c.type) == "Integer32")
            value = evaluate<int>(node);
        else if (std::string(c.type) == "UnsignedInteger32")
            value = evaluate<unsigned int>(node);
        else
            value = evaluate<long long>(node);
        EXPECT_EQ(value, c.expected);
        // These datatypes must get typed constants; the untyped class is for Double, String and
        // the like, checked further down.
        EXPECT_EQ(dynamic_cast<UntypedAtomicMathValue*>(node), nullptr);
        delete node;
    }

    // Float (a typed constant) and Double (through the datatype) read as atof does.
    const double inf = std::numeric_limits<double>::infinity();
    // The first entry spells out std::pair because it alone fixes the element type for the braced
    // entries after it. 0x1p4 is 1 times 2^4, so 16; 1e400 exceeds the range of double and becomes
    // infinity. Unlike Boolean, a leading space is accepted here.
    for (const auto& [text, expected] : {std::pair{"2.5x", 2.5}, {"0x1p4", 16.0}, {" -inf", -inf}, {"1e400", inf}}) {
        SCOPED_TRACE(text);
        MathValue* real = parse(val("e", "Float", text));
        // Exact comparison is fine: 2.5, 16 and the infinities have exact float forms.
        EXPECT_EQ(evaluate<float>(real), static_cast<float>(expected));
        delete real;
        MathValue* wide = parse(val("e", "Double", text));
        double out = 0;
        // The value is written into the caller's buffer, whose type must therefore be the one
        // behind the node's datatype.
        wide->getValue(&out, nullptr);
        EXPECT_EQ(out, expected);
        delete wide;
    }

    // Double and every other datatype take untyped constants.
    MathValue* wide = parse(val("e", "Double", "0.125"));
    ASSERT_NE(dynamic_cast<UntypedAtomicMathValue*>(wide), nullptr);
    double out = 0;
    wide->getValue(&out, nullptr);
    // 0.125 is 2^-3 and has an exact binary form, so the text must come back without any rounding.
    EXPECT_EQ(out, 0.125);
    delete wide;
    MathValue* text = parse(val("e", "String", "hello"));
    ASSERT_NE(dynamic_cast<UntypedAtomicMathValue*>(text), nullptr);
    // For String only the node class and the datatype are checked, not the stored text.
    EXPECT_EQ(text->getDatatypeID(), idOf("String"));
    delete text;

    // Character references in the datatype name are decoded.
    MathValue* decoded = parse(val("e", "Integer&#51;2", "7"));
    ASSERT_NE(decoded, nullptr);
    // 51 is the character code of '3', so the name reads Integer32 and the constant can be
    // evaluated as an int.
    EXPECT_EQ(evaluate<int>(decoded), 7);
    delete decoded;
}

// The left operand picks the template arguments for both sides. Integer32 and UnsignedInteger32
// may be mixed this way, while Integer32 with Float is refused, as the failure table shows.
TEST_F(FormulaParser, NodeClassByLeftDatatype)
{
    MathValue* intLeft = parse(
        bin("e", "Integer32", "add", val("lhs", "Integer32", "1"), val("rhs", "UnsignedInteger32", "4294967295")));
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    ASSERT_NE((dynamic_cast<AdditionMathValue<int, int>*>(intLeft)), nullptr);
    // As an int the right operand 4294967295 is -1, so the sum is 1 + -1 = 0.
    EXPECT_EQ(evaluate<int>(intLeft), 0);
    delete intLeft;
    // An Integer32 -1 under an UnsignedInteger32 left operand counts as 4294967295.
    MathValue* unsignedLeft =
        parse(bin("e", "Boolean", "greater", val("lhs", "UnsignedInteger32", "5"), val("rhs", "Integer32", "-1")));
    ASSERT_NE((dynamic_cast<GreaterMathValue<unsigned int, unsigned int>*>(unsignedLeft)), nullptr);
    // The comparison is 5 > 4294967295, which is false. A signed comparison would be 5 > -1 and
    // true, so this result tells the two apart.
    EXPECT_FALSE(evaluate<bool>(unsignedLeft));
    delete unsignedLeft;
    MathValue* unsignedSum =
        parse(bin("e", "UnsignedInteger32", "add", val("lhs", "UnsignedInteger32", "1"), val("rhs", "Integer32", "2")));
    EXPECT_NE((dynamic_cast<AdditionMathValue<unsigned int, unsigned int>*>(unsignedSum)), nullptr);
    delete unsignedSum;

    // Typed classes exist per operator and datatype, not per datatype alone: Boolean has them for
    // equal and unequal, but its add and smaller fall back to the untyped classes, as Double and
    // Vec2f do in their rows. The logical operators have one class each, without template
    // arguments.
    struct Case
    {
        std::string document;
        // A plain function pointer is enough, because the lambdas in the rows capture nothing.
        bool (*matches)(MathValue*);
    } cases[] = {
        {bin("e", "Boolean", "equal", val("lhs", "Boolean", "1"), val("rhs", "Boolean", "0")),
         [](MathValue* n) { return dynamic_cast<EqualMathValue<bool, bool>*>(n) != nullptr; }},
        {bin("e", "Boolean", "unequal", val("lhs", "Boolean", "1"), val("rhs", "Boolean", "0")),
         [](MathValue* n) { return dynamic_cast<UnequalMathValue<bool, bool>*>(n) != nullptr; }},
        {bin("e", "Boolean", "add", val("lhs", "Boolean", "1"), val("rhs", "Boolean", "0")),
         [](MathValue* n) { return dynamic_cast<UntypedAdditionMathValue*>(n) != nullptr; }},
        {bin("e", "Boolean", "smaller", val("lhs", "Boolean", "1"), val("rhs", "Boolean", "0")),
         [](MathValue* n) { return dynamic_cast<UntypedSmallerMathValue*>(n) != nullptr; }},
        {bin("e", "Double", "mul", val("lhs", "Double", "1"), val("rhs", "Double", "2")),
         [](MathValue* n) { return dynamic_cast<UntypedMultiplicationMathValue*>(n) != nullptr; }},
        {bin("e", "Float", "div", val("lhs", "Float", "1"), val("rhs", "Float", "2")),
         [](MathValue* n) { return dynamic_cast<DivisionMathValue<float, float>*>(n) != nullptr; }},
        {bin("e", "Integer64", "sub", val("lhs", "Integer64", "1"), val("rhs", "Integer64", "2")),
         [](MathValue* n) { return dynamic_cast<SubstractionMathValue<long long, long long>*>(n) != nullptr; }},
        {bin("e", "Boolean", "smallerequal", val("lhs", "Integer32", "1"), val("rhs", "Integer32", "2")),
         [](MathValue* n) { return dynamic_cast<SmallerEqualMathValue<int, int>*>(n) != nullptr; }},
        {bin("e", "Boolean", "greaterequal", val("lhs", "UnsignedInteger32", "1"),
             val("rhs", "UnsignedInteger32", "2")),
         [](MathValue* n) { return dynamic_cast<GreaterEqualMathValue<unsigned int, unsigned int>*>(n) != nullptr; }},
        {bin("e", "Boolean", "equal", val("lhs", "Vec2f", "1/2"), val("rhs", "Vec2f", "1/2")),
         [](MathValue* n) { return dynamic_cast<UntypedEqualMathValue*>(n) != nullptr; }},
        {bin("e", "Boolean", "or", val("lhs", "Boolean", "1"), val("rhs", "Boolean", "0")),
         [](MathValue* n) { return dynamic_cast<OrMathValue*>(n) != nullptr; }},
        {notOf("e", val("value", "Boolean", "1")),
         [](MathValue* n) { return dynamic_cast<NegatedMathValue*>(n) != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        MathValue* node = parse(c.document);
        ASSERT_NE(node, nullptr) << mError->mErrorText;
        EXPECT_TRUE(c.matches(node));
        delete node;
    }
}

// A failure has two separate channels, the text in mErrorText and the reports caught by
// AssertRecorder, and a row must state both. A missing datatype gives a report but no text, an
// unknown datatype gives text but no report, and a missing lhs gives both.
TEST_F(FormulaParser, FailureTable)
{
    using Reports = std::vector<std::pair<std::string, std::string>>;
    // The asserted condition as it appears in the report, so it must match character for
    // character. It holds if a node or an error came back from the custom path. The "mystery" row
    // has neither and is reported, whereas the function row has an error text and stays silent.
    const std::string unknownCustom = "customMathValue != NULL || errorMsg.existsError()";
    struct Case
    {
        const char* name;
        std::string document;
        // Compared in full; an empty string means that no text may be set.
        std::string error;
        // Pairs of report text and source file, in the order AssertRecorder::expect takes them. An
        // empty list means the row expects no report.
        Reports reports;
    } cases[] = {
        {"no datatype",
         "<e expressiontype=\"value\"><value>1</value></e>",
         "",
         {{reportText("In 'e' the tag 'datatype' is required !"), kTreeReaderFile}}},
        {"unknown datatype", val("e", "Nope", "1"), "expression is of unknown datatype: Nope", {}},
        {"void datatype", val("e", "void", "1"), "expression is of unknown datatype: void", {}},
        {"no expressiontype",
         "<e datatype=\"Integer32\"><value>1</value></e>",
         "",
         {{reportText("In 'e' the tag 'expressiontype' is required !"), kTreeReaderFile}}},
        {"value without text",
         "<e" + attributes("Integer32", "value") + "><other>1</other></e>",
         "",
         {{reportText("In 'e' the tag 'value' is required !"), kTreeReaderFile}}},
        {"unary without operatortype",
         "<e" + attributes("Boolean", "unaryoperator") + ">" + val("value", "Boolean", "1") + "</e>",
         "",
         {{reportText("In 'e' the tag 'operatortype' is required !"), kTreeReaderFile}}},
        {"not without value",
         "<e" + attributes("Boolean", "unaryoperator") + " operatortype=\"not\"><x/></e>",
         "not operator does not contain a value",
         {{reportText("In 'e' the tag 'value' is required !"), kTreeReaderFile}}},
        {"not over Integer32",
         notOf("e", val("value", "Integer32", "1")),
         "cannot apply not operator on other types than bool",
         {}},
        {"unknown unary operator",
         "<e" + attributes("Boolean", "unaryoperator") + " operatortype=\"neg\"><x/></e>",
         "unknown or not implemented unary operator: neg",
         {{reportText("unknown or not implemented unary operator: neg"), kExpressionFile}}},
        {"binary without lhs",
         bin("e", "Integer32", "add", "", val("rhs", "Integer32", "1")),
         "binary operator does not contain a left hand side operand: add",
         {{reportText("In 'e' the tag 'lhs' is required !"), kTreeReaderFile}}},
        {"rhs before lhs",
         bin("e", "Integer32", "add", val("rhs", "Integer32", "1"), val("lhs", "Integer32", "1")),
         "binary operator does not contain a left hand side operand: add",
         {{reportText("In 'e' the tag 'lhs' is required !"), kTreeReaderFile}}},
        {"binary without rhs",
         bin("e", "Integer32", "add", val("lhs", "Integer32", "1"), ""),
         "binary operator does not contain a right hand side operand: add",
         {{reportText("In 'e' the tag 'rhs' is required !"), kTreeReaderFile}}},
        {"different datatypes",
         bin("e", "Integer32", "add", val("lhs", "Integer32", "1"), val("rhs", "Float", "1")),
         "binary operator cannot be applied on different datatypes: \"add\". Datatype left: \"Integer32\". "
         "Datatype right: \"Float\".",
         {}},
        {"and over Integer32",
         bin("e", "Boolean", "and", val("lhs", "Integer32", "1"), val("rhs", "Integer32", "1")),
         "datatype: \"Integer32\" does not support And",
         {}},
        {"or over Float",
         bin("e", "Boolean", "or", val("lhs", "Float", "1"), val("rhs", "Float", "1")),
         "datatype: \"Float\" does not support Or",
         {}},
        {"String without subtraction",
         bin("e", "String", "sub", val("lhs", "String", "a"), val("rhs", "String", "b")),
         "datatype: \"String\" does not support substraction",
         {}},
        {"String without smaller",
         bin("e", "Boolean", "smaller", val("lhs", "String", "a"), val("rhs", "String", "b")),
         "datatype: \"String\" does not support smaller",
         {}},
        {"Vec2f without division",
         bin("e", "Vec2f", "div", val("lhs", "Vec2f", "1/1"), val("rhs", "Vec2f", "1/1")),
         "datatype: \"Vec2f\" does not support division",
         {}},
        {"unknown binary operator",
         bin("e", "Integer32", "xor", val("lhs", "Integer32", "1"), val("rhs", "Integer32", "1")),
         "unknown or not implemented binary operator: xor",
         {{reportText("unknown or not implemented binary operator: xor"), kExpressionFile}}},
        {"unknown expression type",
         "<e" + attributes("Integer32", "mystery") + "><x/></e>",
         "",
         {{reportText("unknown or not implemented expressiontype: mystery", unknownCustom), kExpressionFile}}},
        {"unknown variable", var("e", "Integer32", "q"), "unknown variable: q", {}},
        {"operand fails",
         bin("e", "Integer32", "add", val("lhs", "Integer32", "1"), val("rhs", "Nope", "1")),
         "expression is of unknown datatype: Nope",
         {}},
        {"value without parse function",
         val("e", "Container[WString]", "a"),
         "value cannot be read for datatype: Container[WString]",
         {{reportText("no parse function defined for type: Container[WString]", "mParseFunction"),
           "common/reflection/datatype/datatypes"}}},
        {"function call without environment",
         "<e" + attributes("Integer32", "function") + "><x/></e>",
         "function calls are not available for expressiontype: function",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before and after each row, so one row's expectations and reports cannot count
        // for another. The expectations must be in place before parse() runs.
        AssertRecorder::instance().clear();
        for (const auto& report : c.reports)
            AssertRecorder::instance().expect(report.first, report.second);
        EXPECT_EQ(parse(c.document), nullptr);
        EXPECT_STREQ(mError->mErrorText.c_str(), c.error.c_str());
        // A faulty document must stay distinguishable from a lack of memory, which sets this flag.
        EXPECT_FALSE(mError->mOutOfMemory);
        for (const std::string& failure : AssertRecorder::instance().verify())
            ADD_FAILURE() << failure;
        AssertRecorder::instance().clear();
    }
    // The total over the whole table, since the resolver lives as long as the test. A new row that
    // reaches the resolver's custom hook changes this number.
    EXPECT_EQ(mResolver->mCustomCalls, 3);
}

TEST_F(FormulaParser, CursorsAreNotReset)
{
    const std::string document =
        bin("e", "Integer32", "add", val("lhs", "Integer32", "1"), val("rhs", "Integer32", "2"));
    // Built by hand because parse() would make a new document, and with it new cursors, for each
    // call.
    mDocument = std::make_unique<ParsedDocument>(document);
    MathValue* first = Expression::parse(mDocument->root(), mResolver.get(), nullptr, mNodes, *mError, true);
    ASSERT_NE(first, nullptr);
    // The first parse has moved past lhs, so the second one reports it as missing although the
    // document still contains it. A root can therefore be parsed once per document.
    AssertRecorder::instance().expect(reportText("In 'e' the tag 'lhs' is required !"), kTreeReaderFile);
    EXPECT_EQ(Expression::parse(mDocument->root(), mResolver.get(), nullptr, mNodes, *mError, true), nullptr);
    EXPECT_STREQ(mError->mErrorText.c_str(), "binary operator does not contain a left hand side operand: add");
    delete first;
}

// Without an ErrorMsg to fill, the form with four arguments puts the error text into the report
// itself and still returns null.
TEST_F(FormulaParser, FourArgumentFormReportsTheText)
{
    mDocument = std::make_unique<ParsedDocument>(val("e", "Nope", "1"));
    AssertRecorder::instance().expect(reportText("expression is of unknown datatype: Nope", "mathValue != NULL"),
                                      kExpressionFile);
    EXPECT_EQ(Expression::parse(mDocument->root(), mResolver.get(), nullptr, mNodes), nullptr);

    // Without memory there is no text; the report says why all the same.
    mDocument = std::make_unique<ParsedDocument>(val("e", "Integer32", "1"));
    AssertRecorder::instance().expect(reportText("out of memory", "mathValue != NULL"), kExpressionFile);
    mTracking->setFailing(true);
    EXPECT_EQ(Expression::parse(mDocument->root(), mResolver.get(), nullptr, mNodes), nullptr);
    // Allocation works again before the fixture is torn down.
    mTracking->setFailing(false);
}

TEST_F(FormulaParser, NestingLimit)
{
    // Levels count the innermost constant as well, so there are levels - 1 not operators around
    // it. For 3, i = 1 wraps the constant in a not tagged "value" and i = 2 wraps that in the
    // outermost one, tagged "e".
    auto nested = [](int levels) {
        std::string document = val("value", "Boolean", "1");
        for (int i = 1; i < levels; ++i)
            document = notOf(i + 1 == levels ? "e" : "value", document);
        return document;
    };
    MathValue* deepest = parse(nested(Z_FORMULA_MAX_DEPTH));
    ASSERT_NE(deepest, nullptr) << mError->mErrorText;
    // The limit is 256, so 255 negations surround a true constant; an odd number of them gives
    // false.
    EXPECT_FALSE(evaluate<bool>(deepest));
    // Cloning, comparing and deleting must cope with the deepest tree the parser lets through, not
    // just parsing it.
    MathValue* copy = deepest->clone();
    EXPECT_TRUE(copy->isEqual(deepest));
    delete copy;
    delete deepest;

    EXPECT_EQ(parse(nested(Z_FORMULA_MAX_DEPTH + 1)), nullptr);
    // The number is spelled out in the text, so a change of Z_FORMULA_MAX_DEPTH has to be carried
    // over here.
    EXPECT_STREQ(mError->mErrorText.c_str(), "expression is nested deeper than 256 levels");
}

TEST_F(FormulaParser, AllocationFailureLeavesNothing)
{
    // Failing is already on while parse() builds its document and expects a root, so
    // ParsedDocument has to manage without this memory. What fails is the building of the nodes.
    mTracking->setFailing(true);
    EXPECT_EQ(parse(bin("e", "Integer32", "add", val("lhs", "Integer32", "1"), val("rhs", "Integer32", "2"))), nullptr);
    // No text can be built without memory: the flag says it.
    EXPECT_TRUE(mError->mOutOfMemory);
    // existsError() has to be true even with an empty text, so callers should ask it rather than
    // look at mErrorText.
    EXPECT_TRUE(mError->existsError());
    EXPECT_STREQ(mError->mErrorText.c_str(), "");
    mTracking->setFailing(false);
}

// The standard form of running out of memory (a host resolver's own allocation, or the library's
// exception finding no memory for itself) ends the parse as the library's exception does.
TEST_F(FormulaParser, AStandardOutOfMemoryEndsTheParseWithNull)
{
    // Stands in for a host whose variable lookup runs out of memory. The exception is thrown from
    // inside the parser's call, which must catch it and not let it reach the caller.
    class ExhaustedResolver : public TestResolver
    {
    public:
        using TestResolver::TestResolver;
        MathValue* getVariable(ZELM::Common::Parser::XML::XMLNodeElements*, Expression::ErrorMsg&) override
        {
            throw std::bad_alloc();
        }
    };
    mResolver = std::make_unique<ExhaustedResolver>(mNodes);
    // The variable is on the right on purpose: lhs is read first, so its node already exists when
    // the exception interrupts the operator.
    EXPECT_EQ(parse(bin("e", "Integer32", "add", val("lhs", "Integer32", "1"), var("rhs", "Integer32", "x"))), nullptr);
    EXPECT_TRUE(mError->mOutOfMemory);
}

TEST_F(FormulaParser, DocumentToEvaluation)
{
    // (x + 2*y > 10) and (z < 5.5), read from a stream.
    const std::string document =
        bin("condition", "Boolean", "and",
            bin("lhs", "Boolean", "greater",
                bin("lhs", "Float", "add", var("lhs", "Float", "x"),
                    bin("rhs", "Float", "mul", val("lhs", "Float", "2"), var("rhs", "Float", "y"))),
                val("rhs", "Float", "10")),
            bin("rhs", "Boolean", "smaller", var("lhs", "Float", "z"), val("rhs", "Float", "5.5")));
    auto* stream = new (mNodes) ZELM::Common::Memory::MemoryStream(BasicString<char>("condition"), 256);
    stream->write(document.data(), document.size());
    // Writing leaves the position at the end of the data; without going back to the start the
    // parser would find nothing to read.
    stream->seek(0, ZELM::Common::IO::Stream::SEEKORIGIN_BEGIN);

    float x = 0;
    float y = 0;
    float z = 0;
    // The resolver is given addresses, so later assignments to x, y and z reach the tree without
    // another parse. The three floats must outlive its evaluation.
    mResolver->add("x", &x);
    mResolver->add("y", &y);
    mResolver->add("z", &z);
    MathValue* condition = nullptr;
    {
        auto* parser = new (mNodes) ZELM::Common::Parser::XML::XMLParser();
        condition = Expression::parse(parser->parseStream(stream), mResolver.get(), nullptr, mNodes, *mError, true);
        // The tree keeps nothing of the document.
        delete parser;
    }
    // The stream goes after the parser that read from it, and both are gone before the first
    // evaluation.
    delete stream;
    ASSERT_NE(condition, nullptr) << mError->mErrorText;
    // No node comes back to take its place, so condition stays the one to evaluate and delete.
    // Every operator in this formula has a variable somewhere below it.
    EXPECT_EQ(condition->merge(), nullptr);

    TestAccessor accessor;
    // In order: 11 > 10 and 1 < 5.5 is true; 9 > 10 fails; 5.5 < 5.5 fails because the comparison
    // is strict; 5.4 passes; and -3 + 14 = 11 with z = -100 is true.
    const float samples[][3] = {{1, 5, 1}, {1, 4, 1}, {20, 0, 5.5f}, {20, 0, 5.4f}, {-3, 7, -100}};
    for (const auto& sample : samples) {
        x = sample[0];
        y = sample[1];
        z = sample[2];
        EXPECT_EQ(evaluate<bool>(condition, &accessor), (x + 2 * y > 10) && (z < 5.5f));
    }
    ZELM::Common::Container::Vector<unsigned int> variables(mNodes);
    condition->getContainingVariables(variables);
    // One entry each for x, y and z, which occur once apiece in the formula.
    EXPECT_EQ(variables.size(), 3u);
    delete condition;
}

} // namespace
