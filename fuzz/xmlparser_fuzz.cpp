// Parses the input in place, once borrowing and once copying strings; a parsed tree is read
// through the typed getters, written back out and parsed again, and the second tree (with its
// references decoded) must equal the first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/memory/memorystream.h"
#include "common/parser/xml/xmlparser.h"
#include "common/parser/xml/xmlwriter.h"
#include "fuzzsupport.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Parser::XML;

namespace {

bool isBlankText(const char* text)
{
    for (; *text; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r')
            return false;
    return true;
}

// The dialect has no form for a text element whose text is only white space: it is written
// as an element without children and read back as one.
std::uint32_t writtenType(const XMLNode* node)
{
    if (node->type == XMLNODE_TEXT && isBlankText(static_cast<const XMLNodeText*>(node)->text))
        return XMLNODE_ELEMENTS;
    return node->type;
}

bool sameDecoded(const char* original, const char* written)
{
    BasicString<char> decoded(written);
    XMLParser::convertSpecialCharacters(decoded);
    return std::strcmp(decoded.c_str(), original) == 0;
}

bool sameTree(const XMLNode* first, const XMLNode* second)
{
    if (std::strcmp(first->name, second->name) != 0 || writtenType(first) != writtenType(second))
        return false;
    if (first->attributes.size() != second->attributes.size())
        return false;
    for (auto a = first->attributes.begin(), b = second->attributes.begin(); a != first->attributes.end(); ++a, ++b)
        if (std::strcmp(a->first, b->first) != 0 || !sameDecoded(a->second, b->second))
            return false;
    switch (writtenType(first)) {
    case XMLNODE_TEXT:
        return sameDecoded(static_cast<const XMLNodeText*>(first)->text, static_cast<const XMLNodeText*>(second)->text);
    case XMLNODE_ELEMENTS: {
        if (first->type != XMLNODE_ELEMENTS || second->type != XMLNODE_ELEMENTS)
            return true; // both are blank: one is a blank text, the other has no children
        const auto& a = static_cast<const XMLNodeElements*>(first)->elements;
        const auto& b = static_cast<const XMLNodeElements*>(second)->elements;
        if (a.size() != b.size())
            return false;
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
            if (!sameTree(*x, *y))
                return false;
        return true;
    }
    default:
        return true;
    }
}

// Trees that cannot be written back in this dialect: an element without a name (a zero byte
// after '<'), or one named xi:include with attributes, which reads back as an include.
bool writable(const XMLNode* node)
{
    if (!node->name[0])
        return false;
    if (!node->attributes.empty() && std::strcmp(node->name, "xi:include") == 0)
        return false;
    if (node->type == XMLNODE_ELEMENTS)
        for (const XMLNode* child : static_cast<const XMLNodeElements*>(node)->elements)
            if (!writable(child))
                return false;
    return true;
}

// Every getter on every node, for the sanitizers; the values themselves do not matter.
void readAll(XMLNodeElements* element)
{
    element->initSearch();
    while (XMLNode* node = element->getNextNode()) {
        int i;
        unsigned int u;
        float f;
        bool b;
        for (const auto& attribute : node->attributes) {
            node->getAttributeInt32(i, attribute.first);
            node->getAttributeUInt32(u, attribute.first);
            node->getAttributeFloat32(f, attribute.first);
            node->getAttributeBool(b, attribute.first);
        }
        if (node->type == XMLNODE_ELEMENTS) {
            readAll(static_cast<XMLNodeElements*>(node));
            continue;
        }
        const XMLNodeText* text = static_cast<const XMLNodeText*>(node);
        // Summed unsigned, where wrapping is defined for any parsed values.
        volatile unsigned long long sink = static_cast<unsigned long long>(text->getInt32()) + text->getUInt32() +
                                           static_cast<unsigned long long>(text->getInt64()) + text->getUInt64() +
                                           text->getBool();
        volatile double real = text->getFloat32() + text->getFloat64() + text->getVec3f().mX + text->getVec2f().mY;
        volatile unsigned int parts =
            text->getVec3i32().mZ + text->getVec3u32().mY + text->getVec2i32().mX + text->getVec2u32().mY;
        (void)sink;
        (void)real;
        (void)parts;
    }
    element->initSearch();
}

std::vector<char> writeOut(XMLNode* root)
{
    std::unique_ptr<Memory::MemoryStream> stream(ZelmFuzz::streamOf(nullptr, 0));
    XMLWriter writer;
    writer.writeHeader(stream.get());
    writer.writeTree(stream.get(), root);
    std::vector<char> bytes(static_cast<std::size_t>(stream->getLength()));
    stream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    if (!bytes.empty())
        stream->read(bytes.data(), bytes.size());
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ZelmFuzz::initOnce();
    for (bool copyStrings : {false, true}) {
        std::vector<char> buffer(data, data + size);
        std::unique_ptr<XMLParser> first(new (Interface::getGlobalAllocator()) XMLParser);
        XMLNodeElements* root = nullptr;
        try {
            root = first->parseBuffer(buffer.data(), static_cast<unsigned int>(buffer.size()), copyStrings);
        } catch (Exceptions::Exception* exception) {
            unsigned int line;
            unsigned int column;
            first->getError(line, column);
            delete exception;
            continue;
        }
        if (!root || root->type != XMLNODE_ELEMENTS)
            std::abort();
        readAll(root);
        if (!writable(root))
            continue;
        std::vector<char> written = writeOut(root);
        std::unique_ptr<XMLParser> second(new (Interface::getGlobalAllocator()) XMLParser);
        XMLNodeElements* again = nullptr;
        try {
            again = second->parseBuffer(written.data(), static_cast<unsigned int>(written.size()), false);
        } catch (Exceptions::Exception* exception) {
            delete exception;
            std::abort(); // what the writer wrote must read back
        }
        if (!sameTree(root, again))
            std::abort();
    }
    return 0;
}
