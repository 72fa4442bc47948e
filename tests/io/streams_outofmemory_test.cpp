// The file streams, the packed dictionary and the serialize storage when the host's memory runs
// out: an open that fails holds no file and no stream, a close takes no memory, and an object
// whose counted pointer finds no count block ends in the exception, never in an empty pointer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/callback/callbackfilestream.h"
#include "common/callback/fileiocallback.h"
#include "common/interface.h"
#include "common/io/filestream.h"
#include "common/io/filesystem.h"
#include "common/io/packedstreamdictionary.h"
#include "common/library.h"
#include "common/memory/memorystream.h"
#include "common/serialize/binaryserializestorage.h"
#include "support/drainedblocks.h"
#include "support/failuresweep.h"
#include "support/recordingmemorycallback.h"
#include "support/tempdir.h"
#include "support/trackingallocator.h"

using namespace ZELM::Common;
using IO::FileStream;
using ZelmTest::RunEnd;

namespace {

// Files that exist only as open handles; every name opens.
class HandleFileIO : public Callback::FileIOCallback
{
public:
    bool isOpen(FileHandle handle) override { return handle != 0 && handle == mOpen; }
    FileHandle getInvalidHandle() override { return 0; }
    std::int32_t openFile(FileHandle& handle, const BasicString<char>&, FileStream::FileAccess) override
    {
        handle = mOpen = ++mLast;
        return 0;
    }
    std::int32_t closeFile(FileHandle) override
    {
        mOpen = 0;
        return 0;
    }
    std::uint64_t getFileLength(FileHandle) override { return 0; }
    std::int32_t readFile(void*, std::uint32_t, FileHandle) override { return 0; }
    std::int32_t writeFile(const void*, std::uint32_t count, FileHandle) override
    {
        return static_cast<std::int32_t>(count);
    }
    std::uint64_t getFilePosition(FileHandle) override { return 0; }
    std::int64_t seekFile(std::int64_t, IO::Stream::SeekOrigin, FileHandle) override { return 0; }
    BasicString<char> getFullFileName(const BasicString<char>& fileName) override { return fileName; }

    bool holdsFile() const { return mOpen != 0; }

private:
    FileHandle mOpen = 0;
    FileHandle mLast = 0;
};

// The library over a host callback that can refuse. Strings of 2 KiB and more, stream blocks and
// the dictionary's buffers go to the host directly, past the free list's caches.
class StreamsOutOfMemoryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        mHost = new ZelmTest::RecordingMemoryCallback;
        mCallback = ZelmTest::MemoryCallbackPtr(mHost);
        Interface::initLibrary(mCallback);
        mFileIO = SharedPtr<Callback::FileIOCallback>(mHandles = new HandleFileIO);
    }
    void TearDown() override
    {
        mFileIO.reset();
        Interface::closeLibrary();
        ZelmTest::expectOnlyExhaustionReports();
    }

    static long descriptors()
    {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    }
    // A path of more than 2 KiB to a file that exists.
    std::string longFilePath() const
    {
        std::filesystem::path deep = mDir.path();
        for (char c = 'a'; c < 'l'; ++c)
            deep /= std::string(200, c);
        std::filesystem::create_directories(deep);
        const std::string file = (deep / "data.bin").string();
        FileStream(file.c_str(), FileStream::FACCESS_WRITE, FileStream::FMODE_CREATE).write("data", 4);
        return file;
    }
    // Runs prepare, then attempt with the host refusing everything after 0, 1, 2, ...
    // allocations, until attempt completes; after each refusal check tells whether the object
    // let go of what it opened.
    void sweep(const std::function<void()>& prepare, const std::function<void()>& attempt,
               const std::function<void()>& check)
    {
        for (long successes = 0;; ++successes) {
            ASSERT_LT(successes, 64) << "never completes";
            SCOPED_TRACE(testing::Message() << successes << " host allocations succeed");
            prepare();
            mHost->failAfter(successes);
            const RunEnd end = ZelmTest::runCatching(attempt);
            mHost->failAfter(-1);
            if (end == RunEnd::COMPLETED)
                return;
            ASSERT_EQ(end, RunEnd::OUT_OF_MEMORY);
            check();
        }
    }

    ZelmTest::RecordingMemoryCallback* mHost = nullptr;
    ZelmTest::MemoryCallbackPtr mCallback;
    HandleFileIO* mHandles = nullptr;
    SharedPtr<Callback::FileIOCallback> mFileIO;
    ZelmTest::TempDir mDir;
};

