// The datatype classes: basic against non-basic, the value life cycle on any allocator, the
// operator and function calls, parsing through the datatype, and the static identifiers.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "reflectiontest.h"
#include "support/assertrecorder.h"

namespace {

using namespace ZelmTest;
using Reflect::DatatypeID;

// Every test here starts with the shared table registered, so datatypes can be fetched by name and
// their identifiers are fixed at 0 to 7.
class DatatypeTest : public ReflectionTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first; the table is registered on top of what it prepares.
        ReflectionTest::SetUp();
        registerLocalTable();
    }
};

TEST_F(DatatypeTest, ClassesSizesAndIdentity)
{
    struct Case
    {
        const char* name;
        bool basic;
        std::uint32_t size;
    };
    // Vec3f takes 16 bytes because a fourth float is stored behind the three visible ones. String
    // and container sizes depend on the platform and are taken from sizeof.
    const Case cases[] = {{"Boolean", true, 1},
                          {"Integer32", true, 4},
                          {"Float", true, 4},
                          {"Vec2f", false, 8},
                          {"Vec3f", false, 16},
                          {"String", false, sizeof(BasicString<char>)},
                          {"Container[Integer32]", false, sizeof(Container::Vector<int>)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reflect::DatatypeBase* type = datatype(c.name);
        // Ends the test on a missing datatype, since the lines below dereference the pointer.
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->getSize(), c.size);
        EXPECT_STREQ(type->getName().c_str(), c.name);
        EXPECT_EQ(mManager->getDatatypeID(c.name), type->getDatatypeID());
    }
    // Reaches the datatypes through their C++ type instead of their registered name.
    auto* vec2 = Reflect::TypedDatatype<Math::Vec2<float>>::getStaticInstance();
    auto* integer = Reflect::TypedDatatype<int>::getStaticInstance();
    EXPECT_FALSE(vec2->isBasicDatatype());
    EXPECT_TRUE(integer->isBasicDatatype());
    EXPECT_EQ(vec2->getID(), vec2->getDatatypeID());

    // Changing this local copy must not reach the name kept in the datatype, since look-ups and
    // reports rely on it.
    BasicString<char> name = integer->getName();
    name += "Changed";
    EXPECT_STREQ(integer->getName().c_str(), "Integer32");
}

