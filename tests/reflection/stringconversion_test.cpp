// The parse functions of the built-in datatypes: each rule with its edge cases, reports for
// container texts without braces, exhausted allocators and the process locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "reflectiontest.h"
#include "support/assertrecorder.h"
#include "support/tempdir.h"

namespace {

using namespace ZelmTest;
namespace R = ZELM::Common::Reflection::Datatype;

// Fixture for calling the parse functions directly, without a manager in between. mAllocator and
// mTracking, which the tests below use, come from the base class.
class StringConversionTest : public ReflectionTest
{
protected:
    // Parses text, hands back a copy of the value and frees the parsed one.
    template <typename T>
    T parse(T* (*function)(const BasicString<char>&, const SharedPtr<Memory::Allocator>&), const char* text)
    {
        // The function builds the value in a block from the given allocator and hands ownership to
        // the caller, so each call has to be paired with the cleanup below.
        T* value = function(BasicString<char>(text), mAllocator);
        EXPECT_NE(value, nullptr);
        T copy = *value;
        // The copy is taken before this line because the value's own members go with it. The
        // destructor runs by hand and the block goes back to mAllocator, the allocator it came
        // from; a plain delete would return it to the wrong place.
        value->~T();
        mAllocator->free(value);
        return copy;
    }
};

TEST_F(StringConversionTest, BooleanWords)
{
    for (const char* text : {"true", "TRUE", "True", "1"})
        EXPECT_TRUE(parse(&R::stringToBool, text)) << text;
    // Just the word true in any letter case and the text 1 count as true. The check covers the
    // whole text, so a blank on either side or a letter behind it gives false. The last entry
    // holds bytes above 0x7F, which must pass through the case-insensitive comparison unharmed.
    for (const char* text : {"yes", "0", "2", "", " true", "true ", "truex", "\xC3\xA9"})
        EXPECT_FALSE(parse(&R::stringToBool, text)) << text;
}

TEST_F(StringConversionTest, Integers)
{
    // The expected numbers are kept as long long for both widths, so one table can state where the
    // 32-bit and the 64-bit result part.
    struct Case
    {
        const char* text;
        long long int32;
        long long int64;
    };
    // The number is decimal and ends at the first character that does not fit: 12abc gives 12, and
    // 0x10 gives 0 because reading stops at the x. Blanks and one sign may stand in front, but the
    // sign has to touch the digits, so "- 5" gives 0. A text without digits is 0, not an error.
    const Case cases[] = {{"12abc", 12, 12},
                          {"abc", 0, 0},
                          {"  -7", -7, -7},
                          {"\t+42", 42, 42},
                          {"0x10", 0, 0},
                          {"", 0, 0},
                          {"-", 0, 0},
                          {"- 5", 0, 0},
                          {"2147483647", 2147483647LL, 2147483647LL},
                          {"-2147483648", -2147483647LL - 1, -2147483648LL},
                          // Out of range saturates at the width's limit.
                          {"2147483648", 2147483647LL, 2147483648LL},
                          {"-99999999999999999999999", -2147483647LL - 1, std::numeric_limits<long long>::min()},
                          {"9223372036854775808", 2147483647LL, std::numeric_limits<long long>::max()},
                          {"\xD9\xA3", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The same text goes through both widths. 2147483648 stops at 2147483647 in 32 bits and is
        // kept as it is in 64.
        EXPECT_EQ(parse(&R::stringToInt32, c.text), c.int32);
        EXPECT_EQ(parse(&R::stringToInt64, c.text), c.int64);
    }
    // The narrow widths keep the low bits of the 32-bit number.
    EXPECT_EQ(parse(&R::stringToInt08, "300"), 44);
    // 70000 - 65536 is 4464, just as 300 - 256 is 44 for the 8-bit type above.
    EXPECT_EQ(parse(&R::stringToInt16, "70000"), 4464);
}

// As atof reads, in the C locale: decimal, hexadecimal, infinities and NaN.
TEST_F(StringConversionTest, FloatingPointReadsAsAtof)
{
    struct Case
    {
        const char* text;
        double value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // An exponent without digits is left unread, so 1e and 1e+ are 1. In hexadecimal the p
    // exponent is a power of two: 0x1p3 is 8, and -0X.8p1 is -0.5 times 2. Too large gives
    // infinity and too small gives 0, but a zero mantissa stays 0 however large its exponent is.
    // The long number with e-500 shows that many digits in front do not rescue an exponent that
    // small.
    const Case cases[] = {{"1e3", 1000},
                          {"2.5x", 2.5},
                          {"  -.5", -0.5},
                          {"1.", 1},
                          {".", 0},
                          {"1e", 1},
                          {"1e+", 1},
                          {"3E-2", 0.03},
                          {"0x1p3", 8},
                          {" -0X.8p1", -1},
                          {"0x10", 16},
                          {"0x", 0},
                          {"0xg", 0},
                          {"--1", 0},
                          {"inf", inf},
                          {"-infinity", -inf},
                          {"INFinite", inf},
                          {"0x1p2000", inf},
                          {"0x1p-2000", 0},
                          {"1000000000000000000000000000000000000000e-500", 0},
                          {"", 0},
                          {"1e400", inf},
                          {"-1e400", -inf},
                          {"1e-400", 0},
                          {"0e999999999", 0},
                          {"2,5", 2},
                          {"12345678901234567890", 12345678901234567890.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The comparison is exact, so 0.03 and the twenty-digit number have to come out as the
        // very double the compiler makes of the same literal.
        EXPECT_EQ(parse(&R::stringToFloat64, c.text), c.value);
        // The float result is the double narrowed afterwards, which is why the expected value is a
        // cast and not a second column in the table.
        EXPECT_EQ(parse(&R::stringToFloat32, c.text), static_cast<float>(c.value));
    }
    EXPECT_EQ(parse(&R::stringToFloat32, "0.1"), static_cast<float>(0.1));
    // Beyond the float range after reading the double.
    EXPECT_EQ(parse(&R::stringToFloat32, "1e39"), std::numeric_limits<float>::infinity());
    // NaN is unequal to itself, so these texts cannot go into the table above, which compares with
    // EXPECT_EQ.
    for (const char* text : {"nan", "-NaN", "nan(12)"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(std::isnan(parse(&R::stringToFloat64, text)));
        EXPECT_TRUE(std::isnan(parse(&R::stringToFloat32, text)));
    }
}

// Tuples come in two forms: components parted by white space, or an opening parenthesis with
// components parted by a comma or a slash. Components that are missing or cannot be reached are 0.
TEST_F(StringConversionTest, VectorTuples)
{
    using V2 = Math::Vec2<float>;
    struct Case
    {
        const char* text;
        V2 value;
    };
    // The parenthesis counts only as the very first character, so " (1,2)" reads nothing, while "
    // 1 2" is fine. The closing one may be absent. A separator has to follow its number directly:
    // "(1 ,2)" and "(1;2)" both end after the 1. Numbers beyond the last component are ignored.
    const Case cases[] = {{"1 2", V2(1, 2)},   {"(1,2)", V2(1, 2)},  {"(1/2)", V2(1, 2)},        {"3", V2(3, 0)},
                          {"abc", V2(0, 0)},   {"(1;2)", V2(1, 0)},  {" 1 2", V2(1, 2)},         {" (1,2)", V2(0, 0)},
                          {"(1, 2", V2(1, 2)}, {"(1 ,2)", V2(1, 0)}, {"1\t\n2 3", V2(1, 2)},     {"", V2(0, 0)},
                          {"(", V2(0, 0)},     {"(5/", V2(5, 0)},    {"1e1 -2.5", V2(10, -2.5f)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse(&R::stringToVec2f, c.text), c.value);
        // The double form is checked against the float values component by component. That works
        // without a tolerance because the numbers in the table, such as -2.5, are exact in both
        // types.
        const Math::Vec2<double> d = parse(&R::stringToVec2d, c.text);
        EXPECT_EQ(d.mX, c.value.mX);
        EXPECT_EQ(d.mY, c.value.mY);
    }
    // Integer components take their base from the prefix, unlike the scalar functions: 0x10 is 16
    // and 010 is octal 8, where stringToInt32 reads 0x10 as 0.
    EXPECT_EQ(parse(&R::stringToVec2i32, "0x10 010"), Math::Vec2<int>(16, 8));
    // A hexadecimal prefix without digits behind it counts as 0.
    EXPECT_EQ(parse(&R::stringToVec2i32, "(-3,0x)"), Math::Vec2<int>(-3, 0));
    EXPECT_EQ(parse(&R::stringToVec2i32, "99999999999 -99999999999"),
              Math::Vec2<int>(std::numeric_limits<int>::max(), std::numeric_limits<int>::min()));
    // A minus sign is accepted for unsigned components and wraps around: -1 becomes 4294967295.
    EXPECT_EQ(parse(&R::stringToVec2u32, "(-1/7)"), Math::Vec2<unsigned int>(4294967295u, 7));
    // The integer read stops at the point, which is no separator, so the second component is not
    // reached and stays 0.
    EXPECT_EQ(parse(&R::stringToVec2u32, "1.5 2"), Math::Vec2<unsigned int>(1, 0));
    // Beyond 32 bits a component saturates whatever its sign, where the scalar keeps the low bits.
    EXPECT_EQ(parse(&R::stringToVec2u32, "5000000000 -5000000000"), Math::Vec2<unsigned int>(4294967295u, 4294967295u));
    // The limit applies to the number without its sign. 4294967295 still fits and is then negated
    // modulo 2^32, which gives 1; 4294967296 no longer fits and saturates.
    EXPECT_EQ(parse(&R::stringToVec2u32, "-4294967295 4294967296"), Math::Vec2<unsigned int>(1, 4294967295u));

    const Math::Vec3<float> v3 = parse(&R::stringToVec3f, "1 2");
    EXPECT_EQ(v3, Math::Vec3<float>(1, 2, 0));
    // Vec3 carries a fourth member, mW, that the comparison above need not cover, so it is checked
    // by itself.
    EXPECT_EQ(v3.mW, 0.0f);
    EXPECT_EQ(parse(&R::stringToVec3d, "(1/2/3)"), Math::Vec3<double>(1, 2, 3));
    EXPECT_EQ(parse(&R::stringToVec3i32, "(1,2,3"), Math::Vec3<int>(1, 2, 3));
    EXPECT_EQ(parse(&R::stringToVec3u32, "4 5 6 7"), Math::Vec3<unsigned int>(4, 5, 6));
}

TEST_F(StringConversionTest, StringsKeepTheTextsAllocator)
{
    auto* other = new TrackingAllocator(nullptr, "Text");
    SharedPtr<Memory::Allocator> textAllocator(other);
    // The lone byte 0xE9 is not valid UTF-8, so any decoding on the way would show. The escape
    // ends before the z because z is no hexadecimal digit.
    const BasicString<char> text("a\xE9z", textAllocator);

    BasicString<char>* copy = R::stringToString(text, mAllocator);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->c_str(), "a\xE9z");
    // Two allocators are at work: the string object lies in a block from mAllocator and is freed
    // there, while the string itself keeps the allocator of the text it was made from.
    EXPECT_EQ(copy->getAllocator(), textAllocator);
    copy->~BasicString<char>();
    mAllocator->free(copy);

    // Each byte becomes the wide character of its unsigned value, whatever the locale.
    BasicString<wchar_t>* wide = R::stringToWString(text, mAllocator);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->getAllocator(), textAllocator);
    ASSERT_EQ(wide->getLength(), 3u);
    EXPECT_EQ((*wide)[0], L'a');
    // On platforms where char is signed, a direct conversion would extend the sign of 0xE9 and
    // give a different character; the byte has to be taken as 233.
    EXPECT_EQ((*wide)[1], static_cast<wchar_t>(0xE9));
    EXPECT_EQ((*wide)[2], L'z');
    wide->~BasicString<wchar_t>();
    mAllocator->free(wide);
}

TEST_F(StringConversionTest, Containers)
{
    struct Case
    {
        const char* text;
        std::vector<int> values;
        bool reported;
    };
    // Elements are parted by semicolons, and empty pieces between them are dropped. The first and
    // last characters are cut off even when they are not braces, after the report: 1;2;3 becomes
    // ;2; and yields the single element 2, and {7 leaves nothing. An empty text is an empty
    // container and is not reported. Each element follows the scalar rules, so -5x is -5 and z is
    // 0.
    const Case cases[] = {{"{1;2;3}", {1, 2, 3}, false},
                          {"{1;;2;}", {1, 2}, false},
                          {"{}", {}, false},
                          {"{;}", {}, false},
                          {"", {}, false},
                          {"1;2;3", {2}, true},
                          {"{", {}, true},
                          {"}", {}, true},
                          {"{7", {}, true},
                          {"{ 4; -5x;z}", {4, -5, 0}, false}};
    const std::string report = reportText("default value of a vector has to have to form \"{a;b;c;d}\"",
                                          "string[0] == '{' && string[string.getLength()-1] == '}'");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The report has to be announced before the call that raises it.
        if (c.reported)
            AssertRecorder::instance().expect(report, kConversionFile);
        Container::Vector<int> value = parse(&R::stringToVectorInt32, c.text);
        EXPECT_EQ(std::vector<int>(value.begin(), value.end()), c.values);
        EXPECT_EQ(value.getAllocator(), mAllocator);
    }

    // The second element keeps its leading blank, and the bool rule does not trim, so it reads as
    // false.
    const Container::Vector<bool> booleans = parse(&R::stringToVectorBool, "{true; true;1;TRUE}");
    EXPECT_EQ(std::vector<bool>(booleans.begin(), booleans.end()), (std::vector<bool>{true, false, true, true}));
    // Either tuple form may be an element, and the two may be mixed in one container.
    const Container::Vector<Math::Vec2<float>> vectors = parse(&R::stringToVectorVec2f, "{1 2;(3,4)}");
    ASSERT_EQ(vectors.size(), 2u);
    EXPECT_EQ(vectors[0], Math::Vec2<float>(1, 2));
    EXPECT_EQ(vectors[1], Math::Vec2<float>(3, 4));
    const Container::Vector<Math::Vec3<int>> triples = parse(&R::stringToVectorVec3i32, "{(1,2,3);4 5}");
    ASSERT_EQ(triples.size(), 2u);
    EXPECT_EQ(triples[1], Math::Vec3<int>(4, 5, 0));
    const Container::Vector<unsigned char> bytes = parse(&R::stringToVectorUInt08, "{300;-1}");
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.end()), (std::vector<unsigned char>{44, 255}));
    const Container::Vector<float> floats = parse(&R::stringToVectorFloat32, "{0.1;1e3}");
    EXPECT_EQ(std::vector<float>(floats.begin(), floats.end()), (std::vector<float>{0.1f, 1000.0f}));
    // The first number lies one below the smallest 64-bit value and saturates there.
    const Container::Vector<long long> longs = parse(&R::stringToVectorInt64, "{-9223372036854775809;5}");
    EXPECT_EQ(std::vector<long long>(longs.begin(), longs.end()),
              (std::vector<long long>{std::numeric_limits<long long>::min(), 5}));
    // The unsigned elements read as their scalars do.
    const Container::Vector<unsigned int> words = parse(&R::stringToVectorUInt32, "{3000000000;-1}");
    EXPECT_EQ(std::vector<unsigned int>(words.begin(), words.end()), (std::vector<unsigned int>{3000000000u, ~0u}));
    // The three texts reach the same value in different ways: the first is the largest number
    // itself, the second saturates at it, and -1 wraps around to it.
    const Container::Vector<unsigned long long> quads =
        parse(&R::stringToVectorUInt64, "{18446744073709551615;99999999999999999999;-1}");
    EXPECT_EQ(std::vector<unsigned long long>(quads.begin(), quads.end()), (std::vector<unsigned long long>(3, ~0ull)));
}

