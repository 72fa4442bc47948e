// The XML node model: element and text nodes with their attributes, the ordered search cursor
// over an element's children, and the interface of objects that write themselves as XML.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "common/container/list.h"
#include "common/container/lookup.h"
#include "common/export.h"
#include "common/math/vec2.h"
#include "common/math/vec3.h"
#include "common/sharedptr.h"

namespace ZELM::Common::Parser::XML {

class XMLTreeBuilder;
class XMLNodeElements;

enum XMLNodeType : std::uint32_t
{
    XMLNODE_EMPTY = 0,   // <name .../>, an XMLNodeElements that never has children
    XMLNODE_TEXT = 1,    // <name ...>text</name>, an XMLNodeText
    XMLNODE_ELEMENTS = 2 // <name ...><child/>...</name> or <name></name>, an XMLNodeElements
};

// Orders C strings by their bytes (strcmp).
struct CStringLess
{
    bool operator()(const char* left, const char* right) const
    {
        // Most names differ in their first byte; strcmp orders bytes as unsigned values too.
        if (left[0] != right[0])
            return static_cast<unsigned char>(left[0]) < static_cast<unsigned char>(right[0]);
        return left[0] && std::strcmp(left + 1, right + 1) < 0;
    }
};

// The common part of every node. Nodes are plain structures made and freed only by an
// XMLTreeBuilder; the strings they point to belong to the tree (or to the parse buffer).
class ZELM_COMMON_API XMLNode
{
public:
    using AttributeMap = Container::LookUp<const char*, const char*, CStringLess>;

    XMLNode(std::uint32_t nodeType, XMLNode* parentNode, const char* nodeName,
            const SharedPtr<Memory::Allocator>& allocator);
    XMLNode(const XMLNode&) = delete;
    XMLNode& operator=(const XMLNode&) = delete;

    // Stores both pointers (no copy); a name already present gets the new value.
    void addAttribute(const char* attributeName, const char* value);
    // The value, or null when there is no attribute of that name.
    const char* getAttributeString(const char* attributeName) const;
    // False with value untouched when the attribute is missing; otherwise converts it by the
    // C rules (atoi, 64-bit decimal truncated, atof) and answers true.
    bool getAttributeInt32(int& value, const char* attributeName) const;
    bool getAttributeUInt32(unsigned int& value, const char* attributeName) const;
    bool getAttributeFloat32(float& value, const char* attributeName) const;
    // "1" and "0", then the first five characters lower-cased: "true" or "false". Anything
    // else, or a missing attribute, answers false with value untouched.
    bool getAttributeBool(bool& value, const char* attributeName) const;
    bool isEmpty() const { return type == XMLNODE_EMPTY; }

    std::uint32_t type;
    XMLNode* parent;
    const char* name;
    AttributeMap attributes;

protected:
    friend class XMLTreeBuilder;
    // The builder's form, without parent and name: the map is moved from an empty one that is
    // bound to the tree's memory and stays so, which costs one reference instead of several.
    XMLNode(std::uint32_t nodeType, AttributeMap&& emptyAttributes)
        : type(nodeType), parent(nullptr), name(nullptr), attributes(std::move(emptyAttributes))
    {
    }
};

// An element whose content is text only.
class ZELM_COMMON_API XMLNodeText : public XMLNode
{
public:
    XMLNodeText(XMLNode* parentNode, const char* nodeName, const char* nodeText,
                const SharedPtr<Memory::Allocator>& allocator);

    // The text converted by the C rules; a text without a number gives 0.
    int getInt32() const;
    // The signed 64-bit conversion truncated to 32 bits ("-1" gives 4294967295).
    unsigned int getUInt32() const;
    long long getInt64() const;
    unsigned long long getUInt64() const;
    float getFloat32() const;
    double getFloat64() const;
    // "x/y/z" and "x/y"; components the text leaves out are 0.
    Math::Vec3<float> getVec3f() const;
    Math::Vec3<int> getVec3i32() const;
    Math::Vec3<unsigned int> getVec3u32() const;
    Math::Vec2<float> getVec2f() const;
    Math::Vec2<int> getVec2i32() const;
    Math::Vec2<unsigned int> getVec2u32() const;
    // "1" is true and "0" false; otherwise true when the first four characters lower-cased are
    // "true".
    bool getBool() const;

