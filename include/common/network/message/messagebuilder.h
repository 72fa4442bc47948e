// Writes typed values, tagged or not, to a stream in the big-endian message encoding.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/container/vector.h"
#include "common/export.h"
#include "common/io/stream.h"
#include "common/math/vec3.h"
#include "common/memory/memorystream.h"
#include "common/network/message/streamids.h"
#include "common/string.h"

namespace ZELM::Common::Network::Message {

// Keeps only the stream (not owned, it must outlive the builder) and the tag switch; every value
// goes to the stream at its position as it is written.
class ZELM_COMMON_API MessageBuilder
{
public:
    // Writing starts at the stream's current position.
    MessageBuilder(IO::Stream* stream, bool useType);

    IO::Stream* getStream() const { return mStream; }

    // Values of a fixed size are encoded in place in a plain memory stream's block where it has
    // room, here at the call; anything else goes through the stream's write.
    void write(const unsigned char& value) { writeFixed(STREAM_TYPE_UINT08, value); }
    void write(const unsigned short& value) { writeFixed(STREAM_TYPE_UINT16, value); }
    void write(const unsigned int& value) { writeFixed(STREAM_TYPE_UINT32, value); }
    void write(const unsigned long long& value) { writeFixed(STREAM_TYPE_UINT64, value); }
    void write(const char& value) { writeFixed(STREAM_TYPE_INT08, value); }
    void write(const short& value) { writeFixed(STREAM_TYPE_INT16, value); }
    void write(const int& value) { writeFixed(STREAM_TYPE_INT32, value); }
    void write(const long long& value) { writeFixed(STREAM_TYPE_INT64, value); }
    void write(const float& value) { writeFixed(STREAM_TYPE_FLOAT32, value); }
    void write(const double& value) { writeFixed(STREAM_TYPE_FLOAT64, value); }
    void write(const bool& value) { writeFixed(STREAM_TYPE_BOOL, value); }
    // The count, then the characters; no terminator.
    void write(const BasicString<char>& value)
    {
        // Tag, count and characters in place where the stream's block has room for them all.
        const std::uint32_t length = value.getLength();
        const std::uint32_t headSize = mUseType ? 5 : 4;
        if (mMemory && length <= Z_MAX_UINT32 - headSize) {
            if (std::uint8_t* at = mMemory->claimInBlock(headSize + length)) {
                if (mUseType)
                    *at++ = static_cast<std::uint8_t>(STREAM_TYPE_BSTRING & 0xFFu);
                StreamIDDetail::putBigEndian(at, length);
                std::memcpy(at + 4, value.c_str(), length);
                return;
            }
        }
        writeText(value);
    }
    // The count of 16-bit units, then the units big-endian: a character above U+FFFF goes out as
    // a surrogate pair, one beyond U+10FFFF as U+FFFD.
    void write(const BasicString<wchar_t>& value);
    void write(const Math::Vec2<int>& value) { writeFixed(STREAM_TYPE_VEC_2_INT32, value); }
    void write(const Math::Vec2<unsigned int>& value) { writeFixed(STREAM_TYPE_VEC_2_UINT32, value); }
    void write(const Math::Vec2<float>& value) { writeFixed(STREAM_TYPE_VEC_2_FLOAT32, value); }
    void write(const Math::Vec2<double>& value) { writeFixed(STREAM_TYPE_VEC_2_FLOAT64, value); }
    // x, y and z; the fourth stored component is not sent.
    void write(const Math::Vec3<int>& value) { writeFixed(STREAM_TYPE_VEC_3_INT32, value); }
    void write(const Math::Vec3<unsigned int>& value) { writeFixed(STREAM_TYPE_VEC_3_UINT32, value); }
    void write(const Math::Vec3<float>& value) { writeFixed(STREAM_TYPE_VEC_3_FLOAT32, value); }
    void write(const Math::Vec3<double>& value) { writeFixed(STREAM_TYPE_VEC_3_FLOAT64, value); }
    // As an unsigned byte: tag 5, then the low byte of the code.
    void write(const StreamIDs& value)
    {
        const auto code = static_cast<unsigned char>(value & 0xFFu);
        writeFixed(STREAM_TYPE_UINT08, code);
    }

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
    template <typename T> void writeFixed(StreamIDs type, const T& value)
    {
        constexpr std::uint32_t size = StreamIDDetail::minPayloadSize<T>();
        if (mMemory) {
            if (mUseType) {
                if (std::uint8_t* at = mMemory->claimInBlock(1 + size)) {
                    at[0] = static_cast<std::uint8_t>(type & 0xFFu);
                    StreamIDDetail::encodeElement(value, at + 1);
                    return;
                }
            } else if (std::uint8_t* at = mMemory->claimInBlock(size)) {
                StreamIDDetail::encodeElement(value, at);
                return;
            }
        }
        std::uint8_t bytes[1 + size];
        bytes[0] = static_cast<std::uint8_t>(type & 0xFFu);
        StreamIDDetail::encodeElement(value, bytes + 1);
        writeThrough(bytes, size);
    }
    // A value's tag (at tagged[0]) and size payload bytes through the stream's write, the tag
    // only when types are used.
    void writeThrough(const std::uint8_t* tagged, std::uint32_t size);
    // A string that does not go in place.
    void writeText(const BasicString<char>& value);
    void writeTag(StreamIDs type);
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
