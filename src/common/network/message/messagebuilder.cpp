/*
 * Writes typed values into a byte stream in the layout that MessageReader takes apart again: an
 * optional one-byte type tag, then the payload, with numbers and counts in big-endian order.
 * mUseType decides whether tags are sent, so both ends must agree on it. The writeWithEndian
 * overloads pass through put, which copies into a plain memory stream's block when it can, while
 * string bodies and copied streams go to the stream's own write calls. The write that takes a
 * pointer and a StreamIDs code picks the typed overload at run time.
 */
#include "common/network/message/messagebuilder.h"

#include <bit>
#include <cstring>
#include <typeinfo>

#include "common/debug/assert.h"
#include "common/memory/memorystream.h"

namespace ZELM::Common::Network::Message {

namespace {

// String bodies go to the stream in pieces of this many bytes rather than one call per character.
constexpr std::uint32_t STRING_PIECE = 256;

// Keeps the array casts in the type switch below short.
template <typename Element> using Array = Container::Vector<Element>;

} // namespace

// The null test comes before typeid, which throws std::bad_typeid for a dereferenced null pointer.
// A null stream is stored as it is and leaves mMemory null.
MessageBuilder::MessageBuilder(IO::Stream* stream, bool useType)
    : mStream(stream),
      // Only the plain memory stream is written past its virtual write: a derived one may write otherwise.
      mMemory(stream && typeid(*stream) == typeid(Memory::MemoryStream) ? static_cast<Memory::MemoryStream*>(stream)
                                                                        : nullptr),
      mUseType(useType)
{
}

namespace {

// count bytes to the stream, straight into a plain memory stream's block where they fit.
[[gnu::always_inline]] inline void put(IO::Stream* stream, Memory::MemoryStream* memory, const void* bytes,
                                       std::uint32_t count)
{
    // A null result, whether there is no plain memory stream or the claim was refused, sends the
    // bytes through the virtual write instead. No separate step advances the stream after the
    // copy, unlike the inBlock and skipInBlock pair on the reading side.
    if (std::uint8_t* at = memory ? memory->claimInBlock(count) : nullptr)
        std::memcpy(at, bytes, count);
    else
        stream->write(bytes, count);
}

} // namespace

// Sends the low byte of the code without looking at mUseType, so callers test that flag first.
void MessageBuilder::writeTag(StreamIDs type)
{
    writeWithEndian(static_cast<std::uint8_t>(type & 0xFFu));
}

void MessageBuilder::writeWithEndian(std::uint8_t value)
{
    put(mStream, mMemory, &value, 1);
}

void MessageBuilder::writeWithEndian(std::uint16_t value)
{
    // The high byte goes first whatever the host's byte order: 0x1234 is sent as 0x12, 0x34.
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    put(mStream, mMemory, bytes, 2);
}

void MessageBuilder::writeWithEndian(std::uint32_t value)
{
    std::uint8_t bytes[4];
    // The shift runs 24, 16, 8, 0, so 0x01020304 leaves as 01 02 03 04.
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    put(mStream, mMemory, bytes, 4);
}

void MessageBuilder::writeWithEndian(std::uint64_t value)
{
    std::uint8_t bytes[8];
    // The same scheme with shifts from 56 down to 0, which puts the most significant byte in
    // bytes[0].
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
    put(mStream, mMemory, bytes, 8);
}

// tagged points at size + 1 bytes: the type tag in byte 0 and the payload, already in stream
// order, after it. The tag's slot must exist even when mUseType is off, since the payload is then
// taken from tagged + 1.
void MessageBuilder::writeThrough(const std::uint8_t* tagged, std::uint32_t size)
{
    if (mUseType)
        mStream->write(tagged, 1 + size);
    else
        mStream->write(tagged + 1, size);
}

void MessageBuilder::writeText(const BasicString<char>& value)
{
    // The tag and the count in one write, then the characters.
    const std::uint32_t length = value.getLength();
    // Byte 0 is the tag and bytes 1 to 4 are the length. A three-character text therefore takes 8
    // bytes tagged and 7 untagged.
    std::uint8_t head[5];
    head[0] = static_cast<std::uint8_t>(STREAM_TYPE_BSTRING & 0xFFu);
    StreamIDDetail::putBigEndian(head + 1, length);
    if (mUseType)
        mStream->write(head, 5);
    else
        mStream->write(head + 1, 4);
    if (length > 0)
        mStream->write(value.c_str(), length);
}

// Sends the text as UTF-16 units of two bytes, high byte first. The count in front is of units,
// not of wchar_t elements, so the string is walked twice: once to count, once to encode. Both
// passes must sort the codes alike, or the reader would take the wrong number of bytes for the
// body.
void MessageBuilder::write(const BasicString<wchar_t>& value)
{
    if (mUseType)
        writeTag(STREAM_TYPE_WSTRING);
    const std::uint32_t length = value.getLength();
    std::uint32_t units = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        const auto code = static_cast<std::uint32_t>(value[i]);
        // Codes from 0x10000 to 0x10FFFF need a surrogate pair. Anything larger counts as 1
        // because the second pass replaces it with the single unit 0xFFFD.
        units += (code > 0xFFFF && code <= 0x10FFFF) ? 2 : 1;
    }
    writeWithEndian(units);

