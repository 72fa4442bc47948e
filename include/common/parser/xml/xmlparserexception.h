// The exception of the XML reader: a message with the line and column of the error.
#pragma once

#include "common/parser/parserexception.h"

namespace ZELM::Common::Parser::XML {

class ZELM_COMMON_API XMLParserException : public ParserException
{
public:
    XMLParserException(const BasicString<char>& message, unsigned int line, unsigned int column);
    ~XMLParserException() override;
    // "XMLParserException".
    BasicString<char> getExceptionTypeName() const override;
};

} // namespace ZELM::Common::Parser::XML
