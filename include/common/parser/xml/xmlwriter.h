// XMLWriter: prints a node tree to a stream as tab-indented XML, with an optional declaration.
#pragma once

#include "common/export.h"
#include "common/io/stream.h"
#include "common/parser/xml/xmlnode.h"

namespace ZELM::Common::Parser::XML {

// Attribute values and texts are written with &, <, > and " as references, so the parser
// reads a written tree back (after convertSpecialCharacters) as it was; names are written as
// they are. A node of depth d is indented by d tabs, at most 1024.
class ZELM_COMMON_API XMLWriter
{
public:
    XMLWriter();
    virtual ~XMLWriter();

    // <?xml version="1.0" encoding="UTF-8" standalone="yes" ?> and a newline.
    virtual void writeHeader(IO::Stream* stream);
    // Writes node and everything below it at depth 0, without recursion, so any depth can be
    // written. A null node anywhere throws ArgumentNullException ("node") after what was
    // written before it has reached the stream; the stream's errors pass through.
    virtual void writeTree(IO::Stream* stream, XMLNode* node);

private:
    char indentBuffer[1025];
};

} // namespace ZELM::Common::Parser::XML
