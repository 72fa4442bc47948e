// Lets a check compare the parser's one-pass reading of ordinary tags with its general reading
// of every tag, which must give the same trees, buffers, errors and positions. Internal: nothing
// here is exported, and a parser that is never switched pays nothing for it.
#pragma once

#include <cstdint>

#include "common/container/vector.h"
#include "common/parser/xml/xmlparser.h"

namespace ZELM::Common::Parser::XML {

struct XMLReadingSwitch
{
    // Every later parse of parser (and of the documents it includes) takes the general reading.
    static void readEveryTagInGeneral(XMLParser& parser) { parser.mOnePassTags = false; }
    // The newlines the last parse recorded and the position its errors are reported from.
    static const Container::Vector<std::uint32_t>& newlines(const XMLParser& parser) { return parser.mLineStarts; }
    static std::uint64_t errorPosition(const XMLParser& parser) { return parser.mErrorPos; }
};

} // namespace ZELM::Common::Parser::XML
