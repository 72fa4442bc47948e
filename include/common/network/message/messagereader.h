// Reads typed values, tagged or not, from a stream in the big-endian message encoding, and the
// array values of the 21 element types.
#pragma once

#include <cstdint>
#include <type_traits>

#include "common/container/vector.h"
#include "common/debug/assert.h"
#include "common/export.h"
#include "common/io/stream.h"
#include "common/math/vec3.h"
#include "common/memory/memorystream.h"
#include "common/network/message/streamids.h"
#include "common/string.h"

namespace ZELM::Common::Network::Message {

// Reads from the stream's own position (the stream is not owned). With useType on, every value's
// tag is checked against the type asked for. A failed read does not rewind: the stream stays
// where the failure left it, a wrong tag consumed.
class ZELM_COMMON_API MessageReader
{
public:
    // Rewinds the stream to its first byte.
    MessageReader(IO::Stream* stream, bool useType);

    IO::Stream* getStream() const { return mStream; }

    // Each returns true when the value was read whole. A failed vector read leaves the
    // components read so far in the target. A value that lies whole in a plain memory stream's
    // block with the tag asked for is taken from there, here at the call.
    bool read(unsigned char& value) { return readFixed(STREAM_TYPE_UINT08, value); }
    bool read(unsigned short& value) { return readFixed(STREAM_TYPE_UINT16, value); }
    bool read(unsigned int& value) { return readFixed(STREAM_TYPE_UINT32, value); }
    bool read(unsigned long long& value) { return readFixed(STREAM_TYPE_UINT64, value); }
    bool read(char& value) { return readFixed(STREAM_TYPE_INT08, value); }
    bool read(short& value) { return readFixed(STREAM_TYPE_INT16, value); }
    bool read(int& value) { return readFixed(STREAM_TYPE_INT32, value); }
    bool read(long long& value) { return readFixed(STREAM_TYPE_INT64, value); }
    bool read(float& value) { return readFixed(STREAM_TYPE_FLOAT32, value); }
    bool read(double& value) { return readFixed(STREAM_TYPE_FLOAT64, value); }
    // Any byte other than 0 is true.
    bool read(bool& value) { return readFixed(STREAM_TYPE_BOOL, value); }
    // The target is emptied first and grows only by the characters that arrive; a string whose
    // count is missing reads as the empty string (reported, true).
    bool read(BasicString<char>& value)
    {
        // Tag, count and characters whole in the current block: the text straight from there.
        if (mMemory && mUseType) {
            std::uint32_t available;
            const std::uint8_t* at = mMemory->inBlock(available);
            if (available >= 5 && at[0] == (STREAM_TYPE_BSTRING & 0xFFu)) {
                const auto count = StreamIDDetail::getBigEndian<std::uint32_t>(at + 1);
                if (count != 0 && count <= available - 5) {
                    value.assign(reinterpret_cast<const char*>(at + 5), count);
                    mMemory->skipInBlock(5 + count);
                    return true;
                }
            }
        }
        return readText(value);
    }
    // As the narrow string, from 16-bit units; a surrogate pair becomes one character.
    bool read(BasicString<wchar_t>& value);
    bool read(Math::Vec2<int>& value) { return readFixed(STREAM_TYPE_VEC_2_INT32, value); }
    bool read(Math::Vec2<unsigned int>& value) { return readFixed(STREAM_TYPE_VEC_2_UINT32, value); }
    bool read(Math::Vec2<float>& value) { return readFixed(STREAM_TYPE_VEC_2_FLOAT32, value); }
    bool read(Math::Vec2<double>& value) { return readFixed(STREAM_TYPE_VEC_2_FLOAT64, value); }
    // x, y and z; the fourth stored component is left as it was.
    bool read(Math::Vec3<int>& value) { return readFixed(STREAM_TYPE_VEC_3_INT32, value); }
    bool read(Math::Vec3<unsigned int>& value) { return readFixed(STREAM_TYPE_VEC_3_UINT32, value); }
    bool read(Math::Vec3<float>& value) { return readFixed(STREAM_TYPE_VEC_3_FLOAT32, value); }
    bool read(Math::Vec3<double>& value) { return readFixed(STREAM_TYPE_VEC_3_FLOAT64, value); }
    // An unsigned byte (tag 5); the code is not checked against the defined ones.
    bool read(StreamIDs& value)
    {
        unsigned char raw;
        if (!readFixed(STREAM_TYPE_UINT08, raw))
            return false;
        value = static_cast<StreamIDs>(raw);
        return true;
    }

