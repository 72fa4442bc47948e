/*
 * These tests pin down how a parsed XML tree is read back: a cursor over an element's children,
 * typed conversions of texts and attributes, and the order and replacement of attributes. Many of
 * them parse a short literal and read the root's children in document order, since a getter looks
 * at the next child and finds nothing when the name differs. Others build nodes by hand to reach
 * empty lists and a list whose allocator refuses memory. The asserts that the empty-list calls
 * raise are announced to the recorder before the calls that cause them.
 */
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstring>
#include <string>

#include "common/parser/xml/xmlnode.h"
#include "parser/xmltesting.h"
#include "support/assertrecorder.h"
#include "support/libraryfixture.h"
#include "support/outofmemory.h"
#include "support/trackingallocator.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Parser::XML;

namespace {

// The module name under which the node code reports its asserts; the recorder is given it together
// with the expected text.
const char* const MODULE = "common/parser/xml/xmlnode";

class XMLNodeTest : public ZelmTest::LibraryTest
{
};

TEST_F(XMLNodeTest, CursorLooksOnlyAtTheNextChild)
{
    ZelmTest::ParsedDocument doc("<r><a/><b/></r>");
    XMLNodeElements* root = doc.root();
    EXPECT_EQ(root->getCurrentNode(), nullptr);
    // A name that is not next gives null and leaves the cursor alone. Here <a/> is next, so asking
    // for "b" fails and the following request for "a" still succeeds.
    EXPECT_EQ(root->getNextNode("b"), nullptr);
    XMLNode* a = root->getNextNode("a");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->name, "a");
    EXPECT_EQ(root->getCurrentNode(), a);
    XMLNode* b = root->getNextNode("b");
    ASSERT_NE(b, nullptr);
    // The only "b" has been read, so the same request now fails; the cursor stays on b, as the two
    // checks below confirm.
    EXPECT_EQ(root->getNextNode("b"), nullptr);
    EXPECT_TRUE(root->atLastNode());
    EXPECT_EQ(root->getCurrentNode(), b);

    // Nothing resets the cursor after reading; initSearch does.
    EXPECT_EQ(root->getNextNode(), nullptr);
    root->initSearch();
    EXPECT_EQ(root->getNextNode(), a);
    EXPECT_EQ(root->getNextNode(), b);
}

TEST_F(XMLNodeTest, CheckNextEmptyDoesNotMove)
{
    ZelmTest::ParsedDocument empty("<r><a/></r>");
    // Asked twice on purpose: if the check moved the cursor, the second call would find no child
    // left and answer false.
    EXPECT_TRUE(empty.root()->checkNextEmpty("a"));
    EXPECT_TRUE(empty.root()->checkNextEmpty("a"));
    EXPECT_FALSE(empty.root()->checkNextEmpty("b"));
    ZelmTest::ParsedDocument text("<r><a>1</a></r>");
    // The name fits but <a>1</a> holds a text, so it does not count as empty. The cursor is still
    // in front of it afterwards, hence atLastNode is false.
    EXPECT_FALSE(text.root()->checkNextEmpty("a"));
    EXPECT_FALSE(text.root()->atLastNode());
}

TEST_F(XMLNodeTest, GetNextTextAndValuesByNodeType)
{
    // The children are consumed strictly left to right, one per successful read. <v></v> and <v/>
    // look alike but have different node types, which the text getter treats the same and the
    // integer getter does not.
    ZelmTest::ParsedDocument doc("<r><v></v><v/><v><w/></v><v>7</v><v></v><v/><t>x</t></r>");
    XMLNodeElements* root = doc.root();
    const char* text = "untouched";
    ASSERT_TRUE(root->getNextText(text, "v"));
    EXPECT_STREQ(text, "");
    text = "untouched";
    ASSERT_TRUE(root->getNextText(text, "v"));
    EXPECT_STREQ(text, "");
    // The marker text shows that a refused read leaves the output alone. <v><w/></v> has a child
    // element and so no text, yet the cursor moves past it.
    text = "untouched";
    EXPECT_FALSE(root->getNextText(text, "v"));
    EXPECT_STREQ(text, "untouched");
    int value = 42;
    ASSERT_TRUE(root->getNextInt32(value, "v")); // the cursor passed <v><w/></v>
    EXPECT_EQ(value, 7);
    value = 42;
    EXPECT_FALSE(root->getNextInt32(value, "v")); // type 2 without children is refused
    EXPECT_EQ(value, 42);
    ASSERT_TRUE(root->getNextInt32(value, "v")); // an empty element converts ""
    EXPECT_EQ(value, 0);
    // A text element is no element: null, but the cursor has moved past it.
    EXPECT_EQ(root->getNextElements("t"), nullptr);
    EXPECT_TRUE(root->atLastNode());
}

