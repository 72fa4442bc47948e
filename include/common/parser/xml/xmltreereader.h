// Readers of required and optional child elements that report what is missing, with the path
// of the element where it is missing, through the assert callback.
#pragma once

#include <sstream>

#include "common/export.h"
#include "common/parser/xml/xmlnode.h"

namespace ZELM::Common::Parser::XML::XMLTreeReader {

// node->getNextNode(name): an element of type 2 or 0 is put into child and answers true;
// otherwise child is null, the missing tag is reported (PrintTagNameError) and false returned.
ZELM_COMMON_API bool ReadNodeElementsReq(XMLNodeElements*& child, XMLNodeElements* node, const char* name);
// The same without the report.
ZELM_COMMON_API bool ReadNodeElementsOpt(XMLNodeElements*& child, XMLNodeElements* node, const char* name);
// Replaces text with the names from the root down to node, each in single quotes, joined by
// "->" ('root'->'a'->'b'); empty for a null node.
ZELM_COMMON_API void CreateNamedNodeHierarchy(std::basic_stringstream<char>& text, const XMLNode* node);
// Reports "In <path> the tag '<name>' is required !".
ZELM_COMMON_API void PrintTagNameError(const XMLNode* node, const char* name);
// Reports "In <path> the attribute '<name>' is required !".
ZELM_COMMON_API void PrintAttribNameError(const XMLNode* node, const char* name);

} // namespace ZELM::Common::Parser::XML::XMLTreeReader
