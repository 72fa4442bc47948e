// The built-in table: names, identifiers, classes, defaults, parse functions and operators of
// the 42 datatypes, and when registering them acts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/debug/exceptions.h"
#include "common/reflection/datatype/defaultdatatypes.h"
#include "common/reflection/function/functionargumentlist.h"
#include "common/reflection/reflectioninterface.h"
#include "reflectiontest.h"
#include "support/assertrecorder.h"

namespace {

using namespace ZelmTest;
using ZELM::Common::Reflection::ReflectionInterface;

// Copies the bytes of a value into an integer of the same size, so that a test can compare exact
// bit patterns. Comparing floating-point values directly would take -0.0 for 0.0.
template <typename T, typename Bits> Bits bitsOf(const T& value)
{
    static_assert(sizeof(T) == sizeof(Bits));
    Bits bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Fills the manager of the base fixture with the built-in table before each test. The base SetUp
// must run first because init() takes its manager, and close() comes before the base TearDown so
// that the interface is shut while the fixture's members are still in place.
class BuiltinDatatypesTest : public ReflectionTest
{
protected:
    void SetUp() override
    {
        ReflectionTest::SetUp();
        ReflectionInterface::init(mManager);
    }
    void TearDown() override
    {
        ReflectionInterface::close();
        ReflectionTest::TearDown();
    }

    // The name must stand for a datatype whose value type is exactly T: the cast gives null for
    // another type, and the result is dereferenced at once.
    template <typename T> const Reflect::Datatype<T>& typed(const char* name) const
    {
        return *dynamic_cast<Reflect::Datatype<T>*>(datatype(name));
    }
};

// A row's place in kTable is the identifier it stands for, so the order of the rows matters.
// Scalars take 0 to 10, vectors 11 to 18, the two strings 19 and 20, and containers 21 to 41.
struct TableRow
{
    const char* name;
    bool basic;
    // False just for Container[WString], where parseValue reports the missing function and returns
    // null.
    bool parses;
};
// The class of each row is pinned through the dynamic type below.

const TableRow kTable[] = {
    {"Boolean", true, true},
    {"Integer08", true, true},
    {"Integer16", true, true},
    {"Integer32", true, true},
    {"Integer64", true, true},
    {"UnsignedInteger08", true, true},
    {"UnsignedInteger16", true, true},
    {"UnsignedInteger32", true, true},
    {"UnsignedInteger64", true, true},
    {"Float", true, true},
    {"Double", true, true},
    {"Vec2f", false, true},
    {"Vec2d", false, true},
    {"Vec2i32", false, true},
    {"Vec2u32", false, true},
    {"Vec3f", false, true},
    {"Vec3d", false, true},
    {"Vec3i32", false, true},
    {"Vec3u32", false, true},
    {"String", false, true},
    {"WString", false, true},
    {"Container[Boolean]", false, true},
    {"Container[Integer08]", false, true},
    {"Container[Integer16]", false, true},
    {"Container[Integer32]", false, true},
    {"Container[Integer64]", false, true},
    {"Container[UnsignedInteger08]", false, true},
    {"Container[UnsignedInteger16]", false, true},
    {"Container[UnsignedInteger32]", false, true},
    {"Container[UnsignedInteger64]", false, true},
    {"Container[Float]", false, true},
    {"Container[Double]", false, true},
    {"Container[Vec2f]", false, true},
    {"Container[Vec2d]", false, true},
    {"Container[Vec2i32]", false, true},
    {"Container[Vec2u32]", false, true},
    {"Container[Vec3f]", false, true},
    {"Container[Vec3d]", false, true},
    {"Container[Vec3i32]", false, true},
    {"Container[Vec3u32]", false, true},
    {"Container[String]", false, true},
    {"Container[WString]", false, false},
};

TEST_F(BuiltinDatatypesTest, NamesIdentifiersAndClasses)
{
    // A wrong count ends the test here, since the loop below uses each number under 42 both as a
    // table index and as an identifier.
    ASSERT_EQ(mManager->getDatatypeCount(), 42u);
    for (unsigned int id = 0; id < 42; ++id) {
        const TableRow& row = kTable[id];
        SCOPED_TRACE(row.name);
        // The lookup from name to identifier and the one from identifier to object are checked
        // separately, so both directions have to agree with the table.
        EXPECT_EQ(mManager->getDatatypeID(row.name).getValue(), id);
        Reflect::DatatypeBase* base = mManager->getDatatype(Reflect::DatatypeID(id));
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(std::string(base->getName().c_str()), row.name);
        EXPECT_EQ(base->getDatatypeID().getValue(), id);
        // Every container is the one of the datatype 21 places before it.
        if (id >= 21) {
            // For example, identifier 40 is Container[String], because 40 - 21 = 19 is String.
            EXPECT_EQ(std::string(row.name), std::string("Container[") + kTable[id - 21].name + "]");
        }
    }
    // Three doubles need 24 bytes. The size is 32 because the vector also stores a fourth
    // component, mW.
    EXPECT_EQ(typed<Math::Vec3<double>>("Vec3d").getSize(), 32u);
    EXPECT_EQ(typed<long long>("Integer64").getSize(), 8u);
    EXPECT_TRUE(typed<double>("Double").isBasicDatatype());
    EXPECT_FALSE(typed<Math::Vec2<int>>("Vec2i32").isBasicDatatype());
    EXPECT_FALSE(typed<Container::Vector<bool>>("Container[Boolean]").isBasicDatatype());
    // Boolean is a basic datatype and must not be registered as an NFDatatype, so this cast has to
    // fail.
    EXPECT_EQ(dynamic_cast<Reflect::NFDatatype<bool>*>(datatype("Boolean")), nullptr);
}

TEST_F(BuiltinDatatypesTest, ParseFunctionsAndTheOneWithout)
{
    for (unsigned int id = 0; id < 42; ++id) {
        const TableRow& row = kTable[id];
        SCOPED_TRACE(row.name);
        Reflect::DatatypeBase* base = datatype(row.name);
        // The report is raised inside parseValue, so it must be announced before that call.
        if (!row.parses)
            AssertRecorder::instance().expect(
                reportText("no parse function defined for type: Container[WString]", "mParseFunction"), kDatatypesFile);
        // The text has to suit the kind of datatype: a bare 1 for scalars, vectors and strings, a
        // quoted string in braces for Container[String] at 40, and {1} for the other containers.
        void* value = base->parseValue(id < 21 ? "1" : id == 40 ? "{\"1\"}" : "{1}", mAllocator);
        EXPECT_EQ(value != nullptr, row.parses);
        // A parsed value is given back through the same datatype and with the same allocator that
        // produced it. A null result leaves nothing to destroy.
        if (value)
            base->destroyValue(value, mAllocator);
    }
}

// The unsigned scalars read as the signed conversion of their width and keep its bits.
// The 8- and 16-bit ones keep the low bits of the 32-bit number; the 32- and 64-bit ones read
// their whole range.
TEST_F(BuiltinDatatypesTest, UnsignedScalarsFromText)
{
    struct Case
    {
        const char* datatype;
        const char* text;
        unsigned long long value;
    };
    // The narrow types keep the low bits: 300 - 256 = 44 and 70000 - 65536 = 4464. In 32 bits
    // 4294967296, which is 2 to the power 32, leaves 0. The 64-bit type does not wrap when the
    // number is too large but stops at its maximum, and text without a number gives 0.
    const Case cases[] = {
        {"UnsignedInteger08", "-1", 255},
        {"UnsignedInteger08", "300", 44},
        {"UnsignedInteger16", "-1", 65535},
        {"UnsignedInteger16", "70000", 4464},
        {"UnsignedInteger32", "-1", 4294967295ull},
        {"UnsignedInteger32", "3000000000", 3000000000ull},
        {"UnsignedInteger32", "4294967296", 0},
        {"UnsignedInteger64", "-2", 18446744073709551614ull},
        {"UnsignedInteger64", "18446744073709551615", 18446744073709551615ull},
        {"UnsignedInteger64", "99999999999999999999", 18446744073709551615ull},
        {"UnsignedInteger64", "abc", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.datatype) + " from " + c.text);
        Reflect::DatatypeBase* base = datatype(c.datatype);
        void* value = base->parseValue(c.text, mAllocator);
        ASSERT_NE(value, nullptr);
        // Must start at zero, because the copy fills just the first getSize() bytes and the
        // comparison reads all eight. This relies on little-endian order, where the first bytes
        // are the lowest ones.
        unsigned long long read = 0;
        std::memcpy(&read, value, base->getSize());
        EXPECT_EQ(read, c.value);
        base->destroyValue(value, mAllocator);
    }
}

TEST_F(BuiltinDatatypesTest, DefaultValuesKeepTheirBitPatterns)
{
    const auto& vec2f = typed<Math::Vec2<float>>("Vec2f").getDefaultValue();
    // This pattern is the lowest finite float: the sign bit, the largest finite exponent and a
    // full mantissa. Comparing bits leaves no room for rounding.
    EXPECT_EQ((bitsOf<float, std::uint32_t>(vec2f.mX)), 0xFF7FFFFFu);
    EXPECT_EQ((bitsOf<float, std::uint32_t>(vec2f.mY)), 0xFF7FFFFFu);
    const auto& vec3d = typed<Math::Vec3<double>>("Vec3d").getDefaultValue();
    // The same limit for a double. The fourth component is not part of it and stays 0.
    EXPECT_EQ((bitsOf<double, std::uint64_t>(vec3d.mZ)), 0xFFEFFFFFFFFFFFFFull);
    EXPECT_EQ(vec3d.mW, 0.0);
    const auto& vec2i = typed<Math::Vec2<int>>("Vec2i32").getDefaultValue();
    // As a signed 32-bit number this is -2147483647, one above the smallest int.
    EXPECT_EQ((bitsOf<int, std::uint32_t>(vec2i.mX)), 0x80000001u);
    const auto& vec3i = typed<Math::Vec3<int>>("Vec3i32").getDefaultValue();
    EXPECT_EQ((bitsOf<int, std::uint32_t>(vec3i.mZ)), 0x80000001u);
    EXPECT_EQ(vec3i.mW, 0);
    // The unsigned vectors have no negative limit to start from; their default is plain zero.
    EXPECT_EQ(typed<Math::Vec3<unsigned int>>("Vec3u32").getDefaultValue(), Math::Vec3<unsigned int>(0, 0, 0));
    EXPECT_EQ(typed<Math::Vec2<unsigned int>>("Vec2u32").getDefaultValue(), Math::Vec2<unsigned int>(0, 0));

    // Strings and containers are empty on the installed manager's allocator.
    const auto& text = typed<BasicString<wchar_t>>("WString").getDefaultValue();
    EXPECT_EQ(text.getLength(), 0u);
    const auto& strings = typed<Container::Vector<BasicString<char>>>("Container[String]").getDefaultValue();
    EXPECT_TRUE(strings.empty());
    EXPECT_EQ(strings.getAllocator(), mAllocator);
    EXPECT_FALSE(typed<bool>("Boolean").getDefaultValue());
    EXPECT_EQ(typed<double>("Double").getDefaultValue(), 0.0);
}

TEST_F(BuiltinDatatypesTest, OperatorAvailability)
{
    // Addition, Substraction, Equal, Unequal as a bit each; the other six are never set.
    auto mask = [](Reflect::DatatypeBase* base) {
        // Packs the four answers into one number, 8 for addition, 4 for substraction, 2 for equal
        // and 1 for unequal, so that a single comparison covers them.
        return (base->hasAddition() ? 8 : 0) | (base->hasSubstraction() ? 4 : 0) | (base->hasEqual() ? 2 : 0) |
               (base->hasUnequal() ? 1 : 0);
    };
    for (unsigned int id = 0; id < 42; ++id) {
        SCOPED_TRACE(kTable[id].name);
        Reflect::DatatypeBase* base = mManager->getDatatype(Reflect::DatatypeID(id));
        const bool scalar = id < 11;
        // Scalars and vectors have all four, 8 + 4 + 2 + 1 = 15. Strings can be added but not
        // subtracted, 8 + 2 + 1 = 11. Containers have just equal and unequal, 2 + 1 = 3.
        const int expected = scalar ? 15 : id < 19 ? 15 : id < 21 ? 11 : 3;
        EXPECT_EQ(mask(base), expected);
        // The remaining six operators are present for scalars and absent for vectors, strings and
        // containers.
        for (bool other : {base->hasMultiplication(), base->hasDivision(), base->hasGreater(), base->hasGreaterEqual(),
                           base->hasSmaller(), base->hasSmallerEqual()})
            EXPECT_EQ(other, scalar);
    }
}

// Scalars answer true to the has functions, yet the call functions serve non-basic datatypes only.
// A caller must therefore check isBasicDatatype() as well before it calls an operator through the
// base class.
TEST_F(BuiltinDatatypesTest, ScalarsRefuseEveryOperatorCall)
{
    using Call = void (Reflect::DatatypeBase::*)(void*, const void*, const void*) const;
    // Pairs each call function with the name its report must carry, so that one loop covers all
    // ten.
    const struct
    {
        Call call;
        const char* name;
    } calls[] = {
        {&Reflect::DatatypeBase::callAddition, "callAddition"},
        {&Reflect::DatatypeBase::callSubstraction, "callSubstraction"},
        {&Reflect::DatatypeBase::callMultiplication, "callMultiplication"},
        {&Reflect::DatatypeBase::callDivision, "callDivision"},
        {&Reflect::DatatypeBase::callEqual, "callEqual"},
        {&Reflect::DatatypeBase::callUnequal, "callUnequal"},
        {&Reflect::DatatypeBase::callGreater, "callGreater"},
        {&Reflect::DatatypeBase::callGreaterEqual, "callGreaterEqual"},
        {&Reflect::DatatypeBase::callSmaller, "callSmaller"},
        {&Reflect::DatatypeBase::callSmallerEqual, "callSmallerEqual"},
    };
    Reflect::DatatypeBase* doubles = datatype("Double");
    const double left = 1.0;
    const double right = 2.0;
    for (const auto& entry : calls) {
        SCOPED_TRACE(entry.name);
        // Arithmetic on 1 and 2 would give 3, -1, 2 or 0.5, so a result still at 7 shows that no
        // such value was stored.
        double result = 7.0;
        AssertRecorder::instance().expect(reportText(std::string(entry.name) + " only usable with non basic datatypes"),
                                          kBaseFile);
        (doubles->*entry.call)(&result, &left, &right);
        EXPECT_EQ(result, 7.0);
    }
}

TEST_F(BuiltinDatatypesTest, NonBasicOperatorCalls)
{
    // Vec3f: the fourth component of a sum is 0, and the result may be an operand itself.
    Reflect::DatatypeBase* vec3f = datatype("Vec3f");
    // Both fourth components are set to 9, so a sum that included them would give 18 and not the 0
    // expected below.
    Math::Vec3<float> left(1, 2, 3);
    left.mW = 9;
    Math::Vec3<float> right(4, 5, 6);
    right.mW = 9;
    vec3f->callAddition(&left, &left, &right);
    EXPECT_EQ(left, Math::Vec3<float>(5, 7, 9));
    EXPECT_EQ(left.mW, 0.0f);
    // Here the result is the second operand: 5 - 4, 7 - 5 and 9 - 6 give (1, 2, 3). Each component
    // must be read before it is overwritten.
    vec3f->callSubstraction(&right, &left, &right);
    EXPECT_EQ(right, Math::Vec3<float>(1, 2, 3));
    bool equal = false;
    Math::Vec3<float> other(1, 2, 3);
    // Set to a value of its own to show that equality looks at the first three components and
    // ignores the fourth.
    other.mW = 5;
    vec3f->callEqual(&equal, &right, &other);
    EXPECT_TRUE(equal);

    // A NaN is unequal to itself.
    const Math::Vec2<float> nan(std::numeric_limits<float>::quiet_NaN(), 0);
    // Starts false, so the true checked below has to come from the call.
    bool unequal = false;
    datatype("Vec2f")->callUnequal(&unequal, &nan, &nan);
    EXPECT_TRUE(unequal);

    // Wide strings concatenate; integer vectors wrap.
    Reflect::DatatypeBase* wide = datatype("WString");
    BasicString<wchar_t> ab(L"ab", mAllocator);
    BasicString<wchar_t> c(L"c", mAllocator);
    BasicString<wchar_t> sum(mAllocator);
    wide->callAddition(&sum, &ab, &c);
    EXPECT_TRUE(sum == L"abc");
    // 2147483647 twice is 4294967294, which is -2 when kept in 32 bits.
    const Math::Vec2<int> big(2147483647, 0);
    Math::Vec2<int> wrapped;
    datatype("Vec2i32")->callAddition(&wrapped, &big, &big);
    EXPECT_EQ(wrapped.mX, -2);

    // Containers of different sizes are unequal, also when one is a prefix of the other; the
    // packed Boolean container compares its bits.
    Reflect::DatatypeBase* bools = datatype("Container[Boolean]");
    Container::Vector<bool> tf({true, false}, mAllocator);
    Container::Vector<bool> tf2({true, false}, mAllocator);
    Container::Vector<bool> t({true}, mAllocator);
    bools->callEqual(&equal, &tf, &tf2);
    EXPECT_TRUE(equal);
    // The variable still holds true from the comparison before, so the false has to be written by
    // this call.
    bools->callEqual(&equal, &tf, &t);
    EXPECT_FALSE(equal);
    bools->callUnequal(&unequal, &tf, &t);
    EXPECT_TRUE(unequal);

    // An operator the type lacks is reported and leaves the result.
    Container::Vector<int> ints({1}, mAllocator);
    // Differs in size from the operands, so the count of 2 checked afterwards shows that the
    // result was not replaced.
    Container::Vector<int> result({5, 6}, mAllocator);
    AssertRecorder::instance().expect(reportText("callAddition is not defined for type: Container[Integer32]"),
                                      kDatatypesFile);
    datatype("Container[Integer32]")->callAddition(&result, &ints, &ints);
    EXPECT_EQ(result.size(), 2u);
    BasicString<char> text("x", mAllocator);
    BasicString<char> kept("kept", mAllocator);
    AssertRecorder::instance().expect(reportText("callSubstraction is not defined for type: String"), kDatatypesFile);
    datatype("String")->callSubstraction(&kept, &text, &text);
    EXPECT_TRUE(kept == "kept");
}

// As long as the manager that holds the built-in datatypes is alive, registering them has no
// effect, whether it is asked for the same manager or for a different one. The second manager
// stays empty, and the name still leads to the same object.
TEST_F(BuiltinDatatypesTest, RegisteringAgainWhileAliveDoesNothing)
{
    Reflect::DatatypeBase* first = datatype("Vec2f");
    Reflect::registerDefaultDatatypes(mManager);
    SharedPtr<Reflect::DatatypeManager> other(new (mAllocator) Reflect::DatatypeManager());
    Reflect::registerDefaultDatatypes(other);
    EXPECT_EQ(mManager->getDatatypeCount(), 42u);
    EXPECT_EQ(other->getDatatypeCount(), 0u);
    EXPECT_EQ(datatype("Vec2f"), first);
}

TEST_F(BuiltinDatatypesTest, ADeadManagerMakesTheNextFirstInitRegisterAgain)
{
    // Both steps are needed to let the manager die: close() ends its use by the interface, and
    // reset() drops the fixture's own pointer. A manager still alive would keep the next
    // registration from acting.
    ReflectionInterface::close();
    mManager.reset();

    mManager = SharedPtr<Reflect::DatatypeManager>(new (mAllocator) Reflect::DatatypeManager());
    ReflectionInterface::init(mManager);
    EXPECT_EQ(mManager->getDatatypeCount(), 42u);
    // The first and the last entry stand for the whole table: identifiers start from 0 again and
    // do not go on from the old manager's count.
    EXPECT_EQ(mManager->getDatatypeID("Boolean").getValue(), 0u);
    EXPECT_EQ(mManager->getDatatypeID("Container[WString]").getValue(), 41u);
}

// A host type that takes the name "Vec2f" before the built-ins come.
struct Squatter
{
    int mValue = 0;
    bool operator==(const Squatter&) const = default;
};

TEST_F(BuiltinDatatypesTest, ANameHeldByAnotherTypeFailsTheWholeTable)
{
    ReflectionInterface::close();
    mManager.reset();
    mManager = SharedPtr<Reflect::DatatypeManager>(new (mAllocator) Reflect::DatatypeManager());
    // The host type takes identifier 0 as the first entry of this manager, and the table later
    // comes upon its name at Vec2f.
    mManager->registerNFDatatype<Squatter>("Vec2f", Squatter());
    // A table without Vec2f would give every later datatype another identifier.
    std::string message;
    try {
        ReflectionInterface::init(mManager);
        ADD_FAILURE() << "init completed";
    } catch (ZELM::Common::Exceptions::InvalidStateException* refused) {
        // The exception is thrown as a pointer, so the handler has to delete it. The message is
        // copied first because its text belongs to the exception.
        message = refused->getMessage().c_str();
        delete refused;
    }
    EXPECT_EQ(message, "the built-in datatype \"Vec2f\" cannot be registered: the name belongs to another type");
    // A failed init leaves nothing half done. No manager is installed, and even Boolean, which
    // comes before Vec2f in the table, is missing; the host type alone remains.
    EXPECT_FALSE(ReflectionInterface::getDatatypeManager());
    EXPECT_EQ(mManager->getDatatypeCount(), 1u);
    EXPECT_EQ(mManager->getDatatypeID("Boolean"), Reflect::INVALID_DATATYPE_ID);
    EXPECT_EQ(mManager->getDatatypeID("Vec2f").getValue(), 0u);

    // Once the name is free the table is whole again, from identifier 0.
    mManager.reset();
    // The new manager has never seen the host type, so the name is free in it.
    mManager = SharedPtr<Reflect::DatatypeManager>(new (mAllocator) Reflect::DatatypeManager());
    ReflectionInterface::init(mManager);
    EXPECT_EQ(mManager->getDatatypeCount(), 42u);
    // Eleven scalars, 0 to 10, come before Vec2f.
    EXPECT_EQ(mManager->getDatatypeID("Vec2f").getValue(), 11u);
}

} // namespace