    std::uint8_t piece[STRING_PIECE];
    std::uint32_t used = 0;
    auto put = [&](std::uint32_t unit) {
        // One room test covers the two bytes stored below, which works because STRING_PIECE is
        // even: used is either 256 or at most 254 here.
        if (used == STRING_PIECE) {
            mStream->write(piece, used);
            used = 0;
        }
        piece[used++] = static_cast<std::uint8_t>(unit >> 8);
        piece[used++] = static_cast<std::uint8_t>(unit);
    };
    for (std::uint32_t i = 0; i < length; ++i) {
        auto code = static_cast<std::uint32_t>(value[i]);
        if (code > 0x10FFFF) {
            put(0xFFFD);
        } else if (code > 0xFFFF) {
            // For 0x1F600 the remainder is 0xF600; its upper bits give 0xD83D and its low ten bits
            // give 0xDE00.
            code -= 0x10000;
            put(0xD800 | (code >> 10));
            put(0xDC00 | (code & 0x3FF));
        } else {
            put(code);
        }
    }
    // The lambda flushes only when a further unit arrives, so even a body of exactly 256 bytes is
    // still waiting here.
    if (used > 0)
        mStream->write(piece, used);
}

// value must point at an object of exactly the type that the code names, as the casts check
// nothing. Whether a tag is sent is still up to mUseType.
void MessageBuilder::write(void* value, StreamIDs type)
{
    // Each listed case returns, so only a code without a case reaches the report below, and
    // nothing has been written for it.
    switch (type) {
    case STREAM_TYPE_BOOL:
        // The byte as stored, which is what write(const bool&) sends for a true bool.
        if (mUseType)
            writeTag(STREAM_TYPE_BOOL);
        writeWithEndian(*static_cast<const std::uint8_t*>(value));
        return;
    case STREAM_TYPE_INT08:
        return write(*static_cast<const char*>(value));
    case STREAM_TYPE_INT16:
        return write(*static_cast<const short*>(value));
    case STREAM_TYPE_INT32:
        return write(*static_cast<const int*>(value));
    case STREAM_TYPE_INT64:
        return write(*static_cast<const long long*>(value));
    case STREAM_TYPE_UINT08:
        return write(*static_cast<const unsigned char*>(value));
    case STREAM_TYPE_UINT16:
        return write(*static_cast<const unsigned short*>(value));
    case STREAM_TYPE_UINT32:
        return write(*static_cast<const unsigned int*>(value));
    case STREAM_TYPE_UINT64:
        return write(*static_cast<const unsigned long long*>(value));
    case STREAM_TYPE_FLOAT32:
        return write(*static_cast<const float*>(value));
    case STREAM_TYPE_FLOAT64:
        return write(*static_cast<const double*>(value));
    case STREAM_TYPE_BSTRING:
        return write(*static_cast<const BasicString<char>*>(value));
    case STREAM_TYPE_WSTRING:
        return write(*static_cast<const BasicString<wchar_t>*>(value));
    case STREAM_TYPE_VEC_2_FLOAT32:
        return write(*static_cast<const Math::Vec2<float>*>(value));
    case STREAM_TYPE_VEC_2_FLOAT64:
        return write(*static_cast<const Math::Vec2<double>*>(value));
    case STREAM_TYPE_VEC_2_INT32:
        return write(*static_cast<const Math::Vec2<int>*>(value));
    case STREAM_TYPE_VEC_2_UINT32:
        return write(*static_cast<const Math::Vec2<unsigned int>*>(value));
    case STREAM_TYPE_VEC_3_FLOAT32:
        return write(*static_cast<const Math::Vec3<float>*>(value));
    case STREAM_TYPE_VEC_3_FLOAT64:
        return write(*static_cast<const Math::Vec3<double>*>(value));
    case STREAM_TYPE_VEC_3_INT32:
        return write(*static_cast<const Math::Vec3<int>*>(value));
    case STREAM_TYPE_VEC_3_UINT32:
        return write(*static_cast<const Math::Vec3<unsigned int>*>(value));
    case STREAM_TYPE_ARRAY_BOOL:
        return write(*static_cast<const Array<bool>*>(value));
    case STREAM_TYPE_ARRAY_INT08:
        return write(*static_cast<const Array<char>*>(value));
    case STREAM_TYPE_ARRAY_INT16:
        return write(*static_cast<const Array<short>*>(value));
    case STREAM_TYPE_ARRAY_INT32:
        return write(*static_cast<const Array<int>*>(value));
    case STREAM_TYPE_ARRAY_INT64:
        return write(*static_cast<const Array<long long>*>(value));
    case STREAM_TYPE_ARRAY_UINT08:
        return write(*static_cast<const Array<unsigned char>*>(value));
    case STREAM_TYPE_ARRAY_UINT16:
        return write(*static_cast<const Array<unsigned short>*>(value));
    case STREAM_TYPE_ARRAY_UINT32:
        return write(*static_cast<const Array<unsigned int>*>(value));
    case STREAM_TYPE_ARRAY_UINT64:
        return write(*static_cast<const Array<unsigned long long>*>(value));
    case STREAM_TYPE_ARRAY_FLOAT32:
        return write(*static_cast<const Array<float>*>(value));
    case STREAM_TYPE_ARRAY_FLOAT64:
        return write(*static_cast<const Array<double>*>(value));
    case STREAM_TYPE_ARRAY_BSTRING:
        return write(*static_cast<const Array<BasicString<char>>*>(value));
    case STREAM_TYPE_ARRAY_WSTRING:
        return write(*static_cast<const Array<BasicString<wchar_t>>*>(value));
    case STREAM_TYPE_ARRAY_VEC_2_FLOAT32:
        return write(*static_cast<const Array<Math::Vec2<float>>*>(value));
    case STREAM_TYPE_ARRAY_VEC_2_FLOAT64:
        return write(*static_cast<const Array<Math::Vec2<double>>*>(value));
    case STREAM_TYPE_ARRAY_VEC_2_INT32:
        return write(*static_cast<const Array<Math::Vec2<int>>*>(value));
    case STREAM_TYPE_ARRAY_VEC_2_UINT32:
        return write(*static_cast<const Array<Math::Vec2<unsigned int>>*>(value));
    case STREAM_TYPE_ARRAY_VEC_3_FLOAT32:
        return write(*static_cast<const Array<Math::Vec3<float>>*>(value));
    case STREAM_TYPE_ARRAY_VEC_3_FLOAT64:
        return write(*static_cast<const Array<Math::Vec3<double>>*>(value));
    case STREAM_TYPE_ARRAY_VEC_3_INT32:
        return write(*static_cast<const Array<Math::Vec3<int>>*>(value));
    case STREAM_TYPE_ARRAY_VEC_3_UINT32:
        return write(*static_cast<const Array<Math::Vec3<unsigned int>>*>(value));
    }
    Z_REPORT("Tried to write not supported StreamIDs variable (", static_cast<std::uint32_t>(type), ")");
}

// Sets the tag mode for one value and then puts back the caller's mode.
// MessageReader::readForceUseType is the reading counterpart and needs the same useType.
void MessageBuilder::writeForceUseType(void* value, StreamIDs type, bool useType)
{
    const bool remembered = mUseType;
    mUseType = useType;
    write(value, type);
    mUseType = remembered;
}

void MessageBuilder::writeStream(IO::Stream* stream, std::uint64_t numBytes, bool noHeader)
{
    // The count travels as 32 bits, so the limit is tested before the cast could cut it.
    Z_ASSERT(numBytes < Z_MAX_UINT32, "Tried to write from a stream too many bytes: numBytes > Z_MAX_UINT32");
    const auto count = static_cast<std::uint32_t>(numBytes);
    // With the header, the bytes look like an array of unsigned bytes, which is what
    // MessageReader::readStream expects. With noHeader the length is not sent, and the receiver
    // has to know it, as for readToStream.
    if (!noHeader) {
        if (mUseType)
            writeTag(STREAM_TYPE_ARRAY_UINT08);
        writeWithEndian(count);
    }
    mStream->writeFromStream(stream, count);
}

} // namespace ZELM::Common::Network::Message
