/*
 * Turns an XML document held in one char buffer into a node tree, working in place: the ends of
 * names, attribute values and texts are overwritten with zero bytes, and the tree builder gets
 * pointers into the buffer. The file and stream entries load the data and, like the buffer entry,
 * end in parseDocument, which finds the root tag and runs one loop over the tags below it. That
 * loop has a general path, which classifies a tag and then reads it, and a one-pass path, which
 * falls back to the general one without having changed anything. Errors share mErrorPos and the
 * sorted newline list mLineStarts, so a method sets mErrorPos before it fails. An xi:include is
 * parsed by a sub-parser whose tree is added to the current one.
 */
#include "common/parser/xml/xmlparser.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/debug/assert.h"
#include "common/debug/exceptions.h"
#include "common/library.h"
#include "common/memory/allocator.h"
#include "common/memory/ownallocator.h"
#include "common/parser/xml/xmltextconversion.h"

namespace ZELM::Common::Parser::XML {

XMLParserException::XMLParserException(const BasicString<char>& message, unsigned int line, unsigned int column)
    : ParserException(message, line, column)
{
}

XMLParserException::~XMLParserException() = default;

BasicString<char> XMLParserException::getExceptionTypeName() const
{
    return BasicString<char>("XMLParserException", getAllocator());
}

namespace {

const char* const nameFirstCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
// The colon is a name character, so "xi:include" is read as one name.
const char* const nameCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.,-:";

enum CharacterClass : unsigned char
{
    // Each class is one bit, so a byte can be in several classes and one isClass call can test a
    // combination, as the search for the plain end in parseDocument does.
    CLASS_WHITE = 1,
    CLASS_NAMEFIRST = 2,
    CLASS_NAME = 4,
    // The bytes the scan for a tag's end stops at.
    CLASS_TAGSTOP = 8,
    // The same three classes without the zero byte, for the one-pass read of ordinary tags.
    CLASS_PLAINWHITE = 16,
    CLASS_PLAINNAMEFIRST = 32,
    CLASS_PLAINNAME = 64
};

// The zero byte is in every class: each test looks the byte up in its class's list together
// with the list's terminator.
struct CharacterTable
{
    unsigned char classes[256] = {};
    CharacterTable()
    {
        for (const char* c = " \t\n\r"; *c; ++c)
            classes[static_cast<unsigned char>(*c)] |= CLASS_WHITE;
        for (const char* c = nameFirstCharacters; *c; ++c)
            classes[static_cast<unsigned char>(*c)] |= CLASS_NAMEFIRST;
        for (const char* c = nameCharacters; *c; ++c)
            classes[static_cast<unsigned char>(*c)] |= CLASS_NAME;
        for (const char* c = ">\"/"; *c; ++c)
            classes[static_cast<unsigned char>(*c)] |= CLASS_TAGSTOP;
        for (int c = 1; c < 256; ++c) {
            if (classes[c] & CLASS_WHITE)
                classes[c] |= CLASS_PLAINWHITE;
            if (classes[c] & CLASS_NAMEFIRST)
                classes[c] |= CLASS_PLAINNAMEFIRST;
            if (classes[c] & CLASS_NAME)
                classes[c] |= CLASS_PLAINNAME;
        }
        // Plain assignment, after the loop that started at 1: the zero byte gets the three general
        // classes but neither CLASS_TAGSTOP nor a plain class. So general scans run over a zero
        // byte, while a plain scan stops at it.
        classes[0] = CLASS_WHITE | CLASS_NAMEFIRST | CLASS_NAME;
    }
};

// Filled once and only read afterwards, so parsers share it without locking.
const CharacterTable characterTable;

inline bool isClass(char c, CharacterClass cls)
{
    // The cast matters where char is signed: a byte from 0x80 up would otherwise become a negative
    // index.
    return characterTable.classes[static_cast<unsigned char>(c)] & cls;
}

// The node classification codes.
enum : int
{
    // The order of the codes is used in comparisons. Codes from FOUND_EMPTY up stand for a tag
    // that opens a node and are checked against the depth limit; codes up to FOUND_ENDTAG cannot
    // start a document.
    FOUND_INVALID = -4,
    FOUND_ENDTAG = -3,
    FOUND_PROCESSING = -2,
    FOUND_COMMENT = -1,
    FOUND_EMPTY = 0,
    FOUND_TEXT = 1,
    FOUND_ELEMENTS = 2,
    FOUND_INCLUDE = 3
};

// Finds the first occurrence of pattern in the bytes from from to end, or returns null. It looks
// for the first pattern byte with memchr and compares the rest there, so zero bytes in the data do
// not end the search.
const char* findBytes(const char* from, const char* end, const char* pattern, std::size_t length)
{
    while (from + length <= end) {
        const char* first = static_cast<const char*>(std::memchr(from, pattern[0], end - from));
        if (!first || first + length > end)
            return nullptr;
        if (std::memcmp(first, pattern, length) == 0)
            return first;
        // Moves on by one byte only, as a match may overlap the failed candidate: in "--->" the
        // search for "-->" fails at the first dash and succeeds at the second.
        from = first + 1;
    }
    return nullptr;
}

// memchr, with the short values and texts of most documents looked at without a call: up to
// 64 bytes, 16 at once, where the buffer holds them.
inline const char* findByte(const char* from, std::size_t size, char c)
{
#if defined(__SSE2__)
    // A load happens only while 16 bytes are left, so nothing behind the buffer is read.
    if (size >= 16) {
        const __m128i wanted = _mm_set1_epi8(c);
        for (int chunk = 0; chunk < 4 && size >= 16; ++chunk) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            // Bit n of found is set when byte n matches, so the lowest set bit is the first match:
            // matches at bytes 2 and 6 give 0x44, and ctz returns 2.
            const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted));
            if (found)
                return from + __builtin_ctz(static_cast<unsigned int>(found));
            from += 16;
            size -= 16;
        }
        return static_cast<const char*>(std::memchr(from, c, size));
    }
#endif
    // Reached for fewer than 16 bytes, or for every size where SSE2 is not available. The loop
    // looks at up to 16 bytes and memchr takes what is left.
    const std::size_t first = size < 16 ? size : 16;
    for (std::size_t index = 0; index < first; ++index)
        if (from[index] == c)
            return from + index;
    if (size == first)
        return nullptr;
    return static_cast<const char*>(std::memchr(from + first, c, size - first));
}