    // The array tag, the count, then every element untagged. A count that the rest of the
    // stream cannot hold is refused before the vector changes. When an element fails the
    // vector keeps count elements: those before it read, it and those after it as they were
    // after the resize.
    template <typename T> bool read(Container::Vector<T>& values)
    {
        std::uint32_t count = 0;
        const int head = readHead(getArrayStreamID<T>(), count);
        if (head < 0)
            return false;
        if (head == 0) {
            Z_REPORT("Couldn't read the size of the vector");
            return false;
        }
        if (!holdsElements(count, StreamIDDetail::minPayloadSize<T>()))
            return false;
        values.resize(count);
        if constexpr (StreamIDDetail::isFixedSize<T>()) {
            constexpr std::uint32_t size = StreamIDDetail::minPayloadSize<T>();
            constexpr std::uint32_t perPiece = StreamIDDetail::ARRAY_PIECE / size;
            std::uint8_t piece[perPiece * size];
            for (std::uint32_t first = 0; first < count; first += perPiece) {
                const std::uint32_t wanted = count - first < perPiece ? count - first : perPiece;
                const auto got = static_cast<std::uint32_t>(mStream->read(piece, std::uint64_t{wanted} * size));
                const std::uint32_t whole = got / size;
                for (std::uint32_t i = 0; i < whole; ++i) {
                    T element = values[first + i];
                    StreamIDDetail::decodeElement(piece + i * size, element);
                    values[first + i] = element;
                }
                if (whole < wanted) {
                    Z_REPORT("Can't read the (", first + whole, ")th element from stream");
                    return false;
                }
            }
            return true;
        }
        const UseTypeScope untagged(*this, false);
        for (std::uint32_t i = 0; i < count; ++i) {
            T element = values[i];
            if (!read(element)) {
                Z_REPORT("Can't read the (", i, ")th element from stream");
                return false;
            }
            values[i] = element;
        }
        return true;
    }

    // A value of the type that type names into the storage at value (a Container::Vector for an
    // array code); an undefined code is reported and nothing is read.
    bool read(void* value, StreamIDs type);
    // Reads the tag, then the value it names into value, which must be storage of that type.
    bool read(void* value);
    // read(value, type) with the tag switch set to useType for this one value.
    bool readForceUseType(void* value, StreamIDs type, bool useType);
    // True when every byte of the stream has been read.
    bool isFinished() const;
    // A raw byte stream (tag 133, count, bytes) written to target at its position.
    bool readStream(IO::Stream* target);
    // The next numBytes, untagged, to target; more than the stream holds is reported and refused
    // with nothing copied.
    bool readToStream(IO::Stream* target, std::uint64_t numBytes);

private:
    // Sets the tag switch for one payload and puts it back however its read ends: a payload
    // that runs out of memory must not leave the reader reading untagged.
    class UseTypeScope
    {
    public:
        UseTypeScope(MessageReader& reader, bool useType) : mReader(reader), mRemembered(reader.mUseType)
        {
            reader.mUseType = useType;
        }
        ~UseTypeScope() { mReader.mUseType = mRemembered; }
        UseTypeScope(const UseTypeScope&) = delete;
        UseTypeScope& operator=(const UseTypeScope&) = delete;

    private:
        MessageReader& mReader;
        bool mRemembered;
    };

    template <typename T> bool readFixed(StreamIDs expected, T& value)
    {
        constexpr std::uint32_t size = StreamIDDetail::minPayloadSize<T>();
        if (mMemory) {
            std::uint32_t available;
            const std::uint8_t* at = mMemory->inBlock(available);
            if (mUseType) {
                if (available >= 1 + size && at[0] == (expected & 0xFFu)) {
                    StreamIDDetail::decodeElement(at + 1, value);
                    mMemory->skipInBlock(1 + size);
                    return true;
                }
            } else if (available >= size) {
                StreamIDDetail::decodeElement(at, value);
                mMemory->skipInBlock(size);
                return true;
            }
        }
        std::uint8_t buffer[size + 1];
        const std::int64_t got = readTagged(expected, buffer, size);
        if (got == size) {
            StreamIDDetail::decodeElement(buffer + 1, value);
            return true;
        }
        // A vector cut short keeps the whole components that arrived, in order.
        if constexpr (!std::is_arithmetic_v<T>) {
            constexpr std::uint32_t component = sizeof(value.mX);
            decltype(value.mX)* const components[] = {&value.mX, &value.mY};
            for (std::int64_t i = 0; i < got / component && i < 2; ++i)
                StreamIDDetail::decodeComponent(buffer + 1 + i * component, *components[i]);
        }
        return false;
    }
    // The tag, when types are used, and up to size payload bytes in one read into buffer (size +
    // 1 bytes, the payload from buffer + 1 on). A wrong tag puts the payload bytes back, so the
    // stream stands just behind the tag as after reading the tag alone. Returns the payload
    // bytes read, or -1 when the tag is missing or wrong (reported).
    std::int64_t readTagged(StreamIDs expected, std::uint8_t* buffer, std::uint32_t size);
    // A narrow string that does not lie whole in the current block.
    bool readText(BasicString<char>& value);
    // The tag (when types are used) and a 32-bit count in one stream read: -1 when the tag is
    // missing or wrong (reported), 0 when the count did not arrive, 1 when count holds it.
    int readHead(StreamIDs expected, std::uint32_t& count);
    // A string's head; a count that did not arrive is reported and reads as 0.
    std::uint32_t readStringHead(StreamIDs expected, bool& tagged);
    // Whether count elements of at least minSize bytes each fit in what is left of the stream;
    // reports when they cannot.
    bool holdsElements(std::uint32_t count, std::uint32_t minSize);
    // The bytes from the stream's position to its end.
    std::uint64_t bytesLeft() const;

    IO::Stream* mStream;
    // mStream when it is a plain memory stream, whose blocks the reader takes small items from.
    Memory::MemoryStream* mMemory;
    bool mUseType;
};

} // namespace ZELM::Common::Network::Message
