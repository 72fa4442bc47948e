/*
 * Pins down how BasicString behaves for narrow and wide characters: its text and terminator, which
 * allocator each result lands on, when memory is taken and given back, and what searches and
 * comparisons answer at their limits. Most checks go through expectText, which compares length,
 * characters and terminator together. Allocator tests hand in an allocator that counts, fails or
 * records, and then look at its reference count and live blocks. Tests that provoke an assertion
 * first tell AssertRecorder the text, module and number of reports, because a report is matched at
 * the moment it arrives. The last test uses no fixture, as it needs the library uninitialised.
 */
#include "common/string.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "common/library.h"
#include "support/assertrecorder.h"
#include "support/libraryfixture.h"
#include "support/outofmemory.h"
#include "support/trackingallocator.h"

namespace {

using ZELM::Common::BasicString;
using ZELM::Common::Library;
using ZELM::Common::SharedPtr;
using ZELM::Common::Memory::Allocator;
using String = BasicString<char>;
using WString = BasicString<wchar_t>;

// The largest 32-bit value, which find and findFirstOf answer when there is no match.
constexpr std::uint32_t NOT_FOUND = 0xFFFFFFFFu;
// Compared for equality with the file of a report, so it has to be spelled exactly as the
// assertion passes it on.
const char* const MODULE = "common/string";

// The two static helpers give bare pointers that serve only to compare identity; they hold no
// reference to the allocator.
class StringTest : public ZelmTest::LibraryTest
{
protected:
    SharedPtr<Allocator> makeAllocator(const char* name)
    {
        return SharedPtr<Allocator>(new ZelmTest::TrackingAllocator(nullptr, name));
    }
    static const Allocator* allocatorOf(const String& s) { return s.getAllocator().get(); }
    static const Allocator* stringAlloc() { return Library::getStringAlloc().get(); }
};

// The array always ends in exactly one zero right after getLength() characters.
void expectText(const String& s, const char* expected)
{
    // A wrong length has to leave this function here, because memcmp below reads getLength() + 1
    // bytes of expected. The extra byte brings the terminator into the comparison.
    ASSERT_EQ(s.getLength(), std::strlen(expected));
    EXPECT_EQ(std::memcmp(s.c_str(), expected, s.getLength() + 1), 0);
}

TEST_F(StringTest, Construction)
{
    struct Case
    {
        const char* name;
        String value;
        const char* expected;
    };
    // The casts of nullptr choose the constructor for C strings. The smallest int is written as
    // -2147483647 - 1 because 2147483648 does not fit an int, so its negation would have a wider
    // type.
    const Case cases[] = {
        {"default", String(), ""},
        {"null text", String(static_cast<const char*>(nullptr)), ""},
        {"text", String("hello"), "hello"},
        {"char", String('x'), "x"},
        {"int min", String(-2147483647 - 1), "-2147483648"},
        {"int zero", String(0), "0"},
        {"unsigned max", String(4294967295u), "4294967295"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectText(c.value, c.expected);
        EXPECT_EQ(allocatorOf(c.value), stringAlloc());
    }
}

TEST_F(StringTest, AllocatorRules)
{
    SharedPtr<Allocator> other = makeAllocator("Other");
    const String onOther("abc", other);
    EXPECT_EQ(allocatorOf(onOther), other.get());
    // An empty string built from an allocator alone is bound to it as well.
    EXPECT_EQ(allocatorOf(String(other)), other.get());

    // A copy keeps the source's allocator; a copy given an allocator takes that one.
    const String copy(onOther);
    EXPECT_EQ(allocatorOf(copy), other.get());
    expectText(copy, "abc");
    const String placed(String("xyz"), other);
    EXPECT_EQ(allocatorOf(placed), other.get());
    expectText(placed, "xyz");

    // Assignment keeps the target's allocator, in both directions.
    String target("long enough to need its own block", other);
    // The right side is a temporary on the string allocator, so this is an assignment from an
    // rvalue across two allocators. The target must still end up on its own one.
    target = String("def");
    EXPECT_EQ(allocatorOf(target), other.get());
    expectText(target, "def");
    String onDefault;
    onDefault = onOther;
    EXPECT_EQ(allocatorOf(onDefault), stringAlloc());
    expectText(onDefault, "abc");

    // operator+ and toLower stay on this string's allocator; substring goes to the string allocator.
    EXPECT_EQ(allocatorOf(onOther + String("d")), other.get());
    EXPECT_EQ(allocatorOf(toLower(onOther)), other.get());
    EXPECT_EQ(allocatorOf(onOther.substring(0, 2)), stringAlloc());
    // With a C string on the left there is no left allocator to keep, and the result goes to the
    // string allocator, not to that of the right operand.
    EXPECT_EQ(allocatorOf("x" + onOther), stringAlloc());
}

TEST_F(StringTest, HoldsAllocatorAndReturnsMemory)
{
    // The bare pointer gives access to live() and stays valid as long as allocator below holds its
    // reference.
    auto* tracking = new ZelmTest::TrackingAllocator(nullptr, "Tracked");
    SharedPtr<Allocator> allocator(tracking);
    {
        String s("abc", allocator);
        // One reference is held by the local pointer and one by s.
        EXPECT_EQ(allocator.getReferenceCount(), 2u);
        s += String("def");
        String moved(std::move(s));
        // The moved-from s still holds its reference, so the count is the local pointer, s and
        // moved.
        EXPECT_EQ(allocator.getReferenceCount(), 3u);
        expectText(moved, "abcdef");
        EXPECT_GT(tracking->live(), 0);
    }
    // Both strings are destroyed, so no block may be left and only the local pointer still counts.
    EXPECT_EQ(tracking->live(), 0);
    EXPECT_EQ(allocator.getReferenceCount(), 1u);
}

// Records the allocator's reference count at every alloc and free: a temporary reference
// taken around a string's construction shows as one holder more than the strings alive.
class CountWatchingAllocator : public Allocator
{
public:
    CountWatchingAllocator() : Allocator("Watching") {}
    void* alloc(std::uint32_t size) override
    {
        countsAtAlloc.push_back(getReferenceCount());
        // malloc(0) may answer null, which would look like a failed allocation, so at least one
        // byte is requested.
        return std::malloc(size ? size : 1);
    }
    void free(void* p) override
    {
        countsAtFree.push_back(getReferenceCount());
        std::free(p);
    }
    std::vector<std::uint32_t> countsAtAlloc;
    std::vector<std::uint32_t> countsAtFree;
};

TEST_F(StringTest, OneReferencePerStringAndNoneForAMove)
{
    auto* watching = new CountWatchingAllocator;
    SharedPtr<Allocator> allocator(watching);
    {
        String first("some text", allocator);
        String copy(first);
        // The sum has to be built in place: at the third allocation the holders are allocator,
        // first, copy and sum, which makes 4. A temporary string or an array that grows would add
        // an entry to the counts at alloc or free.
        String sum = first + copy;
        // The holders at each allocation: this test's pointer and the strings built so far, the
        // one being built included; each string is one exact allocation.
        EXPECT_EQ(watching->countsAtAlloc, (std::vector<std::uint32_t>{2, 3, 4}));
        EXPECT_TRUE(watching->countsAtFree.empty());
        EXPECT_EQ(allocator.getReferenceCount(), 4u);

        // A move between strings on one allocator trades arrays: nothing allocated or freed.
        watching->countsAtAlloc.clear();
        // Both strings keep their own reference through the trade, so the count stays at 4.
        sum = std::move(first);
        expectText(sum, "some text");
        expectText(first, "");
        EXPECT_TRUE(watching->countsAtAlloc.empty());
        EXPECT_TRUE(watching->countsAtFree.empty());
        EXPECT_EQ(allocator.getReferenceCount(), 4u);
        first += String("again");
        expectText(first, "again");
    }
    EXPECT_EQ(allocator.getReferenceCount(), 1u);
}

TEST_F(StringTest, MovedFromStringStaysUsable)
{
    String source("abc");
    String target(std::move(source));
    expectText(target, "abc");
    EXPECT_EQ(source.getLength(), 0u);
    EXPECT_STREQ(source.c_str(), "");
    // Appending shows that the moved-from string is a working empty string and not just one that
    // reads as empty.
    source += String("z");
    expectText(source, "z");

    String assigned("q");
    assigned = std::move(target);
    expectText(assigned, "abc");
    String fromMoved(target);
    expectText(fromMoved, "");
}

TEST_F(StringTest, GrowthFailsAsTheAllocatorFails)
{
    auto* tracking = new ZelmTest::TrackingAllocator(nullptr, "Failing");
    SharedPtr<Allocator> allocator(tracking);
    String s("abc", allocator);
    // Switched on only after s has its block, so that the growth is what fails and not the
    // construction.
    tracking->setFailing(true);
    EXPECT_TRUE(ZelmTest::throwsOutOfMemory([&] { s += String("a much longer tail than the block holds"); }));
    // The failed append must leave the old text in place, so the new block has to be obtained
    // before the old one is given up.
    expectText(s, "abc");
}

TEST_F(StringTest, Append)
{
    String s("ab");
    s += String("cd");
    expectText(s, "abcd");
    s += String();
    expectText(s, "abcd");
    // Source and target are the same array here. If it has to grow, the old characters must be
    // copied before their block is released.
    s += s;
    expectText(s, "abcdabcd");
    // The same with room to spare: the array stays where it is.
    String roomy("wxyz");
    roomy.reserve(16);
    roomy += roomy;
    expectText(roomy, "wxyzwxyz");
    // The source points into the string's own array: three characters from index 2 of wxyzwxyz are
    // yzw. The result has 11 characters and fits the 16 reserved.
    roomy.append(roomy.c_str() + 2, 3);
    expectText(roomy, "wxyzwxyzyzw");
    for (int i = 0; i < 100; ++i)
        s += String('x');
    // Eight characters from before the loop and the 100 appended ones.
    EXPECT_EQ(s.getLength(), 108u);
    EXPECT_EQ(s.c_str()[108], '\0');

    String built;
    built.reserve(3);
    built.append('x').append('\0').append('y');
    ASSERT_EQ(built.getLength(), 3u);
    // Compared by hand because expectText measures with strlen, which would stop at the embedded
    // zero and see a length of 1. The fourth byte is the terminator.
    EXPECT_EQ(std::memcmp(built.c_str(), "x\0y", 4), 0);

    const String left("left");
    expectText(left + String("right"), "leftright");
    expectText(left, "left");
    // The C string comes first.
    expectText("Error: " + String("message"), "Error: message");
}

TEST_F(StringTest, Substring)
{
    struct Case
    {
        std::uint32_t start;
        std::uint32_t count;
        const char* expected;
    };
    // A count beyond the end is cut to what is left, and a start at or behind the end gives an
    // empty string. For start 5 with the largest count, a 32-bit start + count wraps to 4, so a
    // limit check built on that sum would go wrong.
    const Case cases[] = {
        {2, 100, "cdef"},      {6, 1, ""}, {7, 1, ""}, {0, 0, ""}, {1, 2, "bc"}, {0, 0xFFFFFFFFu, "abcdef"},
        {5, 0xFFFFFFFFu, "f"},
    };
    const String text("abcdef");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "," << c.count);
        expectText(text.substring(c.start, c.count), c.expected);
    }
}