    // Every byte between start and end tag; the empty string for elements with children.
    const char* text;

protected:
    XMLNodeText(std::uint32_t nodeType, XMLNode* parentNode, const char* nodeName, const char* nodeText,
                const SharedPtr<Memory::Allocator>& allocator);
    friend class XMLTreeBuilder;
    XMLNodeText(std::uint32_t nodeType, const char* nodeText, AttributeMap&& emptyAttributes)
        : XMLNode(nodeType, std::move(emptyAttributes)), text(nodeText)
    {
    }
};

// An element with child elements (type 2) or an empty element (type 0). Reading goes through a
// cursor that is only moved forward by the getNext operations and reset by initSearch,
// addElement and removeLastElement (and by the builder when the element is finished).
class ZELM_COMMON_API XMLNodeElements : public XMLNodeText
{
public:
    using ElementList = Container::List<XMLNode*>;

    XMLNodeElements(XMLNode* parentNode, const char* nodeName, const SharedPtr<Memory::Allocator>& allocator);
    // The form of type 0 the builder creates for empty elements.
    XMLNodeElements(std::uint32_t nodeType, XMLNode* parentNode, const char* nodeName,
                    const SharedPtr<Memory::Allocator>& allocator);

    // Makes this node the parent of node, appends it and resets the cursor. When the list cannot
    // grow, the out-of-memory exception leaves node and the list as they were.
    void addElement(XMLNode* node);
    // Takes the last child out (it is not freed) and resets the cursor. Without children this
    // is reported and null is returned, changing nothing.
    XMLNode* removeLastElement();
    // The last child; without children this is reported and null is returned.
    XMLNode* getLastElement() const;

    void initSearch() { searchPos = elements.begin(); }
    // The child under the cursor when its name is nodeName (the cursor then moves past it);
    // otherwise null and the cursor stays: no later child is looked at.
    XMLNode* getNextNode(const char* nodeName);
    // The child under the cursor whatever its name, moving past it; null at the end.
    XMLNode* getNextNode();
    // getNextNode(nodeName), answered only for an element of type 2 or 0.
    XMLNodeElements* getNextElements(const char* nodeName);
    // getNextNode(nodeName): a text element gives its text, an empty element or one without
    // children the empty string; false otherwise (the cursor has moved all the same).
    bool getNextText(const char*& value, const char* nodeName);
    // getNextNode(nodeName) for a node of type 1 or 0 (an empty element converts the empty
    // string); false otherwise, with value untouched.
    bool getNextInt32(int& value, const char* nodeName);
    bool getNextUInt32(unsigned int& value, const char* nodeName);
    bool getNextInt64(long long& value, const char* nodeName);
    bool getNextUInt64(unsigned long long& value, const char* nodeName);
    bool getNextFloat32(float& value, const char* nodeName);
    bool getNextFloat64(double& value, const char* nodeName);
    bool getNextVec3f(Math::Vec3<float>& value, const char* nodeName);
    bool getNextVec3i32(Math::Vec3<int>& value, const char* nodeName);
    bool getNextVec3u32(Math::Vec3<unsigned int>& value, const char* nodeName);
    bool getNextVec2f(Math::Vec2<float>& value, const char* nodeName);
    bool getNextVec2i32(Math::Vec2<int>& value, const char* nodeName);
    bool getNextVec2u32(Math::Vec2<unsigned int>& value, const char* nodeName);
    bool getNextBool(bool& value, const char* nodeName);
    // True when the child under the cursor is an empty element named nodeName; the cursor stays.
    bool checkNextEmpty(const char* nodeName) const;
    bool atLastNode() const { return searchPos == elements.end(); }
    // The child just before the cursor; null when the cursor is on the first child.
    XMLNode* getCurrentNode() const;

    ElementList elements;
    ElementList::iterator searchPos;

private:
    friend class XMLTreeBuilder;
    XMLNodeElements(std::uint32_t nodeType, AttributeMap&& emptyAttributes,
                    const SharedPtr<Memory::Allocator>& allocator)
        : XMLNodeText(nodeType, "", std::move(emptyAttributes)), elements(allocator), searchPos(elements.begin())
    {
    }

    // Tells the tree's node memory that nodes left or joined the tree by hand.
    void markNodesMoved();
    // The node under the cursor named nodeName and of type 1 or 0, or null.
    const XMLNodeText* nextConvertible(const char* nodeName);
};

// An object that writes itself into a tree being built.
class ZELM_COMMON_API XMLParsable
{
public:
    XMLParsable() = default;
    XMLParsable(const XMLParsable&) {}
    XMLParsable& operator=(const XMLParsable&) { return *this; }
    virtual ~XMLParsable();

    // Reads the object back from the element that writeToXML wrote; true when it could.
    virtual bool readFromXML(XMLNodeElements* node) = 0;
    // Adds the object to the tree being built; the default adds nothing.
    virtual void writeToXML(XMLTreeBuilder* builder);
};

} // namespace ZELM::Common::Parser::XML
