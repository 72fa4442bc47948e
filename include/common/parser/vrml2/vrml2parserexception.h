// The exception of every reading error of the VRML 2.0 reader: line, column and the file read.
#pragma once

#include "common/parser/parserexception.h"

namespace ZELM::Common::Parser::VRML2 {

class ZELM_COMMON_API VRML2ParserException : public ParserException
{
public:
    VRML2ParserException(unsigned int line, unsigned int column, const BasicString<char>& message,
                         const BasicString<char>& fileName);
    ~VRML2ParserException() override;

    // "VRML2ParserException". The file name is no parameter; getFileName gives it.
    BasicString<char> getExceptionTypeName() const override;
    const BasicString<char>& getFileName() const { return mFileName; }

private:
    BasicString<char> mFileName;
};

} // namespace ZELM::Common::Parser::VRML2
