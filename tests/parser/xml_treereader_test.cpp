/*
 * Checks how the tree reader walks the element children of a parsed document and how it words its
 * reports. The place reached is kept in the parent node, not in the pointer passed first, which
 * just receives the result: reads go on correctly after that pointer has become null. Reports are
 * announced to the recorder before the call that raises them.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/parser/xml/xmltreereader.h"
#include "parser/xmltesting.h"
#include "support/assertrecorder.h"
#include "support/libraryfixture.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Parser::XML;

namespace {

const char* const MODULE = "common/parser/xml/xmltreereader";

class XMLTreeReaderTest : public ZelmTest::LibraryTest
{
};

TEST_F(XMLTreeReaderTest, RequiredAndOptionalChildren)
{
    ZelmTest::ParsedDocument doc("<root><a><b/></a><t>x</t><c/></root>");
    XMLNodeElements* root = doc.root();
    XMLNodeElements* child = root;
    auto& recorder = ZelmTest::AssertRecorder::instance();

    // Not the next child: null and a report, the cursor stays.
    recorder.expect(ZelmTest::reportText("In 'root' the tag 'c' is required !"), MODULE);
    EXPECT_FALSE(XMLTreeReader::ReadNodeElementsReq(child, root, "c"));
    EXPECT_EQ(child, nullptr);
    // Made non-null again, so the null check below shows that the optional read itself clears the
    // pointer.
    child = root;
    EXPECT_FALSE(XMLTreeReader::ReadNodeElementsOpt(child, root, "c"));
    EXPECT_EQ(child, nullptr);

    ASSERT_TRUE(XMLTreeReader::ReadNodeElementsReq(child, root, "a"));
    EXPECT_STREQ(child->name, "a");
    XMLNodeElements* b = nullptr;
    ASSERT_TRUE(XMLTreeReader::ReadNodeElementsOpt(b, child, "b"));

    // A text element is no element: reported, and the cursor has moved past it.
    recorder.expect(ZelmTest::reportText("In 'root' the tag 't' is required !"), MODULE);
    EXPECT_FALSE(XMLTreeReader::ReadNodeElementsReq(child, root, "t"));
    EXPECT_EQ(child, nullptr);
    EXPECT_TRUE(XMLTreeReader::ReadNodeElementsReq(child, root, "c"));

    // The path runs from the root down to the given node. A null node gives an empty path, which
    // leaves two spaces after "In" in the last text.
    recorder.expect(ZelmTest::reportText("In 'root'->'a'->'b' the attribute 'id' is required !"), MODULE);
    XMLTreeReader::PrintAttribNameError(b, "id");
    recorder.expect(ZelmTest::reportText("In  the tag 'x' is required !"), MODULE);
    XMLTreeReader::PrintTagNameError(nullptr, "x");
}

TEST_F(XMLTreeReaderTest, NamedNodeHierarchyReplacesTheText)
{
    ZelmTest::ParsedDocument doc("<root><a><b/></a></root>");
    XMLNodeElements* a = doc.root()->getNextElements("a");
    ASSERT_NE(a, nullptr);
    std::basic_stringstream<char> text;
    // Each call must replace the whole text, so that the short path 'root' keeps no tail of the
    // longer one before it.
    text << "old content";
    XMLTreeReader::CreateNamedNodeHierarchy(text, a->getNextNode("b"));
    EXPECT_EQ(text.str(), "'root'->'a'->'b'");
    XMLTreeReader::CreateNamedNodeHierarchy(text, doc.root());
    EXPECT_EQ(text.str(), "'root'");
    XMLTreeReader::CreateNamedNodeHierarchy(text, nullptr);
    EXPECT_EQ(text.str(), "");
}

} // namespace
