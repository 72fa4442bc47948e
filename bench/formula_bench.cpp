// The condition (x + 2*y > 10) and (z < 5.5), x and y Integer32, z Float: evaluating the parsed
// tree beside muparser (when installed) evaluating the same expression over the same values
// and beside the expression written in C++; and reading the condition's XML document into a tree.
// Then calls: weighted(v.GetLength(), w), a registered two-argument host function over a Vec2f
// member call on a variable that hands out its address, beside the same calls written in C++ and
// beside muparser calling the same function and the same length as callbacks.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/interface.h"
#include "common/math/vec2.h"
#include "common/parser/formula/expression.h"
#include "common/parser/formula/functionenvironment.h"
#include "common/parser/formula/mathvalue.h"
#include "common/parser/xml/xmlparser.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/reflectioninterface.h"

#ifdef ZELM_HAVE_MUPARSER
#include <muParser.h>
#endif

using namespace ZELM::Common;
using namespace ZELM::Common::Parser::Formula;
using ZELM::Common::Parser::XML::XMLNodeElements;
using ZELM::Common::Parser::XML::XMLParser;
using ZELM::Common::Reflection::ReflectionInterface;

namespace {

// Each element carries its own result type: the arithmetic is Integer32, the comparisons and the
// root are Boolean. With x = 3, y = 4 and z = 1 the left side gives 3 + 2*4 = 11 > 10 and the
// right side 1 < 5.5, so the condition is true.
const char* const kCondition =
    "<condition datatype=\"Boolean\" expressiontype=\"binaryoperator\" operatortype=\"and\">"
    "<lhs datatype=\"Boolean\" expressiontype=\"binaryoperator\" operatortype=\"greater\">"
    "<lhs datatype=\"Integer32\" expressiontype=\"binaryoperator\" operatortype=\"add\">"
    "<lhs datatype=\"Integer32\" expressiontype=\"variable\"><name>x</name></lhs>"
    "<rhs datatype=\"Integer32\" expressiontype=\"binaryoperator\" operatortype=\"mul\">"
    "<lhs datatype=\"Integer32\" expressiontype=\"value\"><value>2</value></lhs>"
    "<rhs datatype=\"Integer32\" expressiontype=\"variable\"><name>y</name></rhs></rhs></lhs>"
    "<rhs datatype=\"Integer32\" expressiontype=\"value\"><value>10</value></rhs></lhs>"
    "<rhs datatype=\"Boolean\" expressiontype=\"binaryoperator\" operatortype=\"smaller\">"
    "<lhs datatype=\"Float\" expressiontype=\"variable\"><name>z</name></lhs>"
    "<rhs datatype=\"Float\" expressiontype=\"value\"><value>5.5</value></rhs></rhs></condition>";

// A host variable, as a debugger's variable node reads it.
template <typename T> class BenchVariable final : public VariableMathValue<T>
{
public:
    // Keeps the address, not the value. A benchmark can therefore change the host variable between
    // evaluations and reuse the parsed tree, but the variable must outlive the node and stay where
    // it is.
    explicit BenchVariable(const T* address) : mAddress(address) {}
    DatatypeID getDatatypeID() const override { return formulaDatatypeID<T>(); }
    bool isConstant() const override { return false; }
    // The untyped form trusts the caller that out points to a T, the type named by getDatatypeID.
    void getValue(void* out, VariableAccessor*) override { *static_cast<T*>(out) = *mAddress; }
    void getValue(T& out, VariableAccessor*) override { out = *mAddress; }
    // A clone reads the same host variable; no value is copied. Since isEqual compares identity, a
    // clone does not count as equal to its source.
    MathValue* clone() const override { return createMathValue<BenchVariable>(this->mAllocator, mAddress); }
    bool isEqual(const MathValue* other) const override { return other == this; }
    unsigned int getMathValueTypeID() const override { return mathValueTypeIDOf<BenchVariable>(); }

private:
    const T* mAddress;
};

struct Values
{
    int x = 3;
    int y = 4;
    float z = 1.0f;
};

class BenchResolver : public VariableResolver
{
public:
    // The nodes made here point into this Values object, not into the resolver, so the resolver
    // may go after parsing while the values must stay.
    explicit BenchResolver(Values& values) : mValues(values) {}
    MathValue* getVariable(XMLNodeElements* element, Expression::ErrorMsg& errorMsg) override
    {
        // Stays null when the element yields no name, which is why each test checks the pointer
        // first. Only the first character is compared, enough to tell x, y and z apart.
        const char* name = nullptr;
        element->getNextText(name, "name");
        const SharedPtr<Memory::Allocator>& allocator = Interface::getGlobalAllocator();
        if (name && name[0] == 'x')
            return createMathValue<BenchVariable<int>>(allocator, &mValues.x);
        if (name && name[0] == 'y')
            return createMathValue<BenchVariable<int>>(allocator, &mValues.y);
        if (name && name[0] == 'z')
            return createMathValue<BenchVariable<float>>(allocator, &mValues.z);
        // An unknown name is reported through the error text together with a null result.
        errorMsg.mErrorText = "unknown variable";
        return nullptr;
    }
    MathValue* getConstant(XMLNodeElements*, Expression::ErrorMsg&) override { return nullptr; }
    MathValue* getCustomMathValue(XMLNodeElements*, FunctionEnvironment*, Expression::ErrorMsg&) override
    {
        return nullptr;
    }

private:
    Values& mValues;
};

class BenchAccessor : public VariableAccessor
{
public:
    // The condition contains no calls, so there is no registrar to offer; CallAccessor is the
    // counterpart for formulas that do.
    Reflection::Function::FunctionRegistrar* getFunctionRegistrar() const override { return nullptr; }
};

// Reflection with the built-in datatypes, for as long as a benchmark runs.
struct ReflectionScope
{
    // Must be constructed before anything is parsed and destroyed after the parsed trees, so the
    // benchmarks declare it first.
    ReflectionScope()
    {
        ReflectionInterface::init(SharedPtr<Reflection::Datatype::DatatypeManager>(
            new (Interface::getGlobalAllocator()) Reflection::Datatype::DatatypeManager()));
    }
    ~ReflectionScope() { ReflectionInterface::close(); }
};

// The caller owns the returned tree and deletes it. The text, the parser and the resolver end with
// this function; what the tree still depends on is values, whose members its variables read.
MathValue* parseCondition(Values& values)
{
    // parseBuffer is given a writable buffer, so the literal is copied into a string first.
    std::string text(kCondition);
    XMLParser parser;
    XMLNodeElements* root = parser.parseBuffer(text.data(), static_cast<unsigned int>(text.size()), false);
    BenchResolver resolver(values);
    Expression::ErrorMsg errorMsg;
    return Expression::parse(root, &resolver, nullptr, Interface::getGlobalAllocator(), errorMsg, true);
}

// The same values cycle through every peer: eight (x, y, z) triples, half of them true.
const Values kSamples[] = {{3, 4, 1.0f},  {1, 1, 1.0f}, {9, 1, 5.4f},   {9, 1, 5.6f},
                           {-5, 8, 0.0f}, {0, 5, 2.0f}, {20, -3, 5.5f}, {7, 2, -1.0f}};

void BM_Formula_Evaluate(benchmark::State& state)
{
    ReflectionScope reflection;
    Values values;
    MathValue* condition = parseCondition(values);
    // The cast is unchecked and rests on the root element declaring datatype Boolean. It gives
    // access to the overload that writes straight into a bool.
    auto* typed = static_cast<TypedMathValue<bool>*>(condition);
    BenchAccessor accessor;
    unsigned int i = 0;
    int hits = 0;
    for (auto _ : state) {
        // Overwrites the object whose addresses the tree holds, so the next evaluation sees the
        // new sample without a new parse. The mask wraps the index from 7 to 0 and needs the table
        // to hold exactly eight entries.
        values = kSamples[i++ & 7];
        bool result = false;
        typed->getValue(result, &accessor);
        hits += result;
        benchmark::DoNotOptimize(result);
    }
    benchmark::DoNotOptimize(hits);
    // Deleted by hand so that the tree is gone before reflection closes at the end of the
    // function.
    delete condition;
}
BENCHMARK(BM_Formula_Evaluate);

#ifdef ZELM_HAVE_MUPARSER
// muparser binds variables by address as well, but as doubles, so each sample is converted on
// assignment. Widening does not change the verdicts near the limit: 5.4f stays below 5.5, 5.5f is
// exactly 5.5 and 5.6f stays above.
void BM_Muparser_Evaluate(benchmark::State& state)
{
    double x = 0;
    double y = 0;
    double z = 0;
    mu::Parser parser;
    parser.DefineVar("x", &x);
    parser.DefineVar("y", &y);
    parser.DefineVar("z", &z);
    parser.SetExpr("(x + 2*y > 10) && (z < 5.5)");
    parser.Eval(); // parses on the first evaluation
    unsigned int i = 0;
    int hits = 0;
    for (auto _ : state) {
        const Values& values = kSamples[i++ & 7];
        x = values.x;
        y = values.y;
        z = values.z;
        const double result = parser.Eval();
        hits += result != 0;
        benchmark::DoNotOptimize(result);
    }
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_Muparser_Evaluate);
#endif

void BM_Cpp_Evaluate(benchmark::State& state)
{
    Values values;
    unsigned int i = 0;
    int hits = 0;
    for (auto _ : state) {
        values = kSamples[i++ & 7];
        // Makes the compiler treat the sample as used and possibly changed, so it cannot work out
        // the results from the constant table in advance.
        benchmark::DoNotOptimize(values);
        const bool result = (values.x + 2 * values.y > 10) && (values.z < 5.5f);
        hits += result;
        benchmark::DoNotOptimize(result);
    }
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_Cpp_Evaluate);

void BM_Formula_ParseDocument(benchmark::State& state)
{
    ReflectionScope reflection;
    Values values;
    // One round covers copying the text, reading the XML, building the tree and deleting it;
    // starting up reflection stays outside the loop.
    for (auto _ : state) {
        MathValue* condition = parseCondition(values);
        benchmark::DoNotOptimize(condition);
        delete condition;
    }
}
BENCHMARK(BM_Formula_ParseDocument);

#ifdef ZELM_HAVE_MUPARSER
// muparser's own text form of the same condition, parsed on its first evaluation.
void BM_Muparser_Parse(benchmark::State& state)
{
    double x = 3;
    double y = 4;
    double z = 1;
    for (auto _ : state) {
        // A fresh parser each round, because one that has evaluated keeps its parsed form and
        // would skip the work being measured. Binding the variables is therefore timed too.
        mu::Parser parser;
        parser.DefineVar("x", &x);
        parser.DefineVar("y", &y);
        parser.DefineVar("z", &z);
        parser.SetExpr("(x + 2*y > 10) && (z < 5.5)");
        benchmark::DoNotOptimize(parser.Eval());
    }
}
BENCHMARK(BM_Muparser_Parse);
#endif

// --- calls of a host function and of a member function

// The host function, kept out of line as a host's own code would be.
[[gnu::noinline]] float weighted(float length, float weight)
{
    return length * weight + 1.0f;
}

struct CallValues
{
    // These defaults only stand until the first sample is assigned. For v = (3, 4) the length is
    // 5, so w = 0.5 makes the full formula 5 * 0.5 + 1 = 3.5. The a member takes the place of the
    // length where weighted is measured alone.
    Math::Vec2<float> v{3, 4};
    float w = 0.5f;
    float a = 2.0f;
};

const CallValues kCallSamples[] = {{{3, 4}, 0.5f, 1.0f},  {{1, 1}, 2.0f, 2.0f},  {{0, 2}, -1.0f, 3.0f},
                                   {{6, 8}, 0.25f, 4.0f}, {{5, 12}, 1.0f, 5.0f}, {{-3, 4}, 3.0f, 6.0f},
                                   {{8, 15}, 0.1f, 7.0f}, {{7, 24}, 1.5f, 8.0f}};

// A Vec2f host variable that hands out its address, as a debugger's variable node does.
class BenchReference final : public MathValue
{
public:
    // The type is passed in as an ID because Vec2f's is looked up by name at run time.
    BenchReference(void* address, DatatypeID type) : mAddress(address), mType(type) {}
    DatatypeID getDatatypeID() const override { return mType; }
    bool isConstant() const override { return false; }
    bool isReferenceValue() const override { return true; }
    // Copies a Vec2<float> whatever mType says, so the node must be created with the ID and the
    // address of such a vector.
    void getValue(void* out, VariableAccessor*) override
    {
        *static_cast<Math::Vec2<float>*>(out) = *static_cast<Math::Vec2<float>*>(mAddress);
    }
    // Gives out the host's own object, so a member function can be called on it without a copy.
    // The address must remain valid as long as the node is evaluated.
    void* getValueReference(VariableAccessor*) override { return mAddress; }
    MathValue* clone() const override { return createMathValue<BenchReference>(this->mAllocator, mAddress, mType); }
    bool isEqual(const MathValue* other) const override { return other == this; }
    unsigned int getMathValueTypeID() const override { return mathValueTypeIDOf<BenchReference>(); }

private:
    void* mAddress;
    DatatypeID mType;
};

class CallResolver : public VariableResolver
{
public:
    explicit CallResolver(CallValues& values) : mValues(values) {}
    MathValue* getVariable(XMLNodeElements* element, Expression::ErrorMsg& errorMsg) override
    {
        const char* name = nullptr;
        element->getNextText(name, "name");
        const SharedPtr<Memory::Allocator>& allocator = Interface::getGlobalAllocator();
        // The lookup by name goes through the datatype manager, so reflection must be running when
        // the formula is parsed.
        if (name && name[0] == 'v')
            return createMathValue<BenchReference>(allocator, &mValues.v,
                                                   ReflectionInterface::getDatatypeManager()->getDatatypeID("Vec2f"));
        if (name && name[0] == 'w')
            return createMathValue<BenchVariable<float>>(allocator, &mValues.w);
        if (name && name[0] == 'a')
            return createMathValue<BenchVariable<float>>(allocator, &mValues.a);
        errorMsg.mErrorText = "unknown variable";
        return nullptr;
    }
    MathValue* getConstant(XMLNodeElements*, Expression::ErrorMsg&) override { return nullptr; }
    MathValue* getCustomMathValue(XMLNodeElements*, FunctionEnvironment*, Expression::ErrorMsg&) override
    {
        return nullptr;
    }

private:
    CallValues& mValues;
};

class CallAccessor : public VariableAccessor
{
public:
    // The registrar is borrowed: CallScope owns it, and runCalls passes the same one for
    // evaluation that the formula was parsed with.
    explicit CallAccessor(Reflection::Function::FunctionRegistrar* registrar) : mRegistrar(registrar) {}
    Reflection::Function::FunctionRegistrar* getFunctionRegistrar() const override { return mRegistrar; }

private:
    Reflection::Function::FunctionRegistrar* mRegistrar;
};

// The root is named with a single letter because asArgument replaces exactly one character in each
// of its two tags. As it stands, the text is also a complete formula for the member call alone.
const char* const kLengthCall = "<a datatype=\"Float\" expressiontype=\"memberfunction\">"
                                "<value datatype=\"Vec2f\" expressiontype=\"variable\"><name>v</name></value>"
                                "<functionname>GetLength</functionname><argumentlist/></a>";

// The order of the arguments is that of weighted's parameters: first becomes the length and w the
// weight. The caller must pass a whole argument element.
std::string weightedCall(const std::string& first)
{
    return "<call datatype=\"Float\" expressiontype=\"function\"><functionname>weighted</functionname>"
           "<argumentlist>" +
           first +
           "<argument datatype=\"Float\" expressiontype=\"variable\"><name>w</name></argument>"
           "</argumentlist></call>";
}

std::string asArgument(std::string element)
{
    // The element's own name becomes "argument".
    element.replace(1, 1, "argument");
    // Counted from the end, so the longer opening tag does not matter: "<a></a>" is by now
    // "<argument></a>", 14 characters, and position 12 is the remaining a.
    element.replace(element.size() - 2, 1, "argument");
    return element;
}

// Reflection, the host function's registrar and one parsed formula, for one benchmark.
struct CallScope
{
    explicit CallScope(const std::string& text)
    {
        // Makes the name Float, which the documents use as a datatype, known to reflection before
        // the function is registered and the formula parsed.
        ReflectionInterface::getDatatypeManager()->registerDatatype<float>("Float", 0.0f);
        registrar = new Reflection::Function::FunctionRegistrar(Interface::getGlobalAllocator());
        registrar->registerFunction("weighted", &weighted);
        // Needed for parsing only: it ends with the constructor, and evaluation reaches the
        // function through the accessor's registrar instead.
        FunctionEnvironment environment(registrar->getFunctionDeclarations(), registrar,
                                        Interface::getGlobalAllocator());
        std::string buffer(text);
        XMLParser parser;
        XMLNodeElements* root = parser.parseBuffer(buffer.data(), static_cast<unsigned int>(buffer.size()), false);
        CallResolver resolver(values);
        Expression::ErrorMsg errorMsg;
        // Both kinds of formula used here declare Float at the root, which the unchecked cast
        // relies on. A null result stays null through the cast, and runCalls tests for it.
        formula = static_cast<TypedMathValue<float>*>(
            Expression::parse(root, &resolver, &environment, Interface::getGlobalAllocator(), errorMsg, true));
    }
    ~CallScope()
    {
        // The formula goes before the registrar whose function it calls, and both go before the
        // reflection member closes.
        delete formula;
        delete registrar;
    }
    // A copy would delete the same formula and registrar twice, and its formula would still read
    // the values of the original scope.
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    // Declared first, so it is initialised before the constructor body uses the datatype manager
    // and is destroyed after the other members.
    ReflectionScope reflection;
    CallValues values;
    Reflection::Function::FunctionRegistrar* registrar = nullptr;
    TypedMathValue<float>* formula = nullptr;
};

void runCalls(benchmark::State& state, const std::string& text)
{
    CallScope scope(text);
    if (!scope.formula) {
        state.SkipWithError("the formula did not parse");
        return;
    }
    CallAccessor accessor(scope.registrar);
    unsigned int i = 0;
    float sum = 0;
    for (auto _ : state) {
        // Assigned in place, since the formula's variables hold the addresses of the members of
        // scope.values.
        scope.values = kCallSamples[i++ & 7];
        float result = 0;
        scope.formula->getValue(result, &accessor);
        sum += result;
        benchmark::DoNotOptimize(result);
    }
    benchmark::DoNotOptimize(sum);
}

// weighted(v.GetLength(), w)
void BM_FormulaCalls_Evaluate(benchmark::State& state)
{
    runCalls(state, weightedCall(asArgument(kLengthCall)));
}
BENCHMARK(BM_FormulaCalls_Evaluate);

// Its two halves alone: v.GetLength(), and weighted(a, w) over a plain variable.
void BM_FormulaCalls_MemberOnly(benchmark::State& state)
{
    // The a root serves as it is here, without asArgument, because it is not inside an argument
    // list.
    runCalls(state, kLengthCall);
}
BENCHMARK(BM_FormulaCalls_MemberOnly);

void BM_FormulaCalls_FunctionOnly(benchmark::State& state)
{
    // Reads a float where the full formula makes the member call, leaving the cost of calling
    // weighted with two plain variables.
    runCalls(state, weightedCall("<argument datatype=\"Float\" expressiontype=\"variable\"><name>a</name></argument>"));
}
BENCHMARK(BM_FormulaCalls_FunctionOnly);

void BM_CppCalls_Evaluate(benchmark::State& state)
{
    CallValues values;
    unsigned int i = 0;
    float sum = 0;
    for (auto _ : state) {
        values = kCallSamples[i++ & 7];
        benchmark::DoNotOptimize(values);
        // Calls the same out-of-line weighted as the formula does, so the difference between the
        // two is the cost of evaluating the tree.
        const float result = weighted(values.v.getLength(), values.w);
        sum += result;
        benchmark::DoNotOptimize(result);
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_CppCalls_Evaluate);

#ifdef ZELM_HAVE_MUPARSER
// The same host function and the same length, bound as muparser callbacks over doubles.
double weightedCallback(double length, double weight)
{
    // Narrowed back to float, so the very same host function runs and only the conversions are
    // added.
    return weighted(static_cast<float>(length), static_cast<float>(weight));
}
double lengthCallback(double x, double y)
{
    // The callback receives the vector as two doubles and rebuilds it on every call, where the
    // formula's node hands out the address of an existing one.
    return Math::Vec2<float>(static_cast<float>(x), static_cast<float>(y)).getLength();
}

void BM_MuparserCalls_Evaluate(benchmark::State& state)
{
    double vx = 0;
    double vy = 0;
    double w = 0;
    mu::Parser parser;
    parser.DefineVar("vx", &vx);
    parser.DefineVar("vy", &vy);
    parser.DefineVar("w", &w);
    parser.DefineFun("weighted", &weightedCallback);
    parser.DefineFun("length", &lengthCallback);
    parser.SetExpr("weighted(length(vx, vy), w)");
    parser.Eval(); // parses on the first evaluation
    unsigned int i = 0;
    double sum = 0;
    for (auto _ : state) {
        const CallValues& values = kCallSamples[i++ & 7];
        // The vector is split into two variables to match length(vx, vy); for the first sample
        // that is length(3, 4) = 5 and weighted(5, 0.5) = 3.5, as in the other versions.
        vx = values.v.mX;
        vy = values.v.mY;
        w = values.w;
        const double result = parser.Eval();
        sum += result;
        benchmark::DoNotOptimize(result);
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_MuparserCalls_Evaluate);
#endif

} // namespace