TEST_F(StringTest, Find)
{
    struct Case
    {
        const char* text;
        const char* pattern;
        std::uint32_t start;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"aaab", "aab", 0, 1},      // restarts one behind the failed candidate
        {"aaab", "", 0, NOT_FOUND}, // empty pattern
        {"", "", 0, NOT_FOUND},          {"abcabc", "abc", 0, 0},
        {"abcabc", "abc", 1, 3},         {"abcabc", "abc", 4, NOT_FOUND},
        {"abcabc", "bcd", 0, NOT_FOUND}, {"abc", "abcd", 0, NOT_FOUND}, // text ends inside a partial match
        {"abc", "c", 3, NOT_FOUND},                                     // start at the terminator
        {"", "a", 0, NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " / " << c.pattern << " @" << c.start);
        EXPECT_EQ(String(c.text).find(String(c.pattern), c.start), c.expected);
    }
}

TEST_F(StringTest, FindStopsAtTheFirstZero)
{
    String text("ab");
    text += String('\0');
    text += String("cd");
    ASSERT_EQ(text.getLength(), 5u);
    // The text is ab, a zero, cd. A search from 0 ends at the zero at index 2, while one from 3
    // begins behind it and finds cd at once.
    EXPECT_EQ(text.find(String("cd"), 0), NOT_FOUND);
    EXPECT_EQ(text.find(String("cd"), 3), 3u);
    String pattern('\0');
    pattern += String("cd");
    // The pattern's three characters do stand at index 2 of the text, yet a pattern that begins
    // with a zero finds nothing.
    EXPECT_EQ(text.find(pattern, 0), NOT_FOUND);
}

