/*
 * Takes typed values out of a byte stream written in MessageBuilder's layout. With mUseType on,
 * readTagged compares each item's leading tag byte with the expected type before the payload is
 * used; readHead builds on it to fetch the element count of strings and byte streams. Counts come
 * from the sender, so they are weighed against the bytes left before memory is reserved or data is
 * copied. Failures are reported and returned as false, and the stream is not put back to where the
 * item began. Items must be read in the order they were written.
 */
#include "common/network/message/messagereader.h"

#include <bit>
#include <cstring>
#include <typeinfo>

#include "common/memory/memorystream.h"

namespace ZELM::Common::Network::Message {

namespace {

// String bodies are taken from the stream in pieces of at most this many bytes.
constexpr std::uint32_t STRING_PIECE = 256;

template <typename Element> using Array = Container::Vector<Element>;

// High and low surrogates occupy separate ranges, so a unit's value alone tells which half it is.
bool isHighSurrogate(std::uint32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(std::uint32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

// The stream must not be null: it is dereferenced at once, both by typeid and by the seek.
MessageReader::MessageReader(IO::Stream* stream, bool useType)
    : mStream(stream),
      // Only the plain memory stream is read past its virtual read: a derived one may read otherwise.
      mMemory(typeid(*stream) == typeid(Memory::MemoryStream) ? static_cast<Memory::MemoryStream*>(stream) : nullptr),
      mUseType(useType)
{
    // Reading starts at the first byte wherever the stream stood, so a stream that was just filled
    // can be handed over as it is.
    mStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
}

namespace {

// count bytes of the stream; from a memory stream's block directly when they lie in it, the
// common case of the small items of a message.
[[gnu::always_inline]] inline std::uint64_t takeBytes(IO::Stream* stream, Memory::MemoryStream* memory,
                                                      std::uint8_t* out, std::uint32_t count)
{
    // The shortcut is all or nothing. When the current block holds fewer than count bytes, nothing
    // is taken from it and the stream's own read serves the whole request.
    if (memory && count != 0) {
        std::uint32_t available;
        const std::uint8_t* at = memory->inBlock(available);
        if (available >= count) {
            std::memcpy(out, at, count);
            // The copy alone does not move the stream; without this the next read would see the
            // same bytes again.
            memory->skipInBlock(count);
            return count;
        }
    }
    return stream->read(out, count);
}

} // namespace

// Returns the number of payload bytes read, or -1 when the tag is missing or wrong. buffer needs
// size + 1 bytes in both modes, because the payload starts at buffer + 1 even if no tag is read. A
// short payload is not reported here; callers compare the result with size.
std::int64_t MessageReader::readTagged(StreamIDs expected, std::uint8_t* buffer, std::uint32_t size)
{
    if (!mUseType)
        return static_cast<std::int64_t>(takeBytes(mStream, mMemory, buffer + 1, size));
    // Tag and payload come in one read, so got includes the tag and is one more than the payload's
    // length.
    const std::uint64_t got = takeBytes(mStream, mMemory, buffer, size + 1);
    if (got == 0) {
        Z_REPORT("Type couldn't be verified by MessageReader: couldn't read the type out of the stream");
        return -1;
    }
    if (buffer[0] == (expected & 0xFFu)) [[likely]]
        return static_cast<std::int64_t>(got - 1);
    // On a wrong type only the payload is given back and the tag stays consumed. With 5 bytes
    // read, the stream goes back 4 and stands just behind the tag.
    if (got > 1)
        mStream->seek(-static_cast<std::int64_t>(got - 1), IO::Stream::SEEKORIGIN_CURRENT);
    Z_REPORT("MessageReader verification found wrong type: expected(", streamIDToString(expected), ") found(",
             streamIDToString(static_cast<StreamIDs>(buffer[0])), ")");
    return -1;
}

std::uint64_t MessageReader::bytesLeft() const
{
    const std::uint64_t position = mStream->getPosition();
    const std::uint64_t length = mStream->getLength();
    // A position beyond the end yields 0 instead of wrapping round to a huge unsigned number.
    return length > position ? length - position : 0;
}

bool MessageReader::holdsElements(std::uint32_t count, std::uint32_t minSize)
{
    // The product is formed in 64 bits. A count of 0x40000000 with 4 bytes each would be 0 in 32
    // bits and pass as fitting. For elements of varying size, minSize makes this a lower bound, so
    // their own reads can still run short.
    if (static_cast<std::uint64_t>(count) * minSize <= bytesLeft())
        return true;
    Z_REPORT("The vector's size (", count, ") needs more bytes than are left from position (", mStream->getPosition(),
             ") to end (", mStream->getLength(), ")");
    return false;
}

// Gives 1 with count set, 0 if the four count bytes were not all there, and -1 if the tag failed.
// count is left alone in the last two cases, and only the -1 case has been reported already.
int MessageReader::readHead(StreamIDs expected, std::uint32_t& count)
{
    // The tag and the count in one read.
    std::uint8_t buffer[5];
    const std::int64_t got = readTagged(expected, buffer, 4);
    if (got < 0)
        return -1;
    if (got != 4)
        return 0;
    count = StreamIDDetail::getBigEndian<std::uint32_t>(buffer + 1);
    return 1;
}

// Turns the three results of readHead into a flag and a count. A cut-off count is reported and
// leaves tagged true with a count of 0, so the string readers carry on with an empty text; only a
// failed tag makes them return false.
std::uint32_t MessageReader::readStringHead(StreamIDs expected, bool& tagged)
{
    std::uint32_t count = 0;
    const int head = readHead(expected, count);
    tagged = head >= 0;
    if (head == 0)
        Z_REPORT("number of children of an array/String couldn't be extracted from the stream");
    return count;
}

bool MessageReader::readText(BasicString<char>& value)
{
    bool tagged;
    // value is first touched after this check, so a failed tag leaves the caller's string as it
    // was.
    const std::uint32_t count = readStringHead(STREAM_TYPE_BSTRING, tagged);
    if (!tagged)
        return false;
    // A zero count skips the shortcut and is handled below, where the string is emptied.
    if (mMemory && count != 0) {
        // A text within the current block goes to the string straight from there.
        std::uint32_t available;
        const std::uint8_t* at = mMemory->inBlock(available);
        if (available >= count) {
            value.assign(reinterpret_cast<const char*>(at), count);
            mMemory->skipInBlock(count);
            return true;
        }
    }
    // Emptied in place: the string's array is kept for the text that follows.
    value.assign(nullptr, 0);
    if (count > STRING_PIECE) {
        // Room once, for no more than the bytes that are left, never for the count the peer claims.
        const std::uint64_t left = bytesLeft();
        // The smaller of the two never exceeds count, so the cast to 32 bits loses nothing.
        value.reserve(static_cast<std::uint32_t>(left < count ? left : count));
    }
    char piece[STRING_PIECE];
    std::uint32_t done = 0;
    while (done < count) {
        // A count of 600 is asked for as 256, 256 and 88 bytes. A read that returns less only
        // moves done by what arrived, and the next round asks for the rest.
        const std::uint32_t want = count - done < STRING_PIECE ? count - done : STRING_PIECE;
        const auto got =
            static_cast<std::uint32_t>(takeBytes(mStream, mMemory, reinterpret_cast<std::uint8_t*>(piece), want));
        value.append(piece, got);
        done += got;
        // No progress means the stream has run out. The text received so far stays in value
        // although the result is false.
        if (got == 0) {
            Z_ASSERT_AS(false, "readWithEndian(cBuffer)", "Couldn't read one BChar after ", done, " of needed ", count);
            return false;
        }
    }
    return true;
}

// Reads the UTF-16 units written by the wide-string write and joins each surrogate pair into one
// element. count is in units, so the string can end up shorter than count. After a failure in the
// body, value holds the part already decoded.
bool MessageReader::read(BasicString<wchar_t>& value)
{
    bool tagged;
    const std::uint32_t count = readStringHead(STREAM_TYPE_WSTRING, tagged);
    if (!tagged)
        return false;
    // Emptied in place: the string's array is kept for the text that follows.
    value.assign(nullptr, 0);
    // Halved because a unit takes two bytes. Like the reserve in readText, this limits the room to
    // what the stream can still deliver.
    const std::uint64_t left = bytesLeft() / 2;
    value.reserve(static_cast<std::uint32_t>(count < left ? count : left));
    std::uint8_t piece[STRING_PIECE];
    // Bytes in piece: a unit may arrive split over two reads.
    std::uint32_t held = 0;
    std::uint32_t done = 0;
    // A high surrogate appended alone, waiting for the low half that may follow.
    bool pendingHigh = false;
    while (done < count) {
        const std::uint32_t left = count - done;
        // held is 0 or 1 here, and a byte carried over is subtracted from the request. With 3
        // units due, 6 bytes are asked for; if 5 come, two units are decoded, one byte is kept,
        // and the next request is for 1 byte.
        const std::uint32_t want = (left < STRING_PIECE / 2 ? left : STRING_PIECE / 2) * 2 - held;
        const auto got = static_cast<std::uint32_t>(mStream->read(piece + held, want));
        if (got == 0) {
            Z_ASSERT_AS(false, "readWithEndian(cBuffer)", "Couldn't read one WChar after ", done, " of needed ", count);
            return false;
        }
        held += got;
        const std::uint32_t units = held / 2;
        for (std::uint32_t i = 0; i < units; ++i) {
            const std::uint32_t unit = (std::uint32_t{piece[2 * i]} << 8) | piece[2 * i + 1];
            // pendingHigh outlives the piece, so a pair whose halves arrive in different reads is
            // still joined.
            if (pendingHigh && isLowSurrogate(unit)) {
                const std::uint32_t last = value.getLength() - 1;
                const auto high = static_cast<std::uint32_t>(value[last]);
                // Replaces the lone high half in place: 0xD83D followed by 0xDE00 gives 0x10000 +
                // 0xF400 + 0x200 = 0x1F600.
                value[last] = static_cast<wchar_t>(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                pendingHigh = false;
            } else {
                value.append(static_cast<wchar_t>(unit));
                // A high half followed by anything but a low half stays in the text as it is; if
                // the new unit is itself a high half, that one now waits.
                pendingHigh = isHighSurrogate(unit);
            }
        }
        done += units;
        // The odd last byte is the high byte of the next unit, so it moves to the front, where the
        // next read continues behind it.
        if (held % 2 != 0)
            piece[0] = piece[held - 1];
        held %= 2;
    }
    return true;
}

// Covers the same codes as MessageBuilder's switch, and a type added to one needs its case in the
// other. value must point at an object of the named type. An unlisted code returns false without
// reading anything.
bool MessageReader::read(void* value, StreamIDs type)
{
    switch (type) {
    case STREAM_TYPE_BOOL:
        return read(*static_cast<bool*>(value));
    case STREAM_TYPE_INT08:
        return read(*static_cast<char*>(value));
    case STREAM_TYPE_INT16:
        return read(*static_cast<short*>(value));
    case STREAM_TYPE_INT32:
        return read(*static_cast<int*>(value));
    case STREAM_TYPE_INT64:
        return read(*static_cast<long long*>(value));
    case STREAM_TYPE_UINT08:
        return read(*static_cast<unsigned char*>(value));
    case STREAM_TYPE_UINT16:
        return read(*static_cast<unsigned short*>(value));
    case STREAM_TYPE_UINT32:
        return read(*static_cast<unsigned int*>(value));
    case STREAM_TYPE_UINT64:
        return read(*static_cast<unsigned long long*>(value));
    case STREAM_TYPE_FLOAT32:
        return read(*static_cast<float*>(value));
    case STREAM_TYPE_FLOAT64:
        return read(*static_cast<double*>(value));
    case STREAM_TYPE_BSTRING:
        return read(*static_cast<BasicString<char>*>(value));
    case STREAM_TYPE_WSTRING:
        return read(*static_cast<BasicString<wchar_t>*>(value));
    case STREAM_TYPE_VEC_2_FLOAT32:
        return read(*static_cast<Math::Vec2<float>*>(value));
    case STREAM_TYPE_VEC_2_FLOAT64:
        return read(*static_cast<Math::Vec2<double>*>(value));
    case STREAM_TYPE_VEC_2_INT32:
        return read(*static_cast<Math::Vec2<int>*>(value));
    case STREAM_TYPE_VEC_2_UINT32:
        return read(*static_cast<Math::Vec2<unsigned int>*>(value));
    case STREAM_TYPE_VEC_3_FLOAT32:
        return read(*static_cast<Math::Vec3<float>*>(value));
    case STREAM_TYPE_VEC_3_FLOAT64:
        return read(*static_cast<Math::Vec3<double>*>(value));
    case STREAM_TYPE_VEC_3_INT32:
        return read(*static_cast<Math::Vec3<int>*>(value));
    case STREAM_TYPE_VEC_3_UINT32:
        return read(*static_cast<Math::Vec3<unsigned int>*>(value));
    case STREAM_TYPE_ARRAY_BOOL:
        return read(*static_cast<Array<bool>*>(value));
    case STREAM_TYPE_ARRAY_INT08:
        return read(*static_cast<Array<char>*>(value));
    case STREAM_TYPE_ARRAY_INT16:
        return read(*static_cast<Array<short>*>(value));
    case STREAM_TYPE_ARRAY_INT32:
        return read(*static_cast<Array<int>*>(value));
    case STREAM_TYPE_ARRAY_INT64:
        return read(*static_cast<Array<long long>*>(value));
    case STREAM_TYPE_ARRAY_UINT08:
        return read(*static_cast<Array<unsigned char>*>(value));
    case STREAM_TYPE_ARRAY_UINT16:
        return read(*static_cast<Array<unsigned short>*>(value));
    case STREAM_TYPE_ARRAY_UINT32:
        return read(*static_cast<Array<unsigned int>*>(value));
    case STREAM_TYPE_ARRAY_UINT64:
        return read(*static_cast<Array<unsigned long long>*>(value));
    case STREAM_TYPE_ARRAY_FLOAT32:
        return read(*static_cast<Array<float>*>(value));
    case STREAM_TYPE_ARRAY_FLOAT64:
        return read(*static_cast<Array<double>*>(value));
    case STREAM_TYPE_ARRAY_BSTRING:
        return read(*static_cast<Array<BasicString<char>>*>(value));
    case STREAM_TYPE_ARRAY_WSTRING:
        return read(*static_cast<Array<BasicString<wchar_t>>*>(value));
    case STREAM_TYPE_ARRAY_VEC_2_FLOAT32:
        return read(*static_cast<Array<Math::Vec2<float>>*>(value));
    case STREAM_TYPE_ARRAY_VEC_2_FLOAT64:
        return read(*static_cast<Array<Math::Vec2<double>>*>(value));
    case STREAM_TYPE_ARRAY_VEC_2_INT32:
        return read(*static_cast<Array<Math::Vec2<int>>*>(value));
    case STREAM_TYPE_ARRAY_VEC_2_UINT32:
        return read(*static_cast<Array<Math::Vec2<unsigned int>>*>(value));
    case STREAM_TYPE_ARRAY_VEC_3_FLOAT32:
        return read(*static_cast<Array<Math::Vec3<float>>*>(value));
    case STREAM_TYPE_ARRAY_VEC_3_FLOAT64:
        return read(*static_cast<Array<Math::Vec3<double>>*>(value));
    case STREAM_TYPE_ARRAY_VEC_3_INT32:
        return read(*static_cast<Array<Math::Vec3<int>>*>(value));
    case STREAM_TYPE_ARRAY_VEC_3_UINT32:
        return read(*static_cast<Array<Math::Vec3<unsigned int>>*>(value));
    }
    Z_REPORT("Tried to read not supported StreamIDs variable (", static_cast<std::uint32_t>(type), ")");
    return false;
}

// Lets the tag in the stream choose the type, so value must point at storage that matches whatever
// type arrives.
bool MessageReader::read(void* value)
{
    if (!mUseType)
        Z_REPORT("Read void* only supported if useType enabled");
    std::uint8_t tag;
    if (mStream->read(&tag, 1) != 1) {
        Z_REPORT("couldn't read the type out of the stream");
        return false;
    }
    // The tag is read once here; the payload follows untagged.
    const UseTypeScope untagged(*this, false);
    // With mUseType still on, the typed read would look for a second tag and take the first
    // payload byte for it.
    return read(value, static_cast<StreamIDs>(tag));
}

bool MessageReader::readForceUseType(void* value, StreamIDs type, bool useType)
{
    // The scope object lasts until after the read has returned, so the forced mode covers the
    // whole value, nested items included.
    const UseTypeScope forced(*this, useType);
    return read(value, type);
}

bool MessageReader::isFinished() const
{
    return mStream->getPosition() == mStream->getLength();
}

// Copies raw bytes with no header. The length is checked before anything moves, so a request
// beyond the end copies nothing and leaves the position unchanged.
bool MessageReader::readToStream(IO::Stream* target, std::uint64_t numBytes)
{
    const std::uint64_t position = mStream->getPosition();
    const std::uint64_t length = mStream->getLength();
    const std::uint64_t left = length > position ? length - position : 0;
    if (numBytes > left) {
        Z_REPORT("Tried to copy more data (", numBytes,
                 ") from stream to another stream than is available from current position (", position, ") to end (",
                 length, ")");
        return false;
    }
    mStream->readToStream(target, numBytes);
    return true;
}

// Counterpart of MessageBuilder::writeStream with its header. The count is used only after
// readHead returned 1, since it is not set otherwise.
bool MessageReader::readStream(IO::Stream* target)
{
    std::uint32_t count;
    if (readHead(STREAM_TYPE_ARRAY_UINT08, count) <= 0)
        return false;
    return readToStream(target, count);
}

} // namespace ZELM::Common::Network::Message