TEST_F(DatatypeTest, BasicDatatypesRefuseOperatorAndFunctionCalls)
{
    Reflect::DatatypeBase* integer = datatype("Integer32");
    // The flags say that int as a type has these operators, not that the call functions may be
    // used. A caller has to ask isBasicDatatype as well, as the loop below shows.
    EXPECT_TRUE(integer->hasAddition() && integer->hasSubstraction() && integer->hasMultiplication() &&
                integer->hasDivision() && integer->hasEqual() && integer->hasUnequal() && integer->hasGreater() &&
                integer->hasGreaterEqual() && integer->hasSmaller() && integer->hasSmallerEqual());
    using Call = void (Reflect::DatatypeBase::*)(void*, const void*, const void*) const;
    struct Case
    {
        Call call;
        const char* name;
    };
    // All ten calls share one signature, with an untyped result and two untyped operands, so a
    // single loop can run them. The name beside each pointer is what its report begins with.
    const Case cases[] = {{&Reflect::DatatypeBase::callAddition, "callAddition"},
                          {&Reflect::DatatypeBase::callSubstraction, "callSubstraction"},
                          {&Reflect::DatatypeBase::callMultiplication, "callMultiplication"},
                          {&Reflect::DatatypeBase::callDivision, "callDivision"},
                          {&Reflect::DatatypeBase::callEqual, "callEqual"},
                          {&Reflect::DatatypeBase::callUnequal, "callUnequal"},
                          {&Reflect::DatatypeBase::callGreater, "callGreater"},
                          {&Reflect::DatatypeBase::callGreaterEqual, "callGreaterEqual"},
                          {&Reflect::DatatypeBase::callSmaller, "callSmaller"},
                          {&Reflect::DatatypeBase::callSmallerEqual, "callSmallerEqual"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AssertRecorder::instance().expect(reportText(std::string(c.name) + " only usable with non basic datatypes"),
                                          kBaseFile);
        // A marker that none of the calls could produce from 1 and 2: a sum would give 3 and a
        // comparison 0 or 1. Finding 77 afterwards shows that the result was not written.
        int result = 77;
        const int left = 1, right = 2;
        (integer->*c.call)(&result, &left, &right);
        EXPECT_EQ(result, 77);
    }
    // A datatype without member functions answers from its empty registrar: nothing is called
    // and the argument list is never looked at.
    const std::string registrarFile = "common/reflection/function/functionregistrar";
    // Two reports, one for each form of callFunction: with and without a place for the return
    // value. Identifier 0 is already out of range when no function is registered.
    AssertRecorder::instance().expect(reportText("invalid functionID - internal error",
                                                 "GetIDWrapperValue(functionID) < mCFunctions.size()"),
                                      registrarFile, 2);
    int receiver = 0, result = 5;
    alignas(16) unsigned char storage[128] = {};
    const auto& noArguments =
        *reinterpret_cast<const ZELM::Common::Reflection::Function::FunctionArgumentList*>(storage);
    integer->callFunction(&result, ZELM::Common::Reflection::Function::FunctionID(0), &receiver, noArguments);
    integer->callFunction(ZELM::Common::Reflection::Function::FunctionID(0), &receiver, noArguments);
    EXPECT_EQ(result, 5);

    // Searching for a function that does not exist is an ordinary miss: it gives the default
    // FunctionID, and no report is announced.
    EXPECT_EQ(integer->getFunctionID("GetLength", Container::Vector<DatatypeID>(mAllocator)),
              ZELM::Common::Reflection::Function::FunctionID());
    AssertRecorder::instance().expect(reportText("invalid functionID: 3"),
                                      "common/reflection/function/functiondeclarationmanager", 2);
    // Starts with one entry, so that the failed query can be seen to leave the caller's list as it
    // was, neither cleared nor extended.
    Container::Vector<DatatypeID> signature(1, DatatypeID(9), mAllocator);
    integer->getArgumentSignature(signature, ZELM::Common::Reflection::Function::FunctionID(3));
    EXPECT_EQ(signature.size(), 1u);
    EXPECT_EQ(integer->getReturnValueType(ZELM::Common::Reflection::Function::FunctionID(3)),
              Reflect::INVALID_DATATYPE_ID);
}

TEST_F(DatatypeTest, NonBasicDatatypesApplyTheirOperators)
{
    Reflect::DatatypeBase* vec2 = datatype("Vec2f");
    EXPECT_TRUE(vec2->hasAddition() && vec2->hasSubstraction() && vec2->hasEqual() && vec2->hasUnequal());
    // A non-basic datatype offers just the operators its C++ type has; a vector has no order and
    // no component-wise product here.
    EXPECT_FALSE(vec2->hasMultiplication() || vec2->hasDivision() || vec2->hasGreater() || vec2->hasGreaterEqual() ||
                 vec2->hasSmaller() || vec2->hasSmallerEqual());

    // Sum by component: 1 + 10 = 11 and 2 + 20 = 22.
    Math::Vec2<float> left(1, 2), right(10, 20), result(0, 0);
    vec2->callAddition(&result, &left, &right);
    EXPECT_EQ(result, Math::Vec2<float>(11, 22));
    // The result may be an operand itself.
    vec2->callSubstraction(&left, &left, &right);
    // 1 - 10 = -9 and 2 - 20 = -18. Left is both operand and result, so a result cleared before
    // the subtraction would show up here.
    EXPECT_EQ(left, Math::Vec2<float>(-9, -18));
    // Comparisons write a bool through the untyped result pointer, while arithmetic writes a value
    // of the datatype. The caller must supply a place of the matching type.
    bool equal = false;
    vec2->callEqual(&equal, &result, &result);
    EXPECT_TRUE(equal);
    vec2->callUnequal(&equal, &result, &result);
    EXPECT_FALSE(equal);

    // Calling a missing operator is reported with the name of the datatype and leaves the result
    // alone, so it still holds the earlier sum.
    AssertRecorder::instance().expect(reportText("callMultiplication is not defined for type: Vec2f"), kDatatypesFile);
    vec2->callMultiplication(&result, &left, &right);
    EXPECT_EQ(result, Math::Vec2<float>(11, 22));

    Reflect::DatatypeBase* text = datatype("String");
    EXPECT_FALSE(text->hasSubstraction());
    BasicString<char> a("ab"), c("c"), joined;
    text->callAddition(&joined, &a, &c);
    EXPECT_STREQ(joined.c_str(), "abc");

    Reflect::DatatypeBase* ints = datatype("Container[Integer32]");
    EXPECT_TRUE(ints->hasEqual() && ints->hasUnequal());
    EXPECT_FALSE(ints->hasAddition() || ints->hasSmaller());
    // Two separate vectors without elements compare equal.
    Container::Vector<int> none(mAllocator), other(mAllocator);
    ints->callEqual(&equal, &none, &other);
    EXPECT_TRUE(equal);
}

TEST_F(DatatypeTest, DefaultValuesCarryEveryStoredComponent)
{
    Reflect::DatatypeBase* vec3 = datatype("Vec3f");
    // The value comes back untyped, so the cast must name exactly the C++ type behind the
    // datatype.
    auto* value = static_cast<Math::Vec3<float>*>(vec3->createValue());
    ASSERT_NE(value, nullptr);
    // The lowest finite float, which the three visible components start from. The fourth starts at
    // 0, so it has to be checked separately.
    const float lowest = -3.402823466e+38f;
    EXPECT_EQ(value->mX, lowest);
    EXPECT_EQ(value->mY, lowest);
    EXPECT_EQ(value->mZ, lowest);
    EXPECT_EQ(value->mW, 0.0f);

    // Copies and assignments carry the fourth component too.
    value->mW = 5.0f;
    // Raw memory supplied by the caller, who must get size and alignment right: constructCopy
    // builds the object in place and allocates no block for it.
    alignas(Math::Vec3<float>) unsigned char place[sizeof(Math::Vec3<float>)];
    vec3->constructCopy(value, place);
    EXPECT_EQ(reinterpret_cast<Math::Vec3<float>*>(place)->mW, 5.0f);
    Math::Vec3<float> target(1, 2, 3);
    // The source comes first and the target second, the same order as in constructCopy. Swapped,
    // the call would still compile for two non-const values, as both are passed untyped.
    vec3->assignValue(value, &target);
    EXPECT_EQ(target.mW, 5.0f);
    vec3->constructDefaultValue(place);
    // The 5 from the copy is gone: the default value brings its own fourth component and does not
    // leave the old one in place.
    EXPECT_EQ(reinterpret_cast<Math::Vec3<float>*>(place)->mW, 0.0f);
    EXPECT_EQ(reinterpret_cast<Math::Vec3<float>*>(place)->mX, lowest);
    vec3->destroyValue(value);
}

TEST_F(DatatypeTest, ValuesOnAnyAllocator)
{
    // The raw pointers are kept to read the counters, while the shared pointers below own the
    // allocators; they stay valid as long as a and b do.
    auto* trackA = new TrackingAllocator(nullptr, "A");
    auto* trackB = new TrackingAllocator(nullptr, "B");
    SharedPtr<Memory::Allocator> a(trackA), b(trackB);
    Reflect::DatatypeBase* text = datatype("String");

    // The object goes on A, its characters stay on the source's allocator B.
    const BasicString<char> source("characters on B", b);
    // Taken after the source exists, so its characters are part of the baseline.
    const long onB = trackB->live();
    auto* copy = static_cast<BasicString<char>*>(text->createValue(&source, a));
    ASSERT_NE(copy, nullptr);
    // Exactly one block of the size of the string object, which shows that the characters did not
    // go to A.
    EXPECT_EQ(trackA->sizes(), (std::vector<std::uint32_t>{sizeof(BasicString<char>)}));
    EXPECT_EQ(trackB->live(), onB + 1);
    EXPECT_EQ(copy->getAllocator(), b);
    EXPECT_STREQ(copy->c_str(), "characters on B");
    // The value must be returned to the allocator it was created on, so A is passed again. The
    // characters go back to B through the string's own destructor.
    text->destroyValue(copy, a);
    EXPECT_EQ(trackA->live(), 0);
    EXPECT_EQ(trackB->live(), onB);

    // Null values free nothing; null targets construct nothing.
    const long freesA = trackA->frees(), freesOwn = mTracking->frees();
    text->destroyValue(nullptr, a);
    // Without an allocator argument these calls go to the datatype's own allocator, hence the
    // second counter in the checks.
    text->deleteValue(nullptr);
    text->destroyValue(nullptr);
    text->destructValue(nullptr);
    EXPECT_EQ(trackA->frees(), freesA);
    EXPECT_EQ(mTracking->frees(), freesOwn);
    text->constructCopy(&source, nullptr);
    text->constructDefault(nullptr);
    text->constructDefaultValue(nullptr);

    // An exhausted allocator gives null and runs no constructor.
    trackA->setFailing(true);
    EXPECT_EQ(text->createValue(a), nullptr);
    EXPECT_EQ(datatype("Integer32")->createValue(a), nullptr);
    // Parsing also has to create a value first, so it ends in null in the same way.
    EXPECT_EQ(text->parseValue("x", a), nullptr);
    trackA->setFailing(false);
    EXPECT_EQ(trackA->live(), 0);
    // So does an exhausted allocator of the source's characters; the block on A goes back.
    trackB->setFailing(true);
    // The object's block on A is obtained first, then copying the characters fails on B. The block
    // has to be released again, or each failed copy would leak it.
    EXPECT_EQ(text->createValue(&source, a), nullptr);
    trackB->setFailing(false);
    EXPECT_EQ(trackA->live(), 0);

    // The own-allocator forms use the datatype's allocator, the manager's.
    const long ownLive = mTracking->live();
    void* own = text->createValue(&source);
    // One block more and not two: the object comes from the datatype's allocator, while its
    // characters are again taken from B.
    EXPECT_EQ(mTracking->live(), ownLive + 1);
    text->deleteValue(own);
    EXPECT_EQ(mTracking->live(), ownLive);
}

TEST_F(DatatypeTest, ParseValueGoesThroughTheParseFunction)
{
    Reflect::DatatypeBase* integer = datatype("Integer32");
    void* parsed = integer->parseValue("12abc", mAllocator);
    ASSERT_NE(parsed, nullptr);
    // Parsing stops at the first character that does not belong to the number and keeps what it
    // has read, so "12abc" gives 12.
    EXPECT_EQ(*static_cast<int*>(parsed), 12);
    // Freed on the allocator that was given to parseValue, as with createValue.
    integer->destroyValue(parsed, mAllocator);

    Reflect::DatatypeBase* wide = datatype("Container[WString]");
    // Two reports: an empty text is refused like any other when the datatype has no parse
    // function.
    AssertRecorder::instance().expect(
        reportText("no parse function defined for type: Container[WString]", "mParseFunction"), kDatatypesFile, 2);
    EXPECT_EQ(wide->parseValue("{}", mAllocator), nullptr);
    EXPECT_EQ(wide->parseValue("", mAllocator), nullptr);
}

TEST_F(DatatypeTest, StaticIdentifiersFollowTheSlot)
{
    EXPECT_EQ(GET_DATATYPE_ID(bool).getValue(), 0u);
    EXPECT_EQ(GET_DATATYPE_ID(Container::Vector<BasicString<wchar_t>>).getValue(), 7u);
    // Void has no datatype object; its identifier is a fixed value and not read from a slot.
    EXPECT_EQ(GET_DATATYPE_ID(void).getValue(), Z_DATATYPE_ID_VOID);
    EXPECT_FALSE(Reflect::TypedDatatype<double>::exists());

    const std::string doubleReport =
        reportText("requested DataType: \"double\" is not registered", "TypedDatatype<T_DATATYPE>::exists()");
    // Asking exists() above is silent, while requesting the identifier of an unregistered type
    // reports and gives the invalid one.
    AssertRecorder::instance().expect(doubleReport, kBaseFile);
    EXPECT_EQ(GET_DATATYPE_ID(double), Reflect::INVALID_DATATYPE_ID);

    const std::string vectorName = Reflect::getRunTimeTypeName(typeid(Container::Vector<long long>));
    // Pins the readable spelling of a nested template type. Without it the report check below
    // would accept any name, since both sides come from the same function.
    EXPECT_EQ(vectorName, "ZELM::Common::Container::Vector<long long>");
    AssertRecorder::instance().expect(reportText("requested DataType: \"" + vectorName + "\" is not registered",
                                                 "TypedDatatype<T_DATATYPE>::exists()"),
                                      kBaseFile);
    EXPECT_EQ(GET_DATATYPE_ID(Container::Vector<long long>), Reflect::INVALID_DATATYPE_ID);

    // Once the manager is gone every slot is null again and the accessors report.
    mManager.reset();
    EXPECT_FALSE(Reflect::TypedDatatype<bool>::exists());
    EXPECT_FALSE(Reflect::TypedDatatype<Math::Vec2<float>>::exists());
    // The report uses the C++ name "float" and not the registered "Float", as the datatype that
    // knew that name no longer exists.
    AssertRecorder::instance().expect(
        reportText("requested DataType: \"float\" is not registered", "TypedDatatype<T_DATATYPE>::exists()"),
        kBaseFile);
    EXPECT_EQ(GET_DATATYPE_ID(float), Reflect::INVALID_DATATYPE_ID);
    // Still valid without a manager, since no slot is involved.
    EXPECT_EQ(GET_DATATYPE_ID(void).getValue(), Z_DATATYPE_ID_VOID);
}

} // namespace