// strcmp(a, b) == 0 for the short names of tags, without a library call.
inline bool sameName(const char* a, const char* b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    // Equal only if both strings ended together: for "ab" and "abc" the loop stops with 0 against
    // 'c', which gives false.
    return *a == *b;
}

// True for a leading slash or backslash and for a drive letter with a colon, so "c:x" counts as
// absolute too. An empty path is not absolute.
bool isAbsolutePath(const char* path)
{
    if (path[0] == '/' || path[0] == '\\')
        return true;
    return ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')) && path[1] == ':';
}

// Cuts the path at both kinds of slash and looks for a component that is exactly "..": "a/../b"
// and "a/.." are found, "a..b" and "..." are not. The terminating zero closes the last component
// like a slash does.
bool hasParentComponent(const char* path)
{
    const char* component = path;
    for (const char* c = path;; ++c) {
        if (*c == '/' || *c == '\\' || *c == 0) {
            if (c - component == 2 && component[0] == '.' && component[1] == '.')
                return true;
            if (*c == 0)
                return false;
            component = c + 1;
        }
    }
}

} // namespace

XMLParser::XMLParser()
    : mLineStarts(Memory::ownOr(mAllocator, Library::getStringAlloc())),
      mSubParsers(Memory::ownOr(mAllocator, Library::getStringAlloc())),
      mIncludeRoot(Memory::ownOr(mAllocator, Library::getStringAlloc())),
      mIncludeChain(Memory::ownOr(mAllocator, Library::getStringAlloc()))
{
    mErrorText[0] = 0;
    mTreeBuilder = new (Memory::ownOr(mAllocator, Library::getStringAlloc())) XMLTreeBuilder;
}

XMLParser::~XMLParser()
{
    // The builder goes before the buffer its nodes may point into. mSubParsers is a member and is
    // destroyed after this body, so the buffers of included documents outlive the tree as well.
    delete mTreeBuilder;
    releaseBuffer();
}

// Frees the buffer only when parseStreamCopying allocated it, with the allocator chosen by the
// same ownOr call as there. A caller's buffer is merely forgotten. A second call finds a null
// pointer and changes nothing.
void XMLParser::releaseBuffer()
{
    if (mOwnsBuffer && mBuffer)
        (Memory::ownOr(mAllocator, Library::getStringAlloc()))->free(mBuffer);
    mBuffer = nullptr;
    mBufferLength = 0;
    mOwnsBuffer = false;
}

// Takes part in includes read from now on: includeFileName puts it in front of each href, and
// readInclude hands it down to sub-parsers. An empty root leaves the href as it is.
void XMLParser::setIncludeRoot(const BasicString<char>& root)
{
    mIncludeRoot = root;
}

// Translates mErrorPos by binary search in mLineStarts, which holds the positions of the recorded
// newlines in ascending order. With newlines at 10 and 25 and mErrorPos 30, two entries lie at or
// before it, so the line is 3 and the column is 30 - 25 = 5.
char* XMLParser::getError(unsigned int& line, unsigned int& column)
{
    auto past = std::upper_bound(mLineStarts.begin(), mLineStarts.end(), mErrorPos);
    const std::size_t count = static_cast<std::size_t>(past - mLineStarts.begin());
    line = static_cast<unsigned int>(1 + count);
    column = static_cast<unsigned int>(count ? mErrorPos - *(past - 1) : mErrorPos);
    return mErrorText;
}

void XMLParser::fail(const char* message)
{
    fail(BasicString<char>(message));
}

// The position in the exception comes from mErrorPos, not from an argument, so the caller has to
// set mErrorPos first if the error is somewhere else than the last noted place.
void XMLParser::fail(const BasicString<char>& message)
{
    unsigned int line;
    unsigned int column;
    getError(line, column);
    Exceptions::throwException<XMLParserException>(message, line, column);
}

void XMLParser::failWithCharacter(const char* before, char c, const char* after)
{
    BasicString<char> message(before);
    // A zero byte, such as the one parseStreamCopying puts at the end, is left out of the message.
    if (c)
        message.append(c);
    message += BasicString<char>(after);
    fail(message);
}

inline void XMLParser::noteNewline(std::uint64_t pos)
{
    // Newlines mostly come in ascending order; one met again while re-reading a tag is kept once.
    const std::uint32_t at = static_cast<std::uint32_t>(pos);
    if (mLineStarts.empty() || mLineStarts.back() < at) {
        mLineStarts.push_back(at);
        return;
    }
    // The whitespace after a tag is read twice: by the look ahead and by the next tag.
    if (mLineStarts.back() != at)
        noteNewlineAgain(at);
}

// Handles a position below the newest one. It is inserted at its sorted place, or dropped when
// already there, because getError's binary search needs ascending positions and its line count
// needs each newline once.
void XMLParser::noteNewlineAgain(std::uint32_t at)
{
    auto place = std::lower_bound(mLineStarts.begin(), mLineStarts.end(), at);
    if (place == mLineStarts.end() || *place != at)
        mLineStarts.insert(place, at);
}

// On return pos stands on a byte inside the buffer that is not white space, so callers read
// mBuffer[pos] without a further test. Running into the end of the buffer fails instead of
// returning.
inline void XMLParser::skipWhite(std::uint64_t& pos)
{
    // Most calls stand on a tag or a name already.
    if (pos < mBufferLength && !isClass(mBuffer[pos], CLASS_WHITE))
        return;
    skipWhiteRun(pos);
}

void XMLParser::skipWhiteRun(std::uint64_t& pos)
{
    // Locals: a store through the char buffer could otherwise change the members.
    const char* const buffer = mBuffer;
    const std::uint64_t length = mBufferLength;
    std::uint64_t at = pos;
    // The zero byte belongs to CLASS_WHITE, so a terminator at the end of the buffer is skipped as
    // well and the end is then reported below.
    while (at < length && isClass(buffer[at], CLASS_WHITE)) {
        if (buffer[at] == '\n')
            noteNewline(at);
        ++at;
    }
    pos = at;
    if (at >= length)
        fail("XMLParser: End of buffer reached.");
}

