/*
 * Checks a tagged field in place before the MessageReader consumes it. Each function first has
 * holds look at the tag, the count if there is one, and the bytes left; holds then rewinds, so the
 * real read starts at the tag again. skipByteStream reads no payload and moves the stream itself.
 */
#include "requestfields.h"

#include "common/network/message/streamids.h"

namespace ZELM::Common::Debugger::RequestFields {

namespace {

// Whether a value with this tag and at least payload bytes (after a count, for counted values)
// stands at the position; a counted value's count goes to count when asked for. The position
// is unchanged afterwards.
bool holds(IO::Stream* stream, unsigned char tag, bool counted, std::uint64_t payload, std::uint32_t* count = nullptr)
{
    const std::uint64_t start = stream->getPosition();
    const std::uint64_t length = stream->getLength();
    bool fits = false;
    unsigned char head[5];
    const std::uint64_t headSize = counted ? 5 : 1;
    if (length - start >= headSize && stream->read(head, headSize) == headSize && head[0] == tag) {
        std::uint64_t need = payload;
        if (counted) {
            // The count is big-endian: the bytes 0, 0, 1, 2 give 258. It replaces payload, which
            // matters for uncounted values only.
            need = (static_cast<std::uint32_t>(head[1]) << 24) | (static_cast<std::uint32_t>(head[2]) << 16) |
                   (static_cast<std::uint32_t>(head[3]) << 8) | head[4];
            // Set once the tag matches, even if the payload then turns out too short, so count
            // means something only when the result is true.
            if (count)
                *count = static_cast<std::uint32_t>(need);
        }
        // With length 20, start 10 and a 5-byte head, 5 bytes remain: a count of 5 fits, 6 does
        // not.
        fits = length - start - headSize >= need;
    }
    stream->seek(static_cast<std::int64_t>(start), IO::Stream::SEEKORIGIN_BEGIN);
    return fits;
}

} // namespace

bool readU32(Network::Message::MessageReader& reader, std::uint32_t& value)
{
    // Read into a local first, so value stays untouched on failure.
    unsigned int read = 0;
    if (!holds(reader.getStream(), Network::Message::STREAM_TYPE_UINT32, false, 4) || !reader.read(read))
        return false;
    value = read;
    return true;
}

bool readBool(Network::Message::MessageReader& reader, bool& value)
{
    return holds(reader.getStream(), Network::Message::STREAM_TYPE_BOOL, false, 1) && reader.read(value);
}

bool readString(Network::Message::MessageReader& reader, BasicString<char>& value)
{
    return holds(reader.getStream(), Network::Message::STREAM_TYPE_BSTRING, true, 0) && reader.read(value);
}

bool readByteStream(Network::Message::MessageReader& reader, IO::Stream* target)
{
    return holds(reader.getStream(), Network::Message::STREAM_TYPE_ARRAY_UINT08, true, 0) && reader.readStream(target);
}

bool skipByteStream(Network::Message::MessageReader& reader, std::uint64_t& start, std::uint32_t& count)
{
    IO::Stream* stream = reader.getStream();
    if (!holds(stream, Network::Message::STREAM_TYPE_ARRAY_UINT08, true, 0, &count))
        return false;
    // Behind the tag and the count.
    start = stream->getPosition() + 5;
    // For a field at position 100 with count 8, start is 105 and the stream continues at 113.
    stream->seek(static_cast<std::int64_t>(start + count), IO::Stream::SEEKORIGIN_BEGIN);
    return true;
}

} // namespace ZELM::Common::Debugger::RequestFields
