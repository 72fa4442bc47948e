// Helpers of the XML tests: a document parsed in place from a text the helper keeps alive.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/parser/xml/xmlparser.h"

namespace ZelmTest {

class ParsedDocument
{
public:
    explicit ParsedDocument(const std::string& text, bool copyStrings = false) : mBuffer(text.begin(), text.end())
    {
        mRoot = mParser.parseBuffer(mBuffer.data(), static_cast<unsigned int>(mBuffer.size()), copyStrings);
    }

    ZELM::Common::Parser::XML::XMLNodeElements* root() const { return mRoot; }
    ZELM::Common::Parser::XML::XMLParser& parser() { return mParser; }

private:
    std::vector<char> mBuffer;
    ZELM::Common::Parser::XML::XMLParser mParser;
    ZELM::Common::Parser::XML::XMLNodeElements* mRoot = nullptr;
};

} // namespace ZelmTest