// Steps over c if it is the next byte. On a mismatch pos stays where it is, which lets the caller
// put mBuffer[pos] into its message. At the end of the buffer it fails rather than answering
// false.
bool XMLParser::expect(std::uint64_t& pos, char c)
{
    if (pos >= mBufferLength)
        fail("XMLParser: End of buffer reached.");
    if (mBuffer[pos] != c)
        return false;
    ++pos;
    return true;
}

// Returns the start of the name and leaves pos on the byte behind it. The name is not terminated
// here, since that byte may be a delimiter such as '>' or '=' that the caller still has to look
// at; the caller writes the zero byte afterwards.
char* XMLParser::readName(std::uint64_t& pos)
{
    if (pos >= mBufferLength)
        fail("XMLParser: Reached end of buffer during name read");
    // Kept in a local because the error path moves pos over white space before the message with
    // this character is built.
    const char first = mBuffer[pos];
    if (!isClass(first, CLASS_NAMEFIRST)) {
        skipWhite(pos);
        mErrorPos = pos;
        failWithCharacter("name has invalid first char '", first,
                          (BasicString<char>("' , must be in '") + nameFirstCharacters + "'").c_str());
    }
    char* start = mBuffer + pos;
    const char* const buffer = mBuffer;
    const std::uint64_t length = mBufferLength;
    std::uint64_t at = pos + 1;
    while (at < length && isClass(buffer[at], CLASS_NAME))
        ++at;
    pos = at;
    // A name that touches the end of the buffer is refused, so callers may read mBuffer[pos] after
    // the call.
    if (pos >= mBufferLength)
        fail("XMLParser: Reached end of buffer during name read");
    return start;
}

// Looks ahead to tell what the next tag is without changing the buffer; pos is a copy, so the
// caller's position stays too. tagStart is the position of the '<'. after is set to the first byte
// behind the tag for processing instructions, comments and empty tags, and callers use it for the
// first two.
XMLParser::Classified XMLParser::classify(std::uint64_t pos)
{
    // Starts out as invalid, so a return before code is set reports a bad tag, with mErrorPos
    // telling where.
    Classified found{FOUND_INVALID, pos, pos};
    skipWhite(pos);
    mErrorPos = pos;
    found.tagStart = pos;
    if (!expect(pos, '<'))
        return found;
    const char* end = mBuffer + mBufferLength;
    const char* at = mBuffer + pos;
    if (pos < mBufferLength && *at == '?') {
        // Starts behind the opening '?', so "<?>" does not count as closed by its own question
        // mark.
        const char* close = findBytes(at + 1, end, "?>", 2);
        if (!close) {
            mErrorPos = mBufferLength;
            return found;
        }
        found.code = FOUND_PROCESSING;
        found.after = static_cast<std::uint64_t>(close + 2 - mBuffer);
        return found;
    }
    if (pos < mBufferLength && *at == '!') {
        if (end - at < 3 || at[1] != '-' || at[2] != '-') {
            mErrorPos = pos;
            return found;
        }
        // Starts behind the two opening dashes, so they cannot serve as the closing ones in
        // "<!-->".
        const char* close = findBytes(at + 3, end, "-->", 3);
        if (!close) {
            mErrorPos = mBufferLength;
            return found;
        }
        found.code = FOUND_COMMENT;
        found.after = static_cast<std::uint64_t>(close + 3 - mBuffer);
        return found;
    }
    // Tested before the scan for the tag's end, so an include gets its own code whether or not it
    // is written as an empty tag.
    if (end - at >= 11 && std::memcmp(at, "xi:include ", 11) == 0) {
        found.code = FOUND_INCLUDE;
        return found;
    }
    if (pos < mBufferLength && *at == '/') {
        found.code = FOUND_ENDTAG;
        return found;
    }
    // The tag ends at the first '>' outside a double-quoted attribute value, so a value may
    // hold '>' and "/>".
    const char* c = at;
    while (c < end) {
        while (c < end && !isClass(*c, CLASS_TAGSTOP))
            ++c;
        if (c >= end)
            break;
        if (*c == '>')
            break;
        if (*c == '"') {
            // Skips the whole quoted value. Without a closing quote there is no end of the tag to
            // find, so c is set to end and the tag is reported as invalid.
            const char* close = static_cast<const char*>(std::memchr(c + 1, '"', end - c - 1));
            if (!close) {
                c = end;
                break;
            }
            c = close + 1;
            continue;
        }
        if (*c == '/' && c + 1 < end && c[1] == '>') {
            found.code = FOUND_EMPTY;
            found.after = static_cast<std::uint64_t>(c + 2 - mBuffer);
            return found;
        }
        ++c;
    }
    if (c >= end) {
        mErrorPos = mBufferLength;
        return found;
    }
    // The first byte behind '>' that is not white space decides. "<a>hi" gives FOUND_TEXT; "<a>
    // <b>" gives FOUND_ELEMENTS, and so does "<a> </a>", which becomes an element without children
    // whose white space is dropped.
    std::uint64_t next = static_cast<std::uint64_t>(c + 1 - mBuffer);
    skipWhite(next);
    found.code = expect(next, '<') ? FOUND_ELEMENTS : FOUND_TEXT;
    return found;
}

// Parses the caller's buffer in place, so its bytes are modified. It stays the caller's property:
// releaseBuffer has cleared mOwnsBuffer, and the buffer is not freed here.
XMLNodeElements* XMLParser::parseBuffer(char* buffer, unsigned int size, bool copyStrings)
{
    // The old tree may point into the old buffer: both go before the caller's buffer is taken.
    mTreeBuilder->deleteXMLTree();
    releaseBuffer();
    return parseDocument(buffer, size, copyStrings);
}

