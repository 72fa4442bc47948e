/*
 * Runs a CallbackFileStream against an in-memory FileIOCallback and checks how the callback's
 * integer results turn into return values and exceptions. A test opens a stream on the shared
 * callback, drives it, then inspects the call log or the bytes read back; setting a forced field
 * makes the following calls give a chosen answer. Handles come from a counter and carry a name and
 * a position, while the bytes are kept by name, so two streams on one name see the same data.
 * Reference counts and the log show when files are closed and the callback is let go.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/callback/callbackfilestream.h"
#include "common/callback/fileiocallback.h"
#include "support/assertrecorder.h"
#include "support/catchexception.h"
#include "support/libraryfixture.h"

using namespace ZELM::Common;
using Callback::CallbackFileStream;
using Callback::FileIOCallback;
using IO::FileStream;
using IO::Stream;

namespace {

// Files in memory behind handles 1, 2, ...; 0 is the invalid handle. Results can be forced.
class FakeFileIO : public FileIOCallback
{
public:
    // Logs opens, closes and seeks; reads leave just their count in readCounts, and writes leave
    // no entry.
    std::vector<std::string> calls;
    // Keyed by name and untouched by closeFile, so data written through one handle can be read
    // through another.
    std::map<std::string, std::vector<std::uint8_t>> files;
    // Takes effect when negative; 0 lets openFile succeed.
    std::int32_t forcedOpen = 0;
    std::int32_t forcedWrite = INT32_MIN; // INT32_MIN: not forced
    std::int32_t forcedRead = INT32_MIN;
    std::int64_t forcedSeek = INT64_MIN;
    std::vector<std::uint32_t> readCounts;

    bool isOpen(FileHandle handle) override { return mOpen.count(handle) != 0; }
    FileHandle getInvalidHandle() override { return 0; }
    // The access mode is logged and otherwise ignored, and existing contents are kept. A forced
    // failure returns before handle is assigned.
    std::int32_t openFile(FileHandle& handle, const BasicString<char>& fileName, FileStream::FileAccess access) override
    {
        calls.push_back("open " + std::string(fileName.c_str()) + " " + std::to_string(access));
        if (forcedOpen < 0)
            return forcedOpen;
        // Incremented before use, so the first handle is 1 and 0 stays invalid.
        handle = ++mLastHandle;
        mOpen[handle] = {fileName.c_str(), 0};
        return 0;
    }
    std::int32_t closeFile(FileHandle handle) override
    {
        calls.push_back("close " + std::to_string(handle));
        mOpen.erase(handle);
        return 0;
    }
    std::uint64_t getFileLength(FileHandle handle) override { return file(handle).size(); }
    std::int32_t readFile(void* buffer, std::uint32_t count, FileHandle handle) override
    {
        // Recorded ahead of the forced result, so reads with a forced answer are counted too.
        readCounts.push_back(count);
        if (forcedRead != INT32_MIN)
            return forcedRead;
        auto& entry = mOpen[handle];
        const auto& bytes = file(handle);
        // Asking for 8 bytes at position 0 of a 5-byte file gives 5; at the very end it gives 0.
        const std::size_t n = std::min<std::size_t>(count, bytes.size() - entry.position);
        std::memcpy(buffer, bytes.data() + entry.position, n);
        entry.position += n;
        return static_cast<std::int32_t>(n);
    }
    std::int32_t writeFile(const void* buffer, std::uint32_t count, FileHandle handle) override
    {
        // A forced result returns before anything is copied, so contents and position stay as they
        // were.
        if (forcedWrite != INT32_MIN)
            return forcedWrite;
        auto& entry = mOpen[handle];
        auto& bytes = file(handle);
        // Grows just when the write passes the end: 4 bytes at position 8 of 10 resize to 12,
        // while 1 byte at position 1 leaves 10.
        if (bytes.size() < entry.position + count)
            bytes.resize(entry.position + count);
        std::memcpy(bytes.data() + entry.position, buffer, count);
        entry.position += count;
        return static_cast<std::int32_t>(count);
    }
    std::uint64_t getFilePosition(FileHandle handle) override { return mOpen[handle].position; }
    // Offsets count from 0, from the file's size or from the handle's position. A target before
    // the start, such as -1 from the beginning, returns -4 and leaves the position alone; the
    // stream turns that into an ArgumentOutOfRangeException.
    std::int64_t seekFile(std::int64_t offset, Stream::SeekOrigin origin, FileHandle handle) override
    {
        calls.push_back("seek " + std::to_string(offset) + " " + std::to_string(origin));
        if (forcedSeek != INT64_MIN)
            return forcedSeek;
        auto& entry = mOpen[handle];
        const std::int64_t base = origin == Stream::SEEKORIGIN_BEGIN ? 0
                                  : origin == Stream::SEEKORIGIN_END ? static_cast<std::int64_t>(file(handle).size())
                                                                     : static_cast<std::int64_t>(entry.position);
        if (base + offset < 0)
            return -4;
        entry.position = static_cast<std::size_t>(base + offset);
        return base + offset;
    }
    // The prefix makes the full name differ from the given one, so mixing them up in
    // FileNotFoundException would show.
    BasicString<char> getFullFileName(const BasicString<char>& fileName) override { return "host:/" + fileName; }

private:
    struct OpenFile
    {
        std::string name;
        std::size_t position;
    };
    // Map look-ups create what is absent, so a new name starts as an empty file. The handle has to
    // be an open one, or an entry with an empty name would be made.
    std::vector<std::uint8_t>& file(FileHandle handle) { return files[mOpen[handle].name]; }

    std::map<FileHandle, OpenFile> mOpen;
    FileHandle mLastHandle = 0;
};

class CallbackFileStreamTest : public ZelmTest::LibraryTest
{
protected:
    void SetUp() override
    {
        ZelmTest::LibraryTest::SetUp();
        // mFake is the same object under its concrete type, for setting forced results and reading
        // the log. mFileIO shares ownership, so mFake must not be used once the last reference is
        // gone.
        mFake = new FakeFileIO();
        mFileIO = SharedPtr<FileIOCallback>(mFake);
    }
    void TearDown() override
    {
        // Streams in the tests are locals and are gone by now, so this drops the last reference
        // while the base fixture is still up.
        mFileIO.reset();
        ZelmTest::LibraryTest::TearDown();
    }
    FakeFileIO* mFake = nullptr;
    SharedPtr<FileIOCallback> mFileIO;
};

TEST_F(CallbackFileStreamTest, FreshStreamIsClosed)
{
    CallbackFileStream stream(mFileIO);
    EXPECT_TRUE(stream.isClosed());
    EXPECT_FALSE(stream.canRead());
    EXPECT_FALSE(stream.canWrite());
    EXPECT_FALSE(stream.canSeek());
    // Closing a stream that was not opened must not pass a close on to the callback, as the empty
    // log shows.
    stream.close();
    EXPECT_TRUE(mFake->calls.empty());

    using Exceptions::InvalidStateException;
    std::uint8_t byte = 0;
    ZT_EXPECT_THROW_MSG(stream.getName(), InvalidStateException, "InvalidStateException",
                        "CallbackFileStream: Try to get filename from a closed stream");
    ZT_EXPECT_THROW_MSG(stream.getLength(), InvalidStateException, "InvalidStateException",
                        "CallbackFileStream: Try to get length of closed stream");
    ZT_EXPECT_THROW_MSG(stream.getPosition(), InvalidStateException, "InvalidStateException",
                        "CallbackFileStream: Try to get position of closed stream.");
    ZT_EXPECT_THROW_MSG(stream.read(&byte, 1), InvalidStateException, "InvalidStateException",
                        "CallbackFileStream: Cannot read on closed streams.");
    ZT_EXPECT_THROW_MSG(stream.write(&byte, 1), InvalidStateException, "InvalidStateException",
                        "CallbackFileStream: Cannot write on closed streams.");
    ZT_EXPECT_THROW_MSG(stream.seek(0, Stream::SEEKORIGIN_BEGIN), InvalidStateException, "InvalidStateException",
                        "CallbackFileStream: Cannot seek on closed streams.");
}

TEST_F(CallbackFileStreamTest, WriteOnlyStreamAlsoSaysItCanRead)
{
    CallbackFileStream stream(mFileIO);
    stream.open("out.bin", FileStream::FACCESS_WRITE);
    EXPECT_TRUE(stream.canWrite());
    EXPECT_TRUE(stream.canRead());
    EXPECT_STREQ(stream.getName().c_str(), "out.bin");
    stream.write("hello", 5);
    EXPECT_EQ(stream.getLength(), 5u);
    EXPECT_EQ(stream.seek(1, Stream::SEEKORIGIN_BEGIN), 1u);
    EXPECT_EQ(stream.getPosition(), 1u);

    // A second handle on the same name has its own position, so it reads all 5 bytes from 0
    // although the writer stands at 1. Getting 5 when 8 were asked for is no error.
    CallbackFileStream reader(mFileIO);
    reader.open("out.bin", FileStream::FACCESS_READ);
    EXPECT_FALSE(reader.canWrite());
    ZT_EXPECT_THROW_MSG(reader.write("x", 1), Exceptions::NotSupportedException, "NotSupportedException",
                        "CallbackFileStream: Cannot write to the file. Not opened for writing.");
    char back[8];
    EXPECT_EQ(reader.read(back, 8), 5u);
    EXPECT_EQ(std::string(back, 5), "hello");
    auto caught = ZelmTest::catchException<Exceptions::ArgumentNullException>([&] { reader.read(nullptr, 1); },
                                                                              "ArgumentNullException");
    ASSERT_TRUE(caught);
    EXPECT_STREQ(caught->getArgumentName().c_str(), "dstBuffer");
    caught = ZelmTest::catchException<Exceptions::ArgumentNullException>([&] { stream.write(nullptr, 1); },
                                                                         "ArgumentNullException");
    ASSERT_TRUE(caught);
    EXPECT_STREQ(caught->getArgumentName().c_str(), "srcBuffer");
}

TEST_F(CallbackFileStreamTest, OpenResultsBecomeExceptions)
{
    CallbackFileStream stream(mFileIO);
    // -1 means not found and -2 a directory or read-only file; -3 has no meaning of its own and
    // becomes a general IOException.
    mFake->forcedOpen = -1;
    auto notFound = ZelmTest::catchException<IO::FileNotFoundException>(
        [&] { stream.open("missing", FileStream::FACCESS_READ); }, "FileNotFoundException");
    ASSERT_TRUE(notFound);
    EXPECT_STREQ(notFound->getMessage().c_str(), "CallbackFileStream: File or path not found");
    EXPECT_STREQ(notFound->getFileName().c_str(), "missing");
    EXPECT_STREQ(notFound->getFullFileName().c_str(), "host:/missing");

    mFake->forcedOpen = -2;
    ZT_EXPECT_THROW_MSG(stream.open("dir", FileStream::FACCESS_WRITE), Exceptions::UnAuthorizedAccessException,
                        "UnAuthorizedAccessException",
                        "CallbackFileStream: Given path is a directory, or file is read-only, but an open-for-writing "
                        "operation was attempted");
    mFake->forcedOpen = -3;
    ZT_EXPECT_THROW_MSG(stream.open("odd", FileStream::FACCESS_READ), IO::IOException, "IOException",
                        "CallbackFileStream: Unknown file open error");
    EXPECT_TRUE(stream.isClosed());
}

TEST_F(CallbackFileStreamTest, FailedWritesNeverPassAsSuccess)
{
    CallbackFileStream stream(mFileIO);
    stream.open("f", FileStream::FACCESS_READWRITE);
    mFake->forcedWrite = -5;
    ZT_EXPECT_THROW_MSG(stream.write("abcd", 4), IO::OutOfSpaceException, "OutOfSpaceException",
                        "CallbackFileStream: Cannot write to file, disk full.");
    // 2 is fewer than the 4 bytes asked for and -9 is no known error. Both must throw, since a
    // short write that passed quietly would lose data.
    for (std::int32_t shortResult : {2, -9}) {
        SCOPED_TRACE(shortResult);
        mFake->forcedWrite = shortResult;
        ZelmTest::AssertRecorder::instance().expect(
            ZelmTest::reportText("Internal error: Unhandeled error condition during write."),
            "common/callback/callbackfilestream");
        EXPECT_TRUE(ZelmTest::catchException<IO::IOException>([&] { stream.write("abcd", 4); }, "IOException"));
    }
}

TEST_F(CallbackFileStreamTest, SeekAndReadResultsOutsideTheContract)
{
    CallbackFileStream stream(mFileIO);
    stream.open("f", FileStream::FACCESS_READWRITE);
    stream.write("0123456789", 10);

    auto outside = ZelmTest::catchException<Exceptions::ArgumentOutOfRangeException>(
        [&] { stream.seek(-1, Stream::SEEKORIGIN_BEGIN); }, "ArgumentOutOfRangeException");
    ASSERT_TRUE(outside);
    EXPECT_STREQ(outside->getMessage().c_str(), "FileStream: Offset seeks out of file range.");
    EXPECT_STREQ(outside->getArgumentName().c_str(), "offset");

    // Unlike the -4 above, -7 is not an answer the stream knows, so it is reported and becomes an
    // IOException naming the file.
    mFake->forcedSeek = -7;
    ZelmTest::AssertRecorder::instance().expect(
        ZelmTest::reportText("Unhandled error condition from seekFile callback."),
        "common/callback/callbackfilestream");
    auto badSeek =
        ZelmTest::catchException<IO::IOException>([&] { stream.seek(0, Stream::SEEKORIGIN_BEGIN); }, "IOException");
    ASSERT_TRUE(badSeek);
    EXPECT_STREQ(badSeek->getMessage().c_str(), "CallbackFileStream: Unknown error on seek in 'f'");
    // Without this the next seek would fail again instead of returning to 0 for the reads.
    mFake->forcedSeek = INT64_MIN;

    stream.seek(0, Stream::SEEKORIGIN_BEGIN);
    std::uint8_t buffer[16];
    // The report says what the callback answered and what it may answer.
    for (const std::int32_t answer : {-1, 5}) {
        SCOPED_TRACE(answer);
        // -1 is below the valid range and 5 above it, because 4 bytes were asked for; believing 5
        // would claim a byte that was not requested.
        mFake->forcedRead = answer;
        auto badRead = ZelmTest::catchException<IO::IOException>([&] { stream.read(buffer, 4); }, "IOException");
        ASSERT_TRUE(badRead);
        EXPECT_EQ(std::string(badRead->getMessage().c_str()),
                  "CallbackFileStream: Unknown error on read of 'f': readFile returned " + std::to_string(answer) +
                      ", expected 0 to 4 bytes");
    }
    mFake->forcedRead = INT32_MIN;

    // A count past 32 bits is passed on in pieces the callback can answer, not cut short.
    mFake->readCounts.clear();
    // Cut to 32 bits the count would be 1. The piece passed on is 0x7FFFFFFF, the largest count an
    // int32_t result can report, and its answer of 10 is short, so no second call follows. The
    // 16-byte buffer is enough because the file holds 10 bytes.
    EXPECT_EQ(stream.read(buffer, 0x100000001ull), 10u);
    EXPECT_EQ(mFake->readCounts, (std::vector<std::uint32_t>{0x7FFFFFFFu}));
}

TEST_F(CallbackFileStreamTest, ClosesOnDestructionAndReleasesTheCallback)
{
    {
        CallbackFileStream stream(mFileIO);
        // One reference is the fixture's, the other the stream's.
        EXPECT_EQ(mFileIO.getReferenceCount(), 2u);
        stream.open("f", FileStream::FACCESS_READ);
        stream.open("g", FileStream::FACCESS_READ); // closes f first
    }
    // The last close comes from the destructor at the end of the block.
    EXPECT_EQ(mFake->calls, (std::vector<std::string>{"open f 1", "close 1", "open g 1", "close 2"}));
    EXPECT_EQ(mFileIO.getReferenceCount(), 1u);
}

TEST_F(CallbackFileStreamTest, NullCallbackIsReportedAndNeverCalled)
{
    ZelmTest::AssertRecorder::instance().expect(
        "mFileIO != NULL\nError Message: File callback cannot be a NULL pointer", "common/callback/callbackfilestream");
    // With parentheses in place of the braces this would declare a function. The null callback is
    // reported during construction, and the stream then behaves like a closed one.
    CallbackFileStream stream{SharedPtr<FileIOCallback>()};
    EXPECT_TRUE(stream.isClosed());
    EXPECT_FALSE(stream.canRead());
    stream.close();
    EXPECT_TRUE(ZelmTest::catchException<Exceptions::InvalidStateException>(
        [&] { stream.open("f", FileStream::FACCESS_READ); }, "InvalidStateException"));
    std::uint8_t byte;
    EXPECT_TRUE(ZelmTest::catchException<Exceptions::InvalidStateException>([&] { stream.read(&byte, 1); },
                                                                            "InvalidStateException"));
}

} // namespace
