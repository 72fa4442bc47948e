/*
 * Exercises FileStream against real files in a temporary directory: opening in each mode, reading,
 * writing, seeking, locking and the exceptions for misuse. The fixture supplies paths, plus
 * helpers that write and read files through the standard library, so file contents are checked
 * without relying on the class under test. A typical test prepares a file, opens a stream on it,
 * checks results or the caught exception, and looks at the disk once the stream is closed. Streams
 * lock their files against one another, so scopes and explicit close calls decide when the next
 * open can succeed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "common/io/filestream.h"
#include "io/streamtesting.h"
#include "support/assertrecorder.h"
#include "support/catchexception.h"
#include "support/libraryfixture.h"
#include "support/tempdir.h"

using namespace ZELM::Common;
using IO::FileStream;
using IO::Stream;
using ZelmTest::byteRange;

namespace {

// Gives each test its own directory in mDir, so the same short names such as "data" can be reused
// without tests meeting each other's files.
class FileStreamTest : public ZelmTest::LibraryTest
{
protected:
    std::string path(const std::string& name) const { return mDir.file(name); }
    // Creates the file or replaces its old content, as an output stream truncates by default.
    void writeFile(const std::string& name, const std::string& text) const
    {
        // The stream is a temporary that dies at the end of the statement, so the text is flushed
        // and the descriptor closed before the test opens the file itself.
        std::ofstream(path(name), std::ios::binary) << text;
    }
    std::string readFile(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        // The empty braces become a default iterator, which marks the end of input. A file that
        // cannot be opened gives an empty string, just as an empty file does.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Same path as path(), but in the library's own string type, which is what the open calls take
    // here.
    BasicString<char> name(const std::string& file) const { return BasicString<char>(path(file).c_str()); }

    ZelmTest::TempDir mDir;
};

// Queries about state and a repeated close must work on a closed stream, while every operation
// that needs a file must throw. The messages are compared exactly, including the final full stop
// that some have and others lack.
TEST_F(FileStreamTest, DefaultConstructedStreamIsClosed)
{
    FileStream stream;
    EXPECT_TRUE(stream.isClosed());
    EXPECT_FALSE(stream.canRead());
    EXPECT_FALSE(stream.canWrite());
    EXPECT_FALSE(stream.canSeek());
    stream.close();

    using Exceptions::InvalidStateException;
    std::uint8_t byte = 0;
    ZT_EXPECT_THROW_MSG(stream.getName(), InvalidStateException, "InvalidStateException",
                        "FileStream: Try to get filename from a closed stream");
    ZT_EXPECT_THROW_MSG(stream.getLength(), InvalidStateException, "InvalidStateException",
                        "FileStream: Try to get length of closed stream");
    ZT_EXPECT_THROW_MSG(stream.getPosition(), InvalidStateException, "InvalidStateException",
                        "FileStream: Try to get position of closed stream.");
    ZT_EXPECT_THROW_MSG(stream.read(&byte, 1), InvalidStateException, "InvalidStateException",
                        "FileStream: Cannot read on closed streams.");
    ZT_EXPECT_THROW_MSG(stream.write(&byte, 1), InvalidStateException, "InvalidStateException",
                        "FileStream: Cannot write on closed streams.");
    ZT_EXPECT_THROW_MSG(stream.seek(0, Stream::SEEKORIGIN_BEGIN), InvalidStateException, "InvalidStateException",
                        "FileStream: Cannot seek on closed streams.");
    ZT_EXPECT_THROW_MSG(stream.flush(), InvalidStateException, "InvalidStateException",
                        "FileStream: Cannot flush on closed streams.");
}

// Runs each open mode once on a missing file and once on an existing one that holds "old". CREATE
// empties an existing file, while OPEN, APPEND and OPENORCREATE keep it.
TEST_F(FileStreamTest, OpenModesOnMissingAndExistingFiles)
{
    struct Case
    {
        FileStream::FileMode mode;
        bool existing;
        // Doubles as the switch between the two branches below: a name means the open must fail
        // with that exception type.
        const char* thrown; // null: opens
        // Compared only when a file should be there afterwards, so it has no effect in the two
        // rows where a missing file is refused.
        std::string contentAfter;
    } cases[] = {
        {FileStream::FMODE_OPEN, false, "FileNotFoundException", ""},
        {FileStream::FMODE_APPEND, false, "FileNotFoundException", ""},
        {FileStream::FMODE_CREATE, false, nullptr, ""},
        {FileStream::FMODE_OPENORCREATE, false, nullptr, ""},
        {FileStream::FMODE_CREATENEW, false, nullptr, ""},
        {FileStream::FMODE_OPEN, true, nullptr, "old"},
        {FileStream::FMODE_APPEND, true, nullptr, "old"},
        {FileStream::FMODE_CREATE, true, nullptr, ""},
        {FileStream::FMODE_OPENORCREATE, true, nullptr, "old"},
        {FileStream::FMODE_CREATENEW, true, "FileExistException", "old"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index);
        // The counter rises only after the trace has recorded it, so a failure marked 3 belongs to
        // the fourth row and to "file3". Separate names keep one row's file from changing what the
        // next row finds.
        const std::string file = "file" + std::to_string(index++);
        if (c.existing)
            writeFile(file, "old");
        FileStream stream;
        if (c.thrown) {
            // Catching the common base FileException lets one branch serve both exception types;
            // the expected type name tells them apart.
            auto caught = ZelmTest::catchException<IO::FileException>(
                [&] { stream.open(name(file), FileStream::FACCESS_READWRITE, c.mode); }, c.thrown);
            ASSERT_TRUE(caught);
            EXPECT_STREQ(caught->getFileName().c_str(), path(file).c_str());
            EXPECT_STREQ(caught->getFullFileName().c_str(), path(file).c_str());
            EXPECT_TRUE(stream.isClosed());
            // A refused open must neither create the missing file nor remove the existing one.
            EXPECT_EQ(std::filesystem::exists(path(file)), c.existing);
        } else {
            stream.open(name(file), FileStream::FACCESS_READWRITE, c.mode);
            EXPECT_FALSE(stream.isClosed());
            EXPECT_STREQ(stream.getName().c_str(), path(file).c_str());
            // Closed before the content check, so that the file is read back with no stream
            // holding it.
            stream.close();
        }
        // Skips only the rows where a missing file was refused, since those leave nothing to read.
        if (c.existing || !c.thrown) {
            EXPECT_EQ(readFile(file), c.contentAfter);
        }
    }
}

TEST_F(FileStreamTest, ExceptionTextsOfOpen)
{
    FileStream stream;
    ZT_EXPECT_THROW_MSG(stream.open(name("missing"), FileStream::FACCESS_READ, FileStream::FMODE_OPEN),
                        IO::FileNotFoundException, "FileNotFoundException", "FileStream: File or path not found");
    writeFile("there", "x");
    ZT_EXPECT_THROW_MSG(stream.open(name("there"), FileStream::FACCESS_READ, FileStream::FMODE_CREATENEW),
                        IO::FileExistException, "FileExistException",
                        "FileStream: File has been opened with FMODE_CREATENEW but the file exists already");
    // CREATE makes the file but not its parent directories, so a missing parent is reported as a
    // path that was not found.
    ZT_EXPECT_THROW_MSG(stream.open(name("no/such/dir"), FileStream::FACCESS_WRITE, FileStream::FMODE_CREATE),
                        IO::FileNotFoundException, "FileNotFoundException", "FileStream: File or path not found");
    // A relative name is reported with its full path.
    auto caught = ZelmTest::catchException<IO::FileNotFoundException>(
        [&] { stream.open("relative-missing", FileStream::FACCESS_READ, FileStream::FMODE_OPEN); },
        "FileNotFoundException");
    // The later lines dereference caught, so the test must stop here if nothing was thrown.
    ASSERT_TRUE(caught);
    // The short name stays as the caller gave it; only the full name gains the working directory.
    // The test relies on no file of this name being there.
    EXPECT_STREQ(caught->getFileName().c_str(), "relative-missing");
    EXPECT_EQ(std::string(caught->getFullFileName().c_str()),
              std::filesystem::current_path().string() + "/relative-missing");
}

// Casts plain integers to the enums to reach values outside them. The row with access 4 and mode 9
// expects the access message, so the access value is judged before the mode.
TEST_F(FileStreamTest, UnknownAccessOrModeIsRefusedAndTheOldFileClosed)
{
    writeFile("data", "abc");
    struct Case
    {
        int access;
        int mode;
        const char* message;
        const char* argument;
    } cases[] = {{0, 1, "FileStream: Unknown access mode", "fAccess"},
                 {4, 9, "FileStream: Unknown access mode", "fAccess"},
                 {1, 0, "FileStream: Unknown file open mode", "fMode"},
                 {2, 6, "FileStream: Unknown file open mode", "fMode"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Opened successfully anew for each row, so the closed state at the end shows that the
        // refused open gave up the earlier file.
        FileStream stream(name("data"), FileStream::FACCESS_READ, FileStream::FMODE_OPEN);
        auto caught = ZelmTest::catchException<Exceptions::ArgumentOutOfRangeException>(
            [&] {
                stream.open(name("data"), static_cast<FileStream::FileAccess>(c.access),
                            static_cast<FileStream::FileMode>(c.mode));
            },
            "ArgumentOutOfRangeException");
        ASSERT_TRUE(caught);
        EXPECT_STREQ(caught->getMessage().c_str(), c.message);
        EXPECT_STREQ(caught->getArgumentName().c_str(), c.argument);
        EXPECT_TRUE(stream.isClosed());
    }
}

TEST_F(FileStreamTest, AccessDecidesWhatMayBeDone)
{
    // Ten bytes against a 16-byte buffer, so the first read has to come up short.
    writeFile("data", "0123456789");
    std::uint8_t buffer[16] = {};
    {
        // The block ends the reader's life before the writer below opens the same file; a reader
        // still open would make that open fail.
        FileStream stream(name("data"), FileStream::FACCESS_READ, FileStream::FMODE_OPEN);
        EXPECT_TRUE(stream.canRead());
        EXPECT_FALSE(stream.canWrite());
        EXPECT_TRUE(stream.canSeek());
        ZT_EXPECT_THROW_MSG(stream.write(buffer, 1), Exceptions::NotSupportedException, "NotSupportedException",
                            "FileStream: Cannot write to the file. Not opened for writing.");
        // A short read returns the count it got, here 10 of 16, and the next one returns 0.
        // Reaching the end of the file is not an error.
        EXPECT_EQ(stream.read(buffer, 16), 10u);
        EXPECT_EQ(stream.read(buffer, 16), 0u);
        auto caught = ZelmTest::catchException<Exceptions::ArgumentNullException>([&] { stream.read(nullptr, 1); },
                                                                                  "ArgumentNullException");
        ASSERT_TRUE(caught);
        EXPECT_STREQ(caught->getMessage().c_str(), "FileStream: The destination buffer in a read cannot be NULL.");
        EXPECT_STREQ(caught->getArgumentName().c_str(), "dstBuffer");
    }
    {
        // OPEN does not truncate, and writing starts at offset 0.
        FileStream stream(name("data"), FileStream::FACCESS_WRITE, FileStream::FMODE_OPEN);
        EXPECT_FALSE(stream.canRead());
        EXPECT_TRUE(stream.canWrite());
        ZT_EXPECT_THROW_MSG(stream.read(buffer, 1), Exceptions::NotSupportedException, "NotSupportedException",
                            "FileStream: Cannot read from the file. Not opened for reading.");
        auto caught = ZelmTest::catchException<Exceptions::ArgumentNullException>([&] { stream.write(nullptr, 1); },
                                                                                  "ArgumentNullException");
        ASSERT_TRUE(caught);
        EXPECT_STREQ(caught->getMessage().c_str(), "FileStream: The source buffer in a write cannot be NULL.");
        EXPECT_STREQ(caught->getArgumentName().c_str(), "srcBuffer");
        // Overwrites "01" in place and leaves the other eight bytes, which gives "AB23456789".
        stream.write("AB", 2);
        stream.flush();
    }
    // Read only after the block has destroyed the writer.
    EXPECT_EQ(readFile("data"), "AB23456789");
}

// Follows the position through a chain of calls, so each expected number depends on the step
// before it and the order must be kept.
TEST_F(FileStreamTest, ReadsWritesAndSeeks)
{
    FileStream stream(name("data"), FileStream::FACCESS_READWRITE, FileStream::FMODE_CREATE);
    const auto bytes = byteRange(100);
    stream.write(bytes.data(), bytes.size());
    EXPECT_EQ(stream.getLength(), 100u);
    EXPECT_EQ(stream.getPosition(), 100u);
    // Seek returns the new absolute position: the end is 100, 30 back from there is 70, and an
    // offset of 5 from the beginning is 5.
    EXPECT_EQ(stream.seek(0, Stream::SEEKORIGIN_END), 100u);
    EXPECT_EQ(stream.seek(-30, Stream::SEEKORIGIN_CURRENT), 70u);
    EXPECT_EQ(stream.seek(5, Stream::SEEKORIGIN_BEGIN), 5u);
    std::uint8_t out[4];
    ASSERT_EQ(stream.read(out, 4), 4u);
    // The bytes were written as a rising range, so the four read from offset 5 must equal a range
    // of four that starts at 5.
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), byteRange(4, 5));

    auto caught = ZelmTest::catchException<Exceptions::ArgumentOutOfRangeException>(
        [&] { stream.seek(-1, Stream::SEEKORIGIN_BEGIN); }, "ArgumentOutOfRangeException");
    ASSERT_TRUE(caught);
    EXPECT_STREQ(caught->getMessage().c_str(), "FileStream: Offset seeks out of file range.");
    EXPECT_STREQ(caught->getArgumentName().c_str(), "offset");
    // Still 5 + 4 = 9 from the read above: a refused seek must not move the position.
    EXPECT_EQ(stream.getPosition(), 9u);

    caught = ZelmTest::catchException<Exceptions::ArgumentOutOfRangeException>(
        [&] { stream.seek(0, static_cast<Stream::SeekOrigin>(0)); }, "ArgumentOutOfRangeException");
    ASSERT_TRUE(caught);
    EXPECT_STREQ(caught->getMessage().c_str(), "FileStream: Unknown origin '0' specified.");
    EXPECT_STREQ(caught->getArgumentName().c_str(), "origin");

    // Past the end is allowed; a write there extends the file.
    EXPECT_EQ(stream.seek(200, Stream::SEEKORIGIN_BEGIN), 200u);
    // One byte at offset 200 makes the length 201, although only 100 bytes had been written
    // before.
    stream.write(out, 1);
    EXPECT_EQ(stream.getLength(), 201u);
}

// Seeking to the start must not redirect the write: the result is "abcde", where a write at offset
// 0 would give "dec".
TEST_F(FileStreamTest, AppendWritesAlwaysGoToTheEnd)
{
    writeFile("log", "abc");
    FileStream stream(name("log"), FileStream::FACCESS_READWRITE, FileStream::FMODE_APPEND);
    stream.seek(0, Stream::SEEKORIGIN_BEGIN);
    stream.write("de", 2);
    stream.close();
    EXPECT_EQ(readFile("log"), "abcde");
}

// Passes a count of 2^32 + 1, whose low 32 bits are just 1. A count cut to 32 bits would return
// one byte instead of the ten in the file.
TEST_F(FileStreamTest, CountsBeyondThirtyTwoBitsAreNotCut)
{
    writeFile("data", "0123456789");
    FileStream stream(name("data"), FileStream::FACCESS_READ, FileStream::FMODE_OPEN);
    // The whole count must be address space the caller owns; only the first page is usable.
    const std::uint64_t count = 0x100000001ull;
    // PROT_NONE with MAP_NORESERVE claims more than 4 GiB of addresses without needing that much
    // memory behind them.
    void* space = ::mmap(nullptr, count, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(space, MAP_FAILED);
    // The file's ten bytes fit easily into this opened part; touching the space beyond it would
    // crash the process.
    ASSERT_EQ(::mprotect(space, 4096, PROT_READ | PROT_WRITE), 0);
    // Taken as 32 bits this count would ask for a single byte.
    EXPECT_EQ(stream.read(space, count), 10u);
    EXPECT_EQ(std::memcmp(space, "0123456789", 10), 0);
    ::munmap(space, count);
}

// One stream object goes through close, a second close and two further opens, so no state of an
// earlier file may linger.
TEST_F(FileStreamTest, CloseAndReopen)
{
    writeFile("a", "first");
    writeFile("b", "second!");
    FileStream stream(name("a"), FileStream::FACCESS_READ, FileStream::FMODE_OPEN);
    stream.close();
    EXPECT_TRUE(stream.isClosed());
    EXPECT_TRUE(ZelmTest::catchException<Exceptions::InvalidStateException>([&] { stream.getName(); },
                                                                            "InvalidStateException"));
    stream.close();
    stream.open(name("a"), FileStream::FACCESS_READ, FileStream::FMODE_OPEN);
    // open on an open stream closes the first file.
    stream.open(name("b"), FileStream::FACCESS_READ, FileStream::FMODE_OPEN);
    // The lengths differ on purpose: 7 is "second!", while 5 would mean the stream still refers to
    // "first".
    EXPECT_EQ(stream.getLength(), 7u);
    EXPECT_STREQ(stream.getName().c_str(), path("b").c_str());
}

// The system's open() accepts a directory for reading but refuses it for writing, so the read-only
// case needs a check of its own. Both must end in the same exception.
TEST_F(FileStreamTest, DirectoryIsRefusedAsAFile)
{
    std::filesystem::create_directory(path("dir"));
    for (auto access : {FileStream::FACCESS_READ, FileStream::FACCESS_READWRITE}) {
        SCOPED_TRACE(access);
        FileStream stream;
        ZT_EXPECT_THROW_MSG(stream.open(name("dir"), access, FileStream::FMODE_OPEN),
                            Exceptions::UnAuthorizedAccessException, "UnAuthorizedAccessException",
                            "FileStream: Given path is a directory, or file is read-only, but an open-for-writing "
                            "operation was attempted");
        EXPECT_TRUE(stream.isClosed());
    }
}

TEST_F(FileStreamTest, UnhandledOpenErrorIsReportedAndNeverLooksLikeSuccess)
{
    // A name component beyond the system's limit fails with an error no case of open names.
    const BasicString<char> tooLong(path(std::string(300, 'n')).c_str());
    // The expected report has to be registered before the open that triggers it.
    FileStream stream;
    ZelmTest::AssertRecorder::instance().expect(
        "retVal == 0\nError Message: Internal error: Unhandled error code from open()", "common/io/filestream");
    ZT_EXPECT_THROW_MSG(stream.open(tooLong, FileStream::FACCESS_READWRITE, FileStream::FMODE_OPENORCREATE),
                        IO::IOException, "IOException",
                        ("FileStream: Unknown error on open of '" + tooLong + "'").c_str());
    // The failure has two signs, a report and an exception, and the stream must also remain closed
    // rather than hold an invalid descriptor.
    EXPECT_TRUE(stream.isClosed());
    EXPECT_FALSE(stream.canRead());
    EXPECT_FALSE(stream.canWrite());
}

TEST_F(FileStreamTest, ReadOnlyFileRefusesWriters)
{
    // Root may write to the file whatever its mode bits say, so the expected refusal would not
    // come.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    writeFile("ro", "x");
    // Replaces all permission bits, leaving the owner with read access only.
    std::filesystem::permissions(path("ro"), std::filesystem::perms::owner_read);
    FileStream stream;
    EXPECT_TRUE(ZelmTest::catchException<Exceptions::UnAuthorizedAccessException>(
        [&] { stream.open(name("ro"), FileStream::FACCESS_WRITE, FileStream::FMODE_OPEN); },
        "UnAuthorizedAccessException"));
}

// Several readers may share a file, while a writer excludes both readers and other writers. All
// streams live in one process, so the locks must also work between two opens of the same process.
TEST_F(FileStreamTest, ShareLocksLetReadersTogetherAndKeepWritersApart)
{
    writeFile("shared", "content");
    using Access = FileStream::FileAccess;
    struct Case
    {
        Access first;
        Access second;
        bool secondOpens;
    } cases[] = {
        {FileStream::FACCESS_READ, FileStream::FACCESS_READ, true},
        {FileStream::FACCESS_READ, FileStream::FACCESS_WRITE, false},
        {FileStream::FACCESS_WRITE, FileStream::FACCESS_READ, false},
        {FileStream::FACCESS_READWRITE, FileStream::FACCESS_READWRITE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "/" + std::to_string(c.second));
        // Both streams are local to the loop body, so their locks are gone before the next row
        // opens the file.
        FileStream first(name("shared"), c.first, FileStream::FMODE_OPEN);
        FileStream second;
        if (c.secondOpens) {
            second.open(name("shared"), c.second, FileStream::FMODE_OPEN);
            EXPECT_FALSE(second.isClosed());
        } else {
            EXPECT_TRUE(ZelmTest::catchException<Exceptions::UnAuthorizedAccessException>(
                [&] { second.open(name("shared"), c.second, FileStream::FMODE_OPEN); }, "UnAuthorizedAccessException"));
            // The loser of the conflict must end up closed, not open without a lock.
            EXPECT_TRUE(second.isClosed());
        }
    }
    {
        // A refused second writer must not have truncated the file of the first.
        FileStream holder(name("shared"), FileStream::FACCESS_WRITE, FileStream::FMODE_OPEN);
        // CREATE would empty the file, so the lock must be won before anything is truncated. The
        // holder still sees all 7 bytes of "content".
        FileStream intruder;
        EXPECT_TRUE(ZelmTest::catchException<Exceptions::UnAuthorizedAccessException>(
            [&] { intruder.open(name("shared"), FileStream::FACCESS_WRITE, FileStream::FMODE_CREATE); },
            "UnAuthorizedAccessException"));
        EXPECT_EQ(holder.getLength(), 7u);
    }
    // Closing gives the file free again.
    FileStream writer(name("shared"), FileStream::FACCESS_WRITE, FileStream::FMODE_CREATE);
    // The open succeeds because the earlier streams are destroyed, and CREATE now really truncates
    // the 7 bytes to 0.
    EXPECT_EQ(writer.getLength(), 0u);
}

// Linux's /dev/full fails every write with the "no space left" error, which tests a full disk
// without filling one.
TEST_F(FileStreamTest, FullMediumThrowsOutOfSpace)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    FileStream stream("/dev/full", FileStream::FACCESS_WRITE, FileStream::FMODE_OPEN);
    ZT_EXPECT_THROW_MSG(stream.write("abc", 3), IO::OutOfSpaceException, "OutOfSpaceException",
                        "FileStream: Cannot write to file, disk full.");
}

} // namespace