// Common end of all entries; mOwnsBuffer is already set by the caller. A null buffer counts as
// empty, and an empty one, or one without a '<', fails in classify because the end of the buffer
// is reached.
XMLNodeElements* XMLParser::parseDocument(char* buffer, std::uint32_t size, bool copyStrings)
{
    mBuffer = buffer;
    mBufferLength = buffer ? size : 0;
    mLineStarts.clear();
    mErrorPos = 0;
    // The last byte that ends every plain scan of a name or of white space; the one-pass
    // reading stays before it, so its scans need no test against the buffer's end.
    mPlainEnd = 0;
    // Searches backwards for the last byte outside the plain name and white classes. "<a>b</a>"
    // followed by a newline gives 7, the last '>'; with a zero byte at the end, that byte is
    // taken. Parsing may later overwrite the found byte with zero, which still stops the plain
    // scans, as zero is in no plain class.
    for (std::uint32_t at = mBufferLength; at > 0; --at) {
        if (!isClass(mBuffer[at - 1], CharacterClass(CLASS_PLAINNAME | CLASS_PLAINWHITE))) {
            mPlainEnd = at - 1;
            break;
        }
    }

    // Anything before the first '<' (a byte-order mark, stray text) is ignored.
    std::uint64_t pos = mBufferLength;
    if (const void* first = mBufferLength ? std::memchr(mBuffer, '<', mBufferLength) : nullptr)
        pos = static_cast<std::uint64_t>(static_cast<const char*>(first) - mBuffer);

    Classified found = classify(pos);
    // Skips the XML declaration and the comments in front of the root. Each round starts behind
    // the previous one's end, so the loop ends at the first other tag or fails at the end of the
    // buffer.
    while (found.code == FOUND_PROCESSING || found.code == FOUND_COMMENT)
        found = classify(found.after);
    if (found.code <= FOUND_ENDTAG)
        fail(BasicString<char>("XMLParser: Invalid XML format. Found nodetype : ") + BasicString<char>(found.code));
    // The root needs child elements or nothing but white space between its tags: a root of the
    // form "<a/>" or "<a>text</a>" and an xi:include as root are refused here.
    if (found.code != FOUND_ELEMENTS)
        fail("XMLParser: First tag must be a root node");

    mTreeBuilder->startXMLTree(copyStrings);
    // The documents included into the previous tree are no longer referenced.
    mSubParsers.clear();
    pos = found.tagStart;
    readElements(pos);
    return mTreeBuilder->getRoot();
}

// Reads an end tag written exactly as "</name>" and matching startName. Any other form, such as
// "</a >", or a different name answers false with pos and buffer unchanged, so the caller goes on
// with readEndTag, which accepts the white space or reports the error.
inline bool XMLParser::readPlainEndTag(std::uint64_t& pos, const char* startName)
{
    // The start tag's name was read from this buffer (or copied from it), so all its bytes are
    // name bytes: a run equal to it stops at mPlainEnd at the latest.
    if (pos + 2 > mPlainEnd || mBuffer[pos] != '<' || mBuffer[pos + 1] != '/' || !startName ||
        !isClass(startName[0], CLASS_PLAINNAMEFIRST))
        return false;
    const char* const buffer = mBuffer;
    std::uint64_t at = pos + 2;
    const char* name = startName;
    while (*name && buffer[at] == *name) {
        ++at;
        ++name;
    }
    if (*name || buffer[at] != '>')
        return false;
    mErrorPos = pos;
    // Leaves the same zero byte behind the name that readEndTag writes.
    mBuffer[at] = 0;
    pos = at + 1;
    return true;
}

void XMLParser::readElements(std::uint64_t& pos)
{
    // Decided once per document, so the one-pass reading pays nothing for the other.
    if (mOnePassTags)
        readElementsAs<true>(pos);
    else
        readElementsAs<false>(pos);
}

template <bool onePass> void XMLParser::readElementsAs(std::uint64_t& pos)
{
    // One loop with the builder's open elements as the stack, so nesting costs no call depth.
    const std::uint32_t outer = mDepthBase;
    std::uint32_t depth = outer + 1;
    if (depth > Z_XML_MAX_DEPTH) {
        mErrorPos = pos;
        fail("XMLParser: Elements are nested deeper than " + BasicString<char>(Z_XML_MAX_DEPTH) + " levels");
    }
    // The caller has classified this tag as FOUND_ELEMENTS, so it is read without another look.
    mTreeBuilder->startNode(XMLNODE_ELEMENTS);
    readStartTag(pos);
    XMLNodeElements* open = static_cast<XMLNodeElements*>(mTreeBuilder->getCurrentNode());
    // Each round handles one tag. In "<a><b>x</b></a>" with mDepthBase 0, the start tag of a gives
    // depth 1, b is read whole including its text and end tag, and the end tag of a brings depth
    // back to 0, which ends the loop. Bytes behind the root's end tag are not read.
    for (;;) {
        Classified found;
        if constexpr (onePass) {
            // As classify starts; on an ordinary start tag the tag is then read only once. The
            // plain white space before the plain end needs no test against the buffer's end.
            if (pos <= mPlainEnd) {
                const char* const buffer = mBuffer;
                std::uint64_t at = pos;
                for (; isClass(buffer[at], CLASS_PLAINWHITE); ++at)
                    if (buffer[at] == '\n')
                        noteNewline(at);
                pos = at;
            }
            // Steps over a zero byte, which stops the plain scan but is white space to the general
            // reading, and fails at the end of the buffer.
            skipWhite(pos);
            // An end tag is told by its first two bytes, as classify tells it.
            if (pos + 1 < mBufferLength && mBuffer[pos] == '<' && mBuffer[pos + 1] == '/') {
                mErrorPos = pos;
                found = Classified{FOUND_ENDTAG, pos, pos};
            } else if (readPlainStartTag(pos, open, depth)) {
                // The tag is fully read, and pos, open and depth were updated by the call.
                continue;
            } else {
                found = classify(pos);
            }
        } else {
            found = classify(pos);
        }
        // Comments, processing instructions and end tags have negative codes and add no level, so
        // they are still accepted at the deepest level.
        if (found.code >= FOUND_EMPTY && depth + 1 > Z_XML_MAX_DEPTH) {
            mErrorPos = found.tagStart;
            fail("XMLParser: Elements are nested deeper than " + BasicString<char>(Z_XML_MAX_DEPTH) + " levels");
        }
        switch (found.code) {
        case FOUND_INVALID:
            fail("XMLParser: Invalid tag found.");
        case FOUND_ENDTAG: {
            pos = found.tagStart;
            // Taken before the builder leaves the element; the end tag is compared with it below.
            const char* startName = open->name;
            mTreeBuilder->exitSubTree(nullptr);
            if (!onePass || !readPlainEndTag(pos, startName))
                readEndTag(pos, startName);
            // Tested before open moves to the parent, as the document's own root has no open
            // element above it in this loop.
            if (--depth == outer)
                return;
            open = static_cast<XMLNodeElements*>(open->parent);
            break;
        }
        case FOUND_PROCESSING:
        case FOUND_COMMENT:
            pos = found.after;
            break;
        case FOUND_EMPTY:
            pos = found.tagStart;
            readNodeEmpty(pos);
            break;
        case FOUND_TEXT:
            pos = found.tagStart;
            readNodeText<onePass>(pos);
            break;
        case FOUND_ELEMENTS:
            pos = found.tagStart;
            mTreeBuilder->startNode(XMLNODE_ELEMENTS);
            readStartTag(pos);
            open = static_cast<XMLNodeElements*>(mTreeBuilder->getCurrentNode());
            ++depth;
            break;
        case FOUND_INCLUDE:
            // The include leaves open and depth as they are: its tag is replaced by the included
            // tree, which the sub-parser has read to its end.
            pos = found.tagStart;
            readInclude(pos, depth);
            break;
        }
    }
}

