// The VRML 2.0 reader: reads a scene file into a tree of nodes under a root Group, with DEF,
// USE and Inline files; also the character reader over the file.
#pragma once

#include <cstdint>

#include "common/container/lookup.h"
#include "common/container/vector.h"
#include "common/export.h"
#include "common/io/filesystem.h"
#include "common/memory/memorymanaged.h"
#include "common/parser/vrml2/nodeparsable.h"
#include "common/parser/vrml2/nodeparser.h"
#include "common/parser/vrml2/parseinterface.h"
#include "common/string.h"

// The file is read in fills of this many bytes.
#define Z_VRML2_READ_FILL 65535u
// Characters of the previous fill kept before the current one, so that a token can step back
// over a refill (a keyword steps back over at most five).
#define Z_VRML2_READ_BACK 16u
// What one parse may make beyond the values its files spell out: nodes, every copy made by USE
// counted in full (its list values included), Inline files, and the values of a file read again.
#define Z_VRML2_DEFAULT_NODE_BUDGET 0x400000u
// What one Inline file counts against the node budget, so that files including each other
// several times are refused long before their reading takes noticeable time.
#define Z_VRML2_INLINE_FILE_COST 4096u
// Nodes nested inside one another, across Inline files.
#define Z_VRML2_MAX_NODE_DEPTH 256u
// Inline files nested inside one another.
#define Z_VRML2_MAX_INLINE_DEPTH 16u

namespace ZELM::Common::Parser::VRML2 {

// Created with the allocator-taking new of MemoryManaged, it makes every node it reads on that
// allocator; created on the stack or as a member, on the global allocator. It holds its read
// buffer (Z_VRML2_READ_FILL bytes and more) inside itself. The tree parse returns belongs to the
// caller and may outlive the Parser.
class ZELM_COMMON_API Parser : public Memory::MemoryManaged
{
public:
    // Registers the built-in nodes: Shape, Transform, Inline, Switch, Group, Appearance; Box,
    // IndexedFaceSet; Coordinate.
    Parser();
    ~Parser() override;

    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Reads the file and returns a new Group holding its top-level nodes. Throws
    // ArgumentNullException for a null file system, the file system's exceptions when the file
    // cannot be opened, VRML2ParserException for errors of the input, and Exceptions::Exception
    // for a failed Inline file. Line count, read buffer and DEF names carry over to a later call.
    SceneNode* parse(const BasicString<char>& fileName, IO::FileSystem* fSystem);
    // Takes ownership of a host's scene-node prototype; a name already registered is reported and
    // the node deleted.
    void registerSceneNode(SceneNode* node);

    // When set, nodes of unregistered types and USE of unknown names are skipped instead of
    // failing; off by default and in the parsers of Inline files.
    void setSkipUnknownNodes(bool skip) { mSkipUnknownNodes = skip; }
    bool getSkipUnknownNodes() const { return mSkipUnknownNodes; }
    // What one parse (Inline files included) may make: every node, every USE copy in full with
    // its list values, every Inline file as Z_VRML2_INLINE_FILE_COST and the list values of a file
    // read a second time; more is the parse error "VRML2::Parser: node budget of <n> exceeded".
    // The list values a file spells out cost nothing: they grow only with the file's size.
    void setNodeBudget(std::uint32_t budget) { mNodeBudget = budget; }
    std::uint32_t getNodeBudget() const { return mNodeBudget; }
    // When not empty, Inline urls must name files below this directory: absolute urls and ".."
    // segments are refused. Empty (the default) takes urls as they are.
    void setInlineRoot(const BasicString<char>& root) { mInlineRoot = root; }
    const BasicString<char>& getInlineRoot() const { return mInlineRoot; }

    // The character reader. The next character of the file; unless raw, a comment from "#" through
    // its newline reads as that newline.
    char readNextChar(bool raw)
    {
        if (mReadBufferPos < mReadBufferEnd) {
            const char c = mReadBuffer[mReadBufferPos];
            if (c != '\n' && c != '#' && c != 0) {
                ++mReadBufferPos;
                ++mColumn;
                return c;
            }
        }
        return readNextCharSlow(raw);
    }
    // Steps back one character, undoing its line and column count.
    void gotoPrevChar()
    {
        if (mReadBufferPos > 0 && mReadBuffer[mReadBufferPos - 1] != 0 && mColumn > 0) {
            --mReadBufferPos;
            --mColumn;
            return;
        }
        gotoPrevCharSlow();
    }
    // Checks the first line against "#VRML V2.0 utf8".
    void readHeader();
    // Skips white space; true at the end of the file or at a zero byte.
    bool atEndOfFile();

    unsigned int getLine() const { return mLine; }
    unsigned int getColumn() const { return mColumn; }
    const BasicString<char>& getFileName() const { return mFileName; }

private:
    friend class ParseInterface;
    template <typename> friend class NodeParser;

    char readNextCharSlow(bool raw);
    void gotoPrevCharSlow();
    // Moves the next fill into the buffer; false at the end of the file.
    bool refill();
    [[noreturn]] void throwError(const char* message) const;
    // Counts count nodes or values against the budget.
    void chargeNodes(std::uint64_t count);
    // Counts one list value spelt out in the file: no charge, but part of what a USE copies.
    void countValue() { ++mValuesRead; }
    void enterNode();
    void leaveNode() { --mNodeDepth; }
    // Throws when url may not be read from the file being read; returns the path to read.
    BasicString<char> inlinePathOf(const BasicString<char>& url) const;
    BasicString<char> fullPathOf(const BasicString<char>& path) const;

    NodeParser<SceneNode> mSceneNodeParser;
    NodeParser<GeometryNode> mGeometryNodeParser;
    NodeParser<GeometricProperty> mGeometricPropertyParser;
    ParseInterface mParseInterface;
    bool mSkipUnknownNodes;
    BasicString<char> mBasePath;
    BasicString<char> mFileName;
    IO::FileSystem* mFileSystem;

    IO::FileSystem::FileStreamPtr mStream;
    std::uint32_t mLine;
    std::uint32_t mColumn;
    std::uint32_t mPrevLineColumn;
    char mReadBuffer[Z_VRML2_READ_BACK + Z_VRML2_READ_FILL];
    std::uint32_t mReadBufferPos;
    std::uint32_t mReadBufferEnd;

    Container::LookUp<const char*, bool, CStringLess> mDEFNames;

    std::uint32_t mNodeBudget;
    std::uint64_t mNodesMade;
    std::uint32_t mNodeDepth;
    std::uint32_t mInlineDepth;
    BasicString<char> mInlineRoot;
    // Full paths of the file being read and of the files that include it, outermost first.
    Container::Vector<BasicString<char>> mInlineChain;
    // List values read in this parse without a charge: those of files read the first time.
    std::uint64_t mValuesRead;
    // Full paths of every file read in the outermost parse; the parsers of Inline files use the
    // set of the outermost one.
    Container::LookUp<BasicString<char>, bool> mOwnFilesRead;
    Container::LookUp<BasicString<char>, bool>* mFilesRead;
    // The file of this parse was read before in the outermost parse.
    bool mReadBefore;
};

} // namespace ZELM::Common::Parser::VRML2
