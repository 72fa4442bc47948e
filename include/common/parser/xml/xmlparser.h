// XMLParser: reads a document from a stream, a file or a caller's buffer into a node tree that
// points into the document buffer, resolving xi:include elements through a file system.
#pragma once

#include <cstdint>

#include "common/container/list.h"
#include "common/container/vector.h"
#include "common/export.h"
#include "common/io/filesystem.h"
#include "common/io/stream.h"
#include "common/memory/memorymanaged.h"
#include "common/parser/xml/xmlnode.h"
#include "common/parser/xml/xmlparserexception.h"
#include "common/parser/xml/xmltreebuilder.h"
#include "common/sharedptr.h"
#include "common/string.h"

// The deepest nesting of elements a document may have, the root counting as 1 and included
// documents counting from the include element's depth. Deeper documents are refused.
#define Z_XML_MAX_DEPTH 1024
// The longest chain of documents including each other, the document parsed first included.
#define Z_XML_MAX_INCLUDE_DEPTH 16

namespace ZELM::Common::Parser::XML {

// The dialect: one root with element content, elements with double-quoted attributes that hold
// text only, child elements only, or nothing; comments and processing instructions are
// skipped before the root and among child elements (inside a text element one is refused),
// bytes before the first '<' and after the root are ignored. No document type, no CDATA, no
// mixed content, no decoding of references (see convertSpecialCharacters).
// Errors are XMLParserException with line and column. The tree belongs to the parser and lives
// until it is destroyed or parses again.
class ZELM_COMMON_API XMLParser : public Memory::MemoryManaged
{
public:
    XMLParser();
    ~XMLParser() override;
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    // Reads the stream from its current position to its length (a stream that is not at its
    // start, or ends early, throws IOException) and parses the copy.
    XMLNodeElements* parseStream(IO::Stream* stream);
    // Opens fileName through fileSystem and parses it; only here are includes resolved.
    XMLNodeElements* parseFile(const BasicString<char>& fileName, IO::FileSystem* fileSystem);
    // Parses size bytes of the caller's buffer in place: terminators are written into it and
    // the tree points into it unless copyStrings is set. The buffer stays the caller's.
    XMLNodeElements* parseBuffer(char* buffer, unsigned int size, bool copyStrings);
    // Line and column of the position recorded last; the returned text is always empty.
    char* getError(unsigned int& line, unsigned int& column);

    // Includes are opened below root: their href must be relative without ".." components,
    // and is taken relative to root. An empty root (the default) opens every href unchanged.
    // Included documents inherit the root.
    void setIncludeRoot(const BasicString<char>& root);
    const BasicString<char>& getIncludeRoot() const { return mIncludeRoot; }

    // Decodes &amp; &lt; &gt; &quot; &apos; and decimal &#n; (its low eight bits) in place,
    // in one pass: a decoded character never starts another reference.
    static void convertSpecialCharacters(BasicString<char>& text);

private:
    using ParserPtr = SharedPtr<XMLParser, SimpleReferenceCount, StandartObjectPolicy>;

    struct Classified
    {
        int code;
        std::uint64_t tagStart;
        std::uint64_t after;
    };

    XMLNodeElements* parseStreamCopying(IO::Stream* stream, bool copyStrings);
    XMLNodeElements* parseFileCopying(const BasicString<char>& fileName, IO::FileSystem* fileSystem, bool copyStrings);
    XMLNodeElements* parseDocument(char* buffer, std::uint32_t size, bool copyStrings);
    void releaseBuffer();

    [[noreturn]] void fail(const char* message);
    [[noreturn]] void fail(const BasicString<char>& message);
    [[noreturn]] void failWithCharacter(const char* before, char c, const char* after);
    void noteNewline(std::uint64_t pos);
    void noteNewlineAgain(std::uint32_t pos);

    void skipWhite(std::uint64_t& pos);
    void skipWhiteRun(std::uint64_t& pos);
    bool expect(std::uint64_t& pos, char c);
    char* readName(std::uint64_t& pos);
    Classified classify(std::uint64_t pos);

    // The element at pos with everything below it, each ordinary tag read in one pass unless
    // the parser was switched to the general reading.
    void readElements(std::uint64_t& pos);
    template <bool onePass> void readElementsAs(std::uint64_t& pos);
    void readStartTag(std::uint64_t& pos);
    void readAttributes(std::uint64_t& pos);
    void readEndTag(std::uint64_t& pos, const char* startName);
    // "</", startName and '>' at pos, read as readEndTag reads them; false, changing nothing,
    // for any other end tag.
    bool readPlainEndTag(std::uint64_t& pos, const char* startName);
    void readNodeEmpty(std::uint64_t& pos);
    template <bool onePass> void readNodeText(std::uint64_t& pos);
    // The text of a text element from pos, its end tag, and the text set on node.
    template <bool onePass> void readTextContent(std::uint64_t& pos, XMLNode* node);
    // Reads an ordinary start tag at pos in one pass and creates its node: false, changing
    // nothing, for any other tag, so the general reading gives it its result and its errors.
    // The XML fuzz target holds both readings to the same trees, errors and positions.
    bool readPlainStartTag(std::uint64_t& pos, XMLNodeElements*& open, std::uint32_t& depth);
    void readInclude(std::uint64_t& pos, std::uint32_t depth);
    BasicString<char> includeFileName(const char* href);

    char* mBuffer = nullptr;
    std::uint32_t mBufferLength = 0;
    // The last byte of the buffer that is neither a name byte nor white space (0 when none is).
    std::uint32_t mPlainEnd = 0;
    bool mOwnsBuffer = false;
    XMLTreeBuilder* mTreeBuilder = nullptr;
    // Positions of recorded newlines, ascending without duplicates (a buffer has 32-bit offsets).
    Container::Vector<std::uint32_t> mLineStarts;
    std::uint64_t mErrorPos = 0;
    char mErrorText[128];
    IO::FileSystem* mFileSystem = nullptr;
    Container::List<ParserPtr> mSubParsers;
    BasicString<char> mIncludeRoot;
    // Full paths of the documents from the outermost down to this one (includes only).
    Container::List<BasicString<char>> mIncludeChain;
    // Depth of the element an included document's root takes the place in.
    std::uint32_t mDepthBase = 0;
    // Cleared only by checks that compare the two readings (and inherited by includes).
    bool mOnePassTags = true;
    friend struct XMLReadingSwitch;
};

} // namespace ZELM::Common::Parser::XML