namespace {

// Positions inside one start tag read in one pass; a tag with more of them takes the general
// reading.
struct PlainAttribute
{
    // The positions fit 32 bits because the buffer length does.
    std::uint32_t name;
    std::uint32_t nameEnd;
    std::uint32_t value;
    std::uint32_t valueEnd;
};
constexpr std::size_t maxPlainAttributes = 16;
constexpr std::size_t maxPlainNewlines = 32;

struct PlainNewlines
{
    std::uint32_t at[maxPlainNewlines];
    std::size_t count = 0;
};

// The scans below start at or before the parser's plain end, whose byte stops them.

// The position after the plain white space from at, recording its newlines; length when a
// newline does not fit.
inline std::uint64_t skipPlainWhite(const char* buffer, std::uint64_t length, std::uint64_t at, PlainNewlines& newlines)
{
    while (isClass(buffer[at], CLASS_PLAINWHITE)) {
        if (buffer[at] == '\n') {
            // Returning length is how a full list is reported. The callers compare the result with
            // length or with the plain end, which lies below length, and give the tag to the
            // general reading.
            if (newlines.count == maxPlainNewlines)
                return length;
            newlines.at[newlines.count++] = static_cast<std::uint32_t>(at);
        }
        ++at;
    }
    return at;
}

inline std::uint64_t skipPlainName(const char* buffer, std::uint64_t at)
{
    // Four bytes a round: names are short, and each byte costs a look-up and a branch. A byte
    // is read only after the one before it was a name byte.
    for (;; at += 4) {
        if (!isClass(buffer[at], CLASS_PLAINNAME))
            return at;
        if (!isClass(buffer[at + 1], CLASS_PLAINNAME))
            return at + 1;
        if (!isClass(buffer[at + 2], CLASS_PLAINNAME))
            return at + 2;
        if (!isClass(buffer[at + 3], CLASS_PLAINNAME))
            return at + 3;
    }
}

} // namespace

[[gnu::always_inline]] inline bool XMLParser::readPlainStartTag(std::uint64_t& pos, XMLNodeElements*& open,
                                                                std::uint32_t& depth)
{
    // Only tags whose every byte the general reading accepts are taken: the plain classes
    // leave out the zero byte, and any doubt answers false before anything is changed. The
    // newlines noted and the positions recorded are those the general reading leaves.
    const char* const buffer = mBuffer;
    const std::uint64_t length = mBufferLength;
    const std::uint64_t plainEnd = mPlainEnd;
    const std::uint64_t tagStart = pos;
    // Every scan starts at or before the plain end; a name byte stands before it.
    if (tagStart + 1 > plainEnd || buffer[tagStart] != '<' || depth + 1 > Z_XML_MAX_DEPTH)
        return false;
    std::uint64_t at = tagStart + 1;
    if (!isClass(buffer[at], CLASS_PLAINNAMEFIRST))
        return false;
    // An include needs a sub-parser, so it is left for classify to recognise.
    if (buffer[at] == 'x' && length - at >= 11 && std::memcmp(buffer + at, "xi:include ", 11) == 0)
        return false;
    const std::uint64_t nameEnd = skipPlainName(buffer, at + 1);

    PlainNewlines newlines;
    PlainAttribute attributes[maxPlainAttributes];
    std::size_t attributeCount = 0;
    at = nameEnd;
    // Without white space behind the name, that byte must already be '>' or '/'; the tests below
    // refuse the rest.
    const bool spaced = isClass(buffer[at], CLASS_PLAINWHITE);
    if (spaced) {
        for (;;) {
            at = skipPlainWhite(buffer, length, at, newlines);
            if (at >= length)
                return false;
            if (buffer[at] == '>' || buffer[at] == '/')
                break;
            if (!isClass(buffer[at], CLASS_PLAINNAMEFIRST) || attributeCount == maxPlainAttributes)
                return false;
            PlainAttribute& attribute = attributes[attributeCount++];
            attribute.name = static_cast<std::uint32_t>(at);
            at = skipPlainName(buffer, at + 1);
            attribute.nameEnd = static_cast<std::uint32_t>(at);
            at = skipPlainWhite(buffer, length, at, newlines);
            // Stopping on the plain end itself is refused even if it is a '=', because the next
            // scan starts one byte further.
            if (at >= plainEnd || buffer[at] != '=')
                return false;
            at = skipPlainWhite(buffer, length, at + 1, newlines);
            if (at >= length || buffer[at] != '"')
                return false;
            ++at;
            // A value may hold bytes of every kind, among them '>' and line breaks, so the plain
            // classes do not apply and the search runs to the end of the buffer.
            const char* quote = findByte(buffer + at, length - at, '"');
            if (!quote)
                return false;
            attribute.value = static_cast<std::uint32_t>(at);
            attribute.valueEnd = static_cast<std::uint32_t>(quote - buffer);
            // The next scan starts here, which is why a closing quote at the plain end is refused.
            at = attribute.valueEnd + 1;
            if (at > plainEnd)
                return false;
        }
    }
    const std::uint64_t close = at;
    std::uint32_t nodeType;
    std::uint64_t next;
    if (buffer[close] == '/') {
        if (close + 1 >= length || buffer[close + 1] != '>')
            return false;
        nodeType = XMLNODE_EMPTY;
        next = close + 2;
    } else if (buffer[close] == '>') {
        if (close + 1 > plainEnd)
            return false;
        // What follows the tag decides between text and children, as in classify.
        next = skipPlainWhite(buffer, length, close + 1, newlines);
        // A zero byte is white space to the general reading, which would look at what follows it,
        // so that case is left to it.
        if (next >= length || buffer[next] == 0)
            return false;
        nodeType = buffer[next] == '<' ? XMLNODE_ELEMENTS : XMLNODE_TEXT;
    } else {
        return false;
    }

    // Ascending, so each newline is appended once.
    for (std::size_t index = 0; index < newlines.count; ++index)
        noteNewline(newlines.at[index]);
    // Locals: a store through the char buffer could otherwise change the members.
    char* const bytes = mBuffer;
    XMLTreeBuilder* const builder = mTreeBuilder;
    mErrorPos = tagStart;
    builder->startNode(nodeType);
    XMLNode* node = builder->getCurrentNode();
    // The terminators are written only now that the node type and the next position are known. In
    // "<a>" the byte behind the name is the '>' itself, so an earlier write would have destroyed a
    // byte the scan still had to see.
    bytes[nameEnd] = 0;
    builder->setNodeName(bytes + tagStart + 1);
    for (std::size_t index = 0; index < attributeCount; ++index) {
        const PlainAttribute& attribute = attributes[index];
        mErrorPos = attribute.name;
        bytes[attribute.nameEnd] = 0;
        bytes[attribute.valueEnd] = 0;
        builder->addAttribText(bytes + attribute.name, bytes + attribute.value);
    }
    // The place where readAttributes would have left the error position.
    if (spaced)
        mErrorPos = close;

    switch (nodeType) {
    case XMLNODE_ELEMENTS:
        open = static_cast<XMLNodeElements*>(node);
        ++depth;
        // The white space before the first child was skipped and its newlines recorded, so the
        // loop goes on right at the '<'.
        pos = next;
        break;
    case XMLNODE_TEXT:
        // Goes back to the byte behind '>', because leading white space is part of the text.
        pos = close + 1;
        readTextContent<true>(pos, node);
        break;
    default:
        pos = next;
        break;
    }
    return true;
}

