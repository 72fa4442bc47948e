/*
 * Pins the exact bytes the XML writer puts into a stream, for trees made by the builder, by the
 * parser or by hand. The fixture's helper writes a tree into a fresh recording stream and returns
 * the content as a string, so that most tests compare plain text. The test of null nodes keeps its
 * own stream, because it needs what was written before the exception.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/memory/memorystream.h"
#include "common/parser/xml/xmltreebuilder.h"
#include "common/parser/xml/xmlwriter.h"
#include "io/streamtesting.h"
#include "parser/xmltesting.h"
#include "support/catchexception.h"
#include "support/libraryfixture.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Parser::XML;

namespace {

class XMLWriterTest : public ZelmTest::LibraryTest
{
protected:
    std::string written(XMLNode* node, bool header = false)
    {
        ZelmTest::RecordingStream stream;
        XMLWriter writer;
        // The header goes to the same stream as the tree, so it has to be written first.
        if (header)
            writer.writeHeader(&stream);
        writer.writeTree(&stream, node);
        const std::vector<std::uint8_t> bytes = stream.contents();
        return std::string(bytes.begin(), bytes.end());
    }
};

TEST_F(XMLWriterTest, WritesTheHeaderAndTheTreeByteForByte)
{
    XMLTreeBuilder builder;
    builder.startXMLTree("doc", false);
    builder.addElemText("n", "5");
    builder.addAttribText("k", "v");
    builder.addElemEmpty("e");
    EXPECT_EQ(written(builder.getRoot(), true), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                                                "<doc>\n\t<n k=\"v\">5</n>\n\t<e/>\n</doc>\n");

    // Starting again on the same builder gives a new tree. Attributes come out in the byte order
    // of their names, not in the order they were added: B (66), a (97), z (122).
    builder.startXMLTree("r", false);
    builder.addAttribText("z", "1");
    builder.addAttribText("B", "2");
    builder.addAttribText("a", "3");
    // A subtree left without children gets an opening and a closing tag on separate lines, unlike
    // addElemEmpty, which gives a single tag.
    builder.enterSubTree("empty");
    builder.exitSubTree("empty");
    builder.addElemText("t", "line one\nline two");
    EXPECT_EQ(written(builder.getRoot()), "<r B=\"2\" a=\"3\" z=\"1\">\n\t<empty>\n\t</empty>\n"
                                          "\t<t>line one\nline two</t>\n</r>\n");
}

TEST_F(XMLWriterTest, EscapesMarkupSoTheTreeReadsBack)
{
    XMLTreeBuilder builder;
    builder.startXMLTree("r", false);
    builder.addAttribText("q", "say \"<a & b>\"");
    builder.addElemText("t", "1 < 2 && 3 > 2");
    builder.addElemText("plain", "no markup here");
    const std::string text = written(builder.getRoot());
    EXPECT_EQ(text, "<r q=\"say &quot;&lt;a &amp; b&gt;&quot;\">\n\t<t>1 &lt; 2 &amp;&amp; 3 &gt; 2</t>\n"
                    "\t<plain>no markup here</plain>\n</r>\n");

    ZelmTest::ParsedDocument back(text);
    // The conversion changes the string it is given, so the value is put into a BasicString first.
    BasicString<char> value(back.root()->getAttributeString("q"));
    XMLParser::convertSpecialCharacters(value);
    EXPECT_STREQ(value.c_str(), "say \"<a & b>\"");
    const char* t = nullptr;
    ASSERT_TRUE(back.root()->getNextText(t, "t"));
    BasicString<char> decoded(t);
    XMLParser::convertSpecialCharacters(decoded);
    EXPECT_STREQ(decoded.c_str(), "1 < 2 && 3 > 2");
}

TEST_F(XMLWriterTest, ParsedTreeRoundTrips)
{
    // The text must follow the writer's own layout for the comparison to hold: one tab per level
    // and attributes in name order. The spaces around "spaced" belong to the value and must
    // survive.
    const std::string document = "<root a=\"1\" b=\"two\">\n"
                                 "\t<list>\n"
                                 "\t\t<item id=\"1\">first</item>\n"
                                 "\t\t<item id=\"2\"/>\n"
                                 "\t\t<nested>\n"
                                 "\t\t</nested>\n"
                                 "\t</list>\n"
                                 "\t<value> spaced </value>\n"
                                 "</root>\n";
    ZelmTest::ParsedDocument doc(document);
    EXPECT_EQ(written(doc.root()), document);
}

TEST_F(XMLWriterTest, IndentationStopsAt1024Tabs)
{
    XMLTreeBuilder builder;
    builder.startXMLTree("e", false);
    // The root has depth 0 and 1029 subtrees follow, so the leaf lies at depth 1030 but gets 1024
    // tabs.
    for (int level = 1; level < 1030; ++level)
        builder.enterSubTree("e");
    builder.addElemEmpty("leaf");
    const std::string text = written(builder.getRoot());
    const std::string deepest = std::string(1024, '\t') + "<leaf/>\n";
    EXPECT_NE(text.find("\n" + deepest), std::string::npos);
    EXPECT_EQ(text.find(std::string(1025, '\t')), std::string::npos);
    EXPECT_NE(text.find("\n" + std::string(1023, '\t') + "<e>\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 5), "</e>\n");

    // Far deeper trees are written without recursion.
    for (int level = 0; level < 100000; ++level)
        builder.enterSubTree("e");
    // Each new element lies below the limit depth, so its opening line alone holds 1024 tabs. With
    // the closing lines the text exceeds 200 million bytes.
    EXPECT_GT(written(builder.getRoot()).size(), 100000u * 1024u);
}

TEST_F(XMLWriterTest, NullNodesThrowAfterWhatWasWritten)
{
    XMLWriter writer;
    ZelmTest::RecordingStream stream;
    auto caught = ZelmTest::catchException<Exceptions::ArgumentNullException>(
        [&] { writer.writeTree(&stream, nullptr); }, "ArgumentNullException");
    ASSERT_NE(caught, nullptr);
    EXPECT_STREQ(caught->getMessage().c_str(), "NULL pointer node in the tree");
    EXPECT_STREQ(caught->getArgumentName().c_str(), "node");

    XMLNodeElements root(nullptr, "r", Library::getStringAlloc());
    XMLNodeElements first(XMLNODE_EMPTY, nullptr, "a", Library::getStringAlloc());
    root.addElement(&first);
    // The null goes straight into the child list, behind a valid child, so the writer meets it
    // halfway through the tree.
    root.elements.push_back(nullptr);
    ZT_EXPECT_THROW_MSG(writer.writeTree(&stream, &root), Exceptions::ArgumentNullException, "ArgumentNullException",
                        "NULL pointer node in the tree");
    // The stream served both calls. The first added nothing, and the second left the root open,
    // without its closing tag.
    const std::vector<std::uint8_t> bytes = stream.contents();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "<r>\n\t<a/>\n");
}

} // namespace
