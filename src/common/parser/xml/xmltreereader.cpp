/*
 * Looks up child elements by tag name and builds readable node paths for error reports. The
 * required lookup delegates to the optional one and reports only when that fails. Both error
 * printers get their path from CreateNamedNodeHierarchy by way of pathOf.
 */
#include "common/parser/xml/xmltreereader.h"

#include <string>
#include <vector>

#include "common/debug/assert.h"

namespace ZELM::Common::Parser::XML::XMLTreeReader {

bool ReadNodeElementsReq(XMLNodeElements*& child, XMLNodeElements* node, const char* name)
{
    if (ReadNodeElementsOpt(child, node, name))
        return true;
    PrintTagNameError(node, name);
    return false;
}

bool ReadNodeElementsOpt(XMLNodeElements*& child, XMLNodeElements* node, const char* name)
{
    XMLNode* next = node ? node->getNextNode(name) : nullptr;
    // A match of another type, such as a text node, counts as missing.
    if (next && (next->type == XMLNODE_ELEMENTS || next->type == XMLNODE_EMPTY)) {
        child = static_cast<XMLNodeElements*>(next);
        return true;
    }
    child = nullptr;
    return false;
}

void CreateNamedNodeHierarchy(std::basic_stringstream<char>& text, const XMLNode* node)
{
    std::vector<const char*> names;
    for (const XMLNode* at = node; at; at = at->parent)
        names.push_back(at->name ? at->name : "");
    std::string path;
    // Names were gathered from the node upwards, so reading them backwards puts the root first, as
    // in 'a'->'b'->'c'.
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (!path.empty())
            path += "->";
        path += '\'';
        path += *name;
        path += '\'';
    }
    text.str(path);
    text.clear();
    // Setting the string leaves the write position at its start; without this seek, later output
    // would overwrite the path.
    text.seekp(0, std::ios_base::end);
}

namespace {

std::string pathOf(const XMLNode* node)
{
    std::basic_stringstream<char> text;
    CreateNamedNodeHierarchy(text, node);
    return text.str();
}

} // namespace

void PrintTagNameError(const XMLNode* node, const char* name)
{
    Z_REPORT("In ", pathOf(node), " the tag '", name, "' is required !");
}

void PrintAttribNameError(const XMLNode* node, const char* name)
{
    Z_REPORT("In ", pathOf(node), " the attribute '", name, "' is required !");
}

} // namespace ZELM::Common::Parser::XML::XMLTreeReader