// Reads one start tag, closed by '>' or "/>", into the node that is already open in the builder,
// which is why startNode has to come first. The node's type was chosen before, so both endings are
// accepted here.
void XMLParser::readStartTag(std::uint64_t& pos)
{
    skipWhite(pos);
    mErrorPos = pos;
    if (!expect(pos, '<'))
        failWithCharacter("XMLParser: expected '<' and found '", mBuffer[pos], "");
    char* name = readName(pos);
    char* at = mBuffer + pos;
    switch (*at) {
    case '>':
        *at = 0;
        mTreeBuilder->setNodeName(name);
        ++pos;
        return;
    case '/':
        ++pos;
        // Tested before the '/' is overwritten; at still points to the '/', which directly follows
        // the name.
        if (!expect(pos, '>')) {
            mErrorPos = pos;
            failWithCharacter("XMLParser: Invalid character '", mBuffer[pos], "' in name.");
        }
        *at = 0;
        mTreeBuilder->setNodeName(name);
        return;
    case ' ':
    case '\t':
    case '\n':
    case '\r':
        // Has to happen before the zero byte replaces the newline, and readAttributes starts
        // behind it.
        if (*at == '\n')
            noteNewline(pos);
        *at = 0;
        mTreeBuilder->setNodeName(name);
        ++pos;
        readAttributes(pos);
        // readAttributes returns only when it stands on '>' or '/'.
        if (mBuffer[pos] == '/') {
            ++pos;
            if (!expect(pos, '>')) {
                mErrorPos = pos;
                failWithCharacter("XMLParser: Invalid character '", mBuffer[pos], "' in starttag.");
            }
            return;
        }
        if (mBuffer[pos] == '>') {
            ++pos;
            return;
        }
        mErrorPos = pos;
        failWithCharacter("XMLParser: Invalid character '", mBuffer[pos], "' in starttag.");
    default:
        mErrorPos = pos;
        failWithCharacter("XMLParser: Invalid character '", *at, "' in name.");
    }
}

// Reads name="value" pairs until a '>' or '/' and leaves pos on that byte. White space is allowed
// around '=', and only double quotes are accepted. Values go to the builder as they stand, with
// their entity references.
void XMLParser::readAttributes(std::uint64_t& pos)
{
    for (;;) {
        mErrorPos = pos;
        skipWhite(pos);
        mErrorPos = pos;
        if (mBuffer[pos] == '>' || mBuffer[pos] == '/')
            return;
        char* name = readName(pos);
        const std::uint64_t nameEnd = pos;
        skipWhite(pos);
        if (mBuffer[pos] != '=') {
            mErrorPos = pos;
            failWithCharacter("XMLParser: Expected assign operator '=' but found '", mBuffer[pos], "'");
        }
        ++pos;
        // Written only after the test for '=': in a="1" the byte behind the name is the '='
        // itself.
        mBuffer[nameEnd] = 0;
        skipWhite(pos);
        if (mBuffer[pos] != '"') {
            mErrorPos = pos;
            failWithCharacter("XMLParser: Expected envelop char '\"' , found '", mBuffer[pos], "'");
        }
        ++pos;
        char* value = mBuffer + pos;
        char* close = static_cast<char*>(std::memchr(value, '"', mBufferLength - pos));
        if (!close)
            fail("XMLParser: End of buffer reached.");
        *close = 0;
        mTreeBuilder->addAttribText(name, value);
        pos = static_cast<std::uint64_t>(close + 1 - mBuffer);
    }
}

