// The character reader and the field readers: header, positions, stepping back over refills,
// tokens, numbers, strings and the failure texts with their positions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/parser/vrml2/boxnode.h"
#include "common/parser/vrml2/coordinateprop.h"
#include "common/parser/vrml2/indexedfacesetnode.h"
#include "common/parser/vrml2/shapenode.h"
#include "support/assertrecorder.h"
#include "vrml2testing.h"

using namespace ZelmTest;

namespace {

// Many of these tests register a probe, a callback that runs when the parser meets the word Probe
// in the scene. It starts right behind that word and calls the reader directly. Whatever it leaves
// unread is parsed as ordinary scene text, so a probe has to consume its own input. As in the
// parser tests, cases run in a loop replace mParser after each one, since its state would
// otherwise leak into the next.
class VRML2Reader : public VRML2Test
{
};

TEST_F(VRML2Reader, Header)
{
    struct Case
    {
        std::string bytes;
        std::string message; // empty: an empty scene
    };
    // Text behind the header is accepted up to the newline, but the newline itself is required:
    // the same header without it counts as a file that ends too early. The comparison starts at
    // the first byte, so a leading space is already wrong.
    const Case cases[] = {
        {"#VRML V2.0 utf8\n", ""},
        {"#VRML V2.0 utf8 extra text\n", ""},
        {"#VRML V2.0 utf8", "VRML2::Parser: End of file reached - corrupt VRML2 file"},
        {"", "VRML2::Parser: End of file reached - corrupt VRML2 file"},
        {"#VRML V2.0 utf16\n", "VRML2::Parser: Wrong header in VRML2 file."},
        {"#VRML V1.0 ascii\n", "VRML2::Parser: Wrong header in VRML2 file."},
        {" #VRML V2.0 utf8\n", "VRML2::Parser: Wrong header in VRML2 file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string path = write("header.wrl", c.bytes);
        // A file with nothing but a header is valid and gives an empty root group, not a null
        // scene.
        if (c.message.empty()) {
            std::unique_ptr<SceneNode> root = parseFile(path);
            ASSERT_NE(root, nullptr);
            EXPECT_EQ(root->mType, SCENENODE_GROUP);
            EXPECT_EQ(childCount(root), 0u);
        } else {
            const Failure failure = failureOfFile(path);
            EXPECT_EQ(failure.type, "VRML2ParserException");
            EXPECT_EQ(failure.message, c.message);
            EXPECT_EQ(failure.file, path);
        }
        delete mParser;
        mParser = new (Interface::getGlobalAllocator()) SceneParser();
    }
}

// Each body marks with '|' where the reader stands when it fails: the line counts from the
// header's 1, the column is the number of characters read on that line.
TEST_F(VRML2Reader, FailuresCarryMessageLineColumnAndFile)
{
    struct Case
    {
        std::string body;
        std::string message;
    };
    // One character beyond the 1023 that are allowed; the longest lengths that still fit are
    // tested further below.
    const std::string longName(1024, 'n');
    const std::string longNumber(1024, '1');
    // Three points make 0 to 2 the valid indices, so 3 is the first one too large.
    const std::string point3 = "coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] }";
    // Several markers show when a check is made. Index ranges, box sizes and property types are
    // judged after the closing brace, so coord and coordIndex may come in either order with the
    // same result. A keyword or number ends at the first character that does not fit, and the rest
    // is taken as the next field name: TRUEX leaves X and 1.5E2 leaves E2.
    const Case cases[] = {
        {"Shape { colour| 1 }\n", "field 'colour' not found in memberdescription"},
        {"Shape {\n  [| }\n", "invalid character '[' in name"},
        {"Shape { geometry IndexedFaceSet { ccw |true } }\n", "bool wanted but not found while parsing!"},
        {"Shape { geometry IndexedFaceSet { ccw TRUEX| } }\n", "field 'X' not found in memberdescription"},
        {"Shape { geometry IndexedFaceSet { creaseAngle 1.5E2| } }\n", "field 'E2' not found in memberdescription"},
        {"Shape { geometry IndexedFaceSet { creaseAngle +1| } }\n", "field '+1' not found in memberdescription"},
        {"Inline { url |foo }\n", "string must begin with '\"'"},
        {"Shape |geometry Box { }\n", "memberdescription must begin with a '{'"},
        {"Inline { url [ \"a\"|\"b\" ] }\n", "elements in a multi field must be seperated by whitespace"},
        {"Shape {\n|", "VRML2::Parser: End of file reached - corrupt VRML2 file"},
        {std::string("Shape { geometry Box { size 1 |") + '\0' + " 1 } }\n",
         "VRML2::Parser: Invalid character in VRML2 file."},
        {"Shape { geometry Box { }| }\n", "invalid character '}' in name"},
        {"Shape { geometry Box { size 1 -1 1 }| }\n", "all components of the boxsize must have positive values"},
        {"Shape { appearance Appearance { material Material| { } } }\n", "unkown node: Material"},
        {"Shape { geometry IndexedFaceSet { color Color| { color [ 1 0 0 ] } } }\n", "unkown node: Color"},
        {"Shape { geometry DEF A Box { size 1 1 1 } }\nDEF A| Group { children [ ] }\n",
         "Name 'A' in DEF clause already defined."},
        {"Shape { geometry DEF A Box { size 1 1 1 } }\nUSE A|\n", "Node name 'A' in USE statement is not known"},
        {"Shape { " + longName + "| }\n", "name longer than 1023 characters"},
        {"Shape { geometry Box { size " + longNumber + "| 1 1 } }\n", "number longer than 1023 characters"},
        {"Shape { geometry IndexedFaceSet { " + point3 + " coordIndex [ 0 1 3 -1 ] }| }\n",
         "index '3' in the coordIndex field are to big for the coord field"},
        {"Shape { geometry IndexedFaceSet { coordIndex [ 0 1 3 -1 ] " + point3 + " }| }\n",
         "index '3' in the coordIndex field are to big for the coord field"},
        {"Shape { geometry IndexedFaceSet { " + point3 + " coordIndex [ 0 1 -5 ] }| }\n",
         "index '-5' in the coordIndex field are to big for the coord field"},
        {"Shape { geometry IndexedFaceSet { color Coordinate { point [ 0 0 0 ] } }| }\n",
         "color is not a ColorProperty"},
        {"Shape { geometry IndexedFaceSet { normal Coordinate { point [ 0 0 0 ] } }| }\n",
         "normal is not a NormalProperty"},
        {"Shape { geometry IndexedFaceSet { texCoord Coordinate { point [ 0 0 0 ] } }| }\n",
         "texcoord is not a TexCoordProperty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 120));
        const std::size_t marker = c.body.find('|');
        // Without a marker the position would be out of range for the erase below.
        ASSERT_NE(marker, std::string::npos);
        std::string body = c.body;
        // The marker is only a note for the test and must not reach the parser.
        body.erase(marker, 1);
        const std::string before = c.body.substr(0, marker);
        const unsigned int line = 2 + static_cast<unsigned int>(std::count(before.begin(), before.end(), '\n'));
        const std::size_t lineStart = before.rfind('\n');
        // For "Shape { colour|" the marker is at 14, which is the column. For "Shape {\n  [|" it
        // is at 11 with the newline at 7, giving 11 - 7 - 1 = 3.
        const unsigned int column =
            static_cast<unsigned int>(lineStart == std::string::npos ? marker : marker - lineStart - 1);

        const std::string path = write("failure.wrl", kHeader + body);
        const Failure failure = failureOfFile(path);
        ASSERT_TRUE(failure.thrown);
        EXPECT_EQ(failure.type, "VRML2ParserException");
        EXPECT_EQ(failure.message, c.message);
        EXPECT_EQ(failure.line, line);
        EXPECT_EQ(failure.column, column);
        EXPECT_EQ(failure.file, path);
        // Line count and DEF names carry over between parses; each case starts afresh.
        delete mParser;
        mParser = new (Interface::getGlobalAllocator()) SceneParser();
    }
}

// Stepping back over a newline has to restore the column of the line before, which cannot be found
// by counting down.
TEST_F(VRML2Reader, LineAndColumnWhenSteppingBack)
{
    std::vector<std::pair<unsigned int, unsigned int>> positions;
    registerProbe([&](ParseInterface& in) {
        SceneParser& p = *in.getParser();
        for (int i = 0; i < 5; ++i) // " ab\nc"
            p.readNextChar(false);
        positions.emplace_back(p.getLine(), p.getColumn());
        p.gotoPrevChar();
        positions.emplace_back(p.getLine(), p.getColumn());
        p.gotoPrevChar();
        positions.emplace_back(p.getLine(), p.getColumn());
        // Reading forward again must return the same characters that were stepped over.
        EXPECT_EQ(p.readNextChar(false), '\n');
        EXPECT_EQ(p.readNextChar(false), 'c');
    });
    parseScene("Probe ab\nc\n");
    const std::vector<std::pair<unsigned int, unsigned int>> expected = {{3, 1}, {3, 0}, {2, 8}};
    EXPECT_EQ(positions, expected);
}

TEST_F(VRML2Reader, CommentsReadAsNewline)
{
    // A comment may follow a token directly; a '#' inside a string is part of it.
    std::unique_ptr<SceneNode> root =
        parseScene("Shape { geometry Box#x { size 9 9 9 }\n{ size 1 2 3 } }\nInline { url [ ] } # no newline");
    // The comment directly behind Box ends the name and hides the first braces, so the size comes
    // from the next line. The last comment has no newline before the end of the file, and the
    // scene is still complete.
    ASSERT_EQ(childCount(root), 2u);
    const auto* box = static_cast<const BoxNode*>(childAt<ShapeNode>(root, 0)->mGeometry);
    EXPECT_EQ(box->mSize, Math::Vec3<float>(1, 2, 3));

    BasicString<char> text;
    registerProbe([&](ParseInterface& in) { in.readString(text); });
    parseScene("Probe \"x#y\"\n");
    EXPECT_STREQ(text.c_str(), "x#y");
}

// Tokens that straddle a refill: a keyword comparison that fails after five characters steps back
// over all of them, across the boundary, at every refill of a file of several fills.
TEST_F(VRML2Reader, KeywordsStepBackAcrossEveryRefill)
{
    for (std::size_t before = 0; before <= 5; ++before) {
        SCOPED_TRACE(before);
        std::string body = "Probe";
        const std::size_t fills = 3;
        for (std::size_t fill = 1; fill <= fills; ++fill) {
            // "ABCDX" begins `before` bytes ahead of the fill boundary; a comment pads up to it.
            const std::size_t start = fill * Z_VRML2_READ_FILL - before;
            const std::size_t used = kHeader.size() + body.size();
            // The padding adds a space, a '#', the x characters and a newline: 3 + (start - used -
            // 3) bytes, which brings the text to exactly start.
            body += " #" + std::string(start - used - 3, 'x') + "\n" + "ABCDX";
        }
        body += "\n";
        int matched = 0;
        registerProbe([&](ParseInterface& in) {
            for (std::size_t i = 0; i < fills; ++i) {
                // ABCDE differs from the text only in its fifth character, so the comparison has
                // read all five when it fails. The name read next is whole only if every one of
                // them was given back.
                EXPECT_FALSE(in.matchKeyword("ABCDE"));
                EXPECT_STREQ(in.readName(), "ABCDX");
                ++matched;
            }
        });
        parseScene(body);
        // Shows that the probe really ran; otherwise the checks inside it would be skipped without
        // notice.
        EXPECT_EQ(matched, 3);
        delete mParser;
        mParser = new (Interface::getGlobalAllocator()) SceneParser();
    }
}

TEST_F(VRML2Reader, SteppingBackIsBoundedByTheKeptCharacters)
{
    // The offset of the next character to read, counted from the start of the file.
    const std::size_t probeEnd = kHeader.size() + 5; // the reader stands behind "Probe"
    registerProbe([&](ParseInterface& in) {
        SceneParser& p = *in.getParser();
        // Up to and including the first character of the second fill.
        for (std::size_t offset = probeEnd; offset <= Z_VRML2_READ_FILL; ++offset)
            p.readNextChar(true);
        // One step returns the single character read from the second fill, the others use up the
        // characters kept from the first.
        for (unsigned int i = 0; i < Z_VRML2_READ_BACK + 1; ++i)
            p.gotoPrevChar();
        AssertRecorder::instance().expect(
            reportText("cannot go to previous character - uses gotoPrevChar twice without readNextChar in between ?",
                       "mReadBufferPos > 0"),
            "common/parser/vrml2/parser");
        // One step beyond what is kept is reported, and the parse can still go on.
        p.gotoPrevChar();
        while (p.readNextChar(true) != '}') {
        }
    });
    // Long enough to reach into the second fill, with the brace as the mark at which the probe
    // stops reading.
    parseScene("Probe " + std::string(Z_VRML2_READ_FILL + 100, 'x') + "}\n");
}

TEST_F(VRML2Reader, SteppingBackBeforeTheFirstCharacterIsReported)
{
    registerProbe([&](ParseInterface& in) {
        SceneParser& p = *in.getParser();
        // Takes back every character read so far, the header and the five of Probe, so the reader
        // stands at the very start of the file.
        for (std::size_t i = 0; i < kHeader.size() + 5; ++i)
            p.gotoPrevChar();
        AssertRecorder::instance().expect(
            reportText("no previous character, start of file", "mReadBuffer[mReadBufferPos]"),
            "common/parser/vrml2/parser");
        p.gotoPrevChar();
        // The next character is then the zero byte before the file.
        try {
            p.readNextChar(false);
            ADD_FAILURE() << "the zero byte was read";
        } catch (VRML2ParserException* e) {
            EXPECT_STREQ(e->getMessage().c_str(), "VRML2::Parser: Invalid character in VRML2 file.");
            delete e;
        }
        // Reading goes on from the start of the file, so the header passes by a second time before
        // the brace is found.
        while (p.readNextChar(true) != '}') {
        }
    });
    parseScene("Probe }\n");
}

TEST_F(VRML2Reader, Numbers)
{
    struct FloatCase
    {
        std::string text;
        float value;
        std::string rest;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // A 7 means that the variable was left as it was because no number could be made. The rest
    // shows how much was consumed: digits, dots, minus signs and a small e all belong to the
    // token, even where only its beginning converts. So 1-2 is read whole and gives 1, while a
    // capital E, a plus or a comma stays unread.
    const FloatCase floats[] = {
        {"1.5", 1.5f, ""},   {"1.5E2", 1.5f, "E2"},   {"1-2", 1.0f, ""},   {"1.5e", 1.5f, ""},
        {"1.5e-", 1.5f, ""}, {"-", 7.0f, ""},         {"+1", 7.0f, "+1"},  {"1e50", inf, ""},
        {"-1e50", -inf, ""}, {"1e-50", 0.0f, ""},     {".5", 0.5f, ""},    {"-.25e1", -2.5f, ""},
        {"1..2", 1.0f, ""},  {"12abc", 12.0f, "abc"}, {"1,5", 1.0f, ",5"}, {"e5", 7.0f, ""},
    };
    // Beyond the float range the value decides, not the way it is written.
    const std::string zeros330(330, '0');
    const std::string zeros400(400, '0');
    // A long run of digits and an exponent can cancel each other out or not, so only the combined
    // value counts. For example, -0.000000000001e52 is -1e40, beyond the float range and so minus
    // infinity, while 1000000000000e-60 is 1e-48, too small for a float and so zero.
    const FloatCase outOfRange[] = {
        {"0." + zeros330 + "1", 0.0f, ""},
        {"1" + zeros400 + "e-10", inf, ""},
        {"0." + zeros400 + "1e5", 0.0f, ""},
        {"-0.000000000001e52", -inf, ""},
        {"1000000000000e-60", 0.0f, ""},
        {"1e99999999999999999999", inf, ""},
        {"1e-99999999999999999999", 0.0f, ""},
        {"0e99999999999999999999", 0.0f, ""},
        {"-1e-99999", -0.0f, ""},
    };
    // An exponent's minus sign belongs to the number, a plus sign does not.
    const FloatCase exponentSigns[] = {{"1e-2", 0.01f, ""}, {"1e+2", 1.0f, "+2"}, {"1E+2", 1.0f, "E+2"}};
    std::vector<FloatCase> cases(std::begin(floats), std::end(floats));
    cases.insert(cases.end(), std::begin(outOfRange), std::end(outOfRange));
    cases.insert(cases.end(), std::begin(exponentSigns), std::end(exponentSigns));
    for (const FloatCase& c : cases) {
        SCOPED_TRACE(c.text);
        float value = 7.0f;
        std::string rest;
        registerProbe([&](ParseInterface& in) {
            in.readFloat(value);
            // Collects what the number reader left on the line and takes the newline as well, so
            // nothing remains for the parser.
            for (char ch; (ch = in.getParser()->readNextChar(true)) != '\n';)
                rest += ch;
        });
        parseScene("Probe " + c.text + "\n");
        EXPECT_EQ(value, c.value);
        // Zero and minus zero compare equal, so the sign needs its own check.
        EXPECT_EQ(std::signbit(value), std::signbit(c.value));
        EXPECT_EQ(rest, c.rest);
        delete mParser;
        mParser = new (Interface::getGlobalAllocator()) SceneParser();
    }

    struct IntCase
    {
        std::string text;
        int value;
        std::string rest;
    };
    // Whole numbers outside the range of int are held at its nearest end. The token is narrower
    // than for floats: a dot or an e is not part of it, so 1.5 gives 1 and leaves .5, and e1 stays
    // entirely unread.
    const IntCase ints[] = {
        {"42", 42, ""},
        {"12-3", 12, ""},
        {"-", 7, ""},
        {"1.5", 1, ".5"},
        {"99999999999", std::numeric_limits<int>::max(), ""},
        {"-99999999999", std::numeric_limits<int>::min(), ""},
        {"e1", 7, "e1"},
    };
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.text);
        int value = 7;
        std::string rest;
        registerProbe([&](ParseInterface& in) {
            in.readInt32(value);
            for (char ch; (ch = in.getParser()->readNextChar(true)) != '\n';)
                rest += ch;
        });
        parseScene("Probe " + c.text + "\n");
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(rest, c.rest);
        delete mParser;
        mParser = new (Interface::getGlobalAllocator()) SceneParser();
    }
}

TEST_F(VRML2Reader, NamesEndAtEveryDelimiter)
{
    // Punctuation and the delete character are listed here, and the loop adds the control
    // characters and the space. Zero is left out because it cannot be read as an ordinary
    // character.
    std::vector<char> delimiters = {'"', '\'', ',', '.', '[', ']', '\\', '{', '}', '\x7f'};
    for (int c = 0x01; c <= 0x20; ++c)
        delimiters.push_back(static_cast<char>(c));
    for (const char delimiter : delimiters) {
        SCOPED_TRACE(static_cast<int>(delimiter));
        std::string name;
        char next = 0;
        registerProbe([&](ParseInterface& in) {
            name = in.readName();
            // The delimiter must still be there after the name has been read.
            next = in.getParser()->readNextChar(true);
            // Reads up to a '~' and not to the end of the line, since the newline is itself one of
            // the delimiters under test.
            while (in.getParser()->readNextChar(true) != '~') {
            }
        });
        // The name starts with a digit and contains a minus, a plus and two bytes above 0x7f, none
        // of which may end it.
        parseScene(std::string("Probe 9-+\xc3\xa9") + delimiter + "b~\n");
        EXPECT_EQ(name, "9-+\xc3\xa9");
        EXPECT_EQ(next, delimiter);
        delete mParser;
        mParser = new (Interface::getGlobalAllocator()) SceneParser();
    }
}

TEST_F(VRML2Reader, LongestNameAndNumberFit)
{
    const std::string name(1023, 'n');
    // 1021 zeros and two digits make 1023 characters. The value sits in the last two, so a number
    // cut short would not give 25.
    const std::string number = std::string(1021, '0') + "25";
    std::string readName;
    int value = 0;
    registerProbe([&](ParseInterface& in) {
        readName = in.readName();
        in.readInt32(value);
    });
    parseScene("Probe " + name + " " + number + "\n");
    EXPECT_EQ(readName, name);
    EXPECT_EQ(value, 25);
}

TEST_F(VRML2Reader, StringsAndEscapes)
{
    struct Case
    {
        std::string text;
        std::string value;
    };
    // A backslash makes the next character literal, whatever it is, so \q is just q. A string may
    // also run over a line end.
    const Case cases[] = {
        {R"("plain")", "plain"},
        {R"("a\"b")", "a\"b"},
        {R"("a\\b")", "a\\b"},
        {R"("\q")", "q"},
        {"\"two\nlines\"", "two\nlines"},
        {R"("")", ""},
        {R"("{ braces }")", "{ braces }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The starting text makes the empty string a real test: the value has to be overwritten,
        // not merely left alone.
        BasicString<char> value("unchanged");
        registerProbe([&](ParseInterface& in) { in.readString(value); });
        parseScene("Probe " + c.text + "\n");
        EXPECT_EQ(std::string(value.c_str()), c.value);
        delete mParser;
        mParser = new (Interface::getGlobalAllocator()) SceneParser();
    }
}

TEST_F(VRML2Reader, UnhandledFieldTypeIsReportedAndItsValueReadAsAName)
{
    float x = 0.0f;
    bool weirdParsed = false;
    // No value is consumed for the unhandled type. The x that follows weird is therefore read as
    // the next field name and receives 2.5, while weird is still marked as parsed.
    registerProbe([&](ParseInterface& in) {
        FieldTable fields(Interface::getGlobalAllocator());
        int unused = 0;
        addField(fields, "weird", &unused, 4);
        addField(fields, "x", &x, FIELDTYPE_SFFLOAT);
        in.readFields(fields);
        // Taken inside the probe because the table exists only there.
        weirdParsed = fields.find("weird")->second.parsed;
    });
    AssertRecorder::instance().expect(reportText("unhandled typeID: 4"), "common/parser/vrml2/parseinterface");
    parseScene("Probe { weird x 2.5 }\n");
    EXPECT_TRUE(weirdParsed);
    EXPECT_EQ(x, 2.5f);
}

// A scene of several fills: every number read back exactly, whichever fill it lies in.
TEST_F(VRML2Reader, LargeFileReadsEveryValue)
{
    const int count = 12000;
    std::string body = "Shape { geometry IndexedFaceSet { coord Coordinate { point [\n";
    for (int i = 0; i < count; ++i)
        body += std::to_string(i) + ".5 -" + std::to_string(i) + " 0.25,\n";
    body += "] } } }\n";
    // Guards the purpose of the test: with a larger fill size the text might fit into one fill and
    // cross no boundary.
    ASSERT_GT(body.size(), 3u * Z_VRML2_READ_FILL);
    std::unique_ptr<SceneNode> root = parseScene(body);
    const auto* faces = static_cast<const IndexedFaceSetNode*>(childAt<ShapeNode>(root, 0)->mGeometry);
    const auto& points = static_cast<const CoordinateProp*>(faces->mCoord)->mPoint;
    ASSERT_EQ(points.size(), static_cast<std::size_t>(count));
    // Values up to 11999.5 are exact in a float, so plain equality is right. The loop stops at the
    // first wrong point and prints its index, since one slip at a boundary could spoil thousands
    // after it.
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(points[i], Math::Vec3<float>(i + 0.5f, static_cast<float>(-i), 0.25f)) << i;
}

} // namespace