// The name is the allocation an open makes: when it cannot be had, the stream is closed and
// nothing holds the file, so a writer can have it.
TEST_F(StreamsOutOfMemoryTest, AnOpenThatRunsOutOfMemoryHoldsNoFile)
{
    const BasicString<char> longPath(longFilePath().c_str());
    const BasicString<char> longName(std::string(3000, 'n').c_str());
    {
        SCOPED_TRACE("file stream");
        const long before = descriptors();
        FileStream stream;
        sweep([] {}, [&] { stream.open(longPath, FileStream::FACCESS_READWRITE, FileStream::FMODE_OPEN); },
              [&] {
                  EXPECT_TRUE(stream.isClosed());
                  EXPECT_EQ(descriptors(), before);
                  FileStream writer;
                  EXPECT_EQ(ZelmTest::runCatching(
                                [&] { writer.open(longPath, FileStream::FACCESS_WRITE, FileStream::FMODE_OPEN); }),
                            RunEnd::COMPLETED);
              });
        EXPECT_STREQ(stream.getName().c_str(), longPath.c_str());
    }
    {
        SCOPED_TRACE("callback stream");
        Callback::CallbackFileStream stream(mFileIO);
        sweep([] {}, [&] { stream.open(longName, FileStream::FACCESS_READWRITE); },
              [&] {
                  EXPECT_TRUE(stream.isClosed());
                  EXPECT_FALSE(mHandles->holdsFile());
              });
        EXPECT_TRUE(stream.canWrite());
        EXPECT_STREQ(stream.getName().c_str(), longName.c_str());
    }
}

