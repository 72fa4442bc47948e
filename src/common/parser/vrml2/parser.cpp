/*
 * Turns VRML 2.0 text into a tree of scene nodes under one GroupNode root. parse opens the file,
 * checks the header and then lets the scene node parser read node after node until atEndOfFile
 * answers true. Characters pass through one buffer that keeps the last ones read in front of each
 * new fill, and line and column follow every step so that errors can name a place. Limits on
 * nodes, nesting and inlined files, checked by separate methods, end a parse with an exception.
 */
#include "common/parser/vrml2/parser.h"

#include <cstring>

#include "common/debug/assert.h"
#include "common/debug/exceptions.h"
#include "common/interface.h"
#include "common/parser/vrml2/appearancenode.h"
#include "common/parser/vrml2/boxnode.h"
#include "common/parser/vrml2/coordinateprop.h"
#include "common/parser/vrml2/groupnode.h"
#include "common/parser/vrml2/indexedfacesetnode.h"
#include "common/parser/vrml2/inlinenode.h"
#include "common/parser/vrml2/shapenode.h"
#include "common/parser/vrml2/switchnode.h"
#include "common/parser/vrml2/transformnode.h"
#include "common/parser/vrml2/vrml2parserexception.h"
#include "nodeutility.h"

namespace ZELM::Common::Parser::VRML2 {

namespace {

// VRML treats the comma as white space, so "1, 2" and "1 2" mean the same.
bool isWhitespace(char c)
{
    return c == ',' || c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// "/x", "\x" or a drive "C:".
bool isAbsolutePath(const BasicString<char>& path)
{
    const char* text = path.c_str();
    if (isSeparator(text[0]))
        return true;
    // Setting bit 0x20 folds the case: 'C' (0x43) becomes 'c' (0x63). An empty path gives a space
    // here, so the test fails before text[1] is read.
    const char letter = static_cast<char>(text[0] | 0x20);
    return letter >= 'a' && letter <= 'z' && text[1] == ':';
}

// Cuts the path at both kinds of separator and at the closing zero, so a ".." at the end is found
// too. "a/../b" holds one, "a..b" and "..." do not.
bool hasParentSegment(const BasicString<char>& path)
{
    const char* text = path.c_str();
    const char* segment = text;
    for (const char* p = text;; ++p) {
        if (*p == 0 || isSeparator(*p)) {
            if (p - segment == 2 && segment[0] == '.' && segment[1] == '.')
                return true;
            if (*p == 0)
                return false;
            segment = p + 1;
        }
    }
}

} // namespace

// Buffer position and end start out equal, which makes the first read ask for a fill.
Parser::Parser()
    : mSceneNodeParser(nodeAllocatorOf(*this)), mGeometryNodeParser(nodeAllocatorOf(*this)),
      mGeometricPropertyParser(nodeAllocatorOf(*this)), mParseInterface(this), mSkipUnknownNodes(false),
      mBasePath(nodeAllocatorOf(*this)), mFileName(nodeAllocatorOf(*this)), mFileSystem(nullptr), mLine(1), mColumn(0),
      mPrevLineColumn(0), mReadBufferPos(Z_VRML2_READ_BACK), mReadBufferEnd(Z_VRML2_READ_BACK),
      mDEFNames(nodeAllocatorOf(*this)), mNodeBudget(Z_VRML2_DEFAULT_NODE_BUDGET), mNodesMade(0), mNodeDepth(0),
      mInlineDepth(0), mInlineRoot(nodeAllocatorOf(*this)), mInlineChain(nodeAllocatorOf(*this)), mValuesRead(0),
      mOwnFilesRead(nodeAllocatorOf(*this)), mFilesRead(&mOwnFilesRead), mReadBefore(false)
{
    // A Parser that was not placed on an allocator makes its nodes on the global one.
    if (!mAllocator)
        mAllocator = Interface::getGlobalAllocator();
    // Zeros in front of the first fill mark the start of the file: gotoPrevCharSlow asserts that
    // it does not step onto one.
    std::memset(mReadBuffer, 0, Z_VRML2_READ_BACK);

    mSceneNodeParser.registerNode(new (mAllocator) ShapeNode());
    mSceneNodeParser.registerNode(new (mAllocator) TransformNode());
    mSceneNodeParser.registerNode(new (mAllocator) InlineNode());
    mSceneNodeParser.registerNode(new (mAllocator) SwitchNode());
    mSceneNodeParser.registerNode(new (mAllocator) GroupNode());
    // Registered among the scene nodes because ShapeNode reads its appearance field as one.
    mSceneNodeParser.registerNode(new (mAllocator) AppearanceNode());
    mGeometryNodeParser.registerNode(new (mAllocator) BoxNode());
    mGeometryNodeParser.registerNode(new (mAllocator) IndexedFaceSetNode());
    mGeometricPropertyParser.registerNode(new (mAllocator) CoordinateProp());
}

Parser::~Parser() = default;

// The returned root belongs to the caller. A parse at inline depth 0 starts a new set of files
// read; a deeper one goes on with the set mFilesRead already points to.
SceneNode* Parser::parse(const BasicString<char>& fileName, IO::FileSystem* fSystem)
{
    if (!fSystem)
        Exceptions::throwException<Exceptions::ArgumentNullException>(
            BasicString<char>("VRML2::Parser: file system pointer cannot be NULL"), BasicString<char>("fSystem"));
    mFileSystem = fSystem;
    mBasePath = fSystem->getDirectoryName(fileName);
    mFileName = fileName;

    // Lets go of the former stream first, so a failed open does not leave the parser holding the
    // file before.
    mStream = IO::FileSystem::FileStreamPtr();
    mStream = fSystem->openFile(fileName);
    mNodesMade = 0;
    mValuesRead = 0;
    // Keeps the entries of the including files and drops those of an earlier parse: at depth 2 the
    // two outer paths stay and this file becomes the third.
    mInlineChain.resize(mInlineDepth, BasicString<char>(mAllocator));
    mInlineChain.push_back(fullPathOf(fileName));
    if (mInlineDepth == 0) {
        mOwnFilesRead.clear();
        mFilesRead = &mOwnFilesRead;
    }
    mReadBefore = mFilesRead->exists(mInlineChain.back());
    if (!mReadBefore)
        mFilesRead->insert(mInlineChain.back(), true);

    readHeader();

    GroupNode* root = new (mAllocator) GroupNode();
    // An error in the file is thrown through here while the root is not yet the caller's, so it
    // has to be deleted on the way out.
    try {
        while (!atEndOfFile()) {
            if (SceneNode* node = mSceneNodeParser.parseNode(mParseInterface)) {
                node->mParent = root;
                NodeUtility::appendOwned(root->mChildren, node);
            }
        }
    } catch (...) {
        delete root;
        throw;
    }
    return root;
}

void Parser::registerSceneNode(SceneNode* node)
{
    mSceneNodeParser.registerNode(node);
}

// With raw set, '#' is handed out like any other character; otherwise it starts a comment that is
// swallowed whole. Running out of input is an error here, so code that may meet the end asks
// atEndOfFile first.
char Parser::readNextCharSlow(bool raw)
{
    if (mReadBufferPos >= mReadBufferEnd && !refill())
        throwError("VRML2::Parser: End of file reached - corrupt VRML2 file");
    const char c = mReadBuffer[mReadBufferPos++];
    if (c == 0)
        throwError("VRML2::Parser: Invalid character in VRML2 file.");
    if (c == '\n') {
        ++mLine;
        // The old column is kept so that one step back over the newline can restore it.
        mPrevLineColumn = mColumn;
        mColumn = 0;
        return c;
    }
    ++mColumn;
    if (c == '#' && !raw) {
        // The comment reads as the newline that ends it; stepping back then lands on that newline.
        while (readNextChar(true) != '\n') {
        }
        return '\n';
    }
    return c;
}

// Called once the buffer is used up. The move may overlap after a short fill: with 3 new
// characters it shifts by only 3, hence memmove. A missing stream counts as an ended one.
bool Parser::refill()
{
    // The last characters handed out stay before the new fill, so tokens can step back over it.
    std::memmove(mReadBuffer, mReadBuffer + mReadBufferEnd - Z_VRML2_READ_BACK, Z_VRML2_READ_BACK);
    // Set before the read, so at the end of the file the buffer is empty but valid, and asking
    // again leaves the kept characters in place.
    mReadBufferPos = Z_VRML2_READ_BACK;
    mReadBufferEnd = Z_VRML2_READ_BACK;
    const std::uint64_t got = mStream ? mStream->read(mReadBuffer + Z_VRML2_READ_BACK, Z_VRML2_READ_FILL) : 0;
    if (got == 0)
        return false;
    mReadBufferEnd = Z_VRML2_READ_BACK + static_cast<std::uint32_t>(got);
    return true;
}

void Parser::gotoPrevCharSlow()
{
    Z_ASSERT(mReadBufferPos > 0,
             "cannot go to previous character - uses gotoPrevChar twice without readNextChar in between ?");
    if (mReadBufferPos == 0)
        return;
    --mReadBufferPos;
    Z_ASSERT(mReadBuffer[mReadBufferPos], "no previous character, start of file");
    if (mColumn == 0) {
        --mLine;
        mColumn = mPrevLineColumn;
    } else {
        --mColumn;
    }
}

// Reads raw because the header itself begins with '#' and would otherwise vanish as a comment.
// Whatever follows "utf8" on that line is ignored.
void Parser::readHeader()
{
    for (const char* expected = "#VRML V2.0 utf8"; *expected; ++expected) {
        if (readNextChar(true) != *expected)
            throwError("VRML2::Parser: Wrong header in VRML2 file.");
    }
    while (readNextChar(true) != '\n') {
    }
}

// Skips white space and comments and leaves the first other character unread for the node parser.
// A comment that runs to the end of the file without a newline also counts as the end.
bool Parser::atEndOfFile()
{
    // Looks at each character before taking it: the end of a file is no error, so it must not
    // cost an exception (whose call-stack capture dominates reading many small files).
    bool inComment = false;
    for (;;) {
        if (mReadBufferPos >= mReadBufferEnd && !refill())
            return true;
        const char c = mReadBuffer[mReadBufferPos];
        if (c == 0) {
            // Taken like any character, so that a later parse goes on after it.
            ++mReadBufferPos;
            return true;
        }
        if (inComment) {
            // Taken through readNextChar rather than by moving the position, so that line and
            // column stay right.
            readNextChar(true);
            inComment = c != '\n';
        } else if (c == '#') {
            readNextChar(true);
            inComment = true;
        } else if (isWhitespace(c)) {
            readNextChar(false);
        } else {
            return false;
        }
    }
}

void Parser::throwError(const char* message) const
{
    Exceptions::throwException<VRML2ParserException>(mLine, mColumn, BasicString<char>(message), mFileName);
}

// Checks before counting, and subtracts rather than adds so that a huge count cannot wrap. With a
// budget of 10 and 8 made, 2 more pass (8 > 8 is false) and 3 throw (8 > 7).
void Parser::chargeNodes(std::uint64_t count)
{
    if (count > mNodeBudget || mNodesMade > mNodeBudget - count) {
        const BasicString<char> message =
            BasicString<char>("VRML2::Parser: node budget of ") + BasicString<char>(mNodeBudget) + " exceeded";
        throwError(message.c_str());
    }
    mNodesMade += count;
}

// A refused node leaves mNodeDepth as it was, so only a call that returned may be matched by a
// step back down.
void Parser::enterNode()
{
    if (mNodeDepth >= Z_VRML2_MAX_NODE_DEPTH) {
        const BasicString<char> message =
            BasicString<char>("VRML2::Parser: nodes nested deeper than ") + BasicString<char>(Z_VRML2_MAX_NODE_DEPTH);
        throwError(message.c_str());
    }
    ++mNodeDepth;
}

// Falls back to the path as given when the file system refuses it. Exceptions are thrown as
// pointers, so the one caught must be deleted here.
BasicString<char> Parser::fullPathOf(const BasicString<char>& path) const
{
    try {
        return mFileSystem->getFullPath(path);
    } catch (Exceptions::Exception* refused) {
        delete refused;
        return path;
    }
}

// Checks depth, then root, then repetition, and throws at the first that fails. An empty
// mInlineRoot switches the root check off.
BasicString<char> Parser::inlinePathOf(const BasicString<char>& url) const
{
    const BasicString<char> path = mBasePath + url;
    if (mInlineDepth + 1 > Z_VRML2_MAX_INLINE_DEPTH) {
        const BasicString<char> message = BasicString<char>("VRML2::Parser: Inline files nested deeper than ") +
                                          BasicString<char>(Z_VRML2_MAX_INLINE_DEPTH);
        throwError(message.c_str());
    }
    const BasicString<char> fullPath = fullPathOf(path);
    if (mInlineRoot.getLength() > 0) {
        BasicString<char> root = fullPathOf(mInlineRoot);
        // The closing separator keeps a sibling from matching by prefix: "/data2/a.wrl" begins
        // with "/data" but not with "/data/".
        if (root.getLength() == 0 || !isSeparator(root[root.getLength() - 1]))
            root += BasicString<char>("/");
        const bool below = fullPath.getLength() > root.getLength() &&
                           std::strncmp(fullPath.c_str(), root.c_str(), root.getLength()) == 0;
        // A ".." in the url is refused even if the resolved path would still lie below the root.
        if (isAbsolutePath(url) || hasParentSegment(url) || !below) {
            const BasicString<char> message =
                BasicString<char>("VRML2::Parser: Inline url '") + url + "' leaves the inline root";
            throwError(message.c_str());
        }
    }
    // The chain holds full paths and ends with the file being read, so direct and indirect cycles
    // are both found, however the url spells the path.
    for (const BasicString<char>& including : mInlineChain) {
        if (including == fullPath) {
            const BasicString<char> message =
                BasicString<char>("VRML2::Parser: Inline file '") + path + "' includes itself";
            throwError(message.c_str());
        }
    }
    return path;
}

} // namespace ZELM::Common::Parser::VRML2
