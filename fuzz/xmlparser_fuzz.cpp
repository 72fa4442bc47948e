// Parses the input in place, once borrowing and once copying strings. Each parse is made twice,
// with ordinary tags read in one pass and with every tag read the general way: both must give the
// same tree, buffer, error, position and recorded newlines. A parsed tree is then read through the
// typed getters, written back out and parsed again, and the second tree (with its references
// decoded) must equal the first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/memory/memorystream.h"
#include "common/parser/xml/xmlparser.h"
#include "common/parser/xml/xmlreadingswitch.h"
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
        // Summed unsigned: saturated readings would overflow a signed sum.
        using Wide = unsigned long long;
        volatile Wide sink = static_cast<Wide>(text->getInt32()) + text->getUInt32() +
                             static_cast<Wide>(text->getInt64()) + (text->getUInt64() & 1) + text->getBool();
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

// One parse of a fresh copy of the input and everything it leaves to compare.
struct Parse
{
    Parse(const std::uint8_t* data, std::size_t size, bool copyStrings, bool onePass)
        : buffer(data, data + size), parser(new (Interface::getGlobalAllocator()) XMLParser)
    {
        if (!onePass)
            XMLReadingSwitch::readEveryTagInGeneral(*parser);
        try {
            root = parser->parseBuffer(buffer.data(), static_cast<unsigned int>(buffer.size()), copyStrings);
        } catch (Exceptions::Exception* exception) {
            type = exception->getExceptionTypeName().c_str();
            message = exception->getMessage().c_str();
            if (auto* parserException = dynamic_cast<Parser::ParserException*>(exception)) {
                line = parserException->getLine();
                column = parserException->getColumn();
            }
            delete exception;
        }
        parser->getError(errorLine, errorColumn);
    }

    std::vector<char> buffer;
    std::unique_ptr<XMLParser> parser;
    XMLNodeElements* root = nullptr;
    std::string type;
    std::string message;
    unsigned int line = 0;
    unsigned int column = 0;
    unsigned int errorLine = 0;
    unsigned int errorColumn = 0;
};

// A string of either tree stands at the same place of its buffer, or outside both with the same text.
bool sameString(const char* first, const Parse& a, const char* second, const Parse& b)
{
    if (!first || !second)
        return first == second;
    const auto inside = [](const char* text, const Parse& parse) {
        return text >= parse.buffer.data() && text < parse.buffer.data() + parse.buffer.size();
    };
    if (inside(first, a) || inside(second, b))
        return inside(first, a) && inside(second, b) && first - a.buffer.data() == second - b.buffer.data();
    return std::strcmp(first, second) == 0;
}

bool sameNodes(const XMLNode* first, const Parse& a, const XMLNode* second, const Parse& b)
{
    if (first->type != second->type || !sameString(first->name, a, second->name, b))
        return false;
    if (first->attributes.size() != second->attributes.size())
        return false;
    for (auto x = first->attributes.begin(), y = second->attributes.begin(); x != first->attributes.end(); ++x, ++y)
        if (!sameString(x->first, a, y->first, b) || !sameString(x->second, a, y->second, b))
            return false;
    if (!sameString(static_cast<const XMLNodeText*>(first)->text, a, static_cast<const XMLNodeText*>(second)->text, b))
        return false;
    if (first->type == XMLNODE_TEXT)
        return true;
    const auto* one = static_cast<const XMLNodeElements*>(first);
    const auto* other = static_cast<const XMLNodeElements*>(second);
    if (one->elements.size() != other->elements.size() || one->searchPos != one->elements.begin() ||
        other->searchPos != other->elements.begin())
        return false;
    for (auto x = one->elements.begin(), y = other->elements.begin(); x != one->elements.end(); ++x, ++y)
        if ((*x)->parent != first || (*y)->parent != second || !sameNodes(*x, a, *y, b))
            return false;
    return true;
}

bool sameParse(const Parse& a, const Parse& b)
{
    if (a.type != b.type || a.message != b.message || a.line != b.line || a.column != b.column ||
        a.errorLine != b.errorLine || a.errorColumn != b.errorColumn || a.buffer != b.buffer)
        return false;
    if (XMLReadingSwitch::errorPosition(*a.parser) != XMLReadingSwitch::errorPosition(*b.parser))
        return false;
    const auto& newlines = XMLReadingSwitch::newlines(*a.parser);
    const auto& others = XMLReadingSwitch::newlines(*b.parser);
    if (newlines.size() != others.size() || !std::equal(newlines.begin(), newlines.end(), others.begin()))
        return false;
    if (!a.root || !b.root)
        return a.root == b.root;
    return a.root->parent == nullptr && b.root->parent == nullptr && sameNodes(a.root, a, b.root, b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ZelmFuzz::initOnce();
    for (bool copyStrings : {false, true}) {
        Parse first(data, size, copyStrings, true);
        if (!sameParse(first, Parse(data, size, copyStrings, false)))
            std::abort(); // the one-pass reading must not differ from the general one
        XMLNodeElements* root = first.root;
        if (!first.message.empty() || !first.type.empty())
            continue;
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