TEST_F(StringTest, FindBehindTheEndIsReported)
{
    // Two reports for the two calls below. A start equal to the length is still allowed, so for
    // abc the first one reported is 4.
    ZelmTest::AssertRecorder::instance().expect("start <= getLength()\nError Message: start index out of range", MODULE,
                                                2);
    const String text("abc");
    EXPECT_EQ(text.find(String("a"), 4), NOT_FOUND);
    EXPECT_EQ(text.find(String("a"), 0xFFFFFFFFu), NOT_FOUND);
}

TEST_F(StringTest, FindFirstOf)
{
    const String text("a;b,c");
    EXPECT_EQ(text.findFirstOf(String(";"), 0), 1u);
    // Any character of the set counts, whatever its place in the set: from index 2 the comma at 3
    // is the first hit.
    EXPECT_EQ(text.findFirstOf(String(",;"), 2), 3u);
    EXPECT_EQ(text.findFirstOf(String("c"), 4), 4u);
    EXPECT_EQ(text.findFirstOf(String("xyz"), 0), NOT_FOUND);
    EXPECT_EQ(text.findFirstOf(String(), 0), NOT_FOUND);
}

TEST_F(StringTest, FindFirstOfAtTheEndIsReported)
{
    // The limit is stricter than in find: start must be below the length. An empty string
    // therefore reports even for start 0, which makes the third report.
    ZelmTest::AssertRecorder::instance().expect("start < getLength()\nError Message: start index out of range", MODULE,
                                                3);
    EXPECT_EQ(String("a;b").findFirstOf(String(";"), 3), NOT_FOUND);
    EXPECT_EQ(String("a;b").findFirstOf(String(";"), 1000), NOT_FOUND);
    EXPECT_EQ(String().findFirstOf(String(";"), 0), NOT_FOUND);
}