// An open that throws must not leave the dictionary holding the stream: its owner may delete
// it, and the dictionary's close would then reach freed memory.
TEST_F(StreamsOutOfMemoryTest, ADictionaryWhoseOpenRunsOutOfMemoryIsClosed)
{
    const SharedPtr<Memory::Allocator>& global = Interface::getGlobalAllocator();
    auto stored = [&] {
        auto* stream = new (global) Memory::MemoryStream("packed", 4096);
        IO::PackedStreamDictionary writer;
        EXPECT_TRUE(writer.open(stream, true));
        auto* source = new (global) Memory::MemoryStream("source", 64);
        source->write("stored", 6);
        EXPECT_TRUE(writer.addStream(source, "a"));
        delete source;
        writer.close();
        stream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        return stream;
    };
    struct Case
    {
        const char* what;
        std::function<Memory::MemoryStream*()> stream;
        bool createNew;
    } cases[] = {
        // The header needs the stream's second block.
        {"new, header", [&] { return new (global) Memory::MemoryStream("packed", 16); }, true},
        // The table is read into a buffer and into nodes.
        {"stored, table", stored, false},
        // The stream's name is copied into the dictionary.
        {"new, name",
         [&] { return new (global) Memory::MemoryStream(BasicString<char>(std::string(3000, 'n').c_str()), 4096); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Memory::MemoryStream> stream;
        std::unique_ptr<IO::PackedStreamDictionary> dictionary;
        bool opened = false;
        sweep(
            [&] {
                dictionary.reset();
                stream.reset(c.stream());
                dictionary.reset(new (global) IO::PackedStreamDictionary());
            },
            [&] { opened = dictionary->open(stream.get(), c.createNew); },
            [&] { EXPECT_TRUE(dictionary->isClosed()); });
        EXPECT_TRUE(opened);
        EXPECT_FALSE(dictionary->isClosed());
        EXPECT_STREQ(dictionary->getName().c_str(), stream->getName().c_str());
        EXPECT_EQ(dictionary->containsStream("a"), !c.createNew);
        dictionary.reset();
    }
}

// A close runs in the destructor, where running out of memory could not be reported: it
// must take none, even for the empty name it leaves behind.
TEST_F(StreamsOutOfMemoryTest, ClosingTakesNoMemory)
{
    const std::string file = mDir.file("data.bin");
    FileStream fileStream;
    Callback::CallbackFileStream callbackStream(mFileIO);
    std::unique_ptr<Memory::MemoryStream> packed(new (Interface::getGlobalAllocator())
                                                     Memory::MemoryStream("packed", 4096));
    IO::PackedStreamDictionary dictionary;
    struct Case
    {
        const char* what;
        std::function<void()> open;
        std::function<void()> close;
        std::function<bool()> closed;
    } cases[] = {
        {"file stream", [&] { fileStream.open(file.c_str(), FileStream::FACCESS_READWRITE, FileStream::FMODE_CREATE); },
         [&] { fileStream.close(); }, [&] { return fileStream.isClosed(); }},
        {"callback stream", [&] { callbackStream.open("host.bin", FileStream::FACCESS_READWRITE); },
         [&] { callbackStream.close(); }, [&] { return callbackStream.isClosed() && !mHandles->holdsFile(); }},
        // Opened on a stored dictionary and left unchanged, so that close writes no table.
        {"packed dictionary",
         [&] {
             packed->open();
             ASSERT_TRUE(dictionary.open(packed.get(), true));
             dictionary.close();
             packed->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
             ASSERT_TRUE(dictionary.open(packed.get(), false));
         },
         [&] { dictionary.close(); }, [&] { return dictionary.isClosed(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.open();
        ASSERT_FALSE(c.closed());
        {
            // The empty string of one character is the one a close could have asked for.
            ZelmTest::DrainedBlocks drained(*mHost, 1);
            EXPECT_EQ(ZelmTest::runCatching(c.close), RunEnd::COMPLETED);
        }
        EXPECT_TRUE(c.closed());
        // Opening again works as before.
        c.open();
        EXPECT_FALSE(c.closed());
        c.close();
    }
}

// A counted pointer that finds no count block comes back empty, its object already gone. The
// objects handed out that way end in the out-of-memory exception instead; the storage measures
// what is left without one.
TEST_F(StreamsOutOfMemoryTest, AnObjectWhoseCountBlockIsRefusedEndsInTheException)
{
    auto* tracking = new ZelmTest::TrackingAllocator;
    const SharedPtr<Memory::Allocator> allocator(tracking);
    const std::string file = mDir.file("data.bin");
    FileStream(file.c_str(), FileStream::FACCESS_WRITE, FileStream::FMODE_CREATE).write("data", 4);
    std::unique_ptr<IO::FileSystem> fileSystem(new (allocator) IO::FileSystem());

    std::unique_ptr<Memory::MemoryStream> packed(new (allocator) Memory::MemoryStream("packed", 4096));
    std::unique_ptr<IO::PackedStreamDictionary> dictionary(new (allocator) IO::PackedStreamDictionary());
    ASSERT_TRUE(dictionary->open(packed.get(), true));
    std::unique_ptr<Memory::MemoryStream> source(new (allocator) Memory::MemoryStream("source", 64));
    ASSERT_TRUE(dictionary->addStream(source.get(), BasicString<char>("a", allocator)));
    const BasicString<char> stored("a", allocator);

    using Serialize::BinarySerializeStorage;
    std::unique_ptr<Memory::MemoryStream> items(new (allocator) Memory::MemoryStream("items", 4096));
    {
        std::unique_ptr<BinarySerializeStorage> writer(new (allocator) BinarySerializeStorage(
            BinarySerializeStorage::SERIALIZEMODE_OUTPUT, Platform::Endian::ENDIAN_LITTLE));
        ASSERT_TRUE(writer->open(items.get()));
        writer->write("count", 3u);
    }
    items->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    std::unique_ptr<BinarySerializeStorage> reader(new (allocator) BinarySerializeStorage(
        BinarySerializeStorage::SERIALIZEMODE_INPUT, Platform::Endian::ENDIAN_LITTLE));
    ASSERT_TRUE(reader->open(items.get()));

    const std::string countBlockReport =
        ZelmTest::reportText("Cannot allocate the counter block of a shared pointer", "memory");
    struct Case
    {
        const char* what;
        std::function<void()> use;
        RunEnd end;
    } cases[] = {
        {"file system, open", [&] { fileSystem->openFile(file.c_str()); }, RunEnd::OUT_OF_MEMORY},
        {"file system, temporary file", [&] { fileSystem->createTemporaryFile(); }, RunEnd::OUT_OF_MEMORY},
        {"dictionary, stream", [&] { std::unique_ptr<IO::Stream> opened(dictionary->openStream(stored)); },
         RunEnd::OUT_OF_MEMORY},
        {"storage, position", [&] { reader->getPosition(); }, RunEnd::OUT_OF_MEMORY},
        {"storage, bytes left", [&] { EXPECT_GT(reader->getItemBytesLeft(), 0u); }, RunEnd::COMPLETED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // A count block is a count and a counted pointer to its allocator: 24 bytes.
            ZelmTest::DrainedBlocks drained(*mHost, 24);
            EXPECT_EQ(ZelmTest::runCatching(c.use), c.end);
        }
        // The refusal is the count block's, reported where it happens.
        const auto reports = ZelmTest::AssertRecorder::instance().reports();
        const bool countBlockRefused = std::any_of(
            reports.begin(), reports.end(), [](const auto& report) { return report.file == "common/sharedptr"; });
        EXPECT_EQ(countBlockRefused, c.end == RunEnd::OUT_OF_MEMORY);
        ZelmTest::expectOnlyExhaustionReports({{"common/sharedptr", countBlockReport}});
    }
}

} // namespace