namespace {

using ZELM::Common::Reflection::Function::FunctionArgumentList;
using ZELM::Common::Reflection::Function::FunctionID;

// The identifier getReturnValueType gives for members without a result, such as Clear or
// SetComponent.
const unsigned int VOID_ID = 0xFFFFFFFEu;

// One expected member. Its place in the list returned by expectedMembers is its function
// identifier, so the order of those lists matters.
struct Member
{
    const char* name;
    std::vector<unsigned int> fullSignature; // result first
};

// The members of datatype id, with C the component or element datatype's identifier.
std::vector<Member> expectedMembers(unsigned int id)
{
    // Identifier 7 is UnsignedInteger32, the type of component and element indices and of sizes.
    const unsigned int u32 = 7;
    if (id >= 11 && id <= 18) {
        // Float, Double, Integer32 and UnsignedInteger32, in the order in which both the Vec2 and
        // the Vec3 group list their kinds. For Vec3i32 at 17, (17 - 11) % 4 = 2 picks 3,
        // Integer32.
        const unsigned int components[] = {9, 10, 3, 7};
        const unsigned int c = components[(id - 11) % 4];
        return {{"GetComponent", {c, u32}},
                {"SetComponent", {VOID_ID, u32, c}},
                {"GetLength", {c}},
                {"GetDistance", {c, id}}};
    }
    if (id == 19 || id == 20)
        return {{"GetLength", {u32}}};
    if (id >= 21) {
        // The element type lies 21 places before its container, so Container[Float] at 30 has
        // elements of type 9. RemoveElement takes an Integer32 index (3), while GetElement and
        // SetElement take an unsigned one (7).
        const unsigned int e = id - 21;
        return {{"Clear", {VOID_ID}},     {"PushBack", {VOID_ID, e}},        {"Size", {u32}},
                {"GetElement", {e, u32}}, {"SetElement", {VOID_ID, u32, e}}, {"RemoveElement", {VOID_ID, 3}}};
    }
    return {};
}

TEST_F(BuiltinDatatypesTest, MemberIdentifiersAndSignatures)
{
    const std::string declarations = "common/reflection/function/functiondeclarationmanager";
    unsigned int total = 0;
    for (unsigned int id = 0; id < 42; ++id) {
        SCOPED_TRACE(kTable[id].name);
        Reflect::DatatypeBase* base = mManager->getDatatype(Reflect::DatatypeID(id));
        const std::vector<Member> members = expectedMembers(id);
        for (unsigned int function = 0; function < members.size(); ++function) {
            const Member& member = members[function];
            SCOPED_TRACE(member.name);
            Container::Vector<Reflect::DatatypeID> arguments(mAllocator);
            // Starts at 1 because entry 0 is the result, which takes no part in the lookup by name
            // and arguments.
            for (std::size_t i = 1; i < member.fullSignature.size(); ++i)
                arguments.push_back(Reflect::DatatypeID(member.fullSignature[i]));
            EXPECT_EQ(base->getFunctionID(member.name, arguments).getValue(), function);
            EXPECT_EQ(base->getReturnValueType(FunctionID(function)).getValue(), member.fullSignature[0]);
            Container::Vector<Reflect::DatatypeID> signature(mAllocator);
            base->getArgumentSignature(signature, FunctionID(function));
            EXPECT_EQ(signature, arguments);
            ++total;
        }
        // One past the last member is unknown; scalars know none, under any name.
        const unsigned int past = static_cast<unsigned int>(members.size());
        // Identifiers run from 0 without gaps, so the number of members is the first invalid one.
        // For a scalar that is already 0.
        AssertRecorder::instance().expect(reportText("invalid functionID: " + std::to_string(past)), declarations);
        EXPECT_EQ(base->getReturnValueType(FunctionID(past)), Reflect::INVALID_DATATYPE_ID);
        // GetLength without arguments exists for vectors and strings, 11 to 20. Scalars have no
        // members, and containers offer Size instead.
        EXPECT_EQ(base->getFunctionID("GetLength", Container::Vector<Reflect::DatatypeID>(mAllocator)).getValue() ==
                      Z_MAX_UINT32,
                  id < 11 || id >= 21);
    }
    // Eight vectors with 4 members, two strings with 1 and 21 containers with 6 make 32 + 2 + 126
    // = 160.
    EXPECT_EQ(total, 160u);

    // Argument types must match: GetLength of Vec3d takes nothing.
    Container::Vector<Reflect::DatatypeID> oneFloat({Reflect::DatatypeID(9)}, mAllocator);
    EXPECT_EQ(datatype("Vec3d")->getFunctionID("GetLength", oneFloat).getValue(), Z_MAX_UINT32);
}

TEST_F(BuiltinDatatypesTest, MembersCalledThroughTheDatatypes)
{
    const Container::Vector<Reflect::DatatypeID> none(mAllocator);
    // One empty list serves each call below whose member takes no arguments.
    FunctionArgumentList noArguments(none, mAllocator);

    // GetLength of the Vec2f (3, 4) is identifier 2 and gives a Float.
    Reflect::DatatypeBase* vec2f = datatype("Vec2f");
    Math::Vec2<float> vec(3, 4);
    const FunctionID getLength = vec2f->getFunctionID("GetLength", none);
    ASSERT_EQ(getLength.getValue(), 2u);
    float length = 0;
    // Members with a result are called with a pointer to its storage in front. Here the length is
    // the root of 9 + 16, which is 5.
    vec2f->callFunction(&length, getLength, &vec, noArguments);
    EXPECT_EQ(length, 5.0f);

    // SetComponent with an index out of range is reported and changes nothing.
    Container::Vector<Reflect::DatatypeID> setSignature({Reflect::DatatypeID(7), Reflect::DatatypeID(9)}, mAllocator);
    // An argument list is built from a signature, and its values are then set by address and
    // position. The types 7 and 9 match SetComponent of a Vec2f: an unsigned index and a Float.
    FunctionArgumentList setArguments(setSignature, mAllocator);
    unsigned int index = 5;
    float component = 8;
    setArguments.setValue(&index, 0);
    setArguments.setValue(&component, 1);
    AssertRecorder::instance().expect(reportText("component index 5 out of range for a two-component vector"),
                                      "common/math/vec2");
    vec2f->callFunction(FunctionID(1), &vec, setArguments);
    EXPECT_EQ(vec, Math::Vec2<float>(3, 4));

    // PushBack 7 on a Container[Integer32], then Size and GetElement.
    Reflect::DatatypeBase* ints = datatype("Container[Integer32]");
    Container::Vector<int> values({1, 2}, mAllocator);
    Container::Vector<Reflect::DatatypeID> oneInt({Reflect::DatatypeID(3)}, mAllocator);
    FunctionArgumentList pushArguments(oneInt, mAllocator);
    int seven = 7;
    pushArguments.setValue(&seven, 0);
    // PushBack gives nothing back, so this call has no result pointer. Identifier 1 is its place
    // in the list of expectedMembers.
    ints->callFunction(FunctionID(1), &values, pushArguments);
    EXPECT_EQ(values, Container::Vector<int>({1, 2, 7}, mAllocator));
    unsigned int size = 0;
    ints->callFunction(&size, FunctionID(2), &values, noArguments);
    EXPECT_EQ(size, 3u);
    // RemoveElement(7) is out of range.
    AssertRecorder::instance().expect(reportText("element index 7 out of range for 3 elements"),
                                      "common/container/vector");
    // The list built for PushBack fits here too, because RemoveElement also takes one Integer32.
    // Its 7 now counts as an index, and just 0 to 2 exist.
    ints->callFunction(FunctionID(5), &values, pushArguments);
    EXPECT_EQ(values.size(), 3u);

    // SetElement on a Container[String] replaces the element with a copy.
    Reflect::DatatypeBase* strings = datatype("Container[String]");
    Container::Vector<Reflect::DatatypeID> setElement({Reflect::DatatypeID(7), Reflect::DatatypeID(19)}, mAllocator);
    // Confirms the identifier before the call below uses it as a plain 4.
    ASSERT_EQ(strings->getFunctionID("SetElement", setElement).getValue(), 4u);
    Container::Vector<BasicString<char>> texts({BasicString<char>("a", mAllocator), BasicString<char>("b", mAllocator)},
                                               mAllocator);
    FunctionArgumentList elementArguments(setElement, mAllocator);
    // Serves as the index twice: for SetElement here and for GetElement on the Boolean container
    // further down.
    unsigned int one = 1;
    BasicString<char> replacement("z", mAllocator);
    elementArguments.setValue(&one, 0);
    elementArguments.setValue(&replacement, 1);
    strings->callFunction(FunctionID(4), &texts, elementArguments);
    EXPECT_TRUE(texts[1] == "z");

    // GetElement of the packed Boolean container hands out a Boolean.
    Reflect::DatatypeBase* bools = datatype("Container[Boolean]");
    Container::Vector<bool> bits({false, true}, mAllocator);
    Container::Vector<Reflect::DatatypeID> indexOnly({Reflect::DatatypeID(7)}, mAllocator);
    FunctionArgumentList indexArguments(indexOnly, mAllocator);
    indexArguments.setValue(&one, 0);
    // Starts false while element 1 is true, so the call has to write the result.
    bool bit = false;
    bools->callFunction(&bit, FunctionID(3), &bits, indexArguments);
    EXPECT_TRUE(bit);

    // GetLength of a WString counts wide characters.
    BasicString<wchar_t> wide(L"abc", mAllocator);
    unsigned int characters = 0;
    datatype("WString")->callFunction(&characters, FunctionID(0), &wide, noArguments);
    EXPECT_EQ(characters, 3u);
}

} // namespace
