// XMLTreeBuilder: creates, owns and deletes XML node trees, element by element for programs
// and node by node for the parser.
#pragma once

#include <cstdint>

#include "common/container/vector.h"
#include "common/export.h"
#include "common/math/vec2.h"
#include "common/math/vec3.h"
#include "common/memory/memorymanaged.h"
#include "common/parser/xml/xmlnode.h"

namespace ZELM::Common::Parser::XML {

// Every node, every copied string and the stack of open elements come from the builder's
// allocator; a tree's nodes and their lists are taken from it in blocks that go back together
// once the tree is deleted. With copyStrings set every name, value and text handed in is copied and freed
// with the tree; without it the caller's pointers are stored and must outlive the tree.
class ZELM_COMMON_API XMLTreeBuilder : public Memory::MemoryManaged
{
public:
    XMLTreeBuilder();
    ~XMLTreeBuilder() override;
    XMLTreeBuilder(const XMLTreeBuilder&) = delete;
    XMLTreeBuilder& operator=(const XMLTreeBuilder&) = delete;

    // Deletes the current tree and opens a new root named rootName.
    void startXMLTree(const char* rootName, bool copy);
    // Deletes the current tree; the next enterSubTree creates the root.
    void startXMLTree(bool copy);
    // Frees every node (and the copied strings) and forgets root, current node and stack.
    void deleteXMLTree();

    // Opens an element with children: the root when there is none, else the last child of the
    // innermost open element. It becomes the current node and the innermost open element.
    void enterSubTree(const char* name);
    // Closes the innermost open element and resets its cursor. False, changing nothing, when
    // name is given and differs from the element's name; false after resetting the cursor when
    // the innermost element is the root, which stays open. The current node is unchanged.
    bool exitSubTree(const char* name);
    void addElemText(const char* name, const char* text);
    void addElemEmpty(const char* name);
    // Sets an attribute of the current node (the node created last).
    void addAttribText(const char* name, const char* value);

    // Typed forms: the value is formatted ("%d", "%u", "1"/"0", "%f") and added as text. They
    // need copyStrings; without it they report and add nothing.
    void addAttribInt32(const char* name, int value);
    void addAttribUInt32(const char* name, unsigned int value);
    void addAttribBool(const char* name, bool value);
    void addAttribFloat32(const char* name, float value);
    // Element forms: "true"/"false", "%d", "%u", 64-bit decimals, "%g", and vectors as
    // components joined by '/'.
    void addElemBool(const char* name, bool value);
    void addElemInt32(const char* name, int value);
    void addElemUInt32(const char* name, unsigned int value);
    void addElemInt64(const char* name, long long value);
    void addElemUInt64(const char* name, unsigned long long value);
    void addElemFloat32(const char* name, float value);
    void addElemFloat64(const char* name, double value);
    void addElemVec3f(const char* name, const Math::Vec3<float>& value);
    void addElemVec3u32(const char* name, const Math::Vec3<unsigned int>& value);
    void addElemVec3i32(const char* name, const Math::Vec3<int>& value);
    void addElemVec2f(const char* name, const Math::Vec2<float>& value);
    void addElemVec2u32(const char* name, const Math::Vec2<unsigned int>& value);
    void addElemVec2i32(const char* name, const Math::Vec2<int>& value);

    // Parser side. startNode creates a node without name of type 0, 1 (with null text) or 2;
    // 0 and 1 become the last child of the innermost open element, 2 is opened like
    // enterSubTree. Another type is reported and nothing is created.
    void startNode(std::uint32_t nodeType);
    void setNodeName(const char* name);
    // Only for a current node of type 1; others are reported and keep their text.
    void setNodeText(const char* text);
    // Deletes the last child of the innermost open element; the current node becomes the new
    // last child, or the element itself.
    void removeLastNode();
    // Moves tree's root and everything below it to the end of the innermost open element;
    // tree keeps no tree. Both builders must share allocator and copyStrings (else reported
    // and nothing is moved).
    void addTree(XMLTreeBuilder* tree);
    // Frees node and everything below it (null is ignored); works without recursion, so any
    // depth is freed.
    void deleteNode(XMLNode* node);

    XMLNodeElements* getRoot() const { return root; }
    XMLNode* getCurrentNode() const { return currentNode; }
    bool getCopyStrings() const { return copyStrings; }
    // The number of open elements, the root included.
    std::size_t getOpenDepth() const { return nodeStack.size(); }

private:
    const char* keep(const char* text);
    void freeString(const char* text);
    // Puts a copy of text in slot and frees the copy slot held (copyStrings only).
    void replaceCopy(const char*& slot, const char* text);
    // Enters copies of name and value before at (copyStrings only).
    void insertCopies(XMLNode::AttributeMap& attributes, XMLNode::AttributeMap::iterator at, const char* name,
                      const char* value);
    void freeOne(XMLNode* node);
    // Adds node (and what hangs below it) as the last child of the innermost open element.
    // When none is open, or the child list cannot grow, the node is deleted: false, or the
    // exception passes on.
    bool appendChild(XMLNode* node);
    // Reports and deletes a node that no open element can take.
    void refuseChild(XMLNode* node);
    // appendChild, and the node becomes the current node once it is in the tree.
    void addChild(XMLNode* node);
    void openElement(XMLNodeElements* element);
    // The formatted text in formatBuffer, or false after reporting a builder without copies.
    bool typedAllowed();
    // A node of nodeType without parent and name (and a text node without text), from the
    // current tree's memory.
    template <typename Node> Node* createNode(std::uint32_t nodeType);
    // The node memory of the current tree, made on first use.
    const SharedPtr<Memory::Allocator>& nodeMemory();
    const SharedPtr<Memory::Allocator>& newNodeMemory();
    // Lets the current tree's node memory go (what its nodes hold of it must be gone or given back).
    void releaseNodeMemory();

    bool copyStrings = false;
    XMLNodeElements* root = nullptr;
    XMLNode* currentNode = nullptr;
    // Innermost open element last.
    Container::Vector<XMLNodeElements*> nodeStack;
    SharedPtr<Memory::Allocator> mNodeMemory;
    char formatBuffer[128];
};

} // namespace ZELM::Common::Parser::XML
