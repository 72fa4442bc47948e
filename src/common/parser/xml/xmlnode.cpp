/*
 * Nodes of an XML tree, with typed access to attributes, text and child elements. Names, attribute
 * values and texts are kept as pointers to characters, which must outlive the nodes, and are
 * converted at each request. An element node also keeps a cursor, searchPos, through which the
 * getNext methods read its children in document order. Changing the child list sets that cursor
 * back to the start, so a tree is best built first and read afterwards.
 */
#include "common/parser/xml/xmlnode.h"

#include "common/debug/assert.h"
#include "common/parser/xml/xmlnodearena.h"
#include "common/parser/xml/xmltextconversion.h"

namespace ZELM::Common::Parser::XML {

namespace Convert = TextConversion;

namespace {

// Stands in for the text of nodes that have none, so conversions on them get a valid pointer
// instead of null.
const char* const emptyText = "";

} // namespace

XMLNode::XMLNode(std::uint32_t nodeType, XMLNode* parentNode, const char* nodeName,
                 const SharedPtr<Memory::Allocator>& allocator)
    : type(nodeType), parent(parentNode), name(nodeName), attributes(allocator)
{
}

// Adding a name twice keeps one entry, and the later value replaces the earlier.
void XMLNode::addAttribute(const char* attributeName, const char* value)
{
    attributes.getOrInsert(attributeName) = value;
}

// Null means the attribute is missing; one that is present but empty gives an empty text instead.
const char* XMLNode::getAttributeString(const char* attributeName) const
{
    AttributeMap::const_iterator found = attributes.find(attributeName);
    return found == attributes.end() ? nullptr : found->second;
}

// The answer tells only whether the attribute exists, not whether its text was a number. When it
// is missing, value stays untouched and can hold the caller's default.
bool XMLNode::getAttributeInt32(int& value, const char* attributeName) const
{
    const char* text = getAttributeString(attributeName);
    if (!text)
        return false;
    value = Convert::toInt32(text);
    return true;
}

bool XMLNode::getAttributeUInt32(unsigned int& value, const char* attributeName) const
{
    const char* text = getAttributeString(attributeName);
    if (!text)
        return false;
    value = Convert::toUInt32(text);
    return true;
}

bool XMLNode::getAttributeFloat32(float& value, const char* attributeName) const
{
    const char* text = getAttributeString(attributeName);
    if (!text)
        return false;
    value = Convert::toFloat32(text);
    return true;
}

// Unlike the numeric getters, this also answers false when the attribute exists but its text is
// not accepted as a bool.
bool XMLNode::getAttributeBool(bool& value, const char* attributeName) const
{
    const char* text = getAttributeString(attributeName);
    return text && Convert::attributeToBool(text, value);
}

XMLNodeText::XMLNodeText(XMLNode* parentNode, const char* nodeName, const char* nodeText,
                         const SharedPtr<Memory::Allocator>& allocator)
    : XMLNode(XMLNODE_TEXT, parentNode, nodeName, allocator), text(nodeText)
{
}

// Lets a derived class pass its own type code; XMLNodeElements comes through here.
XMLNodeText::XMLNodeText(std::uint32_t nodeType, XMLNode* parentNode, const char* nodeName, const char* nodeText,
                         const SharedPtr<Memory::Allocator>& allocator)
    : XMLNode(nodeType, parentNode, nodeName, allocator), text(nodeText)
{
}

int XMLNodeText::getInt32() const
{
    return Convert::toInt32(text);
}

unsigned int XMLNodeText::getUInt32() const
{
    return Convert::toUInt32(text);
}

long long XMLNodeText::getInt64() const
{
    return Convert::toInt64(text);
}

unsigned long long XMLNodeText::getUInt64() const
{
    return Convert::toUInt64(text);
}

float XMLNodeText::getFloat32() const
{
    return Convert::toFloat32(text);
}

double XMLNodeText::getFloat64() const
{
    return Convert::toDouble(text);
}

// In the vector getters the component type of the local value selects the conversion.
Math::Vec3<float> XMLNodeText::getVec3f() const
{
    Math::Vec3<float> value;
    Convert::toVec3(text, value);
    return value;
}

Math::Vec3<int> XMLNodeText::getVec3i32() const
{
    Math::Vec3<int> value;
    Convert::toVec3(text, value);
    return value;
}

Math::Vec3<unsigned int> XMLNodeText::getVec3u32() const
{
    Math::Vec3<unsigned int> value;
    Convert::toVec3(text, value);
    return value;
}

Math::Vec2<float> XMLNodeText::getVec2f() const
{
    Math::Vec2<float> value;
    Convert::toVec2(text, value);
    return value;
}

Math::Vec2<int> XMLNodeText::getVec2i32() const
{
    Math::Vec2<int> value;
    Convert::toVec2(text, value);
    return value;
}

Math::Vec2<unsigned int> XMLNodeText::getVec2u32() const
{
    Math::Vec2<unsigned int> value;
    Convert::toVec2(text, value);
    return value;
}

// Gives no sign of text that is not a bool, unlike getAttributeBool.
bool XMLNodeText::getBool() const
{
    return Convert::textToBool(text);
}

XMLNodeElements::XMLNodeElements(XMLNode* parentNode, const char* nodeName,
                                 const SharedPtr<Memory::Allocator>& allocator)
    : XMLNodeElements(XMLNODE_ELEMENTS, parentNode, nodeName, allocator)
{
}

// Also builds nodes of type XMLNODE_EMPTY. The casts below rely on such a node being an
// XMLNodeElements, and through its base an XMLNodeText with empty text. The cursor is taken from
// elements, which therefore has to be constructed first.
XMLNodeElements::XMLNodeElements(std::uint32_t nodeType, XMLNode* parentNode, const char* nodeName,
                                 const SharedPtr<Memory::Allocator>& allocator)
    : XMLNodeText(nodeType, parentNode, nodeName, emptyText, allocator), elements(allocator),
      searchPos(elements.begin())
{
}

// Appends node as the last child and makes this its parent.
void XMLNodeElements::addElement(XMLNode* node)
{
    // A builder's new nodes come without a parent; one that had a parent was moved by hand and
    // must be destroyed with this tree, one by one.
    const bool moved = node->parent != nullptr;
    // In the list before it names its parent: a list that cannot grow leaves the node as it was.
    elements.push_back(node);
    if (moved)
        markNodesMoved();
    node->parent = this;
    // The old iterator is not used after the list has changed; reading starts again at the first
    // child.
    searchPos = elements.begin();
}

// The removed node keeps its parent pointer, by which a later addElement recognizes it as moved.
XMLNode* XMLNodeElements::removeLastElement()
{
    if (elements.empty()) {
        Z_ASSERT(!elements.empty(), "Cannot remove last element from an empty node list");
        return nullptr;
    }
    XMLNode* last = elements.back();
    elements.pop_back();
    searchPos = elements.begin();
    // The node is the caller's now and may outlive its tree.
    markNodesMoved();
    return last;
}

// Makes the arena's releaseNodesWhole answer false, so the tree is destroyed node by node. Lists
// built on another kind of allocator have no such shortcut, and the cast then gives null and
// nothing happens.
void XMLNodeElements::markNodesMoved()
{
    const SharedPtr<Memory::Allocator> memory = elements.getAllocator();
    if (XMLNodeArena* arena = dynamic_cast<XMLNodeArena*>(memory.get()))
        arena->noteNodesMoved();
}

XMLNode* XMLNodeElements::getLastElement() const
{
    if (elements.empty()) {
        Z_ASSERT(!elements.empty(), "Cannot get last element from an empty elements node");
        return nullptr;
    }
    return elements.back();
}

// Looks only at the child under the cursor and does not search further. With children a, b and the
// cursor on a, asking for "b" gives null and stays on a, so optional elements can be tried one
// after another.
XMLNode* XMLNodeElements::getNextNode(const char* nodeName)
{
    if (searchPos == elements.end() || std::strcmp((*searchPos)->name, nodeName) != 0)
        return nullptr;
    return *searchPos++;
}

XMLNode* XMLNodeElements::getNextNode()
{
    if (searchPos == elements.end())
        return nullptr;
    return *searchPos++;
}

// A child with the right name but the wrong type still moves the cursor on, so null does not
// always mean that nothing was consumed.
XMLNodeElements* XMLNodeElements::getNextElements(const char* nodeName)
{
    XMLNode* node = getNextNode(nodeName);
    if (!node || (node->type != XMLNODE_ELEMENTS && node->type != XMLNODE_EMPTY))
        return nullptr;
    return static_cast<XMLNodeElements*>(node);
}

// Accepts every form of an element without content: an empty node or an element list with no
// children gives an empty text. An element that has children answers false, although the cursor
// has already passed it.
bool XMLNodeElements::getNextText(const char*& value, const char* nodeName)
{
    XMLNode* node = getNextNode(nodeName);
    if (!node)
        return false;
    switch (node->type) {
    case XMLNODE_TEXT:
        value = static_cast<XMLNodeText*>(node)->text;
        return true;
    case XMLNODE_EMPTY:
        value = emptyText;
        return true;
    case XMLNODE_ELEMENTS:
        if (!static_cast<XMLNodeElements*>(node)->elements.empty())
            return false;
        value = emptyText;
        return true;
    default:
        return false;
    }
}

// Common step of the typed getNext methods. It takes text and empty nodes but, unlike getNextText,
// no childless element list. As in getNextElements, a child of the wrong type is consumed.
const XMLNodeText* XMLNodeElements::nextConvertible(const char* nodeName)
{
    XMLNode* node = getNextNode(nodeName);
    if (!node || (node->type != XMLNODE_TEXT && node->type != XMLNODE_EMPTY))
        return nullptr;
    return static_cast<const XMLNodeText*>(node);
}

// Like its typed siblings below, leaves value untouched when it answers false. An empty node
// counts as found, so value then becomes whatever the conversion makes of an empty text.
bool XMLNodeElements::getNextInt32(int& value, const char* nodeName)
{
    const XMLNodeText* node = nextConvertible(nodeName);
    if (node)
        value = node->getInt32();
    return node;
}

bool XMLNodeElements::getNextUInt32(unsigned int& value, const char* nodeName)
{
    const XMLNodeText* node = nextConvertible(nodeName);
    if (node)
        value = node->getUInt32();
    return node;
}

bool XMLNodeElements::getNextInt64(long long& value, const char* nodeName)
{
    const XMLNodeText* node = nextConvertible(nodeName);
    if (node)
        value = node->getInt64();
    return node;
}

bool XMLNodeElements::getNextUInt64(unsigned long long& value, const char* nodeName)
{
    const XMLNodeText* node = nextConvertible(nodeName);
    if (node)
        value = node->getUInt64();
    return node;
}

bool XMLNodeElements::getNextFloat32(float& value, const char* nodeName)
{
    const XMLNodeText* node = nextConvertible(nodeName);
    if (node)
        value = node->getFloat32();
    return node;
}

bool XMLNodeElements::getNextFloat64(double& value, const char* nodeName)
{
    const XMLNodeText* node = nextConvertible(nodeName);
    if (node)
        value = node->getFloat64();
    return node;
}

bool XMLNodeElements::getNextVec3f(Math::Vec3<float>& value, const char* nodeName)
{
    const XMLNodeText* node = nextConvertible(nodeName);
    if (node)
        value = node->getVec3f();
    return node;
}

bool XMLNodeElements::getNextVec3i32(Math::Vec3<int>& value, const char* nodeName)
{
    const XMLNodeText* node = nextConvertible(nodeName);
    if (node)
        value = node->getVec3i32();
    return node;
}

bool XMLNodeElements::getNextVec3u32(Math::Vec3<unsigned int>& value, const char* nodeName)
{
    const XMLNodeText* node = nextConvertible(nodeName);
    if (node)
        value = node->getVec3u32();
    return node;
}

bool XMLNodeElements::getNextVec2f(Math::Vec2<float>& value, const char* nodeName)
{
    const XMLNodeText* node = nextConvertible(nodeName);
    if (node)
        value = node->getVec2f();
    return node;
}

bool XMLNodeElements::getNextVec2i32(Math::Vec2<int>& value, const char* nodeName)
{
    const XMLNodeText* node = nextConvertible(nodeName);
    if (node)
        value = node->getVec2i32();
    return node;
}

bool XMLNodeElements::getNextVec2u32(Math::Vec2<unsigned int>& value, const char* nodeName)
{
    const XMLNodeText* node = nextConvertible(nodeName);
    if (node)
        value = node->getVec2u32();
    return node;
}

// True says that the element was found; the bool it held is in value.
bool XMLNodeElements::getNextBool(bool& value, const char* nodeName)
{
    const XMLNodeText* node = nextConvertible(nodeName);
    if (node)
        value = node->getBool();
    return node;
}

// Only peeks, so the cursor stays and the element must still be taken with a getNext call. A
// childless node of type XMLNODE_ELEMENTS does not count as empty here.
bool XMLNodeElements::checkNextEmpty(const char* nodeName) const
{
    return searchPos != elements.end() && (*searchPos)->type == XMLNODE_EMPTY &&
           std::strcmp((*searchPos)->name, nodeName) == 0;
}

// Gives the child handed out last, which lies one before the cursor: after two children were read,
// the second. Null before the first read and after the list has changed. Works on a copy, so the
// cursor does not move.
XMLNode* XMLNodeElements::getCurrentNode() const
{
    if (elements.empty() || searchPos == elements.begin())
        return nullptr;
    ElementList::iterator previous = searchPos;
    return *--previous;
}

XMLParsable::~XMLParsable() = default;

// Writes nothing by default, so a class that is only read from XML need not override it.
void XMLParsable::writeToXML(XMLTreeBuilder*) {}

} // namespace ZELM::Common::Parser::XML
