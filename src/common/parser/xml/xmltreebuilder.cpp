#include "common/parser/xml/xmltreebuilder.h"

#include <cstring>
#include <new>
#include <type_traits>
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

inline const SharedPtr<Memory::Allocator>& XMLTreeBuilder::nodeMemory()
{
    return mNodeMemory ? mNodeMemory : newNodeMemory();
}

const SharedPtr<Memory::Allocator>& XMLTreeBuilder::newNodeMemory()
{
    const SharedPtr<Memory::Allocator>& source = orLibrary(mAllocator);
    SharedPtr<Memory::Allocator> memory(new (source) XMLNodeArena(source));
    XMLNodeArena* arena = static_cast<XMLNodeArena*>(memory.get());
    void* place = arena->take(sizeof(XMLNode::AttributeMap));
    if (!place)
        Memory::throwOutOfMemory();
    arena->keepEmptyAttributes(new (place) XMLNode::AttributeMap(memory));
    mNodeMemory = std::move(memory);
    return mNodeMemory;
}

void XMLTreeBuilder::releaseNodeMemory()
{
    if (!mNodeMemory)
        return;
    static_cast<XMLNodeArena*>(mNodeMemory.get())->dropEmptyAttributes();
    mNodeMemory.reset();
}

template <typename Node> inline Node* XMLTreeBuilder::createNode(std::uint32_t nodeType)
{
    const SharedPtr<Memory::Allocator>& memory = nodeMemory();
    XMLNodeArena* arena = static_cast<XMLNodeArena*>(memory.get());
    void* place = arena->take(sizeof(Node));
    if (!place)
        Memory::throwOutOfMemory();
    // Nothing here throws once the memory is there.
    Node* node;
    if constexpr (std::is_same_v<Node, XMLNodeText>)
        node = new (place) XMLNodeText(nodeType, nullptr, std::move(arena->emptyAttributes()));
    else
        node = new (place) XMLNodeElements(nodeType, std::move(arena->emptyAttributes()), memory);
    arena->noteNodeReferences(listReferences(node));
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
    releaseNodeMemory();
}

inline bool XMLTreeBuilder::appendChild(XMLNode* node)
{
    if (nodeStack.empty()) {
        refuseChild(node);
        return false;
    }
    // addElement in place: the builder's nodes come without a parent, so none was moved by hand.
    XMLNodeElements* parent = nodeStack.back();
    try {
        parent->elements.push_back(node);
    } catch (...) {
        // Not in the tree yet, so nothing else would ever free it.
        deleteNode(node);
        throw;
    }
    node->parent = parent;
    parent->searchPos = parent->elements.begin();
    return true;
}

void XMLTreeBuilder::refuseChild(XMLNode* node)
{
    // Outside the builder's contract (no tree is open); the node is not kept.
    Z_REPORT("There is no open element to add the node to");
    deleteNode(node);
    // Without a tree the node was all the node memory held.
    if (!root)
        releaseNodeMemory();
}

inline void XMLTreeBuilder::addChild(XMLNode* node)
{
    if (appendChild(node))
        currentNode = node;
}

inline void XMLTreeBuilder::openElement(XMLNodeElements* element)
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
        element = createNode<XMLNodeElements>(XMLNODE_ELEMENTS);
    } catch (...) {
        if (copyStrings)
            freeString(kept);
        throw;
    }
    element->name = kept;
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
    XMLNodeText* node = createNode<XMLNodeText>(XMLNODE_TEXT);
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
    XMLNodeElements* node = createNode<XMLNodeElements>(XMLNODE_EMPTY);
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
    if (!copyStrings) {
        // The entry is made before the search; one not needed goes back to the tree's memory.
        auto entered = attributes.emplace(name, value);
        if (!entered.second)
            entered.first->second = value;
        return;
    }
    // One search serves both the replacement and the insertion.
    XMLNode::AttributeMap::iterator found = attributes.lower_bound(name);
    const bool present = found != attributes.end() && !attributes.key_comp()(name, found->first);
    if (present)
        replaceCopy(found->second, value);
    else
        insertCopies(attributes, found, name, value);
}

[[gnu::noinline]] void XMLTreeBuilder::insertCopies(XMLNode::AttributeMap& attributes,
                                                    XMLNode::AttributeMap::iterator at, const char* name,
                                                    const char* value)
{
    const char* keptName = keep(name);
    const char* keptValue = nullptr;
    try {
        keptValue = keep(value);
        attributes.emplace_hint(at, keptName, keptValue);
    } catch (...) {
        freeString(keptName);
        freeString(keptValue);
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
        addChild(createNode<XMLNodeElements>(XMLNODE_EMPTY));
        break;
    case XMLNODE_TEXT:
        addChild(createNode<XMLNodeText>(XMLNODE_TEXT));
        break;
    case XMLNODE_ELEMENTS:
        openElement(createNode<XMLNodeElements>(XMLNODE_ELEMENTS));
        break;
    default:
        Z_REPORT("Unknown node type: ", nodeType);
        break;
    }
}

void XMLTreeBuilder::setNodeName(const char* name)
{
    if (copyStrings)
        replaceCopy(currentNode->name, name);
    else
        currentNode->name = name;
}

// Out of line, so that the paths without copies stay free of its register saves.
[[gnu::noinline]] void XMLTreeBuilder::replaceCopy(const char*& slot, const char* text)
{
    const char* kept = keep(text);
    freeString(slot);
    slot = kept;
}

void XMLTreeBuilder::setNodeText(const char* text)
{
    if (currentNode->type != XMLNODE_TEXT) {
        Z_REPORT("Cannot set text for node of type : ", currentNode->type);
        return;
    }
    XMLNodeText* node = static_cast<XMLNodeText*>(currentNode);
    if (copyStrings)
        replaceCopy(node->text, text);
    else
        node->text = text;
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
