// The base of the readers' exceptions: a message with the line and column where reading failed.
#pragma once

#include "common/debug/exception.h"

namespace ZELM::Common::Parser {

class ZELM_COMMON_API ParserException : public Exceptions::Exception
{
public:
    ParserException(const BasicString<char>& message, unsigned int line, unsigned int column);
    ~ParserException() override;

    unsigned int getLine() const { return mLine; }
    unsigned int getColumn() const { return mColumn; }

protected:
    // ("Line", line) and ("Row", column), both in unsigned decimal.
    void getExceptionParameter(ParameterList& parameters) const override;

private:
    unsigned int mLine;
    unsigned int mColumn;
};

} // namespace ZELM::Common::Parser
