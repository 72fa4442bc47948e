#include "common/parser/xml/xmltreebuilder.h"

#include <cstring>
#include <new>
#include <utility>

#include "common/debug/assert.h"
#include "common/library.h"
#include "common/memory/ownallocator.h"
#include "common/parser/xml/xmlnodearena.h"
#include "common/parser/xml/xmltextconversion.h"

namespace ZELM::Common::Parser::XML {

namespace Convert = TextConversion;

namespace {

// A builder made outside operator new (on the stack, as a member) has no allocator of its own;
// it builds on the library's string allocator then.
const SharedPtr<Memory::Allocator>& orLibrary(const SharedPtr<Memory::Allocator>& allocator)
{
    return Memory::ownOr(allocator, Library::getStringAlloc());
}

// The references on the node memory that a node's attribute map and child list hold.
std::uint32_t listReferences(const XMLNode* node)
{
    return node->type == XMLNODE_TEXT ? 1u : 2u;
}

} // namespace

XMLTreeBuilder::XMLTreeBuilder() : nodeStack(orLibrary(mAllocator))
{
    formatBuffer[0] = 0;
}

XMLTreeBuilder::~XMLTreeBuilder()
{
    deleteXMLTree();
}

const SharedPtr<Memory::Allocator>& XMLTreeBuilder::nodeMemory()
{
    if (!mNodeMemory) {
        const SharedPtr<Memory::Allocator>& source = orLibrary(mAllocator);
        mNodeMemory = SharedPtr<Memory::Allocator>(new (source) XMLNodeArena(source));
    }
    return mNodeMemory;
}

template <typename Node, typename... Args> Node* XMLTreeBuilder::createNode(Args&&... args)
{
    const SharedPtr<Memory::Allocator>& memory = nodeMemory();
    void* place = memory->alloc(static_cast<std::uint32_t>(sizeof(Node)));
    if (!place)
        Memory::throwOutOfMemory();
    // A node that fails to construct leaves only arena space behind.
    Node* node = new (place) Node(std::forward<Args>(args)..., memory);
    static_cast<XMLNodeArena*>(memory.get())->noteNodeReferences(listReferences(node));
    return node;
}

const char* XMLTreeBuilder::keep(const char* text)
{
    if (!copyStrings || !text)
        return text;
    const std::size_t length = std::strlen(text);
    if (length >= Z_MAX_UINT32)
        Memory::throwOutOfMemory();
    char* copy = static_cast<char*>(orLibrary(mAllocator)->alloc(static_cast<std::uint32_t>(length + 1)));
    if (!copy)
        Memory::throwOutOfMemory();
    std::memcpy(copy, text, length + 1);
    return copy;
}

void XMLTreeBuilder::freeString(const char* text)
{
    if (text)
        orLibrary(mAllocator)->free(const_cast<char*>(text));
}

void XMLTreeBuilder::startXMLTree(const char* rootName, bool copy)
{
    startXMLTree(copy);
    enterSubTree(rootName);
}

void XMLTreeBuilder::startXMLTree(bool copy)
{
    deleteXMLTree();
    copyStrings = copy;
}

void XMLTreeBuilder::deleteXMLTree()
{
    XMLNodeElements* oldRoot = root;
    root = nullptr;
    currentNode = nullptr;
    nodeStack.clear();
    nodeStack.shrink_to_fit();
    // Without copied strings nothing in a node needs its own free: the tree goes with its
    // memory when nothing else refers to it.
    if (oldRoot && !copyStrings && mNodeMemory && static_cast<XMLNodeArena*>(mNodeMemory.get())->releaseNodesWhole()) {
        mNodeMemory.reset();
        return;
    }
    deleteNode(oldRoot);
    mNodeMemory.reset();
}

bool XMLTreeBuilder::appendChild(XMLNode* node)
{
    if (nodeStack.empty()) {
        // Outside the builder's contract (no tree is open); the node is not kept.
        Z_REPORT("There is no open element to add the node to");
        deleteNode(node);
        // Without a tree the node was all the node memory held.
        if (!root)
            mNodeMemory.reset();
        return false;
    }
    try {
        nodeStack.back()->addElement(node);
    } catch (...) {
        // Not in the tree yet, so nothing else would ever free it.
        deleteNode(node);
        throw;
    }
    return true;
}

void XMLTreeBuilder::addChild(XMLNode* node)
{
    if (appendChild(node))
        currentNode = node;
}

void XMLTreeBuilder::openElement(XMLNodeElements* element)
{
    if (!root) {
        // Owned as the root before the stack grows, so a failing push leaks nothing.
        root = element;
    } else if (!appendChild(element)) {
        return;
    }
    nodeStack.push_back(element);
    currentNode = element;
}

void XMLTreeBuilder::enterSubTree(const char* name)
{
    const char* kept = keep(name);
    XMLNodeElements* element;
    try {
        element = createNode<XMLNodeElements>(nullptr, kept);
    } catch (...) {
        if (copyStrings)
            freeString(kept);
        throw;
    }
    openElement(element);
}

bool XMLTreeBuilder::exitSubTree(const char* name)
{
    if (nodeStack.empty())
        return false;
    XMLNodeElements* innermost = nodeStack.back();
    if (name && std::strcmp(innermost->name, name) != 0)
        return false;
    innermost->initSearch();
    if (innermost == root)
        return false;
    nodeStack.pop_back();
    return true;
}

void XMLTreeBuilder::addElemText(const char* name, const char* text)
{
    XMLNodeText* node = createNode<XMLNodeText>(nullptr, nullptr, nullptr);
    try {
        node->name = keep(name);
        node->text = keep(text);
    } catch (...) {
        freeOne(node);
        throw;
    }
    addChild(node);
}

void XMLTreeBuilder::addElemEmpty(const char* name)
{
    XMLNodeElements* node = createNode<XMLNodeElements>(XMLNODE_EMPTY, nullptr, nullptr);
    try {
        node->name = keep(name);
    } catch (...) {
        freeOne(node);
        throw;
    }
    addChild(node);
}

void XMLTreeBuilder::addAttribText(const char* name, const char* value)
{
    if (!currentNode) {
        Z_REPORT("There is no node to add the attribute to");
        return;
    }
    XMLNode::AttributeMap& attributes = currentNode->attributes;
    // One search serves both the replacement and the insertion.
    XMLNode::AttributeMap::iterator found = attributes.lower_bound(name);
    if (found != attributes.end() && !attributes.key_comp()(name, found->first)) {
        const char* kept = keep(value);
        if (copyStrings)
            freeString(found->second);
        found->second = kept;
        return;
    }
    const char* keptName = keep(name);
    const char* keptValue = nullptr;
    try {
        keptValue = keep(value);
        attributes.emplace_hint(found, keptName, keptValue);
    } catch (...) {
        if (copyStrings) {
            freeString(keptName);
            freeString(keptValue);
        }
        throw;
    }
}

bool XMLTreeBuilder::typedAllowed()
{
    Z_ASSERT(copyStrings, "Used without copyStrings enabled !");
    return copyStrings;
}

void XMLTreeBuilder::addAttribInt32(const char* name, int value)
{
    if (!typedAllowed())
        return;
    Convert::formatInt64(formatBuffer, sizeof formatBuffer, value);
    addAttribText(name, formatBuffer);
}

void XMLTreeBuilder::addAttribUInt32(const char* name, unsigned int value)
{
    if (!typedAllowed())
        return;
    Convert::formatUInt64(formatBuffer, sizeof formatBuffer, value);
    addAttribText(name, formatBuffer);
}

void XMLTreeBuilder::addAttribBool(const char* name, bool value)
{
    if (!typedAllowed())
        return;
    addAttribText(name, value ? "1" : "0");
}

void XMLTreeBuilder::addAttribFloat32(const char* name, float value)
{
    if (!typedAllowed())
        return;
    Convert::formatFixed(formatBuffer, sizeof formatBuffer, value);
    addAttribText(name, formatBuffer);
}

void XMLTreeBuilder::addElemBool(const char* name, bool value)
{
    if (!typedAllowed())
        return;
    addElemText(name, value ? "true" : "false");
}

void XMLTreeBuilder::addElemInt32(const char* name, int value)
{
    if (!typedAllowed())
        return;
    Convert::formatInt64(formatBuffer, sizeof formatBuffer, value);
    addElemText(name, formatBuffer);
}

void XMLTreeBuilder::addElemUInt32(const char* name, unsigned int value)
{
    if (!typedAllowed())
        return;
    Convert::formatUInt64(formatBuffer, sizeof formatBuffer, value);
    addElemText(name, formatBuffer);
}

void XMLTreeBuilder::addElemInt64(const char* name, long long value)
{
    if (!typedAllowed())
        return;
    Convert::formatInt64(formatBuffer, sizeof formatBuffer, value);
    addElemText(name, formatBuffer);
}

void XMLTreeBuilder::addElemUInt64(const char* name, unsigned long long value)
{
    if (!typedAllowed())
        return;
    Convert::formatUInt64(formatBuffer, sizeof formatBuffer, value);
    addElemText(name, formatBuffer);
}

void XMLTreeBuilder::addElemFloat32(const char* name, float value)
{
    if (!typedAllowed())
        return;
    Convert::formatGeneral(formatBuffer, sizeof formatBuffer, value);
    addElemText(name, formatBuffer);
}

void XMLTreeBuilder::addElemFloat64(const char* name, double value)
{
    if (!typedAllowed())
        return;
    Convert::formatGeneral(formatBuffer, sizeof formatBuffer, value);
    addElemText(name, formatBuffer);
}

namespace {

// Components joined by '/', each written by format; the buffer holds 128 bytes, more than
// three components of any of these types need.
template <typename T, typename Format>
void formatComponents(char* buffer, std::size_t size, const T* const* components, int count, Format format)
{
    std::size_t used = 0;
    for (int index = 0; index < count; ++index) {
        if (index > 0 && used + 1 < size)
            buffer[used++] = '/';
        used += format(buffer + used, size - used, *components[index]);
    }
    buffer[used] = 0;
}

std::size_t formatFloatComponent(char* buffer, std::size_t size, float value)
{
    return Convert::formatGeneral(buffer, size, value);
}

std::size_t formatIntComponent(char* buffer, std::size_t size, int value)
{
    return Convert::formatInt64(buffer, size, value);
}

std::size_t formatUIntComponent(char* buffer, std::size_t size, unsigned int value)
{
    return Convert::formatUInt64(buffer, size, value);
}

} // namespace

void XMLTreeBuilder::addElemVec3f(const char* name, const Math::Vec3<float>& value)
{
    if (!typedAllowed())
        return;
    const float* components[] = {&value.mX, &value.mY, &value.mZ};
    formatComponents(formatBuffer, sizeof formatBuffer, components, 3, formatFloatComponent);
    addElemText(name, formatBuffer);
}

void XMLTreeBuilder::addElemVec3u32(const char* name, const Math::Vec3<unsigned int>& value)
{
    if (!typedAllowed())
        return;
    const unsigned int* components[] = {&value.mX, &value.mY, &value.mZ};
    formatComponents(formatBuffer, sizeof formatBuffer, components, 3, formatUIntComponent);
    addElemText(name, formatBuffer);
}

void XMLTreeBuilder::addElemVec3i32(const char* name, const Math::Vec3<int>& value)
{
    if (!typedAllowed())
        return;
    const int* components[] = {&value.mX, &value.mY, &value.mZ};
    formatComponents(formatBuffer, sizeof formatBuffer, components, 3, formatIntComponent);
    addElemText(name, formatBuffer);
}

void XMLTreeBuilder::addElemVec2f(const char* name, const Math::Vec2<float>& value)
{
    if (!typedAllowed())
        return;
    const float* components[] = {&value.mX, &value.mY};
    formatComponents(formatBuffer, sizeof formatBuffer, components, 2, formatFloatComponent);
    addElemText(name, formatBuffer);
}

void XMLTreeBuilder::addElemVec2u32(const char* name, const Math::Vec2<unsigned int>& value)
{
    if (!typedAllowed())
        return;
    const unsigned int* components[] = {&value.mX, &value.mY};
    formatComponents(formatBuffer, sizeof formatBuffer, components, 2, formatUIntComponent);
    addElemText(name, formatBuffer);
}

void XMLTreeBuilder::addElemVec2i32(const char* name, const Math::Vec2<int>& value)
{
    if (!typedAllowed())
        return;
    const int* components[] = {&value.mX, &value.mY};
    formatComponents(formatBuffer, sizeof formatBuffer, components, 2, formatIntComponent);
    addElemText(name, formatBuffer);
}

void XMLTreeBuilder::startNode(std::uint32_t nodeType)
{
    switch (nodeType) {
    case XMLNODE_EMPTY:
        addChild(createNode<XMLNodeElements>(XMLNODE_EMPTY, nullptr, nullptr));
        break;
    case XMLNODE_TEXT:
        addChild(createNode<XMLNodeText>(nullptr, nullptr, nullptr));
        break;
    case XMLNODE_ELEMENTS:
        openElement(createNode<XMLNodeElements>(nullptr, nullptr));
        break;
    default:
        Z_REPORT("Unknown node type: ", nodeType);
        break;
    }
}

void XMLTreeBuilder::setNodeName(const char* name)
{
    const char* kept = keep(name);
    if (copyStrings)
        freeString(currentNode->name);
    currentNode->name = kept;
}

void XMLTreeBuilder::setNodeText(const char* text)
{
    if (currentNode->type != XMLNODE_TEXT) {
        Z_REPORT("Cannot set text for node of type : ", currentNode->type);
        return;
    }
    XMLNodeText* node = static_cast<XMLNodeText*>(currentNode);
    const char* kept = keep(text);
    if (copyStrings)
        freeString(node->text);
    node->text = kept;
}

void XMLTreeBuilder::removeLastNode()
{
    if (nodeStack.empty())
        return;
    XMLNodeElements* innermost = nodeStack.back();
    // Not through removeLastElement: this node is freed here, it does not leave the tree alive.
    if (innermost->elements.empty()) {
        innermost->removeLastElement(); // reports the empty list
        return;
    }
    XMLNode* last = innermost->elements.back();
    innermost->elements.pop_back();
    innermost->initSearch();
    deleteNode(last);
    currentNode = innermost->elements.empty() ? innermost : innermost->elements.back();
}

void XMLTreeBuilder::addTree(XMLTreeBuilder* tree)
{
    Z_ASSERT_AS(tree, "tree", "Tree cannot be a NULL pointer");
    if (!tree)
        return;
    const bool sameAllocator = orLibrary(tree->mAllocator).get() == orLibrary(mAllocator).get();
    Z_ASSERT_AS(sameAllocator, "tree->mAllocator == mAllocator", "We cannot add a tree with a different allocator");
    Z_ASSERT(tree->copyStrings == copyStrings, "We cannot add a tree with a different copyStrings flag");
    // Nodes freed here with another allocator or another string rule would corrupt either
    // heap, so a mismatched tree is left where it is.
    if (!sameAllocator || tree->copyStrings != copyStrings || !tree->root || nodeStack.empty())
        return;
    // The moved nodes live in the other tree's node memory, which stays as long as this one.
    static_cast<XMLNodeArena*>(nodeMemory().get())->keepAlive(tree->nodeMemory());
    XMLNodeElements* moved = tree->root;
    tree->root = nullptr;
    tree->deleteXMLTree();
    addChild(moved);
}

void XMLTreeBuilder::freeOne(XMLNode* node)
{
    if (node->type != XMLNODE_EMPTY && node->type != XMLNODE_TEXT && node->type != XMLNODE_ELEMENTS) {
        Z_REPORT("Undefined node type: ", node->type);
        return;
    }
    if (copyStrings) {
        for (const auto& attribute : node->attributes) {
            freeString(attribute.first);
            freeString(attribute.second);
        }
        freeString(node->name);
    }
    // A node from another tree's memory makes the counts differ, which only costs the whole
    // tree's quick release.
    if (mNodeMemory)
        static_cast<XMLNodeArena*>(mNodeMemory.get())->forgetNodeReferences(listReferences(node));
    switch (node->type) {
    case XMLNODE_EMPTY:
    case XMLNODE_ELEMENTS:
        static_cast<XMLNodeElements*>(node)->~XMLNodeElements();
        break;
    case XMLNODE_TEXT:
        if (copyStrings)
            freeString(static_cast<XMLNodeText*>(node)->text);
        static_cast<XMLNodeText*>(node)->~XMLNodeText();
        break;
    }
    // The node's own memory goes back with its arena.
}

void XMLTreeBuilder::deleteNode(XMLNode* node)
{
    if (!node)
        return;
    // The node's arena must outlive the walk: the last list freed may hold its last reference.
    const SharedPtr<Memory::Allocator> memory = node->attributes.getAllocator();
    // Walks down through the children and back up through the parents, so a tree of any depth
    // is freed without recursion; children go in list order. Each element's search cursor marks
    // how far the walk has come in it, and its list goes whole with the element.
    XMLNode* current = node;
    if (current->type == XMLNODE_ELEMENTS)
        static_cast<XMLNodeElements*>(current)->initSearch();
    while (current) {
        if (current->type == XMLNODE_ELEMENTS) {
            XMLNodeElements* element = static_cast<XMLNodeElements*>(current);
            if (element->searchPos != element->elements.end()) {
                XMLNode* child = *element->searchPos;
                ++element->searchPos;
                if (child) {
                    child->parent = current;
                    if (child->type == XMLNODE_ELEMENTS)
                        static_cast<XMLNodeElements*>(child)->initSearch();
                    current = child;
                }
                continue;
            }
        }
        XMLNode* up = current == node ? nullptr : current->parent;
        freeOne(current);
        current = up;
    }
}

} // namespace ZELM::Common::Parser::XML