TEST_F(StringConversionTest, QuotedStringContainers)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> values;
        bool reported;
    };
    // Elements are split where a closing quote, a semicolon and an opening quote follow each other
    // directly. A semicolon inside quotes therefore stays in its element, and a blank in front of
    // the semicolon keeps both parts together as one text. If the outermost quotes are missing,
    // the whole container is empty, not just the bad element. A single quote cannot open and close
    // at once, so it is reported too.
    const Case cases[] = {{"{\"a\";\"b\";\"c\"}", {"a", "b", "c"}, false},
                          {"{\"one\"}", {"one"}, false},
                          {"{\"a\";\"\";\"b\"}", {"a", "", "b"}, false},
                          {"{\"\"}", {""}, false},
                          {"{\"x;y\";\"z\"}", {"x;y", "z"}, false},
                          {"{\"a b\" ;\"c\"}", {"a b\" ;\"c"}, false},
                          {"{}", {}, false},
                          {"", {}, false},
                          {"{abc}", {}, true},
                          {"{\"a\";b}", {}, true},
                          {"{\"}", {}, true}};
    const std::string report = reportText("first or last element in the last does not contain necessary \"");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.reported)
            AssertRecorder::instance().expect(report, kConversionFile);
        Container::Vector<BasicString<char>> value = parse(&R::stringToVectorString, c.text);
        std::vector<std::string> texts;
        for (const BasicString<char>& element : value) {
            texts.emplace_back(element.c_str());
            // The elements lie on the allocator passed to the parse function, not on the one of
            // the text.
            EXPECT_EQ(element.getAllocator(), mAllocator);
        }
        EXPECT_EQ(texts, c.values);
    }
    // Without braces the outer quotes are what is cut off, so the quote check fails too.
    AssertRecorder::instance().expect(reportText("default value of a vector has to have to form \"{a;b;c;d}\"",
                                                 "string[0] == '{' && string[string.getLength()-1] == '}'"),
                                      kConversionFile);
    // For "a";"b" the cut removes the outer quotes and leaves a";"b, which begins and ends with a
    // letter. Both reports come from one call, in this order.
    AssertRecorder::instance().expect(report, kConversionFile);
    EXPECT_EQ(parse(&R::stringToVectorString, "\"a\";\"b\"").size(), 0u);
}

