// Shared by the tests of the stored formats: a fixture with the library initialised, the log
// records of the reporter "Common" captured, and helpers that move bytes in and out of streams.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/debug/assert.h"
#include "common/debug/exceptions.h"
#include "common/debug/loglistener.h"
#include "common/debug/logmanager.h"
#include "common/debug/logrecord.h"
#include "common/interface.h"
#include "common/memory/memorystream.h"
#include "common/singleton.h"
#include "support/assertrecorder.h"

namespace ZelmTest {

using Bytes = std::vector<unsigned char>;

struct CapturedLog
{
    std::uint32_t type;
    std::string message;
    std::string reporter;
    std::string function;
    // The record's file as it came.
    std::string module;
};

class LogCapture : public ZELM::Common::Debug::LogListener
{
public:
    void receiveLog(const ZELM::Common::Debug::LogRecord& record) override
    {
        mRecords.push_back({record.getType(), record.getMessage().c_str(), record.getReporterName().c_str(),
                            record.getFunction().c_str(), record.getFile().c_str()});
    }
    std::vector<CapturedLog> mRecords;
};

class FormatTest : public testing::Test
{
protected:
    static constexpr ZELM::Common::Debug::LogType CAPTURED =
        ZELM::Common::Debug::LOGTYPE_ERROR | ZELM::Common::Debug::LOGTYPE_WARNING;

    void SetUp() override
    {
        ZELM::Common::Interface::initLibrary();
        manager()->addLogListener(CAPTURED, &mLog);
    }
    void TearDown() override
    {
        manager()->removeLogListener(CAPTURED, &mLog);
        ZELM::Common::Interface::closeLibrary();
    }
    static ZELM::Common::Debug::LogManager* manager()
    {
        return ZELM::Common::Singleton<ZELM::Common::Debug::LogManager>::getInstance();
    }

    // A memory stream on the global allocator, deleted by the caller.
    static ZELM::Common::Memory::MemoryStream* newMemoryStream(std::uint32_t blockSize = 4096)
    {
        return new (ZELM::Common::Interface::getGlobalAllocator())
            ZELM::Common::Memory::MemoryStream(ZELM::Common::BasicString<char>("stream"), blockSize);
    }
    // Every byte of the stream; the position is left at the end.
    static Bytes contents(ZELM::Common::IO::Stream& stream)
    {
        Bytes bytes(stream.getLength());
        stream.seek(0, ZELM::Common::IO::Stream::SEEKORIGIN_BEGIN);
        if (!bytes.empty())
            stream.read(bytes.data(), bytes.size());
        return bytes;
    }
    // Replaces the stream's content with bytes and stands at 0.
    static void fill(ZELM::Common::Memory::MemoryStream& stream, const Bytes& bytes)
    {
        stream.open();
        if (!bytes.empty())
            stream.write(bytes.data(), bytes.size());
        stream.seek(0, ZELM::Common::IO::Stream::SEEKORIGIN_BEGIN);
    }
    // Expects exactly one captured record and returns it.
    CapturedLog onlyLog()
    {
        EXPECT_EQ(mLog.mRecords.size(), 1u);
        return mLog.mRecords.empty() ? CapturedLog{} : mLog.mRecords.back();
    }

    LogCapture mLog;
};

inline void appendBigEndian(Bytes& bytes, std::uint64_t value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
inline void appendLittleEndian(Bytes& bytes, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
inline void appendText(Bytes& bytes, const std::string& text)
{
    bytes.insert(bytes.end(), text.begin(), text.end());
}

} // namespace ZelmTest

namespace ZelmTest {

// A stream over another that can deny capabilities and deliver reads in small pieces, as
// streams over slow media do.
class ShapedStream : public ZELM::Common::IO::Stream
{
public:
    explicit ShapedStream(ZELM::Common::IO::Stream& inner) : mInner(inner) {}

    bool canRead() const override { return mReadable; }
    bool canWrite() const override { return mWritable; }
    bool canSeek() const override { return mSeekable; }
    bool isClosed() const override { return mInner.isClosed(); }
    std::uint64_t getLength() const override { return mInner.getLength(); }
    std::uint64_t getPosition() const override { return mInner.getPosition(); }
    const ZELM::Common::BasicString<char>& getName() const override { return mInner.getName(); }
    std::uint64_t read(void* buffer, std::uint64_t count) override
    {
        mReadRequests.push_back(count);
        return mInner.read(buffer, count < mReadPiece ? count : mReadPiece);
    }
    void write(const void* buffer, std::uint64_t count) override
    {
        if (mWriteFails)
            ZELM::Common::Exceptions::throwException<ZELM::Common::Exceptions::InvalidStateException>(
                ZELM::Common::BasicString<char>("medium full"));
        mInner.write(buffer, count);
    }
    std::uint64_t seek(std::int64_t offset, SeekOrigin origin) override { return mInner.seek(offset, origin); }
    void flush() override {}
    void close() override {}

    bool mReadable = true;
    bool mWritable = true;
    bool mSeekable = true;
    // Every write throws InvalidStateException, as a full medium would.
    bool mWriteFails = false;
    std::uint64_t mReadPiece = ~std::uint64_t(0);
    // The count of every read asked of this stream.
    std::vector<std::uint64_t> mReadRequests;

private:
    ZELM::Common::IO::Stream& mInner;
};

} // namespace ZelmTest
