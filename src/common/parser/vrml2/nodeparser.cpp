/*
 * Reads one node of a family and keeps two stores for that family: registered prototypes by type
 * name, and nodes named by DEF. parseNode tries DEF and USE first, then clones the prototype, lets
 * the clone parse its own body and, for a DEF, hands it to defineNode, which stores a second
 * clone. A USE clones that stored node instead. Prototypes have to be registered before a file
 * that uses them is parsed, or their types count as unknown. The caller owns the node it gets and
 * must cope with null for a skipped one.
 */
#include "common/parser/vrml2/nodeparser.h"

#include <cstring>

#include "common/debug/assert.h"
#include "common/debug/logreporter.h"
#include "common/library.h"
#include "common/parser/vrml2/parser.h"

namespace ZELM::Common::Parser::VRML2 {

namespace {

template <typename T> const char* familyName();
template <> const char* familyName<SceneNode>()
{
    return "SceneNode";
}
template <> const char* familyName<GeometryNode>()
{
    return "GeometryNode";
}
template <> const char* familyName<GeometricProperty>()
{
    return "GeometricProperty";
}

// Holds one level of node nesting while a node is read.
class NestingLevel
{
public:
    // Does not enter the level itself: parseNode calls enterNode first, so if that throws there is
    // no object yet and leaveNode is not called for a level never taken.
    explicit NestingLevel(Parser& parser, void (Parser::*leave)()) : mParser(parser), mLeave(leave) {}
    ~NestingLevel() { (mParser.*mLeave)(); }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;

private:
    Parser& mParser;
    void (Parser::*mLeave)();
};

} // namespace

template <typename T>
NodeParser<T>::NodeParser(const SharedPtr<Memory::Allocator>& allocator)
    : mAllocator(allocator), mRegisteredNodes(allocator), mDefinedNodes(allocator), mDefinedNodeCounts(allocator)
{
}

template <typename T> NodeParser<T>::~NodeParser()
{
    for (auto& entry : mRegisteredNodes)
        delete entry.second;
    for (auto& entry : mDefinedNodes) {
        delete entry.second;
        // Names of defined nodes were allocated in defineNode. mDefinedNodeCounts holds the same
        // pointers, so they are freed once, here.
        mAllocator->free(const_cast<char*>(entry.first));
    }
}

template <typename T> void NodeParser<T>::registerNode(T* node)
{
    Z_ASSERT(node, "NULL-Pointer node is not allowed");
    if (!node)
        return;
    const char* nodeName = node->getName();
    Z_ASSERT(nodeName, "NULL-Pointer node name is not allowed");
    if (!nodeName) {
        delete node;
        return;
    }
    Z_ASSERT(!mRegisteredNodes.exists(nodeName), "There is already a node registered with name: ", nodeName);
    // The registry owns what it is given: a prototype it does not keep is freed here.
    if (mRegisteredNodes.exists(nodeName)) {
        delete node;
        return;
    }
    try {
        // The key is the pointer the prototype's getName gave, so that string has to stay valid as
        // long as the entry does.
        mRegisteredNodes.insert(nodeName, node);
    } catch (...) {
        delete node;
        throw;
    }
}

template <typename T> T* NodeParser<T>::createNodeByTypeName(const char* name)
{
    typename Container::LookUp<const char*, T*, CStringLess>::const_iterator found = mRegisteredNodes.find(name);
    return found == mRegisteredNodes.end() ? nullptr : found->second->clone(mAllocator);
}

template <typename T> T* NodeParser<T>::parseNode(ParseInterface& in)
{
    Parser& parser = *in.getParser();
    BasicString<char> defName(mAllocator);
    bool defined = false;
    if (in.matchKeyword("DEF")) {
        const char* name = in.readName();
        if (parser.mDEFNames.exists(name))
            in.throwParseError(BasicString<char>("Name '") + name + "' in DEF clause already defined.");
        // Copied because readName returns its shared buffer, which the read of the type name below
        // overwrites.
        defName = name;
        defined = true;
    } else if (in.matchKeyword("USE")) {
        const char* name = in.readName();
        typename Container::LookUp<const char*, T*, CStringLess>::const_iterator found = mDefinedNodes.find(name);
        if (found != mDefinedNodes.end()) {
            // A USE makes a full copy, so it costs what the defined node cost.
            typename Container::LookUp<const char*, std::uint64_t, CStringLess>::const_iterator cost =
                mDefinedNodeCounts.find(found->first);
            parser.chargeNodes(cost == mDefinedNodeCounts.end() ? 1 : cost->second);
            return found->second->clone(mAllocator);
        }
        // With skipping on, the name may belong to a node that was itself skipped and so never
        // recorded; null lets the caller drop it.
        if (parser.mSkipUnknownNodes)
            return nullptr;
        in.throwParseError(BasicString<char>("Node name '") + name + "' in USE statement is not known");
    }

    const char* typeName = in.readName();
    parser.enterNode();
    NestingLevel level(parser, &Parser::leaveNode);
    // Taken before the node's own charge, so the later difference includes it: with 10 nodes made
    // and no values read, a node with two plain children ends at 13, and each USE of it costs 3.
    const std::uint64_t madeBefore = parser.mNodesMade + parser.mValuesRead;
    parser.chargeNodes(1);
    T* node = createNodeByTypeName(typeName);
    if (!node) {
        // The DEF name of a skipped node is not recorded, so it stays free for a later DEF.
        // NestingLevel gives the level back on this return too.
        skipUnknownNode(in, BasicString<char>(typeName, mAllocator).c_str());
        return nullptr;
    }
    try {
        // Nothing else owns the node until it is returned, so a throwing body or defineNode must
        // delete it. The name is recorded only after the body, so a USE inside the body cannot
        // reach the unfinished node.
        node->parse(in);
        if (defined)
            defineNode(in, defName.c_str(), node, parser.mNodesMade + parser.mValuesRead - madeBefore);
    } catch (...) {
        delete node;
        throw;
    }
    return node;
}

template <typename T>
void NodeParser<T>::defineNode(ParseInterface& in, const char* name, const T* node, std::uint64_t nodeCount)
{
    // A node of this family defined under the same name inside this one's body came first and stays.
    if (mDefinedNodes.exists(name))
        return;
    const std::size_t size = std::strlen(name) + 1;
    // The name passed in is parseNode's local string, so the tables need a copy that outlives the
    // call.
    char* key = static_cast<char*>(mAllocator->alloc(static_cast<std::uint32_t>(size)));
    if (!key)
        Memory::throwOutOfMemory();
    std::memcpy(key, name, size);
    T* kept = nullptr;
    // The name goes into three tables that outlive the parse: it is in all of them or in none, or
    // a later file could define it again and have its USE copy this node.
    try {
        // The stored node is separate from the one returned to the caller, who may change or
        // delete its own without affecting a later USE.
        kept = node->clone(mAllocator);
        mDefinedNodes.insert(key, kept);
        mDefinedNodeCounts.insert(key, nodeCount);
        in.registerDEFName(key);
    } catch (...) {
        // Runs whichever step failed, so a name may not be in a table yet and kept may still be
        // null. The key is freed last because both erase calls compare against it. registerDEFName
        // is the final step, so nothing has to be taken back from its table.
        mDefinedNodeCounts.erase(key);
        mDefinedNodes.erase(key);
        delete kept;
        mAllocator->free(key);
        throw;
    }
}

template <typename T> void NodeParser<T>::skipUnknownNode(ParseInterface& in, const char* typeName)
{
    Parser& parser = *in.getParser();
    if (!parser.mSkipUnknownNodes)
        in.throwParseError(BasicString<char>("unkown node: ") + typeName);
    const Debug::LogReporter* reporter = Library::getLogReporter();
    if (reporter && reporter->isEnabled(Debug::LOGTYPE_MESSAGE)) {
        reporter->reportLog(Debug::LOGTYPE_MESSAGE,
                            BasicString<char>("Skipping node '") + typeName +
                                "' as no appropriate node parser registered and node skipping enabled",
                            BasicString<char>("ZELM::Common::Parser::VRML2::NodeParser<class "
                                              "ZELM::Common::Parser::VRML2::") +
                                familyName<T>() + ">::parseNode",
                            BasicString<char>(Debug::modulePathOf(__FILE__).c_str()), __LINE__);
    }
    if (!in.expectChar('{'))
        in.throwParseError(BasicString<char>("Was trying to skip a unknown node '") + typeName +
                           "' but the node does not start with '{'");
    // Comments are skipped by the reader and strings as a whole, so braces in either do not count.
    std::uint64_t depth = 1;
    BasicString<char> ignored(mAllocator);
    // The opening brace is already consumed, hence the start at 1: for "{ a { } }" the depth goes
    // 1, 2, 1, 0 and reading stops right after the matching brace.
    while (depth > 0) {
        const char c = parser.readNextChar(false);
        if (c == '}') {
            --depth;
        } else if (c == '{') {
            ++depth;
        } else if (c == '"') {
            // readString expects to read the opening quote itself, so it is put back.
            parser.gotoPrevChar();
            in.readString(ignored);
        }
    }
}

// The member bodies are visible only in this file, so a further node family needs its own line
// here to link.
template class NodeParser<SceneNode>;
template class NodeParser<GeometryNode>;
template class NodeParser<GeometricProperty>;

} // namespace ZELM::Common::Parser::VRML2
