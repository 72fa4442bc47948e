// Typed registration: full signatures from member types, the two invokers of each member
// shape, results by reference and by string, ten parameters, free functions and unregistered
// types.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "functiontest.h"

namespace {

using namespace ZelmTest;

// Exercises typed registration end to end: member and free function pointers go into a registrar,
// which derives their signatures and later calls them through type-erased pointers. Shapes
// supplies one member per signature form, and each leaves its trace in a field or in its result. A
// test registers a function, builds an argument list from the matching datatype identifiers,
// stores values by position, then calls by identifier with an optional result buffer and an
// object. The identifiers belong to the registrar of that test, which the fixture creates anew
// each time.
struct Shapes
{
    void clear() { ++calls; }
    float getLength() { return 5.0f; }
    void push(const float& value) { last = value; }
    // Both outcomes differ from the initial 0, so a call shows in last whichever flag arrived.
    void pushFlag(bool flag) { last = flag ? 1.0f : -1.0f; }
    float distance(const Math::Vec2<float>& to) const { return to.mX - to.mY; }
    // The index is not checked: it must be 0 to 2. The reference points into the object, which
    // lets a test change the element after a call.
    double& at(unsigned int index) { return values[index]; }
    bool flagAt(unsigned int index) { return index == 1; }
    void set(unsigned int index, const float& value) { values[index] = value; }
    BasicString<char> name() const { return text; }
    // Every parameter has its own weight, so two different arguments that change places change the
    // sum. The last one is unsigned to keep the signature from being uniform.
    int sum(int a, int b, int c, int d, int e, int f, int g, int h, int i, unsigned int j)
    {
        return a + b * 2 + c * 3 + d * 4 + e * 5 + f * 6 + g * 7 + h * 8 + i * 9 + static_cast<int>(j) * 10;
    }

    int calls = 0;
    float last = 0.0f;
    double values[3] = {1.5, 2.5, 3.5};
    BasicString<char> text{"ab"};
};

int addFree(int left, int right)
{
    return left + right;
}

struct Unregistered
{
};
struct UsesUnregistered
{
    void take(const Unregistered&) {}
};

class InvokerTest : public FunctionTest
{
protected:
    void SetUp() override
    {
        FunctionTest::SetUp();
        // The registrar takes mAllocator, so the base set-up has to run first.
        mRegistrar = std::make_unique<Fn::FunctionRegistrar>(mAllocator);
    }
    void TearDown() override
    {
        // Released before the base tear-down, while the fixture's allocator is still there to take
        // the memory back.
        mRegistrar.reset();
        FunctionTest::TearDown();
    }

