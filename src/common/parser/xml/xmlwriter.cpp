/*
 * Writes a node tree to a stream as indented XML, one tab per level. writeTree walks the tree with
 * its own stack of open elements instead of recursion, so nesting depth does not use up the call
 * stack. Its output passes through an OutputBuffer, which escapes attribute values and text but
 * writes names as they are. The header is separate: a caller that wants it calls writeHeader
 * before writeTree.
 */
#include "common/parser/xml/xmlwriter.h"

#include <cstring>

#include "common/container/vector.h"
#include "common/debug/exceptions.h"
#include "common/library.h"

namespace ZELM::Common::Parser::XML {

namespace {

constexpr std::uint32_t maxIndent = 1024;

// Collects the pieces and hands them to the stream in blocks; the bytes are the same as if
// each piece were written on its own.
class OutputBuffer
{
public:
    explicit OutputBuffer(IO::Stream* stream) : mStream(stream) {}
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    void put(const char* data, std::size_t length)
    {
        // With 16380 bytes used, a piece of 10 does not fit the remaining 4, so the buffer is
        // flushed and the piece starts at the front. A piece larger than the whole buffer goes
        // straight to the stream, after the flush so that order is kept.
        if (length > sizeof mData - mUsed) {
            flush();
            if (length > sizeof mData) {
                mStream->write(data, length);
                return;
            }
        }
        std::memcpy(mData + mUsed, data, length);
        mUsed += length;
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    void put(char c)
    {
        if (mUsed == sizeof mData)
            flush();
        mData[mUsed++] = c;
    }
    // Writes text with its markup characters as references.
    void putEscaped(const char* text)
    {
        const char* run = text;
        // Plain characters are copied as runs: a<b puts a, then the reference, then b when the
        // terminating zero is reached.
        for (const char* c = text;; ++c) {
            const char* reference;
            switch (*c) {
            case 0:
                put(run, static_cast<std::size_t>(c - run));
                return;
            case '&':
                reference = "&amp;";
                break;
            case '<':
                reference = "&lt;";
                break;
            case '>':
                reference = "&gt;";
                break;
            case '"':
                reference = "&quot;";
                break;
            default:
                continue;
            }
            put(run, static_cast<std::size_t>(c - run));
            put(reference);
            run = c + 1;
        }
    }
    void flush()
    {
        if (mUsed) {
            const std::size_t used = mUsed;
            // Cleared before the write, so that if the write throws, a later flush does not send
            // the same bytes again.
            mUsed = 0;
            mStream->write(mData, used);
        }
    }

private:
    IO::Stream* mStream;
    std::size_t mUsed = 0;
    char mData[16384];
};

[[noreturn]] void throwNullNode(OutputBuffer& output)
{
    // What was written before the null node still reaches the stream, so the caller is left with a
    // partial document.
    output.flush();
    Exceptions::throwException<Exceptions::ArgumentNullException>("NULL pointer node in the tree", "node");
}

const char* nameOf(const XMLNode* node)
{
    return node->name ? node->name : "";
}

// "<name" with the attributes in the map's order.
void writeStart(OutputBuffer& output, const char* indent, std::uint32_t depth, const XMLNode* node)
{
    // Indentation stops growing at 1024 tabs, which also bounds the read from indent; deeper nodes
    // are still written.
    output.put(indent, depth < maxIndent ? depth : maxIndent);
    output.put('<');
    output.put(nameOf(node));
    for (const auto& attribute : node->attributes) {
        output.put(' ');
        output.put(attribute.first);
        output.put("=\"", 2);
        output.putEscaped(attribute.second ? attribute.second : "");
        output.put('"');
    }
}

void writeEnd(OutputBuffer& output, const char* indent, std::uint32_t depth, const XMLNode* node)
{
    output.put(indent, depth < maxIndent ? depth : maxIndent);
    output.put("</", 2);
    output.put(nameOf(node));
    output.put(">\n", 2);
}

} // namespace

XMLWriter::XMLWriter()
{
    std::memset(indentBuffer, '\t', sizeof indentBuffer);
}

XMLWriter::~XMLWriter() = default;

void XMLWriter::writeHeader(IO::Stream* stream)
{
    static const char header[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";
    // The size without the terminating zero.
    stream->write(header, sizeof header - 1);
    stream->write("\n", 1);
}

void XMLWriter::writeTree(IO::Stream* stream, XMLNode* node)
{
    OutputBuffer output(stream);
    if (!node)
        throwNullNode(output);

    // The open elements with the position of the next child to write.
    using Position = XMLNodeElements::ElementList::const_iterator;
    struct Open
    {
        const XMLNodeElements* element;
        Position next;
    };
    // Holds iterators into the element lists, so the tree must not change while it is being
    // written.
    Container::Vector<Open> open(Library::getTempAlloc());

    const XMLNode* current = node;
    for (;;) {
        if (current) {
            // Taken before the node itself is pushed: the root gets 0, its children 1.
            const std::uint32_t depth = static_cast<std::uint32_t>(open.size());
            writeStart(output, indentBuffer, depth, current);
            switch (current->type) {
            case XMLNODE_TEXT: {
                const char* text = static_cast<const XMLNodeText*>(current)->text;
                output.put('>');
                output.putEscaped(text ? text : "");
                output.put("</", 2);
                output.put(nameOf(current));
                output.put(">\n", 2);
                break;
            }
            case XMLNODE_ELEMENTS: {
                const XMLNodeElements* element = static_cast<const XMLNodeElements*>(current);
                output.put(">\n", 2);
                // Pushed even without children; the loop below then closes it at once, giving a
                // start and an end tag on separate lines.
                open.push_back(Open{element, element->elements.begin()});
                break;
            }
            default:
                // Other types become a self-closing tag, and nothing below them is visited.
                output.put("/>\n", 3);
                break;
            }
        }
        // The next child of the innermost open element, closing those that are done.
        current = nullptr;
        while (!open.empty()) {
            Open& innermost = open.back();
            if (innermost.next != innermost.element->elements.end()) {
                // Advanced before the child is written, because pushing the child may move the
                // stack's storage and invalidate innermost.
                current = *innermost.next++;
                if (!current)
                    throwNullNode(output);
                break;
            }
            // Copied out first, as the pop ends the entry that innermost refers to.
            const XMLNodeElements* finished = innermost.element;
            open.pop_back();
            // After the pop the size equals the depth used for the start tag, so both tags line
            // up.
            writeEnd(output, indentBuffer, static_cast<std::uint32_t>(open.size()), finished);
        }
        if (!current)
            break;
    }
    // The buffer has no flushing destructor, so without this call the last block would be lost.
    output.flush();
}

} // namespace ZELM::Common::Parser::XML
