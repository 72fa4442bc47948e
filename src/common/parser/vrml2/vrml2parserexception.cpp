/*
 * Adds the file name to a parser error that carries message, line and column.
 */
#include "common/parser/vrml2/vrml2parserexception.h"

namespace ZELM::Common::Parser::VRML2 {

// The base is built first, so getAllocator can already serve the file name's own copy.
VRML2ParserException::VRML2ParserException(unsigned int line, unsigned int column, const BasicString<char>& message,
                                           const BasicString<char>& fileName)
    : ParserException(message, line, column), mFileName(fileName, getAllocator())
{
}

VRML2ParserException::~VRML2ParserException() = default;

BasicString<char> VRML2ParserException::getExceptionTypeName() const
{
    return BasicString<char>("VRML2ParserException", getAllocator());
}

} // namespace ZELM::Common::Parser::VRML2