TEST_F(StringTest, Compare)
{
    struct Case
    {
        const char* left;
        const char* right;
        bool equal;
        bool less;
    };
    // The order is that of the byte values, not of the alphabet: Z is 0x5A and comes before a at
    // 0x61. As a signed char 0xE9 would be negative and sort before z, which the last two rows
    // rule out.
    const Case cases[] = {
        {"abc", "abc", true, false},
        {"abc", "abd", false, true},
        {"abd", "abc", false, false},
        {"ab", "abc", false, true},
        {"", "", true, false},
        {"Zeta", "alpha", false, true},
        // Bytes compare as unsigned values.
        {"z", "\xe9", false, true},
        {"\xe9", "z", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << " vs " << c.right);
        EXPECT_EQ(String(c.left) == String(c.right), c.equal);
        EXPECT_EQ(String(c.left) != String(c.right), !c.equal);
        EXPECT_EQ(String(c.left) == c.right, c.equal);
        EXPECT_EQ(String(c.left) < String(c.right), c.less);
    }
    // Equality stops at the first zero of either.
    String cut("ab");
    cut += String('\0');
    cut += String("x");
    // cut has four characters and the other side two, but both read ab up to their first zero.
    EXPECT_TRUE(cut == String("ab"));
    EXPECT_TRUE(String() == static_cast<const char*>(nullptr));
}

TEST_F(StringTest, ToLowerAndTrueStrings)
{
    // The byte 0xC4 lies outside ASCII and has to come through unchanged.
    expectText(toLower(String("MiXeD 12 \xC4")), "mixed 12 \xC4");
    struct Case
    {
        const char* text;
        bool expected;
    };
    // The whole text has to match: true in any case, or exactly 1. A leading blank or one
    // character too many makes it false.
    const Case cases[] = {{"TRUE", true}, {"True", true},   {"true", true}, {"1", true},
                          {"0", false},   {"false", false}, {"tru", false}, {" true", false},
                          {"", false},    {"truex", false}, {"11", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isTrueString(String(c.text)), c.expected);
    }
}