    std::unique_ptr<Fn::FunctionRegistrar> mRegistrar;
};

TEST_F(InvokerTest, FullSignaturesComeFromTheDeclaredTypes)
{
    struct Case
    {
        const char* what;
        Fn::FunctionID id;
        Container::Vector<DatatypeID> expected;
    };
    // The return type comes first, then the parameters. References and const leave no trace:
    // double& is listed as double and const float& as float, and a const member looks like any
    // other.
    const Case cases[] = {
        {"void ()", mRegistrar->registerFunction("Clear", &Shapes::clear), ids({voidID()})},
        {"void (unsigned, const float&)", mRegistrar->registerFunction("Set", &Shapes::set),
         ids({voidID(), uint32ID(), floatID()})},
        {"double& (unsigned)", mRegistrar->registerFunction("At", &Shapes::at), ids({doubleID(), uint32ID()})},
        {"float (const Vec2f&) const", mRegistrar->registerFunction("Distance", &Shapes::distance),
         ids({floatID(), vec2fID()})},
        {"String () const", mRegistrar->registerFunction("Name", &Shapes::name), ids({stringID()})},
        {"free int (int, int)", mRegistrar->registerFunction("Add", &addFree), ids({int32ID(), int32ID(), int32ID()})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Container::Vector<DatatypeID> full(mAllocator);
        mRegistrar->getFullSignature(full, c.id);
        EXPECT_EQ(full, c.expected);
    }
    // Starts with three booleans to show that the old content is replaced: appending would give
    // six entries instead of three.
    Container::Vector<DatatypeID> filled = ids({boolID(), boolID(), boolID()});
    Fn::createFullSignature<void, unsigned int, const float&>(filled);
    EXPECT_EQ(filled, ids({voidID(), uint32ID(), floatID()}));
}

TEST_F(InvokerTest, EachMemberShapeCallsAndAssignsItsResult)
{
    Shapes object;
    const Fn::FunctionID clear = mRegistrar->registerFunction("Clear", &Shapes::clear);
    const Fn::FunctionID length = mRegistrar->registerFunction("GetLength", &Shapes::getLength);
    const Fn::FunctionID push = mRegistrar->registerFunction("PushBack", &Shapes::push);
    // Shares the name PushBack with the float overload; the parameter type tells them apart, and
    // each call below goes by its own identifier.
    const Fn::FunctionID pushFlag = mRegistrar->registerFunction("PushBack", &Shapes::pushFlag);
    const Fn::FunctionID flagAt = mRegistrar->registerFunction("GetElement", &Shapes::flagAt);
    const Fn::FunctionID set = mRegistrar->registerFunction("SetElement", &Shapes::set);

    const Fn::FunctionArgumentList none(ids({}), mAllocator);
    // A marker value: clear returns void, so the buffer handed to it must still hold 7 afterwards.
    float floatResult = 7.0f;
    mRegistrar->callFunction(&floatResult, clear, &object, none);
    EXPECT_EQ(object.calls, 1);
    EXPECT_FLOAT_EQ(floatResult, 7.0f);
    // Calling without a buffer drops the result; the next call takes the same function with one.
    mRegistrar->callFunction(length, &object, none);
    mRegistrar->callFunction(&floatResult, length, &object, none);
    EXPECT_FLOAT_EQ(floatResult, 5.0f);

    Fn::FunctionArgumentList oneFloat(ids({floatID()}), mAllocator);
    float pushed = 4.25f;
    oneFloat.setValue(&pushed, 0);
    mRegistrar->callFunction(push, &object, oneFloat);
    EXPECT_FLOAT_EQ(object.last, 4.25f);
    Fn::FunctionArgumentList oneBool(ids({boolID()}), mAllocator);
    bool flag = true;
    oneBool.setValue(&flag, 0);
    mRegistrar->callFunction(&floatResult, pushFlag, &object, oneBool);
    EXPECT_FLOAT_EQ(object.last, 1.0f);

    Fn::FunctionArgumentList index(ids({uint32ID()}), mAllocator);
    // flagAt is true for index 1 alone and boolResult starts as false, so a true result proves
    // that both the argument and the result got through.
    unsigned int one = 1;
    index.setValue(&one, 0);
    bool boolResult = false;
    mRegistrar->callFunction(&boolResult, flagAt, &object, index);
    EXPECT_TRUE(boolResult);

    // Positions follow the parameter order: index 2 in slot 0, value 9.5 in slot 1. 9.5 is exact
    // as a float, so widening it to double keeps the comparison exact.
    Fn::FunctionArgumentList indexAndValue(ids({uint32ID(), floatID()}), mAllocator);
    unsigned int two = 2;
    float value = 9.5f;
    indexAndValue.setValue(&two, 0);
    indexAndValue.setValue(&value, 1);
    mRegistrar->callFunction(set, &object, indexAndValue);
    EXPECT_DOUBLE_EQ(object.values[2], 9.5);
}

TEST_F(InvokerTest, WrongArgumentCountsCallNothing)
{
    Shapes object;
    using Invoker = Fn::MemberFunctionInvoker<void (Shapes::*)(const float&)>;
    const Fn::FunctionID push = mRegistrar->registerFunction("PushBack", &Shapes::push);
    const Fn::FunctionID length = mRegistrar->registerFunction("GetLength", &Shapes::getLength);
    Fn::CFunction record(reinterpret_cast<void*>(&Invoker::invoke), reinterpret_cast<void*>(&Invoker::invokeWithResult),
                         nullptr, 0, Fn::FunctionID(0), mRegistrar->getFunctionDeclarations());
    // A record without function bytes is never called through.
    const Fn::FunctionArgumentList oneFloat(ids({floatID()}), mAllocator);
    // The list holds the one float that push takes, so the refusal comes from the record and not
    // from the argument count.
    EXPECT_FALSE(Invoker::invoke(nullptr, &record, &object, oneFloat));

    float result = 3.0f;
    // push takes one argument; it is tried with none and with two, each time with and without a
    // result buffer.
    for (const auto& signature : {ids({}), ids({floatID(), floatID()})}) {
        const Fn::FunctionArgumentList arguments(signature, mAllocator);
        mRegistrar->callFunction(&result, push, &object, arguments);
        mRegistrar->callFunction(push, &object, arguments);
    }
    // Still the initial value, so none of the four calls reached push.
    EXPECT_FLOAT_EQ(object.last, 0.0f);
    // The opposite case: getLength takes nothing but is given a float. A call that went through
    // would turn the 3 into 5.
    mRegistrar->callFunction(&result, length, &object, oneFloat);
    EXPECT_FLOAT_EQ(result, 3.0f);
}

TEST_F(InvokerTest, ReferenceAndStringResultsAreCopiedIntoTheBuffer)
{
    Shapes object;
    const Fn::FunctionID at = mRegistrar->registerFunction("GetComponent", &Shapes::at);
    const Fn::FunctionID name = mRegistrar->registerFunction("GetName", &Shapes::name);
    Fn::FunctionArgumentList index(ids({uint32ID()}), mAllocator);
    unsigned int one = 1;
    index.setValue(&one, 0);
    double component = 0.0;
    mRegistrar->callFunction(&component, at, &object, index);
    // Changes the element after the call: component keeps 2.5, so the buffer received the value
    // and no link to the object.
    object.values[1] = 100.0;
    EXPECT_DOUBLE_EQ(component, 2.5);

    // The buffer already holds a longer string, so the result has to replace a live value. The
    // length check shows that nothing of the old text remains.
    BasicString<char> text("a much longer text than the result");
    mRegistrar->callFunction(&text, name, &object, Fn::FunctionArgumentList(ids({}), mAllocator));
    EXPECT_STREQ(text.c_str(), "ab");
    EXPECT_EQ(text.getLength(), 2u);
}

TEST_F(InvokerTest, TenParametersAndFreeFunctions)
{
    Shapes object;
    const Fn::FunctionID sum = mRegistrar->registerFunction("Sum", &Shapes::sum);
    Container::Vector<DatatypeID> signature(9, int32ID(), mAllocator);
    signature.push_back(uint32ID());
    // The lookup uses the name and the parameter types only, without the return type.
    ASSERT_EQ(mRegistrar->getFunctionID("Sum", signature), sum);
    Fn::FunctionArgumentList arguments(signature, mAllocator);
    // Every pass hands over the address of the same i, so the expected sum holds only if setValue
    // takes the value at once.
    for (int i = 0; i < 9; ++i)
        arguments.setValue(&i, i);
    unsigned int last = 9;
    arguments.setValue(&last, 9);
    int result = 0;
    mRegistrar->callFunction(&result, sum, &object, arguments);
    // 0*1 + 1*2 + ... + 9*10
    EXPECT_EQ(result, 330);

    const Fn::FunctionID add = mRegistrar->registerFunction("Add", &addFree);
    Fn::FunctionArgumentList pair(ids({int32ID(), int32ID()}), mAllocator);
    int left = 40, right = 2;
    pair.setValue(&left, 0);
    pair.setValue(&right, 1);
    // A free function needs no object, hence the null. The result goes from 330 to 42.
    mRegistrar->callFunction(&result, add, nullptr, pair);
    EXPECT_EQ(result, 42);
}

TEST_F(InvokerTest, UnregisteredTypesAreReportedAndNothingIsRegistered)
{
    // The expected report is announced first, because it is raised during the registration below.
    AssertRecorder::instance().expect(reportText("requested DataType: \"" +
                                                     Reflect::getRunTimeTypeName(typeid(Unregistered)) +
                                                     "\" is not registered",
                                                 "TypedDatatype<T_DATATYPE>::exists()"),
                                      kBaseFile);
    // A failed registration returns the default identifier, and the count of declarations stays at
    // 0.
    EXPECT_EQ(mRegistrar->registerFunction("Take", &UsesUnregistered::take), Fn::FunctionID());
    EXPECT_EQ(mRegistrar->getFunctionDeclarations()->getFunctionCount(), 0u);
}

} // namespace
