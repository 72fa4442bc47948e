// Writes typed values, tagged or not, to a stream in the big-endian message encoding.
#pragma once

#include <cstdint>

#include "common/container/vector.h"
#include "common/export.h"
#include "common/io/stream.h"
#include "common/math/vec3.h"
#include "common/network/message/streamids.h"
#include "common/string.h"

namespace ZELM::Common::Memory {
class MemoryStream;
}

namespace ZELM::Common::Network::Message {

// Keeps only the stream (not owned, it must outlive the builder) and the tag switch; every value
// goes to the stream at its position as it is written.
class ZELM_COMMON_API MessageBuilder
{
public:
    // Writing starts at the stream's current position.
    MessageBuilder(IO::Stream* stream, bool useType);

    IO::Stream* getStream() const { return mStream; }

    void write(const unsigned char& value);
    void write(const unsigned short& value);
    void write(const unsigned int& value);
    void write(const unsigned long long& value);
    void write(const char& value);
    void write(const short& value);
    void write(const int& value);
    void write(const long long& value);
    void write(const float& value);
    void write(const double& value);
    void write(const bool& value);
    // The count, then the characters; no terminator.
    void write(const BasicString<char>& value);
    // The count of 16-bit units, then the units big-endian: a character above U+FFFF goes out as
    // a surrogate pair, one beyond U+10FFFF as U+FFFD.
    void write(const BasicString<wchar_t>& value);
    void write(const Math::Vec2<int>& value);
    void write(const Math::Vec2<unsigned int>& value);
    void write(const Math::Vec2<float>& value);
    void write(const Math::Vec2<double>& value);
    // x, y and z; the fourth stored component is not sent.
    void write(const Math::Vec3<int>& value);
    void write(const Math::Vec3<unsigned int>& value);
    void write(const Math::Vec3<float>& value);
    void write(const Math::Vec3<double>& value);
    // As an unsigned byte: tag 5, then the low byte of the code.
    void write(const StreamIDs& value);

    // The array tag, the element count, then every element untagged.
    template <typename T> void write(const Container::Vector<T>& values)
    {
        if (mUseType)
            writeTag(getArrayStreamID<T>());
        writeWithEndian(static_cast<std::uint32_t>(values.size()));
        if constexpr (StreamIDDetail::isFixedSize<T>()) {
            constexpr std::uint32_t size = StreamIDDetail::minPayloadSize<T>();
            std::uint8_t piece[StreamIDDetail::ARRAY_PIECE];
            std::uint32_t used = 0;
            for (const auto& element : values) {
                if (used + size > sizeof piece) {
                    mStream->write(piece, used);
                    used = 0;
                }
                StreamIDDetail::encodeElement(static_cast<const T&>(element), piece + used);
                used += size;
            }
            if (used > 0)
                mStream->write(piece, used);
        } else {
            const bool useType = mUseType;
            mUseType = false;
            for (const auto& element : values)
                write(static_cast<const T&>(element));
            mUseType = useType;
        }
    }

    // The value at value, of the type that type names (a Container::Vector for an array code).
    // An undefined code is reported and nothing is written.
    void write(void* value, StreamIDs type);
    // write(value, type) with the tag switch set to useType for this one value.
    void writeForceUseType(void* value, StreamIDs type, bool useType);
    // numBytes of stream from its position as a raw byte stream (tag 133 and count unless
    // noHeader). A count of 0xFFFFFFFF or more is reported and its low 32 bits are used.
    void writeStream(IO::Stream* stream, std::uint64_t numBytes, bool noHeader);

private:
    void writeTag(StreamIDs type);
    template <typename T> void writeFixed(StreamIDs type, const T& value);
    void writeWithEndian(std::uint8_t value);
    void writeWithEndian(std::uint16_t value);
    void writeWithEndian(std::uint32_t value);
    void writeWithEndian(std::uint64_t value);

    IO::Stream* mStream;
    // mStream when it is a plain memory stream.
    Memory::MemoryStream* mMemory;
    bool mUseType;
};

} // namespace ZELM::Common::Network::Message