TEST_F(StringTest, IndexAccess)
{
    String s("abc");
    EXPECT_EQ(s[1], 'b');
    s[1] = 'x';
    expectText(s, "axc");
    const String& view = s;
    EXPECT_EQ(view[3], '\0');
    // Writing at the terminator's index goes to a scratch character.
    s[3] = 'z';
    expectText(s, "axc");
}

TEST_F(StringTest, IndexBehindTheEndIsReported)
{
    // Index 3, the terminator, is allowed for abc, so 4 is the first index reported. The read
    // answers a zero and the write leaves the text alone.
    ZelmTest::AssertRecorder::instance().expect("index <= getLength()\nError Message: index out of range", MODULE, 2);
    String s("abc");
    const String& view = s;
    EXPECT_EQ(view[4], '\0');
    s[100] = 'q';
    expectText(s, "abc");
}

TEST_F(StringTest, StreamAndAssertPieces)
{
    std::ostringstream out;
    out << String("name") << '|';
    EXPECT_EQ(out.str(), "name|");

    std::string piece;
    appendAssertPiece(piece, String("narrow"));
    // Wide text is appended as UTF-8: the hyphen takes one byte, U+00E9 two, U+20AC three and
    // U+1F600 four.
    appendAssertPiece(piece, WString(L"-\u00e9\u20ac\U0001F600"));
    EXPECT_EQ(piece, "narrow-\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST_F(StringTest, WideFromNarrowByteByByte)
{
    // Each byte becomes one wide character, whatever the locale makes of a multibyte sequence.
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    // Copied because a later setlocale call may overwrite the string behind the returned pointer.
    const std::string saved = previous ? previous : "C";
    for (const char* locale : {"C", "C.UTF-8"}) {
        // A locale the system does not have is skipped and does not fail the test.
        if (!std::setlocale(LC_CTYPE, locale))
            continue;
        SCOPED_TRACE(locale);
        const WString wide("h\xC3\xA9!");
        // The bytes C3 A9 are one character in UTF-8, so a conversion by locale could give three
        // characters instead of four. The casts below also rule out a sign extension of bytes
        // above 0x7F.
        ASSERT_EQ(wide.getLength(), 4u);
        EXPECT_EQ(wide[0], L'h');
        EXPECT_EQ(wide[1], static_cast<wchar_t>(0xC3));
        EXPECT_EQ(wide[2], static_cast<wchar_t>(0xA9));
        EXPECT_EQ(wide[3], L'!');
        EXPECT_EQ(wide.c_str()[4], L'\0');
    }
    std::setlocale(LC_CTYPE, saved.c_str());
    EXPECT_EQ(WString(static_cast<const char*>(nullptr)).getLength(), 0u);
    EXPECT_EQ(WString().getLength(), 0u);
}

TEST_F(StringTest, WideOperations)
{
    const WString text(L"a\u00e9b\u00e9");
    EXPECT_EQ(text.getLength(), 4u);
    EXPECT_TRUE(text == WString("a") + WString(L"\u00e9b\u00e9"));
    EXPECT_EQ(text.find(WString(L"b\u00e9"), 0), 2u);
    // The search starts behind the first match at index 1, so the one at 3 is found.
    EXPECT_EQ(text.findFirstOf(WString(L"\u00e9"), 2), 3u);
    EXPECT_TRUE(WString(L"\u00e9") < WString(L"\U0001F600"));
    EXPECT_TRUE(WString(L"z") < WString(L"\u00e9"));
    EXPECT_EQ(WString(-5).getLength(), 2u);
    EXPECT_TRUE(WString(42u) == L"42");
    EXPECT_TRUE(text.substring(1, 2) == L"\u00e9b");
    EXPECT_TRUE(L"x" + WString(L"y") == L"xy");
}

TEST(StringWithoutLibrary, BuildingBeforeInitialisationIsReported)
{
    // Two things are expected of the same construction: the report from the allocator layer and
    // then the out-of-memory exception.
    ZelmTest::AssertRecorder::instance().expect(ZelmTest::reportText("no allocator bound to the container"),
                                                "common/memory/stlallocator");
    EXPECT_TRUE(ZelmTest::throwsOutOfMemory([] { String s("text"); }));
}

} // namespace