// Reads "</name>", with white space allowed before '>', and fails unless the name equals
// startName; a null startName is treated as an empty name.
void XMLParser::readEndTag(std::uint64_t& pos, const char* startName)
{
    skipWhite(pos);
    mErrorPos = pos;
    const std::uint64_t tagStart = pos;
    if (!expect(pos, '<'))
        failWithCharacter("XMLParser: Expected '<' but found '", mBuffer[pos], "'");
    if (!expect(pos, '/')) {
        mErrorPos = pos;
        failWithCharacter("XMLParser: Expected '/' but found '", mBuffer[pos], "'");
    }
    char* name = readName(pos);
    const std::uint64_t nameEnd = pos;
    if (mBuffer[pos] != '>') {
        if (!isClass(mBuffer[pos], CLASS_WHITE)) {
            mErrorPos = pos;
            failWithCharacter("XMLParser: Invalid character '", mBuffer[pos], "' in starttag.");
        }
        skipWhite(pos);
        if (mBuffer[pos] != '>') {
            mErrorPos = pos;
            failWithCharacter("XMLParser: Invalid character '", mBuffer[pos], "' in starttag.");
        }
    }
    ++pos;
    // The byte behind the name was tested above and is free now. The comparison needs the zero
    // byte to end the name.
    mBuffer[nameEnd] = 0;
    if (!sameName(name, startName ? startName : "")) {
        // A mismatch is reported at the '<' of the end tag, not behind it.
        mErrorPos = tagStart;
        fail("XMLParser: Name in starttag and endtag are not equal");
    }
}

void XMLParser::readNodeEmpty(std::uint64_t& pos)
{
    mTreeBuilder->startNode(XMLNODE_EMPTY);
    readStartTag(pos);
}

template <bool onePass> void XMLParser::readNodeText(std::uint64_t& pos)
{
    mTreeBuilder->startNode(XMLNODE_TEXT);
    // Fetched here because readTextContent needs the node's name to check the end tag after the
    // start tag has been read.
    XMLNode* node = mTreeBuilder->getCurrentNode();
    readStartTag(pos);
    readTextContent<onePass>(pos, node);
}

template <bool onePass> [[gnu::always_inline]] inline void XMLParser::readTextContent(std::uint64_t& pos, XMLNode* node)
{
    mErrorPos = pos;
    // The text runs to the next '<', and that must begin the element's own end tag. In
    // "<a>x<b/></a>" the '<' of b is met first, and readEndTag fails because no '/' follows.
    char* text = mBuffer + pos;
    char* close = const_cast<char*>(findByte(text, mBufferLength - pos, '<'));
    if (!close)
        fail("XMLParser: End of buffer reached.");
    // The end tag is read while its '<' is still in place, as both readers test for it. Only then
    // does the zero byte that ends the text replace it.
    pos = static_cast<std::uint64_t>(close - mBuffer);
    if (!onePass || !readPlainEndTag(pos, node->name))
        readEndTag(pos, node->name);
    *close = 0;
    mTreeBuilder->setNodeText(text);
}

// Builds the name of the file to include. With the include root "data" the href "x.xml" gives
// "data/x.xml"; a slash is added only if the root does not end in one. The checks on the href
// apply only when a root is set.
BasicString<char> XMLParser::includeFileName(const char* href)
{
    if (mIncludeRoot.getLength() == 0)
        return BasicString<char>(href, mIncludeRoot.getAllocator());
    if (isAbsolutePath(href) || hasParentComponent(href))
        fail("XMLParser: xi:include href must be a relative path below the include root");
    BasicString<char> fileName(mIncludeRoot);
    const char last = mIncludeRoot[mIncludeRoot.getLength() - 1];
    if (last != '/' && last != '\\')
        fileName += BasicString<char>("/");
    fileName += BasicString<char>(href);
    return fileName;
}

// Reads the include tag as a temporary empty node, checks its attributes, and parses the named
// file with a sub-parser that continues this parser's depth, include chain and settings. The
// sub-parser's tree then takes the place of the removed node.
void XMLParser::readInclude(std::uint64_t& pos, std::uint32_t depth)
{
    readNodeEmpty(pos);
    XMLNode* incNode = mTreeBuilder->getCurrentNode();
    Z_ASSERT_AS(!std::strcmp(incNode->name, "xi:include"), "!strcmp(incNode->name,\"xi:include\")",
                "Error in xi:include tag read, wrong behaviour of readNodeEmpty");
    if (!mFileSystem)
        fail("XMLParser: We have no FileSystem defined, but there is an xi:include tag in the current xml definition");
    const char* parse = incNode->getAttributeString("parse");
    if (parse && std::strcmp(parse, "xml") != 0)
        fail("XMLParser: We support currently only xi:include tags with attribute parse=\"xml\" or no parse "
             "attribute.");
    const char* href = incNode->getAttributeString("href");
    if (!href)
        fail("XMLParser: xi:include tag without href attribute found");
    // Built before the node is removed, because href belongs to that node.
    const BasicString<char> fileName = includeFileName(href);
    mTreeBuilder->removeLastNode();

    if (mIncludeChain.size() >= Z_XML_MAX_INCLUDE_DEPTH)
        fail("XMLParser: xi:include documents are nested deeper than " + BasicString<char>(Z_XML_MAX_INCLUDE_DEPTH) +
             " levels");
    const BasicString<char> fullName = mFileSystem->getFullPath(fileName);
    // The chain holds the documents now being read, from the outermost inwards, so a hit means a
    // cycle. Including the same file twice side by side is allowed, since a finished document is
    // in no chain that is checked.
    for (const BasicString<char>& including : mIncludeChain)
        if (including == fullName)
            fail("XMLParser: xi:include of '" + fileName + "' includes a document that includes it");

    const SharedPtr<Memory::Allocator>& allocator = Memory::ownOr(mAllocator, Library::getStringAlloc());
    ParserPtr subParser(new (allocator) XMLParser);
    // A pointer that found no count block comes back empty, the parser already gone.
    if (!subParser)
        Memory::throwOutOfMemory();
    // Keeps the sub-parser, and with it the buffer its nodes may point into, until parseDocument
    // starts the next tree or this parser is destroyed.
    mSubParsers.push_back(subParser);
    subParser->mIncludeRoot = mIncludeRoot;
    subParser->mIncludeChain = mIncludeChain;
    subParser->mIncludeChain.push_back(fullName);
    // With an include inside an element at depth 3, the included root is checked as depth 4.
    subParser->mDepthBase = depth;
    subParser->mOnePassTags = mOnePassTags;
    // Not parseFile, which clears the include chain when it is done and does not pass copyStrings
    // on.
    subParser->parseFileCopying(fileName, mFileSystem, mTreeBuilder->getCopyStrings());
    mTreeBuilder->addTree(subParser->mTreeBuilder);
}

