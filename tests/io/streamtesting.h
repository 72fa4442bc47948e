// Helpers of the stream tests: a range of bytes, and a stream that records every call it gets
// before handing it to a memory stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/io/stream.h"
#include "common/memory/memorystream.h"

namespace ZelmTest {

inline std::vector<std::uint8_t> byteRange(std::size_t count, std::uint8_t first = 0)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// A memory stream that logs each call ("read 4 -> 4", "write 3", "seek 0 1 -> 4", "flush",
// "close") so tests can check the sequence a stream above it makes.
class RecordingStream : public ZELM::Common::IO::Stream
{
public:
    explicit RecordingStream(std::uint32_t blockSize = 16) : mInner("recorded", blockSize) {}

    std::vector<std::string> calls;
    ZELM::Common::Memory::MemoryStream& inner() { return mInner; }
    // How many bytes a read may deliver at most, to simulate a medium that falls short.
    std::uint64_t readLimit = UINT64_MAX;

    bool canRead() const override { return !mClosed; }
    bool canWrite() const override { return !mClosed; }
    bool canSeek() const override { return !mClosed; }
    bool isClosed() const override { return mClosed; }
    std::uint64_t getLength() const override { return mInner.getLength(); }
    std::uint64_t getPosition() const override { return mInner.getPosition(); }
    const ZELM::Common::BasicString<char>& getName() const override { return mInner.getName(); }
    std::uint64_t read(void* buffer, std::uint64_t count) override
    {
        const std::uint64_t got = mInner.read(buffer, count < readLimit ? count : readLimit);
        calls.push_back("read " + std::to_string(count) + " -> " + std::to_string(got));
        return got;
    }
    void write(const void* buffer, std::uint64_t count) override
    {
        calls.push_back("write " + std::to_string(count));
        mInner.write(buffer, count);
    }
    std::uint64_t seek(std::int64_t offset, SeekOrigin origin) override
    {
        const std::uint64_t position = mInner.seek(offset, origin);
        calls.push_back("seek " + std::to_string(offset) + " " + std::to_string(origin) + " -> " +
                        std::to_string(position));
        return position;
    }
    void flush() override { calls.push_back("flush"); }
    void close() override
    {
        calls.push_back("close");
        mClosed = true;
    }

    // The recorded bytes from offset 0, leaving the position where it was.
    std::vector<std::uint8_t> contents()
    {
        const std::uint64_t position = mInner.getPosition();
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(mInner.getLength()));
        mInner.seek(0, SEEKORIGIN_BEGIN);
        mInner.read(bytes.data(), bytes.size());
        mInner.seek(static_cast<std::int64_t>(position), SEEKORIGIN_BEGIN);
        return bytes;
    }
    void fill(const std::vector<std::uint8_t>& bytes)
    {
        mInner.write(bytes.data(), bytes.size());
        mInner.seek(0, SEEKORIGIN_BEGIN);
    }

private:
    ZELM::Common::Memory::MemoryStream mInner;
    bool mClosed = false;
};

} // namespace ZelmTest
