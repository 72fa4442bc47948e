// The registry of one node family: prototypes by type name, and the reading of one node with
// DEF, USE and the skipping of unregistered types.
#pragma once

#include <cstdint>

#include "common/container/lookup.h"
#include "common/parser/vrml2/parseinterface.h"

namespace ZELM::Common::Parser::VRML2 {

template <typename T> class NodeParser
{
public:
    explicit NodeParser(const SharedPtr<Memory::Allocator>& allocator);
    // Frees the prototypes, the kept DEF copies and their names.
    ~NodeParser();

    NodeParser(const NodeParser&) = delete;
    NodeParser& operator=(const NodeParser&) = delete;

    // Takes ownership of node and enters it under node->getName(). A null name or a name already
    // registered is reported; the node is then deleted and the first prototype stays.
    void registerNode(T* node);
    // A clone of the prototype registered under name, or null.
    T* createNodeByTypeName(const char* name);
    // Reads one node; null for a skipped one. The caller owns the node.
    T* parseNode(ParseInterface& in);

private:
    // Keeps a clone of node under a copy of name; a name this family already keeps stays as it is.
    void defineNode(ParseInterface& in, const char* name, const T* node, std::uint64_t nodeCount);
    // Reads past the body of a node of an unregistered type.
    void skipUnknownNode(ParseInterface& in, const char* typeName);

    SharedPtr<Memory::Allocator> mAllocator;
    Container::LookUp<const char*, T*, CStringLess> mRegisteredNodes;
    Container::LookUp<const char*, T*, CStringLess> mDefinedNodes;
    // What a USE of the name costs against the parser's node budget; keyed by the same copies.
    Container::LookUp<const char*, std::uint64_t, CStringLess> mDefinedNodeCounts;
};

} // namespace ZELM::Common::Parser::VRML2