XMLNodeElements* XMLParser::parseStream(IO::Stream* stream)
{
    return parseStreamCopying(stream, false);
}

XMLNodeElements* XMLParser::parseStreamCopying(IO::Stream* stream, bool copyStrings)
{
    if (!stream)
        Exceptions::throwException<Exceptions::ArgumentNullException>("XMLParser: Stream is a null pointer", "stream");
    // The old tree points into the old buffer: both go together.
    mTreeBuilder->deleteXMLTree();
    releaseBuffer();
    const std::uint64_t length = stream->getLength();
    // One more byte is needed for the terminator, and length + 1 must still fit 32 bits: the
    // largest accepted length, 0xFFFFFFFE, gives 0xFFFFFFFF.
    if (length >= 0xFFFFFFFFull)
        Exceptions::throwException<Exceptions::ArgumentNullException>("XMLParser: Stream too long", "stream");
    const SharedPtr<Memory::Allocator>& allocator = Memory::ownOr(mAllocator, Library::getStringAlloc());
    char* buffer = static_cast<char*>(allocator->alloc(static_cast<std::uint32_t>(length + 1)));
    if (!buffer)
        Memory::throwOutOfMemory();
    // Stored before the first read, so that releaseBuffer frees the memory if reading throws. The
    // length stays 0 until parseDocument sets it.
    mBuffer = buffer;
    mBufferLength = 0;
    mOwnsBuffer = true;
    // A stream may hand out less than asked before its end; only an early end is a failure.
    std::uint64_t total = 0;
    while (total < length) {
        const std::uint64_t got = stream->read(buffer + total, length - total);
        // A count above what was asked for is treated like the end of the stream, so total cannot
        // pass length.
        if (got == 0 || got > length - total)
            break;
        total += got;
    }
    if (total != length)
        Exceptions::throwException<IO::IOException>("XMLParser: Cannot read complete file from stream");
    // The terminator is counted in the size passed on. It is in no plain class, so it becomes the
    // plain end and the one-pass reading can cover the whole file.
    buffer[length] = 0;
    return parseDocument(buffer, static_cast<std::uint32_t>(length + 1), copyStrings);
}

// Puts the document's own full path into the include chain, so a file that includes itself,
// directly or through others, is noticed. The chain is emptied on success and on failure, which
// leaves the parser ready for another file.
XMLNodeElements* XMLParser::parseFile(const BasicString<char>& fileName, IO::FileSystem* fileSystem)
{
    if (fileSystem && mIncludeChain.empty())
        mIncludeChain.push_back(fileSystem->getFullPath(fileName));
    try {
        XMLNodeElements* root = parseFileCopying(fileName, fileSystem, false);
        mIncludeChain.clear();
        return root;
    } catch (...) {
        mIncludeChain.clear();
        throw;
    }
}

XMLNodeElements* XMLParser::parseFileCopying(const BasicString<char>& fileName, IO::FileSystem* fileSystem,
                                             bool copyStrings)
{
    if (!fileSystem)
        Exceptions::throwException<Exceptions::ArgumentNullException>(
            "XMLParser: FileSystem cannot be a NULL pointer in parseFile", "fSystem");
    IO::FileSystem::FileStreamPtr stream =
        fileSystem->createFileStream(fileName, IO::FileStream::FACCESS_READ, IO::FileStream::FMODE_OPEN);
    // Set only while the document is parsed and reset on both ways out, so a later parse does not
    // reach a file system that may be gone.
    mFileSystem = fileSystem;
    try {
        XMLNodeElements* root = parseStreamCopying(stream.get(), copyStrings);
        mFileSystem = nullptr;
        return root;
    } catch (...) {
        mFileSystem = nullptr;
        throw;
    }
}

// Replaces the five named references and numeric ones in a single pass. Output is not scanned
// again, so "&amp;lt;" becomes "&lt;" and not '<'.
void XMLParser::convertSpecialCharacters(BasicString<char>& text)
{
    struct Entity
    {
        const char* reference;
        std::size_t length;
        char character;
    };
    static const Entity entities[] = {
        {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}};

    const char* source = text.c_str();
    const std::size_t length = text.getLength();
    BasicString<char> decoded(text.getAllocator());
    // Enough for the result, as a reference is longer than the one byte it yields.
    decoded.reserve(length);
    std::size_t index = 0;
    while (index < length) {
        if (source[index] != '&') {
            decoded.append(source[index++]);
            continue;
        }
        bool matched = false;
        for (const Entity& entity : entities) {
            // strncmp stops at the terminator, so a reference cut off at the end of the text is
            // compared without reading on.
            if (std::strncmp(source + index, entity.reference, entity.length) == 0) {
                decoded.append(entity.character);
                index += entity.length;
                matched = true;
                break;
            }
        }
        if (matched)
            continue;
        if (source[index + 1] == '#') {
            const char* semicolon = std::strchr(source + index + 2, ';');
            // Without a semicolon the two characters "&#" are kept as text.
            if (!semicolon) {
                decoded.append(source[index]);
                decoded.append(source[index + 1]);
                index += 2;
                continue;
            }
            BasicString<char> number(text.getAllocator());
            // Takes the digits between "&#" and the semicolon, so "&#65;" passes "65" to the
            // conversion. The result is cut to its low byte, so one reference yields one char.
            number.assign(source + index + 2, static_cast<std::uint32_t>(semicolon - (source + index + 2)));
            decoded.append(static_cast<char>(static_cast<unsigned char>(TextConversion::toInt32(number.c_str()))));
            index = static_cast<std::size_t>(semicolon - source) + 1;
            continue;
        }
        // An ampersand that starts no known reference stays as it is: "&foo;" is copied unchanged,
        // one character a round.
        decoded.append(source[index++]);
    }
    text = BasicString<char>(decoded.c_str(), text.getAllocator());
}

} // namespace ZELM::Common::Parser::XML
