/*
 * These tests feed whole documents to the XML parser from buffers, streams and files, and check
 * the tree, the error texts with their positions, and what is left after a failure. The buffer
 * tests cover the dialect and the nesting limit; the file tests add xi:include, where the root of
 * another document takes the place of the tag. Exceptions are thrown as pointers, so whoever
 * catches one has to delete it. The memory tests run the same parse again and again with
 * allocations refused, and then check that nothing leaks or that the same parser can go on. A tree
 * belongs to its parser and, when parsed in place, also needs the caller's buffer to stay alive.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/interface.h"
#include "common/io/filesystem.h"
#include "common/library.h"
#include "common/memory/memorystream.h"
#include "common/parser/xml/xmlparser.h"
#include "io/streamtesting.h"
#include "parser/xmltesting.h"
#include "support/allocationsweep.h"
#include "support/assertrecorder.h"
#include "support/catchexception.h"
#include "support/drainedblocks.h"
#include "support/failuresweep.h"
#include "support/libraryfixture.h"
#include "support/namedpipe.h"
#include "support/recordingmemorycallback.h"
#include "support/tempdir.h"
#include "support/trackingallocator.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Parser::XML;

namespace {

class XMLParserTest : public ZelmTest::LibraryTest
{
protected:
    // The exception a document gives, or null (with a failure) when it parses.
    std::unique_ptr<XMLParserException> parseError(const std::string& text)
    {
        // Parsing in place needs a writable buffer, so the constant text is copied. The buffer is
        // declared before the parser and thus outlives it.
        std::vector<char> buffer(text.begin(), text.end());
        XMLParser parser;
        return ZelmTest::catchException<XMLParserException>(
            [&] { parser.parseBuffer(buffer.data(), static_cast<unsigned int>(buffer.size()), false); },
            "XMLParserException");
    }
};

// Wraps <leaf/> in the given number of <e> elements, so the tree is levels + 1 deep: 2 gives
// <e><e><leaf/></e></e>.
std::string deepDocument(int levels)
{
    std::string text;
    for (int level = 0; level < levels; ++level)
        text += "<e>";
    text += "<leaf/>";
    for (int level = 0; level < levels; ++level)
        text += "</e>";
    return text;
}

TEST_F(XMLParserTest, ErrorsCarryTheirTextLineAndColumn)
{
    // The characters a name may start with, spelled out because the message for a bad first
    // character lists them.
    const std::string firstChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
    struct Case
    {
        std::string document;
        std::string message;
        unsigned int line;
        unsigned int column;
    };
    const Case cases[] = {
        {"", "XMLParser: End of buffer reached.", 1, 0},
        {"no tag at all", "XMLParser: End of buffer reached.", 1, 0},
        {"<a/>", "XMLParser: First tag must be a root node", 1, 0},
        {"<a>x</a>", "XMLParser: First tag must be a root node", 1, 0},
        {"<xi:include href=\"x\"/>", "XMLParser: First tag must be a root node", 1, 0},
        {"<!DOCTYPE a><a></a>", "XMLParser: Invalid XML format. Found nodetype : -4", 1, 1},
        {"<![CDATA[x]]><a></a>", "XMLParser: Invalid XML format. Found nodetype : -4", 1, 1},
        {"</a>", "XMLParser: Invalid XML format. Found nodetype : -3", 1, 0},
        {"<?xml", "XMLParser: Invalid XML format. Found nodetype : -4", 1, 5},
        {"<a k=\"v><b/></a>", "XMLParser: Invalid XML format. Found nodetype : -4", 1, 16},
        {"<a><b>1</b>text</a>", "XMLParser: Invalid tag found.", 1, 11},
        {"<a><b>t<c/></b></a>", "XMLParser: Expected '/' but found 'c'", 1, 8},
        // A text runs to the next '<', which must begin the end tag.
        {"<r><c>a<!--x-->b</c></r>", "XMLParser: Expected '/' but found '!'", 1, 8},
        {"<a><b", "XMLParser: Invalid tag found.", 1, 5},
        {"<a>\n<b", "XMLParser: Invalid tag found.", 2, 3},
        {"<a><!-- open</a>", "XMLParser: Invalid tag found.", 1, 16},
        {"<a><!x/></a>", "XMLParser: Invalid tag found.", 1, 4},
        {"<a k='v'><b/></a>", "XMLParser: Expected envelop char '\"' , found '''", 1, 5},
        {"<a k \"v\"><b/></a>", "XMLParser: Expected assign operator '=' but found '\"'", 1, 5},
        {"<a><b x/></a>", "XMLParser: Expected assign operator '=' but found '/'", 1, 7},
        {"<a><b x=\"1\"/x><c/></b></a>", "XMLParser: Invalid character 'x' in starttag.", 1, 12},
        {"<a><b?></b></a>", "XMLParser: Invalid character '?' in name.", 1, 5},
        {"<a><1/></a>", "name has invalid first char '1' , must be in '" + firstChars + "'", 1, 4},
        {"<a></b>", "XMLParser: Name in starttag and endtag are not equal", 1, 3},
        {"<a></a b>", "XMLParser: Invalid character 'b' in starttag.", 1, 7},
        {"<a></a", "XMLParser: Reached end of buffer during name read", 1, 3},
        {"<a><b>text", "XMLParser: End of buffer reached.", 1, 6},
        {"<a>\n  <b>\n    <c k=\"1\" k2/>\n  </b>\n</a>", "XMLParser: Expected assign operator '=' but found '/'", 3,
         16},
        // Lines count the newlines between tags, inside tags and before a text, but not those
        // inside attribute values and texts.
        {"<a>\n<b\nk\n=\n\"1\n2\"\n>\n  text\nmore</b>\n<c/>\n<d", "XMLParser: Invalid tag found.", 9, 3},
        {"<a>\n<b k=\"1\">\n\n  x\n\n</c>", "XMLParser: Name in starttag and endtag are not equal", 4, 6},
        {"<a><xi:include href=\"x.xml\"/></a>",
         "XMLParser: We have no FileSystem defined, but there is an xi:include tag in the current xml definition", 1,
         27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        std::unique_ptr<XMLParserException> error = parseError(c.document);
        // A document that parsed after all has already been recorded as a failure by parseError,
        // so the remaining cases can still run.
        if (!error)
            continue;
        EXPECT_EQ(std::string(error->getMessage().c_str()), c.message);
        EXPECT_EQ(error->getLine(), c.line);
        EXPECT_EQ(error->getColumn(), c.column);
    }
}

TEST_F(XMLParserTest, GetErrorGivesThePositionOfTheLastError)
{
    // The error is on the third line: after its newline come two blanks at 1 and 2, '<' at 3, b at
    // 4, a blank at 5, x at 6 and the '/' that stands where '=' was expected at 7.
    std::string text = "<a>\n\n  <b x/></a>";
    XMLParser parser;
    try {
        parser.parseBuffer(text.data(), static_cast<unsigned int>(text.size()), false);
        FAIL() << "parsed";
    } catch (Exceptions::Exception* e) {
        // The exception is dropped here, so the position below can come only from what the parser
        // itself remembers.
        delete e;
    }
    unsigned int line = 0;
    unsigned int column = 0;
    // The position comes back through the two reference arguments; the returned text is empty even
    // after an error.
    EXPECT_STREQ(parser.getError(line, column), "");
    EXPECT_EQ(line, 3u);
    EXPECT_EQ(column, 7u); // counted from the newline, which is column 0
}

TEST_F(XMLParserTest, ReadsTheDialect)
{
    // What comes before the first tag is skipped, as are declarations and comments. A '>' or "/>"
    // within quotes does not end a tag, and blanks around '=' are allowed. Reading stops at the
    // end tag of the root, so the unclosed tag after it is no error. The names xi and xi:incl make
    // sure that nothing short of the full xi:include is taken for an include.
    ZelmTest::ParsedDocument doc("\xEF\xBB\xBFstray<?xml version=\"1.0\"?>\n<!-- before -->\n"
                                 "<a k = \"v\" q=\"x>y\" s=\"a/>b\" k=\"later\">\n"
                                 "\t<x/><!-- between --><?pi?><xi/><xi:incl/>\n"
                                 "\t<t> 1 </t><e></e>\n"
                                 "</a>after the root <is ignored");
    XMLNodeElements* root = doc.root();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->name, "a");
    EXPECT_EQ(root->type, XMLNODE_ELEMENTS);
    EXPECT_EQ(root->parent, nullptr);
    // k is given twice, and the later value wins.
    EXPECT_STREQ(root->getAttributeString("k"), "later");
    EXPECT_STREQ(root->getAttributeString("q"), "x>y");
    EXPECT_STREQ(root->getAttributeString("s"), "a/>b");
    ASSERT_EQ(root->elements.size(), 5u);
    const char* names[] = {"x", "xi", "xi:incl", "t", "e"};
    // <e></e> becomes an element node without children while <x/> becomes an empty node; the
    // getters treat the two types differently.
    const std::uint32_t types[] = {XMLNODE_EMPTY, XMLNODE_EMPTY, XMLNODE_EMPTY, XMLNODE_TEXT, XMLNODE_ELEMENTS};
    int index = 0;
    for (XMLNode* child : root->elements) {
        EXPECT_STREQ(child->name, names[index]);
        EXPECT_EQ(child->type, types[index]);
        EXPECT_EQ(child->parent, root);
        ++index;
    }
    const char* text = nullptr;
    // The getters see just the next child, so the three nodes before t have to be read past first.
    root->getNextNode("x");
    root->getNextNode("xi");
    root->getNextNode("xi:incl");
    ASSERT_TRUE(root->getNextText(text, "t"));
    // Blanks around a text belong to it and are kept.
    EXPECT_STREQ(text, " 1 ");
}

TEST_F(XMLParserTest, EveryElementStartsWithItsCursorOnTheFirstChild)
{
    ZelmTest::ParsedDocument doc("<r><a><b/><c/></a><d/></r>");
    XMLNodeElements* a = doc.root()->getNextElements("a");
    ASSERT_NE(a, nullptr);
    // Succeeds without a call to initSearch, so the parser left the cursor of the inner element at
    // its start as well.
    EXPECT_NE(a->getNextNode("b"), nullptr);
    // Reading the children of a does not disturb the cursor of the root, which goes on to d.
    EXPECT_NE(doc.root()->getNextNode("d"), nullptr);
}

TEST_F(XMLParserTest, InPlaceOrCopied)
{
    std::string text = "<r k=\"v\"><t>x</t></r>";
    XMLParser inPlace;
    XMLNodeElements* root = inPlace.parseBuffer(text.data(), static_cast<unsigned int>(text.size()), false);
    // The name points into the caller's own characters, which shows that nothing was copied; the
    // text has to live as long as the tree is used.
    EXPECT_GE(root->name, text.data());
    EXPECT_LT(root->name, text.data() + text.size());

    std::vector<char> buffer(text.begin(), text.end());
    buffer.assign(buffer.size(), 0);
    std::string again = "<r k=\"v\"><t>x</t></r>";
    XMLParser copying;
    root = copying.parseBuffer(again.data(), static_cast<unsigned int>(again.size()), true);
    // The source is overwritten after the parse. A tree that still pointed into it would now read
    // as '#' characters.
    std::fill(again.begin(), again.end(), '#');
    EXPECT_STREQ(root->name, "r");
    EXPECT_STREQ(root->getAttributeString("k"), "v");
    const char* value = nullptr;
    EXPECT_TRUE(root->getNextText(value, "t"));
    EXPECT_STREQ(value, "x");
}

TEST_F(XMLParserTest, NestingIsBoundedWithoutRecursion)
{
    // One level fewer than the limit plus the leaf gives a tree of exactly Z_XML_MAX_DEPTH levels,
    // the deepest that is accepted.
    ZelmTest::ParsedDocument deep(deepDocument(Z_XML_MAX_DEPTH - 1));
    XMLNode* node = deep.root();
    int depth = 1;
    // The type is tested before the cast, since the list of children is read through
    // XMLNodeElements. The walk ends at the leaf, which is an empty node.
    while (node->type == XMLNODE_ELEMENTS && !static_cast<XMLNodeElements*>(node)->elements.empty()) {
        node = static_cast<XMLNodeElements*>(node)->elements.front();
        ++depth;
    }
    EXPECT_EQ(depth, Z_XML_MAX_DEPTH);
    EXPECT_STREQ(node->name, "leaf");

    std::unique_ptr<XMLParserException> error = parseError(deepDocument(Z_XML_MAX_DEPTH));
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error->getMessage().c_str(), "XMLParser: Elements are nested deeper than 1024 levels");
    // With one more level the leaf is the element too many. 1024 start tags of three characters
    // stand before it on the same line, so the error is at column 3072.
    EXPECT_EQ(error->getColumn(), 3u * (Z_XML_MAX_DEPTH));

    // A depth far beyond the limit has to end in the same kind of exception; a parser that
    // recursed for each level could run out of stack here.
    std::unique_ptr<XMLParserException> far = parseError(deepDocument(200000));
    ASSERT_NE(far, nullptr);
}

TEST_F(XMLParserTest, ConvertSpecialCharacters)
{
    struct Case
    {
        const char* text;
        const char* decoded;
    };
    // Decoding makes one pass, so &amp;lt; gives &lt; and not '<'. A number is cut to one byte:
    // 321 - 256 = 65, which is A. References that lack the semicolon or have an unknown name stay
    // as written, and the hexadecimal form leaves nothing behind.
    const Case cases[] = {
        {"a&lt;b", "a<b"},  {"&amp;lt;", "&lt;"}, {"&#65;&#66;", "AB"},         {"&#321;", "A"},
        {"x&#65", "x&#65"}, {"&#x41;", ""},       {"&quot;&apos;&gt;", "\"'>"}, {"&unknown; & &#", "&unknown; & &#"},
        {"plain", "plain"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BasicString<char> text(c.text);
        // Changes the string in place, so the result is read from the same object.
        XMLParser::convertSpecialCharacters(text);
        EXPECT_STREQ(text.c_str(), c.decoded);
    }
}

class XMLStreamTest : public XMLParserTest
{
};

TEST_F(XMLStreamTest, StreamsAreReadWhole)
{
    // One parser serves the whole test, so a refused stream also has to leave it able to read the
    // next one.
    XMLParser parser;
    ZT_EXPECT_THROW_MSG(parser.parseStream(nullptr), Exceptions::ArgumentNullException, "ArgumentNullException",
                        "XMLParser: Stream is a null pointer");

    // A stream that hands out three bytes per read is still read to its end.
    const std::string text = "<r><a>1</a><b/></r>";
    ZelmTest::RecordingStream shortReads;
    shortReads.fill(std::vector<std::uint8_t>(text.begin(), text.end()));
    shortReads.readLimit = 3;
    XMLNodeElements* root = parser.parseStream(&shortReads);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->elements.size(), 2u);

    // Not at its start: the stream ends before its length is read.
    ZelmTest::RecordingStream moved;
    moved.fill(std::vector<std::uint8_t>(text.begin(), text.end()));
    // The text has 19 bytes, but from position 2 just 17 are left. The parser neither rewinds nor
    // accepts the shorter rest.
    moved.seek(2, IO::Stream::SEEKORIGIN_BEGIN);
    ZT_EXPECT_THROW_MSG(parser.parseStream(&moved), IO::IOException, "IOException",
                        "XMLParser: Cannot read complete file from stream");

    // A stream with nothing in it is no read error: it ends with the same message as an empty
    // buffer.
    Memory::MemoryStream empty(BasicString<char>("empty"), 16);
    ZT_EXPECT_THROW_MSG(parser.parseStream(&empty), XMLParserException, "XMLParserException",
                        "XMLParser: End of buffer reached.");
}

// Adds a fresh directory and a file system to the parser tests, so that documents can include one
// another by path.
class XMLIncludeTest : public XMLParserTest
{
protected:
    void SetUp() override
    {
        XMLParserTest::SetUp();
        // The file system is allocated from the library, so the base class has to set up first
        // and, in TearDown, has to wait until the file system is deleted.
        mFileSystem = new (Library::getStringAlloc()) IO::FileSystem();
    }
    void TearDown() override
    {
        delete mFileSystem;
        XMLParserTest::TearDown();
    }
    void writeFile(const std::string& name, const std::string& text) const
    {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a parser opens it.
        std::ofstream(mDir.file(name), std::ios::binary) << text;
    }
    BasicString<char> name(const std::string& file) const { return BasicString<char>(mDir.file(file).c_str()); }
    std::string include(const std::string& file) const
    {
        // Names the file by its path in the test's directory, so the tag means the same file
        // whichever document holds it.
        return "<xi:include href=\"" + mDir.file(file) + "\" parse=\"xml\"/>";
    }
    std::unique_ptr<XMLParserException> fileError(XMLParser& parser, const std::string& file)
    {
        // The counterpart of parseError for files. The caller passes the parser, so settings such
        // as the include root apply and the parser can be used again afterwards.
        return ZelmTest::catchException<XMLParserException>([&] { parser.parseFile(name(file), mFileSystem); },
                                                            "XMLParserException");
    }

    ZelmTest::TempDir mDir;
    IO::FileSystem* mFileSystem = nullptr;
};

TEST_F(XMLIncludeTest, IncludedRootTakesTheIncludesPlace)
{
    // The includes are two deep: main.xml takes in inner.xml, which takes in leaf.xml. The
    // declaration at the top of inner.xml must leave no trace in the merged tree.
    writeFile("inner.xml", "<?xml version=\"1.0\"?>\n<inner k=\"v\"><leaf>1</leaf>" + include("leaf.xml") + "</inner>");
    writeFile("leaf.xml", "<deepest><x/></deepest>");
    writeFile("main.xml", "<main><before/>" + include("inner.xml") + "<after/></main>");
    XMLParser parser;
    XMLNodeElements* root = parser.parseFile(name("main.xml"), mFileSystem);
    // before, inner and after: the xi:include tag itself is gone and adds no level of its own.
    ASSERT_EQ(root->elements.size(), 3u);
    EXPECT_NE(root->getNextNode("before"), nullptr);
    XMLNodeElements* inner = root->getNextElements("inner");
    ASSERT_NE(inner, nullptr);
    // A root has no parent in its own document, so it must be given one when it moves into the
    // including tree.
    EXPECT_EQ(inner->parent, root);
    EXPECT_STREQ(inner->getAttributeString("k"), "v");
    int leaf = 0;
    EXPECT_TRUE(inner->getNextInt32(leaf, "leaf"));
    EXPECT_EQ(leaf, 1);
    XMLNodeElements* deepest = inner->getNextElements("deepest");
    ASSERT_NE(deepest, nullptr);
    EXPECT_TRUE(deepest->checkNextEmpty("x"));
    EXPECT_NE(root->getNextNode("after"), nullptr);

    ZT_EXPECT_THROW_MSG(parser.parseFile(name("main.xml"), nullptr), Exceptions::ArgumentNullException,
                        "ArgumentNullException", "XMLParser: FileSystem cannot be a NULL pointer in parseFile");
    // A missing file surfaces as the file system's own exception and not as a parser error.
    auto missing = ZelmTest::catchException<IO::FileNotFoundException>(
        [&] { parser.parseFile(name("missing.xml"), mFileSystem); }, "FileNotFoundException");
    EXPECT_NE(missing, nullptr);
}

TEST_F(XMLIncludeTest, RefusedIncludes)
{
    struct Case
    {
        std::string main;
        std::string message;
    };
    // Two kinds of circle: a document that includes itself, and two that include each other.
    writeFile("self.xml", "<s>" + include("self.xml") + "</s>");
    writeFile("ping.xml", "<p>" + include("pong.xml") + "</p>");
    writeFile("pong.xml", "<q>" + include("ping.xml") + "</q>");
    // The message names the file at which the circle closes. For main, ping, pong, ping that is
    // ping.xml, although the tag stands in pong.xml. The main document is not part of either
    // circle.
    const Case cases[] = {
        {"<m><xi:include href=\"x.xml\" parse=\"text\"/></m>",
         "XMLParser: We support currently only xi:include tags with attribute parse=\"xml\" or no parse attribute."},
        {"<m><xi:include parse=\"xml\"/></m>", "XMLParser: xi:include tag without href attribute found"},
        {"<m>" + include("self.xml") + "</m>",
         "XMLParser: xi:include of '" + mDir.file("self.xml") + "' includes a document that includes it"},
        {"<m>" + include("ping.xml") + "</m>",
         "XMLParser: xi:include of '" + mDir.file("ping.xml") + "' includes a document that includes it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.main);
        writeFile("main.xml", c.main);
        XMLParser parser;
        std::unique_ptr<XMLParserException> error = fileError(parser, "main.xml");
        if (error) {
            EXPECT_EQ(std::string(error->getMessage().c_str()), c.message);
        }
    }
}

TEST_F(XMLIncludeTest, NamedPipesAreRefusedWithoutWaiting)
{
    // Opening a pipe to read normally waits for a writer, and none comes here, so a parser that
    // simply opened it would hang the test.
    const ZelmTest::NamedPipe pipe(mDir.file("pipe.xml"));
    ASSERT_TRUE(pipe.made());
    writeFile("main.xml", "<m>" + include("pipe.xml") + "</m>");
    // The pipe is tried as the document itself and as an included one; in both cases the exception
    // reaches the caller with its own type.
    for (const char* file : {"pipe.xml", "main.xml"}) {
        SCOPED_TRACE(file);
        XMLParser parser;
        EXPECT_NE(ZelmTest::catchException<Exceptions::UnAuthorizedAccessException>(
                      [&] { parser.parseFile(name(file), mFileSystem); }, "UnAuthorizedAccessException"),
                  nullptr);
    }
}

TEST_F(XMLIncludeTest, IncludeChainsAreBounded)
{
    // Writes chain0 to chain16, each including the next, with chain17 as the end, so the chain is
    // longer than the 16 levels named in the message.
    for (int level = 0; level <= Z_XML_MAX_INCLUDE_DEPTH; ++level)
        writeFile("chain" + std::to_string(level) + ".xml",
                  "<c>" + include("chain" + std::to_string(level + 1) + ".xml") + "</c>");
    writeFile("chain" + std::to_string(Z_XML_MAX_INCLUDE_DEPTH + 1) + ".xml", "<end></end>");
    XMLParser parser;
    std::unique_ptr<XMLParserException> error = fileError(parser, "chain0.xml");
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error->getMessage().c_str(), "XMLParser: xi:include documents are nested deeper than 16 levels");

    // One document fewer fits.
    writeFile("chain" + std::to_string(Z_XML_MAX_INCLUDE_DEPTH - 1) + ".xml", "<end></end>");
    // chain15 is now the end, which makes 16 documents from chain0 on. The parser that has just
    // refused the longer chain is used again.
    XMLNodeElements* root = parser.parseFile(name("chain0.xml"), mFileSystem);
    int depth = 0;
    // Counts the elements that have a child. chain0 to chain14 do and the <end> of chain15 does
    // not, so the count is 15, one less than the number of documents.
    for (XMLNode* node = root; node->type == XMLNODE_ELEMENTS && !static_cast<XMLNodeElements*>(node)->elements.empty();
         node = static_cast<XMLNodeElements*>(node)->elements.front())
        ++depth;
    EXPECT_EQ(depth, Z_XML_MAX_INCLUDE_DEPTH - 1);
}

TEST_F(XMLIncludeTest, IncludesStayBelowTheRoot)
{
    std::filesystem::create_directory(mDir.path() / "docs");
    std::filesystem::create_directory(mDir.path() / "docs" / "sub");
    writeFile("docs/sub/part.xml", "<part></part>");
    // This file really exists, so the refusals further down are due to the href and not to a
    // missing file.
    writeFile("outside.xml", "<outside></outside>");
    writeFile("docs/main.xml", "<m><xi:include href=\"sub/part.xml\"/></m>");
    XMLParser parser;
    // The root stays set on the parser, so it applies to each parseFile call below.
    parser.setIncludeRoot(BasicString<char>(mDir.file("docs").c_str()));
    XMLNodeElements* root = parser.parseFile(name("docs/main.xml"), mFileSystem);
    EXPECT_NE(root->getNextElements("part"), nullptr);

    // Three ways out of the root: straight up, up after first going down into sub, and by a full
    // path.
    for (const std::string& href :
         {std::string("../outside.xml"), std::string("sub/../../outside.xml"), mDir.file("outside.xml")}) {
        SCOPED_TRACE(href);
        writeFile("docs/main.xml", "<m><xi:include href=\"" + href + "\"/></m>");
        std::unique_ptr<XMLParserException> error = fileError(parser, "docs/main.xml");
        if (error) {
            EXPECT_STREQ(error->getMessage().c_str(),
                         "XMLParser: xi:include href must be a relative path below the include root");
        }
    }
}

// About 20 KB of the shapes a configuration file has: nested groups, attributes, texts, empty
// elements, comments and character references.
std::string realisticDocument()
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- settings -->\n<settings version=\"3\">\n";
    // Whole groups are added until the text has reached 20000 characters, so the result runs a
    // little over and each group is complete.
    for (int group = 0; text.size() < 20000; ++group) {
        const std::string n = std::to_string(group);
        text += "\t<group name=\"g" + n + "\" kind=\"unit\" enabled=\"1\">\n";
        text += "\t\t<label>Group &amp; unit " + n + "</label>\n\t\t<position>" + n + "/2/3</position>\n";
        text += "\t\t<!-- limits -->\n\t\t<limits min=\"0\" max=\"" + n +
                "\"><count>12</count><ratio>0.25</ratio>"
                "</limits>\n\t\t<flag/>\n\t</group>\n";
    }
    return text + "</settings>\n";
}

TEST_F(XMLParserTest, FailedAllocationsLeaveNothingBehind)
{
    struct Case
    {
        const char* name;
        std::string document;
    };
    const Case cases[] = {
        {"nested empty", "<a><b/></a>"},
        {"texts and attributes", "<r x=\"1\" y=\"2\"><t k=\"v\">text</t><e/><n><m>deep</m></n></r>"},
        {"realistic", realisticDocument()},
    };
    // The shared pointer owns the allocator; the raw pointer is kept so that the sweep can control
    // it.
    auto* tracking = new ZelmTest::TrackingAllocator(nullptr, "Parser");
    const SharedPtr<Memory::Allocator> allocator(tracking);
    // In-place and copying parses take different allocations, so both are swept.
    for (bool copy : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (copy ? " copying" : " in place"));
            std::vector<char> buffer;
            int parsed = 0;
            // The body is run repeatedly while the allocator refuses memory, so it has to give
            // back what it took whether the parse succeeds or throws.
            const int thrown = ZelmTest::sweepAllocationFailures(*tracking, [&] {
                // Filled afresh for each run, because the previous run may have changed the
                // characters while parsing in place.
                buffer.assign(c.document.begin(), c.document.end());
                XMLParser* parser = new (allocator) XMLParser();
                try {
                    if (parser->parseBuffer(buffer.data(), static_cast<unsigned int>(buffer.size()), copy))
                        ++parsed;
                } catch (...) {
                    // The tree read so far is the parser's and goes with it.
                    delete parser;
                    // Thrown on so that the sweep learns of the refusal; swallowing it here would
                    // make the run look like a success.
                    throw;
                }
                delete parser;
            });
            // At least one run must have been refused and one must have got through; otherwise the
            // sweep has not covered the parse from its start to its end.
            EXPECT_GT(thrown, 0);
            EXPECT_GE(parsed, 1);
        }
    }
}

// A parse that runs out of memory leaves the parser ready for the next document: the half-built
// tree and the old buffer go when it starts, and the new tree is read whole.
TEST_F(XMLParserTest, ParserRefusedMemoryReadsItsNextDocumentWhole)
{
    const std::string first = "<r x=\"1\"><t k=\"v\">text</t>\n<e/><n><m>deep</m></n></r>";
    // The second document shares no element name with the first, so leftovers of the first tree
    // would show in the checks below.
    const std::string second = "<s><u>two</u></s>";
    // Refuses a single allocation per run, so memory is available again when the second document
    // is parsed.
    auto* sweep = new ZelmTest::OneFailureAllocator;
    const SharedPtr<Memory::Allocator> allocator(sweep);
    struct Case
    {
        // The three ways in are captureless lambdas, which convert to a plain function pointer, so
        // one body can sweep them all.
        const char* name;
        // Parses text with parser, which may keep pointers into buffer.
        XMLNodeElements* (*parse)(XMLParser& parser, std::vector<char>& buffer, const std::string& text);
    } cases[] = {
        {"in place",
         [](XMLParser& parser, std::vector<char>& buffer, const std::string& text) {
             // The tree points into this buffer after the call, which is why it belongs to the
             // caller and not to the lambda.
             buffer.assign(text.begin(), text.end());
             return parser.parseBuffer(buffer.data(), static_cast<unsigned int>(buffer.size()), false);
         }},
        {"copying",
         [](XMLParser& parser, std::vector<char>& buffer, const std::string& text) {
             buffer.assign(text.begin(), text.end());
             return parser.parseBuffer(buffer.data(), static_cast<unsigned int>(buffer.size()), true);
         }},
        {"from a stream",
         [](XMLParser& parser, std::vector<char>&, const std::string& text) {
             // The stream is gone when the lambda returns while the tree is read later, so the
             // parser has to hold the bytes itself.
             ZelmTest::RecordingStream stream;
             stream.fill(std::vector<std::uint8_t>(text.begin(), text.end()));
             return parser.parseStream(&stream);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int refused = 0;
        ZelmTest::sweepSingleFailures(*sweep, [&] {
            // Created outside the try block: a refusal here leaves the body at once and is not
            // counted, since there is no parser yet that could be used again.
            std::unique_ptr<XMLParser> parser(new (allocator) XMLParser());
            std::vector<char> firstBuffer;
            std::vector<char> secondBuffer;
            try {
                c.parse(*parser, firstBuffer, first);
            } catch (Memory::OutOfMemoryException* exception) {
                delete exception;
                ++refused;
            }
            // Reached whether the first parse succeeded or was refused, and expected to give the
            // same tree in both cases.
            XMLNodeElements* root = c.parse(*parser, secondBuffer, second);
            ASSERT_NE(root, nullptr);
            EXPECT_STREQ(root->name, "s");
            ASSERT_EQ(root->elements.size(), 1u);
            const char* text = nullptr;
            EXPECT_TRUE(root->getNextText(text, "u"));
            EXPECT_STREQ(text, "two");
        });
        // Without a refusal during the first parse, the test would merely have shown two ordinary
        // parses in a row.
        EXPECT_GT(refused, 0);
    }
}

TEST_F(XMLIncludeTest, FailedAllocationsLeaveNothingBehind)
{
    writeFile("inner.xml", "<inner k=\"v\"><leaf>1</leaf><x/></inner>");
    // The include stands between two siblings, so a refusal can come before, during and after the
    // included document.
    writeFile("main.xml", "<main><before/>" + include("inner.xml") + "<after>2</after></main>");
    auto* tracking = new ZelmTest::TrackingAllocator(nullptr, "Parser");
    const SharedPtr<Memory::Allocator> allocator(tracking);
    // The included tree is moved into the including one, whose list may fail to take it.
    ZelmTest::sweepAllocationFailures(*tracking, [&] {
        XMLParser* parser = new (allocator) XMLParser();
        try {
            XMLNodeElements* root = parser->parseFile(name("main.xml"), mFileSystem);
            // A run that gets this far must have the whole tree; a refused allocation must not
            // turn into a silently missing child.
            EXPECT_EQ(root->elements.size(), 3u);
        } catch (...) {
            // Deleting the parser has to release the partial tree, whether the included part had
            // already been moved over or not.
            delete parser;
            throw;
        }
        delete parser;
    });
}

// The parser of an included document is held by a counted pointer: without its count block the
// parse ends in the out-of-memory exception, and the same parser reads the document once memory
// is back.
TEST(XMLIncludeMemory, AnIncludeWhoseParserFindsNoCountBlockEndsInTheException)
{
    // The test starts the library itself instead of using the fixture, because it needs its own
    // host callback to control and count the blocks.
    auto* host = new ZelmTest::RecordingMemoryCallback;
    const ZelmTest::MemoryCallbackPtr callback(host);
    Interface::initLibrary(callback);
    {
        // The inner block makes the parser, file system and strings go before closeLibrary, as
        // they hold memory or pointers from the library.
        ZelmTest::TempDir dir;
        std::ofstream(dir.file("inner.xml"), std::ios::binary) << "<inner><x/></inner>";
        std::ofstream(dir.file("main.xml"), std::ios::binary)
            << "<main><xi:include href=\"" + dir.file("inner.xml") + "\"/></main>";
        // Everything else the parse takes comes from an allocator of its own.
        auto* tracking = new ZelmTest::TrackingAllocator(nullptr, "Parser");
        const SharedPtr<Memory::Allocator> allocator(tracking);
        std::unique_ptr<IO::FileSystem> fileSystem(new (allocator) IO::FileSystem());
        std::unique_ptr<XMLParser> parser(new (allocator) XMLParser());
        // Built in advance and on the separate allocator, so that making the path takes no library
        // block during the shortage.
        const BasicString<char> mainName(dir.file("main.xml").c_str(), allocator);
        {
            // The library's small blocks of every other size are at hand (the path strings take
            // some); of the count blocks one is left: the main document's stream takes it, and the
            // included document's parser finds none.
            const SharedPtr<Memory::Allocator>& library = Library::getTempAlloc();
            std::vector<void*> warm;
            // Takes four blocks of each size from 1 to 256, 1024 in all, and then frees them, so
            // that the library has small blocks in stock and the shortage is confined to one size.
            for (std::uint32_t size = 1; size <= 256; ++size)
                for (int i = 0; i < 4; ++i)
                    warm.push_back(library->alloc(size));
            for (void* block : warm)
                library->free(block);
            // The order matters: the spare is taken before the draining and freed after it. Freed
            // earlier, it would be drained with the others, and the main document's stream would
            // fail in place of the included parser.
            void* spare = library->alloc(24);
            // Lasts until the end of this block, so memory is back when the document is parsed
            // again below.
            ZelmTest::DrainedBlocks drained(*host, 24);
            library->free(spare);
            EXPECT_EQ(ZelmTest::runCatching([&] { parser->parseFile(mainName, fileSystem.get()); }),
                      ZelmTest::RunEnd::OUT_OF_MEMORY);
        }
        const auto reports = ZelmTest::AssertRecorder::instance().reports();
        // Confirms the reason for the failure. If another allocation had run out first, the parse
        // would end with the same exception without having tested the shared pointer.
        EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](const auto& report) {
            return report.file == "common/sharedptr";
        })) << "the count block was not what ran out";
        ZelmTest::expectOnlyExhaustionReports(
            {{"common/sharedptr",
              ZelmTest::reportText("Cannot allocate the counter block of a shared pointer", "memory")}});
        // The same parser reads the same file, so the failed include must have left neither a
        // half-built tree nor a mark that the file is still being read.
        XMLNodeElements* root = parser->parseFile(mainName, fileSystem.get());
        ASSERT_NE(root, nullptr);
        EXPECT_NE(root->getNextElements("inner"), nullptr);
    }
    Interface::closeLibrary();
    // Counted after the library is closed, since until then it may still keep blocks of its own;
    // the callback pointer above keeps host alive for this check.
    EXPECT_EQ(host->liveBlocks(), 0u);
}

} // namespace
