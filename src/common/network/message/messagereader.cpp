#include "common/network/message/messagereader.h"

#include <bit>

namespace ZELM::Common::Network::Message {

namespace {

// String bodies are taken from the stream in pieces of at most this many bytes.
constexpr std::uint32_t STRING_PIECE = 256;

template <typename Element> using Array = Container::Vector<Element>;

bool isHighSurrogate(std::uint32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(std::uint32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

MessageReader::MessageReader(IO::Stream* stream, bool useType) : mStream(stream), mUseType(useType)
{
    mStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
}

bool MessageReader::verifyGivenType(const StreamIDs& expected)
{
    if (!mUseType)
        return true;
    std::uint8_t tag;
    if (mStream->read(&tag, 1) != 1) {
        Z_REPORT("Type couldn't be verified by MessageReader: couldn't read the type out of the stream");
        return false;
    }
    if (tag == (expected & 0xFFu))
        return true;
    Z_REPORT("MessageReader verification found wrong type: expected(", streamIDToString(expected), ") found(",
             streamIDToString(static_cast<StreamIDs>(tag)), ")");
    return false;
}

bool MessageReader::readWithEndian(std::uint8_t& value)
{
    return mStream->read(&value, 1) == 1;
}

bool MessageReader::readWithEndian(std::uint16_t& value)
{
    std::uint8_t bytes[2];
    if (mStream->read(bytes, 2) != 2)
        return false;
    value = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
    return true;
}

bool MessageReader::readWithEndian(std::uint32_t& value)
{
    std::uint8_t bytes[4];
    if (mStream->read(bytes, 4) != 4)
        return false;
    value =
        (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
    return true;
}

bool MessageReader::readWithEndian(std::uint64_t& value)
{
    std::uint8_t bytes[8];
    if (mStream->read(bytes, 8) != 8)
        return false;
    value = 0;
    for (std::uint8_t byte : bytes)
        value = (value << 8) | byte;
    return true;
}

std::uint32_t MessageReader::readChildCount()
{
    std::uint32_t count;
    if (!readWithEndian(count)) {
        Z_REPORT("number of children of an array/String couldn't be extracted from the stream");
        return 0;
    }
    return count;
}

std::uint64_t MessageReader::bytesLeft() const
{
    const std::uint64_t position = mStream->getPosition();
    const std::uint64_t length = mStream->getLength();
    return length > position ? length - position : 0;
}

bool MessageReader::holdsElements(std::uint32_t count, std::uint32_t minSize)
{
    const std::uint64_t position = mStream->getPosition();
    const std::uint64_t length = mStream->getLength();
    const std::uint64_t left = bytesLeft();
    if (static_cast<std::uint64_t>(count) * minSize <= left)
        return true;
    Z_REPORT("The vector's size (", count, ") needs more bytes than are left from position (", position, ") to end (",
             length, ")");
    return false;
}

namespace {

template <typename Unsigned, typename Target> bool takeAs(bool read, const Unsigned& raw, Target& target)
{
    if (read)
        target = std::bit_cast<Target>(raw);
    return read;
}

} // namespace

bool MessageReader::read(unsigned char& value)
{
    std::uint8_t raw;
    return verifyGivenType(STREAM_TYPE_UINT08) && takeAs(readWithEndian(raw), raw, value);
}

bool MessageReader::read(unsigned short& value)
{
    std::uint16_t raw;
    return verifyGivenType(STREAM_TYPE_UINT16) && takeAs(readWithEndian(raw), raw, value);
}

bool MessageReader::read(unsigned int& value)
{
    std::uint32_t raw;
    return verifyGivenType(STREAM_TYPE_UINT32) && takeAs(readWithEndian(raw), raw, value);
}

bool MessageReader::read(unsigned long long& value)
{
    std::uint64_t raw;
    return verifyGivenType(STREAM_TYPE_UINT64) && takeAs(readWithEndian(raw), raw, value);
}

bool MessageReader::read(char& value)
{
    std::uint8_t raw;
    return verifyGivenType(STREAM_TYPE_INT08) && takeAs(readWithEndian(raw), raw, value);
}

bool MessageReader::read(short& value)
{
    std::uint16_t raw;
    return verifyGivenType(STREAM_TYPE_INT16) && takeAs(readWithEndian(raw), raw, value);
}

bool MessageReader::read(int& value)
{
    std::uint32_t raw;
    return verifyGivenType(STREAM_TYPE_INT32) && takeAs(readWithEndian(raw), raw, value);
}

bool MessageReader::read(long long& value)
{
    std::uint64_t raw;
    return verifyGivenType(STREAM_TYPE_INT64) && takeAs(readWithEndian(raw), raw, value);
}

bool MessageReader::read(float& value)
{
    std::uint32_t raw;
    return verifyGivenType(STREAM_TYPE_FLOAT32) && takeAs(readWithEndian(raw), raw, value);
}

bool MessageReader::read(double& value)
{
    std::uint64_t raw;
    return verifyGivenType(STREAM_TYPE_FLOAT64) && takeAs(readWithEndian(raw), raw, value);
}

bool MessageReader::read(bool& value)
{
    std::uint8_t raw;
    if (!verifyGivenType(STREAM_TYPE_BOOL) || !readWithEndian(raw))
        return false;
    value = raw != 0;
    return true;
}

bool MessageReader::read(BasicString<char>& value)
{
    if (!verifyGivenType(STREAM_TYPE_BSTRING))
        return false;
    value = BasicString<char>(value.getAllocator());
    const std::uint32_t count = readChildCount();
    // One reservation for the whole body, bounded by the bytes the message really holds, never by
    // the count the peer claims; growing piece by piece would copy the text once per piece.
    const std::uint64_t left = bytesLeft();
    value.reserve(static_cast<std::uint32_t>(count < left ? count : left));
    char piece[STRING_PIECE];
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint32_t want = count - done < STRING_PIECE ? count - done : STRING_PIECE;
        const auto got = static_cast<std::uint32_t>(mStream->read(piece, want));
        value.append(piece, got);
        done += got;
        if (got == 0) {
            Z_ASSERT_AS(false, "readWithEndian(cBuffer)", "Couldn't read one BChar after ", done, " of needed ", count);
            return false;
        }
    }
    return true;
}

bool MessageReader::read(BasicString<wchar_t>& value)
{
    if (!verifyGivenType(STREAM_TYPE_WSTRING))
        return false;
    value = BasicString<wchar_t>(value.getAllocator());
    const std::uint32_t count = readChildCount();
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
            if (pendingHigh && isLowSurrogate(unit)) {
                const std::uint32_t last = value.getLength() - 1;
                const auto high = static_cast<std::uint32_t>(value[last]);
                value[last] = static_cast<wchar_t>(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                pendingHigh = false;
            } else {
                value.append(static_cast<wchar_t>(unit));
                pendingHigh = isHighSurrogate(unit);
            }
        }
        done += units;
        if (held % 2 != 0)
            piece[0] = piece[held - 1];
        held %= 2;
    }
    return true;
}

namespace {

// The components of a vector payload, read in one call; a short read keeps the whole components
// that arrived, in order.
template <typename Vector> bool readVector(IO::Stream* stream, Vector& value)
{
    constexpr std::uint32_t component = sizeof(value.mX);
    constexpr std::uint32_t size = StreamIDDetail::minPayloadSize<Vector>();
    std::uint8_t bytes[size];
    const auto got = static_cast<std::uint32_t>(stream->read(bytes, size));
    if (got == size) {
        StreamIDDetail::decodeElement(bytes, value);
        return true;
    }
    decltype(value.mX)* const components[] = {&value.mX, &value.mY};
    for (std::uint32_t i = 0; i < got / component && i < 2; ++i)
        StreamIDDetail::decodeComponent(bytes + i * component, *components[i]);
    return false;
}

} // namespace

#define ZELM_READ_VECTOR(VecType, Code)                                                                                \
    bool MessageReader::read(VecType& value)                                                                           \
    {                                                                                                                  \
        return verifyGivenType(Code) && readVector(mStream, value);                                                    \
    }

ZELM_READ_VECTOR(Math::Vec2<int>, STREAM_TYPE_VEC_2_INT32)
ZELM_READ_VECTOR(Math::Vec2<unsigned int>, STREAM_TYPE_VEC_2_UINT32)
ZELM_READ_VECTOR(Math::Vec2<float>, STREAM_TYPE_VEC_2_FLOAT32)
ZELM_READ_VECTOR(Math::Vec2<double>, STREAM_TYPE_VEC_2_FLOAT64)
ZELM_READ_VECTOR(Math::Vec3<int>, STREAM_TYPE_VEC_3_INT32)
ZELM_READ_VECTOR(Math::Vec3<unsigned int>, STREAM_TYPE_VEC_3_UINT32)
ZELM_READ_VECTOR(Math::Vec3<float>, STREAM_TYPE_VEC_3_FLOAT32)
ZELM_READ_VECTOR(Math::Vec3<double>, STREAM_TYPE_VEC_3_FLOAT64)

#undef ZELM_READ_VECTOR

bool MessageReader::read(StreamIDs& value)
{
    std::uint8_t raw;
    if (!verifyGivenType(STREAM_TYPE_UINT08) || !readWithEndian(raw))
        return false;
    value = static_cast<StreamIDs>(raw);
    return true;
}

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
    const bool remembered = mUseType;
    mUseType = false;
    const bool done = read(value, static_cast<StreamIDs>(tag));
    mUseType = remembered;
    return done;
}

bool MessageReader::readForceUseType(void* value, StreamIDs type, bool useType)
{
    const bool remembered = mUseType;
    mUseType = useType;
    const bool done = read(value, type);
    mUseType = remembered;
    return done;
}

bool MessageReader::isFinished() const
{
    return mStream->getPosition() == mStream->getLength();
}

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

bool MessageReader::readStream(IO::Stream* target)
{
    if (!verifyGivenType(STREAM_TYPE_ARRAY_UINT08))
        return false;
    std::uint32_t count;
    if (!readWithEndian(count))
        return false;
    return readToStream(target, count);
}

} // namespace ZELM::Common::Network::Message