TEST_F(XMLNodeTest, TypedGettersFollowTheCRules)
{
    // Tags are named after the type they are read as, and their order is the order of the loops
    // below. The atLastNode check at the end proves that no value was left unread.
    ZelmTest::ParsedDocument doc("<r>"
                                 "<n>12abc</n><n> -7</n><n>x</n><n>99999999999</n>"
                                 "<u>-1</u><u>4294967296</u><u>4294967295</u>"
                                 "<l>-9223372036854775808</l><l>99999999999999999999</l>"
                                 "<q>18446744073709551615</q><q>-1</q><q>nope</q>"
                                 "<f>1.5e2xyz</f><f>.25</f><f>abc</f><f>1e39</f><f>0x1p4</f><f>-inf</f>"
                                 "<d>3.14159265358979</d><d>-2.5E-3</d>"
                                 "<v3>1/2/3</v3><v3>1/-2</v3><vu>-1/2/3</vu><vf>0.5/ -1.25/2e1</vf>"
                                 "<v2>4/5</v2><v2f>1.5/x</v2f>"
                                 "</r>");
    XMLNodeElements* root = doc.root();
    // Reading stops at the first character that is no digit (12abc gives 12), leading blanks are
    // skipped, a text without digits gives 0, and 99999999999 is clamped to INT_MAX.
    for (int expected : {12, -7, 0, INT_MAX}) {
        int value = 1;
        ASSERT_TRUE(root->getNextInt32(value, "n"));
        EXPECT_EQ(value, expected);
    }
    // Unsigned 32-bit values wrap instead of being clamped: -1 becomes 4294967295 and 4294967296
    // becomes 0.
    for (unsigned int expected : {4294967295u, 0u, 4294967295u}) {
        unsigned int value = 1;
        ASSERT_TRUE(root->getNextUInt32(value, "u"));
        EXPECT_EQ(value, expected);
    }
    for (long long expected : {LLONG_MIN, LLONG_MAX}) {
        long long value = 1;
        ASSERT_TRUE(root->getNextInt64(value, "l"));
        EXPECT_EQ(value, expected);
    }
    // The 64-bit -1 wraps to the same number as the largest value written out, so the first two
    // results are equal; "nope" gives 0.
    for (unsigned long long expected : {18446744073709551615ull, 18446744073709551615ull, 0ull}) {
        unsigned long long value = 1;
        ASSERT_TRUE(root->getNextUInt64(value, "q"));
        EXPECT_EQ(value, expected);
    }
    // 1e39 lies beyond the float range and becomes infinity; the hexadecimal 0x1p4 is 1 times 2 to
    // the 4th, which is 16.
    for (float expected : {150.0f, 0.25f, 0.0f, HUGE_VALF, 16.0f, -HUGE_VALF}) {
        float value = 1;
        ASSERT_TRUE(root->getNextFloat32(value, "f"));
        EXPECT_EQ(value, expected);
    }
    for (double expected : {3.14159265358979, -2.5e-3}) {
        double value = 1;
        ASSERT_TRUE(root->getNextFloat64(value, "d"));
        EXPECT_EQ(value, expected);
    }
    Math::Vec3<int> v3;
    ASSERT_TRUE(root->getNextVec3i32(v3, "v3"));
    EXPECT_EQ(v3, Math::Vec3<int>(1, 2, 3));
    ASSERT_TRUE(root->getNextVec3i32(v3, "v3"));
    EXPECT_EQ(v3, Math::Vec3<int>(1, -2, 0)); // components left out are 0
    Math::Vec3<unsigned int> vu;
    ASSERT_TRUE(root->getNextVec3u32(vu, "vu"));
    EXPECT_EQ(vu, Math::Vec3<unsigned int>(4294967295u, 2, 3));
    Math::Vec3<float> vf;
    // A blank after the slash is accepted, and 2e1 shows that components may carry an exponent.
    ASSERT_TRUE(root->getNextVec3f(vf, "vf"));
    EXPECT_EQ(vf, Math::Vec3<float>(0.5f, -1.25f, 20.0f));
    Math::Vec2<int> v2;
    ASSERT_TRUE(root->getNextVec2i32(v2, "v2"));
    EXPECT_EQ(v2, Math::Vec2<int>(4, 5));
    Math::Vec2<float> v2f;
    // The second component is x, which has no digits and therefore reads as 0; the getter still
    // reports success.
    ASSERT_TRUE(root->getNextVec2f(v2f, "v2f"));
    EXPECT_EQ(v2f, Math::Vec2<float>(1.5f, 0.0f));
    EXPECT_TRUE(root->atLastNode());
}

