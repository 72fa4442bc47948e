/*
 * Carries the line and column of a parse error with its message and lists both as text parameters,
 * named Line and Row, on the receiving list's own allocator.
 */
#include "common/parser/parserexception.h"

#include <cstdio>

namespace ZELM::Common::Parser {

ParserException::ParserException(const BasicString<char>& message, unsigned int line, unsigned int column)
    : Exception(message), mLine(line), mColumn(column)
{
}

ParserException::~ParserException() = default;

void ParserException::getExceptionParameter(ParameterList& parameters) const
{
    const SharedPtr<Memory::Allocator> allocator = parameters.getAllocator();
    // Large enough for any 32-bit number: 4294967295 takes ten digits and the terminator.
    char number[16];
    std::snprintf(number, sizeof number, "%u", mLine);
    parameters.emplace_back(BasicString<char>("Line", allocator), BasicString<char>(number, allocator));
    std::snprintf(number, sizeof number, "%u", mColumn);
    parameters.emplace_back(BasicString<char>("Row", allocator), BasicString<char>(number, allocator));
}

} // namespace ZELM::Common::Parser
