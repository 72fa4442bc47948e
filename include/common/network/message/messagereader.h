// Reads typed values, tagged or not, from a stream in the big-endian message encoding, and the
// array values of the 21 element types.
#pragma once

#include <cstdint>

#include "common/container/vector.h"
#include "common/debug/assert.h"
#include "common/export.h"
#include "common/io/stream.h"
#include "common/math/vec3.h"
#include "common/network/message/streamids.h"
#include "common/string.h"

namespace ZELM::Common::Memory {
class MemoryStream;
}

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
    // components read so far in the target.
    bool read(unsigned char& value);
    bool read(unsigned short& value);
    bool read(unsigned int& value);
    bool read(unsigned long long& value);
    bool read(char& value);
    bool read(short& value);
    bool read(int& value);
    bool read(long long& value);
    bool read(float& value);
    bool read(double& value);
    // Any byte other than 0 is true.
    bool read(bool& value);
    // The target is emptied first and grows only by the characters that arrive; a string whose
    // count is missing reads as the empty string (reported, true).
    bool read(BasicString<char>& value);
    // As the narrow string, from 16-bit units; a surrogate pair becomes one character.
    bool read(BasicString<wchar_t>& value);
    bool read(Math::Vec2<int>& value);
    bool read(Math::Vec2<unsigned int>& value);
    bool read(Math::Vec2<float>& value);
    bool read(Math::Vec2<double>& value);
    // x, y and z; the fourth stored component is left as it was.
    bool read(Math::Vec3<int>& value);
    bool read(Math::Vec3<unsigned int>& value);
    bool read(Math::Vec3<float>& value);
    bool read(Math::Vec3<double>& value);
    // An unsigned byte (tag 5); the code is not checked against the defined ones.
    bool read(StreamIDs& value);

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
        const bool useType = mUseType;
        for (std::uint32_t i = 0; i < count; ++i) {
            T element = values[i];
            mUseType = false;
            const bool done = read(element);
            mUseType = useType;
            if (!done) {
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