TEST_F(StringConversionTest, Tokenize)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {{",a,,b,", {"a", "b"}}, {"", {}}, {",,,", {}}, {" a , b", {" a ", " b"}}, {"abc", {"abc"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The list starts with one element, because tokenize appends to what is there and must not
        // clear it. That is why the sizes and indices below are shifted by one.
        Container::Vector<BasicString<char>> pieces(1, BasicString<char>("kept"), mAllocator);
        R::tokenize(c.text, pieces, ',');
        ASSERT_EQ(pieces.size(), c.pieces.size() + 1);
        EXPECT_STREQ(pieces[0].c_str(), "kept");
        for (std::size_t i = 0; i < c.pieces.size(); ++i)
            EXPECT_EQ(std::string(pieces[i + 1].c_str()), c.pieces[i]);
    }
}

TEST_F(StringConversionTest, ExhaustedAllocatorGivesNull)
{
    // The count is taken before the failing calls and compared after them: a parse function that
    // gives up must not leave a half-built object behind. The calls cover a scalar, a tuple, a
    // string and both kinds of container.
    const long live = mTracking->live();
    mTracking->setFailing(true);
    EXPECT_EQ(R::stringToInt32("1", mAllocator), nullptr);
    EXPECT_EQ(R::stringToVec3f("1 2 3", mAllocator), nullptr);
    EXPECT_EQ(R::stringToString("abc", mAllocator), nullptr);
    EXPECT_EQ(R::stringToVectorInt32("{1;2}", mAllocator), nullptr);
    EXPECT_EQ(R::stringToVectorString("{\"a\"}", mAllocator), nullptr);
    mTracking->setFailing(false);
    EXPECT_EQ(mTracking->live(), live);
}

// Sets a locale for the test's length and puts the previous one back.
class ScopedLocale
{
public:
    // With a null name setlocale only answers the current setting. The answer lies in memory that
    // a later setlocale may overwrite, so it is copied into a string before the next call.
    explicit ScopedLocale(const char* name) : mPrevious(std::setlocale(LC_ALL, nullptr))
    {
        // An unknown name gives null and leaves the locale as it was, so an inactive object
        // changes nothing.
        mActive = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, mPrevious.c_str()); }
    bool active() const { return mActive; }

private:
    std::string mPrevious;
    bool mActive = false;
};