TEST_F(XMLNodeTest, ConversionsIgnoreTheHostLocale)
{
    // A locale with a decimal comma must not change how "0.5" reads.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because the string setlocale returns may be overwritten by the next
    // setlocale call.
    const std::string saved = previous ? previous : "C";
    const bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    ZelmTest::ParsedDocument doc("<r><f>0.5</f></r>");
    float value = 0;
    EXPECT_TRUE(doc.root()->getNextFloat32(value, "f"));
    // The locale belongs to the whole process, so it is put back before the skip below can leave
    // the test.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(value, 0.5f);
    // Without the locale the value was read under the old one, which proves nothing about commas,
    // so the test counts as skipped.
    if (!switched)
        GTEST_SKIP() << "no locale with a decimal comma installed";
}

TEST_F(XMLNodeTest, BoolTexts)
{
    struct Case
    {
        const char* text;
        bool expected;
    };
    // True is exactly "1", or a text that begins with "true" in either case. "11" and a leading
    // blank are therefore false.
    const Case cases[] = {{"1", true},    {"TRUE", true}, {"tRuE1", true}, {"trueish", true}, {"0", false},
                          {"yes", false}, {"", false},    {"tru", false},  {"11", false},     {" true", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        XMLNodeText node(nullptr, "b", c.text, Library::getStringAlloc());
        EXPECT_EQ(node.getBool(), c.expected);
    }
}

TEST_F(XMLNodeTest, AttributeGetters)
{
    XMLNodeText node(nullptr, "n", "", Library::getStringAlloc());
    node.addAttribute("k", "first");
    // Adding a name that exists replaces its value, so the size stays 1.
    node.addAttribute("k", "second");
    EXPECT_EQ(node.attributes.size(), 1u);
    EXPECT_STREQ(node.getAttributeString("k"), "second");
    EXPECT_EQ(node.getAttributeString("missing"), nullptr);

    struct BoolCase
    {
        const char* text;
        bool ok;
        bool value;
    };
    // Attributes follow a different rule from getBool: a text starting with "false" is accepted,
    // but "truex" is refused, and a text that is neither gives no value at all instead of false.
    const BoolCase bools[] = {{"1", true, true},          {"0", true, false},   {"False", true, false},
                              {"falsehood", true, false}, {"TRUE", true, true}, {"truex", false, false},
                              {"yes", false, false},      {"", false, false}};
    for (const BoolCase& c : bools) {
        SCOPED_TRACE(c.text);
        node.addAttribute("b", c.text);
        // Starts as the opposite of the expected value, so a read that succeeds without writing is
        // noticed.
        bool value = !c.value;
        const bool untouched = value;
        EXPECT_EQ(node.getAttributeBool(value, "b"), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : untouched);
    }
    bool flag = true;
    EXPECT_FALSE(node.getAttributeBool(flag, "missing"));
    EXPECT_TRUE(flag);

    node.addAttribute("i", "-12x");
    node.addAttribute("u", "-1");
    node.addAttribute("f", "2.5");
    int i = 0;
    unsigned int u = 0;
    float f = 0;
    EXPECT_TRUE(node.getAttributeInt32(i, "i"));
    EXPECT_TRUE(node.getAttributeUInt32(u, "u"));
    EXPECT_TRUE(node.getAttributeFloat32(f, "f"));
    EXPECT_EQ(i, -12);
    EXPECT_EQ(u, 4294967295u);
    EXPECT_EQ(f, 2.5f);
    i = 5;
    EXPECT_FALSE(node.getAttributeInt32(i, "missing"));
    EXPECT_EQ(i, 5);
}

TEST_F(XMLNodeTest, AttributesAreOrderedByBytes)
{
    XMLNodeElements node(nullptr, "n", Library::getStringAlloc());
    for (const char* name : {"b", "a", "B", "\xc3\xa4", "_"})
        node.addAttribute(name, "v");
    std::string order;
    for (const auto& attribute : node.attributes)
        order += std::string(attribute.first) + ",";
    // The byte values are B 0x42, _ 0x5F, a 0x61, b 0x62 and 0xC3 for the last name. That one
    // would come first if the comparison used signed characters.
    EXPECT_EQ(order, "B,_,a,b,\xc3\xa4,");
}

TEST_F(XMLNodeTest, LastElementOfAnEmptyListIsReported)
{
    XMLNodeElements node(nullptr, "n", Library::getStringAlloc());
    // Both reports have to be announced before the calls, in the order in which the calls raise
    // them.
    ZelmTest::AssertRecorder::instance().expect(
        "!elements.empty()\nError Message: Cannot remove last element from an empty node list", MODULE);
    ZelmTest::AssertRecorder::instance().expect(
        "!elements.empty()\nError Message: Cannot get last element from an empty elements node", MODULE);
    EXPECT_EQ(node.removeLastElement(), nullptr);
    EXPECT_EQ(node.getLastElement(), nullptr);
    EXPECT_TRUE(node.atLastNode());
    EXPECT_EQ(node.getCurrentNode(), nullptr);
}

TEST_F(XMLNodeTest, AddAndRemoveResetTheCursor)
{
    // The nodes are locals, and first is still in the list when the test ends, so this relies on
    // the parent not freeing its children.
    XMLNodeElements parent(nullptr, "p", Library::getStringAlloc());
    XMLNodeElements first(XMLNODE_EMPTY, nullptr, "a", Library::getStringAlloc());
    XMLNodeElements second(XMLNODE_EMPTY, nullptr, "b", Library::getStringAlloc());
    parent.addElement(&first);
    EXPECT_EQ(first.parent, &parent);
    EXPECT_EQ(parent.getNextNode("a"), &first);
    parent.addElement(&second);
    // a was already read, and comes again because addElement put the cursor back to the start.
    EXPECT_EQ(parent.getNextNode("a"), &first);
    EXPECT_EQ(parent.getLastElement(), &second);
    EXPECT_EQ(parent.getNextNode(), &second);
    EXPECT_EQ(parent.removeLastElement(), &second);
    // Removing also rewinds: second had been read, yet the next node is first once more.
    EXPECT_EQ(parent.getNextNode(), &first);
    EXPECT_EQ(parent.elements.size(), 1u);
}

// A node that the list cannot take stays as it was, without a parent that does not hold it
// (the path of a report walks the parents, which may be gone by then).
TEST_F(XMLNodeTest, NodeThatCannotBeAddedKeepsItsParent)
{
    auto* tracking = new ZelmTest::TrackingAllocator(nullptr, "Lists");
    const SharedPtr<Memory::Allocator> lists(tracking);
    // The parent's list draws on the allocator that is about to fail while the child uses the
    // library's, so the refusal hits the growth of the list.
    XMLNodeElements parent(nullptr, "p", lists);
    XMLNodeElements child(XMLNODE_EMPTY, nullptr, "c", Library::getStringAlloc());
    tracking->setFailing(true);
    EXPECT_TRUE(ZelmTest::throwsOutOfMemory([&] { parent.addElement(&child); }));
    tracking->setFailing(false);
    EXPECT_EQ(child.parent, nullptr);
    EXPECT_TRUE(parent.elements.empty());
}

} // namespace