// A locale whose decimal separator is a comma: an installed one, else one built here.
bool commaLocaleAvailable(const TempDir& dir, std::string& name)
{
    // The probe puts the old locale back at the end of each round, so this function hands out just
    // a name and the caller has to set it.
    for (const char* candidate : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
        ScopedLocale probe(candidate);
        if (probe.active()) {
            name = candidate;
            return true;
        }
    }
    const std::string command =
        "localedef -i de_DE -f UTF-8 " + (dir.path() / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return false;
    // The C library has to be pointed at the directory where localedef put its result. The
    // variable stays set after the return, because the caller opens the locale by name once more.
    setenv("LOCPATH", dir.path().c_str(), 1);
    name = "de_DE.UTF-8";
    ScopedLocale probe(name.c_str());
    return probe.active();
}

TEST_F(StringConversionTest, NumbersIgnoreTheProcessLocale)
{
    auto check = [this] {
        EXPECT_EQ(parse(&R::stringToFloat64, "2.5"), 2.5);
        // Reading ends at the comma even in a locale where the comma is the decimal separator.
        EXPECT_EQ(parse(&R::stringToFloat64, "2,5"), 2.0);
        EXPECT_EQ(parse(&R::stringToVec2f, "(1.5,2.25)"), Math::Vec2<float>(1.5f, 2.25f));
        const Container::Vector<double> values = parse(&R::stringToVectorFloat64, "{0.5;1,5}");
        EXPECT_EQ(std::vector<double>(values.begin(), values.end()), (std::vector<double>{0.5, 1.0}));
        EXPECT_TRUE(parse(&R::stringToBool, "TRUE"));
        BasicString<wchar_t>* wide = R::stringToWString("\xFC", mAllocator);
        EXPECT_EQ((*wide)[0], static_cast<wchar_t>(0xFC));
        wide->~BasicString<wchar_t>();
        mAllocator->free(wide);
    };
    for (const char* name : {"C.UTF-8", "POSIX"}) {
        SCOPED_TRACE(name);
        ScopedLocale locale(name);
        ASSERT_TRUE(locale.active());
        check();
    }
    // Declared before the ScopedLocale below, so the previous locale is back before the directory
    // with the built one goes.
    TempDir dir;
    std::string comma;
    if (!commaLocaleAvailable(dir, comma))
        GTEST_SKIP() << "no comma-decimal locale can be installed or built here";
    SCOPED_TRACE(comma);
    ScopedLocale locale(comma.c_str());
    ASSERT_TRUE(locale.active());
    // Proves that the comma locale is really in force: the C library's own atof has to be
    // affected. Without this the checks could pass simply because nothing had changed.
    ASSERT_EQ(std::atof("2,5"), 2.5) << "the locale does not read a decimal comma";
    check();
    unsetenv("LOCPATH");
}

} // namespace
