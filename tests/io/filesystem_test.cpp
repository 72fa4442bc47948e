/*
 * Checks FileSystem, which takes paths apart, builds full ones, opens files in fixed ways and
 * manages temporary files, directories and the working directory. The fixture builds it on a
 * tracking allocator, so tests can count live allocations or make a chosen one fail and see
 * whether a failed call leaves anything behind. Results are compared with std::filesystem as an
 * independent witness. Some tests touch state outside the fixture's directory, namely /tmp and the
 * process's working directory, and must clean up or restore it themselves.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/interface.h"
#include "common/io/filesystem.h"
#include "support/assertrecorder.h"
#include "support/catchexception.h"
#include "support/libraryfixture.h"
#include "support/outofmemory.h"
#include "support/tempdir.h"
#include "support/trackingallocator.h"

using namespace ZELM::Common;
using IO::FileStream;
using IO::FileSystem;
using IO::Stream;

namespace {

// Owns a fresh allocator, FileSystem and temporary directory for each test.
class FileSystemTest : public ZelmTest::LibraryTest
{
protected:
    void SetUp() override
    {
        // The base fixture goes first here and last in TearDown, so the library objects live
        // entirely within its span.
        ZelmTest::LibraryTest::SetUp();
        // The raw pointer is kept because the shared pointer only exposes the Allocator interface,
        // not the counting and failing used by the tests.
        mTracking = new ZelmTest::TrackingAllocator();
        mAllocator = SharedPtr<Memory::Allocator>(mTracking);
        // Takes its memory from mAllocator, so that allocator must exist first.
        mFileSystem = new (mAllocator) FileSystem();
    }
    void TearDown() override
    {
        // Deleted before the fixture lets go of the allocator that supplied its memory.
        delete mFileSystem;
        mAllocator.reset();
        ZelmTest::LibraryTest::TearDown();
    }
    std::string path(const std::string& name) const { return mDir.file(name); }
    BasicString<char> name(const std::string& file) const { return BasicString<char>(path(file).c_str()); }
    void writeFile(const std::string& name, const std::string& text) const
    {
        std::ofstream(path(name), std::ios::binary) << text;
    }

    ZelmTest::TempDir mDir;
    // Does not own the object; mAllocator does, so it must not be deleted or used after TearDown.
    ZelmTest::TrackingAllocator* mTracking = nullptr;
    SharedPtr<Memory::Allocator> mAllocator;
    FileSystem* mFileSystem = nullptr;
};

// Slash, backslash and drive colon all end the directory part, which keeps its last separator. The
// extension starts after the last dot of the file name alone: "archive.tar.gz" gives "gz", while
// the dot in "dir.d/plain" does not count.
TEST_F(FileSystemTest, TakesPathsApart)
{
    struct Case
    {
        const char* path;
        const char* fileName;
        const char* withoutExtension;
        const char* extension;
        const char* directory;
    } cases[] = {
        {"C:\\data\\maps\\level1.map", "level1.map", "level1", "map", "C:\\data\\maps\\"},
        {"archive.tar.gz", "archive.tar.gz", "archive.tar", "gz", ""},
        {"noextension", "noextension", "noextension", "", ""},
        {"endsindot.", "endsindot.", "endsindot", "", ""},
        {"/var/lib/", "", "", "", "/var/lib/"},
        {"/home/user\\mixed/file.txt", "file.txt", "file", "txt", "/home/user\\mixed/"},
        {"dir.d/plain", "plain", "plain", "", "dir.d/"},
        {"D:name.ext", "name.ext", "name", "ext", "D:"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(mFileSystem->getFileName(c.path).c_str(), c.fileName);
        EXPECT_STREQ(mFileSystem->getFileNameWithoutExtension(c.path).c_str(), c.withoutExtension);
        EXPECT_STREQ(mFileSystem->getFileExtension(c.path).c_str(), c.extension);
        EXPECT_STREQ(mFileSystem->getDirectoryName(c.path).c_str(), c.directory);
    }
    // Parts longer than any fixed buffer come back whole.
    const std::string longName(1000, 'n');
    // The expected name has 1002 characters: 1000 letters and the two of ".e".
    EXPECT_EQ(std::string(mFileSystem->getFileName(BasicString<char>(("/d/" + longName + ".e").c_str())).c_str()),
              longName + ".e");
}

// Relative paths are put behind the working directory, backslashes become slashes, and "." and
// ".." are resolved. The test creates none of these paths, so the result must come from the text
// and not from the disk.
TEST_F(FileSystemTest, BuildsFullPaths)
{
    const std::string cwd = std::filesystem::current_path().string();
    struct Case
    {
        std::string path;
        // In "a/../b/./c.txt" the ".." cancels "a" and the "." vanishes, leaving "/b/c.txt" behind
        // the working directory. At the root ".." has nothing to cancel, and a final separator is
        // kept.
        std::string full;
    } cases[] = {
        {"a/../b/./c.txt", cwd + "/b/c.txt"}, {"/x/y/../z", "/x/z"}, {"\\x\\y\\", "/x/y/"}, {"/..", "/"}, {".", cwd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(std::string(mFileSystem->getFullPath(c.path.c_str()).c_str()), c.full);
    }
    // The long case has 5001 characters, more than the 4096 that Linux allows for a path.
    for (const std::string& bad : {std::string(), "/" + std::string(5000, 'p')}) {
        SCOPED_TRACE(bad.size());
        auto caught = ZelmTest::catchException<Exceptions::ArgumentException>(
            [&] { mFileSystem->getFullPath(bad.c_str()); }, "ArgumentException");
        ASSERT_TRUE(caught);
        EXPECT_STREQ(caught->getArgumentName().c_str(), "path");
        // The message repeats the whole bad argument, so even the very long one must come back
        // uncut.
        EXPECT_EQ(std::string(caught->getMessage().c_str()),
                  "FileSystem: Cannot build full path for an invalid path argument '" + bad + "'");
    }
}

// Covers the three open forms with fixed access and mode, then their failures. Each stream sits in
// its own block because a writer cannot open a file that another stream still holds.
TEST_F(FileSystemTest, FixedOpenFormsAndNoStreamSurvivesAFailure)
{
    writeFile("existing", "abc");
    {
        FileSystem::FileStreamPtr reader = mFileSystem->openFile(name("existing"));
        EXPECT_TRUE(reader->canRead());
        EXPECT_FALSE(reader->canWrite());
        // The stream must take over the allocator that the FileSystem itself was created with.
        EXPECT_EQ(reader->getMemoryAllocator().get(), mAllocator.get());
    }
    {
        FileSystem::FileStreamPtr appender = mFileSystem->appendFile(name("existing"));
        appender->write("de", 2);
    }
    {
        FileSystem::FileStreamPtr created = mFileSystem->createNewFile(name("new"));
        EXPECT_TRUE(created->canRead());
        EXPECT_TRUE(created->canWrite());
    }
    // Taken after the blocks have released their streams, so it is a steady baseline for the three
    // failing calls.
    const long liveBefore = mTracking->live();
    EXPECT_TRUE(ZelmTest::catchException<IO::FileNotFoundException>([&] { mFileSystem->openFile(name("missing")); },
                                                                    "FileNotFoundException"));
    EXPECT_TRUE(ZelmTest::catchException<IO::FileNotFoundException>([&] { mFileSystem->appendFile(name("missing")); },
                                                                    "FileNotFoundException"));
    EXPECT_FALSE(std::filesystem::exists(path("missing"))) << "append does not create";
    EXPECT_TRUE(ZelmTest::catchException<IO::FileExistException>([&] { mFileSystem->createNewFile(name("existing")); },
                                                                 "FileExistException"));
    // An equal count shows that the stream object allocated for each failed open was released
    // again.
    EXPECT_EQ(mTracking->live(), liveBefore);

    FileSystem::FileStreamPtr check = mFileSystem->openFile(name("existing"));
    // Five bytes are "abc" plus the appended "de"; the refused createNewFile must not have emptied
    // the file.
    EXPECT_EQ(check->getLength(), 5u);
}

// Temporary files are readable and writable by their owner alone, and outlive both their streams
// and the FileSystem that made them.
TEST_F(FileSystemTest, TemporaryFilesAreNewPrivateAndStay)
{
    std::string firstName, secondName;
    {
        // A separate instance, so that it can be deleted within the test while its two streams are
        // still open.
        auto* fileSystem = new (mAllocator) FileSystem();
        FileSystem::FileStreamPtr first = fileSystem->createTemporaryFile();
        FileSystem::FileStreamPtr second = fileSystem->createTemporaryFile();
        firstName = first->getName().c_str();
        secondName = second->getName().c_str();
        EXPECT_NE(firstName, secondName);
        EXPECT_TRUE(first->canRead() && first->canWrite());
        first->write("tmp", 3);
        // Moves back to the start, because after the write the position is 3 and a read there
        // would find nothing.
        EXPECT_EQ(first->seek(0, Stream::SEEKORIGIN_BEGIN), 0u);
        char back[3];
        EXPECT_EQ(first->read(back, 3), 3u);
        EXPECT_EQ(std::string(back, 3), "tmp");
        // The mask leaves the nine permission bits, of which only the owner's read and write may
        // be set, mode 0600.
        EXPECT_EQ(std::filesystem::status(firstName).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        // The stream holds the file like any writer of this library.
        FileStream other;
        // Even a reader is kept out, as the temporary file's stream is open for writing.
        EXPECT_TRUE(ZelmTest::catchException<Exceptions::UnAuthorizedAccessException>(
            [&] { other.open(firstName.c_str(), FileStream::FACCESS_READ, FileStream::FMODE_OPEN); },
            "UnAuthorizedAccessException"));
        delete fileSystem;
    }
    // Unique names of at most 17 characters, left on disk by the file system.
    EXPECT_LE(firstName.size(), 17u);
    EXPECT_EQ(std::filesystem::path(firstName).parent_path(), "/tmp");
    EXPECT_TRUE(std::filesystem::exists(firstName));
    EXPECT_TRUE(std::filesystem::exists(secondName));
    // These files lie outside mDir, so the fixture's directory does not cover them and the test
    // removes them itself.
    std::filesystem::remove(firstName);
    std::filesystem::remove(secondName);
}

TEST_F(FileSystemTest, FilesExistAndAreDeleted)
{
    writeFile("file", "x");
    std::filesystem::create_directory(path("dir"));
    EXPECT_TRUE(mFileSystem->existsFile(name("file")));
    // A directory does not count as a file, although something of that name exists.
    EXPECT_FALSE(mFileSystem->existsFile(name("dir")));
    EXPECT_FALSE(mFileSystem->existsFile(name("missing")));
    // A named pipe without a writer must not make the question wait.
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    // Opening a pipe for reading would block until a writer came, so the answer has to be found
    // without such an open. A pipe does count as a file.
    EXPECT_TRUE(mFileSystem->existsFile(name("pipe")));

    mFileSystem->deleteFile(name("file"));
    EXPECT_FALSE(std::filesystem::exists(path("file")));
    // Whether a delete succeeds is neither answered nor reported: hosts delete files that may
    // not be there.
    for (const char* target : {"file", "dir", "missing/inside"}) {
        SCOPED_TRACE(target);
        EXPECT_NO_THROW(mFileSystem->deleteFile(name(target)));
    }
    // deleteFile must leave even an empty directory in place.
    EXPECT_TRUE(std::filesystem::is_directory(path("dir")));
}

// A private, empty /tmp for the calling process alone (a mount namespace of its own), so that
// the temporary files of other processes cannot be taken for its own. False where the system
// refuses one.
bool privateTemporaryDirectory()
{
    // The order matters: first a mount namespace of its own, then the whole tree is made private
    // so that later mounts do not spread back to the host, and only then the new /tmp. Nothing
    // here undoes it, so it should be called only in a child process.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("zelm-tmp", "/tmp", "tmpfs", 0, nullptr) == 0;
}

// Tries the setup in a forked child, so the test process keeps its own view of /tmp whatever the
// outcome.
bool privateTemporaryDirectoryAvailable()
{
    // The child leaves through _Exit, which skips exit handlers and does not flush output buffers
    // copied from the parent.
    const pid_t child = ::fork();
    if (child == 0)
        std::_Exit(privateTemporaryDirectory() ? 0 : 1);
    int status = 0;
    // The check for a positive child comes first: after a failed fork the value is -1, and waitpid
    // would take that as any child.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Temporary files made under an allocator that fails at each of its allocations in turn: a
// call that throws leaves no file behind and no descriptor open.
TEST_F(FileSystemTest, TemporaryFilesLeaveNothingWhenMemoryRunsOut)
{
    // Asked before the sweep starts, so a system that forbids namespaces skips the test rather
    // than failing it.
    if (!privateTemporaryDirectoryAvailable())
        GTEST_SKIP() << "no private mount namespace for /tmp";
    // Listing /proc/self/fd opens a descriptor that shows up in the list. Every count includes it
    // equally, so comparing two counts stays valid.
    auto countEntries = [](const char* directory) {
        return std::distance(std::filesystem::directory_iterator(directory), std::filesystem::directory_iterator());
    };
    // The sweep runs in a child with its own /tmp; it tells what went wrong on stderr.
    EXPECT_EXIT(
        {
            if (!privateTemporaryDirectory())
                std::_Exit(2);
            for (long successes = 0; successes < 64; ++successes) {
                // Measured anew in each round, before the allocator is told to fail.
                const auto descriptors = countEntries("/proc/self/fd");
                // Lets this many allocations pass and fails the next, so round 0 hits the first
                // allocation, round 1 the second, and so on.
                mTracking->failAfter(successes);
                FileSystem::FileStreamPtr stream;
                const bool failed = ZelmTest::throwsOutOfMemory([&] { stream = mFileSystem->createTemporaryFile(); });
                // Lifts the limit at once, so the checks that follow are not hit by the planned
                // failure.
                mTracking->failAfter(-1);
                // The first round that does not fail has passed every allocation of the call, so
                // the sweep is complete and ends here.
                if (!failed) {
                    const bool made = countEntries("/tmp") == 1 && std::filesystem::exists(stream->getName().c_str());
                    // The exit code carries the verdict to the parent: 0 for success, 1 for a
                    // leftover or a missing file, 2 for no private /tmp, and 3 if all 64 rounds
                    // ran out of memory.
                    std::_Exit(made ? 0 : 1);
                }
                // The private /tmp starts empty, so any entry after a failed call was left by that
                // call.
                if (countEntries("/tmp") != 0 || countEntries("/proc/self/fd") != descriptors) {
                    std::fprintf(stderr, "after %ld allocations: %ld files, %ld descriptors (%ld before)\n", successes,
                                 static_cast<long>(countEntries("/tmp")),
                                 static_cast<long>(countEntries("/proc/self/fd")), static_cast<long>(descriptors));
                    std::_Exit(1);
                }
            }
            std::_Exit(3);
        },
        testing::ExitedWithCode(0), "");
}

// Walks one directory through its life: created, refused as a duplicate, refused while not empty,
// and finally deleted. Each step relies on the state left by the one before.
TEST_F(FileSystemTest, CreatesAndDeletesDirectories)
{
    mFileSystem->createDirectory(name("made"));
    EXPECT_TRUE(std::filesystem::is_directory(path("made")));
    EXPECT_TRUE(mFileSystem->existsDirectory(name("made")));
    EXPECT_FALSE(mFileSystem->existsDirectory(name("absent")));
    writeFile("plain", "x");
    EXPECT_FALSE(mFileSystem->existsDirectory(name("plain")));

    auto exists = ZelmTest::catchException<IO::DirectoryExistsException>(
        [&] { mFileSystem->createDirectory(name("made")); }, "DirectoryExistsException");
    ASSERT_TRUE(exists);
    EXPECT_STREQ(exists->getMessage().c_str(), "FileSystem: Cannot create the directory, it already exists");
    EXPECT_STREQ(exists->getDirectory().c_str(), path("made").c_str());

    // Parents are not created along the way; a missing one makes the name count as malformed.
    auto malformed = ZelmTest::catchException<Exceptions::ArgumentException>(
        [&] { mFileSystem->createDirectory(name("no/parent")); }, "ArgumentException");
    ASSERT_TRUE(malformed);
    EXPECT_STREQ(malformed->getMessage().c_str(), "FileSystem: Directory name is malformed");
    EXPECT_STREQ(malformed->getArgumentName().c_str(), "dirName");

    writeFile("made/inside", "x");
    // With either value of the flag, a directory with content must be refused and keep its file.
    for (bool recursive : {false, true}) {
        SCOPED_TRACE(recursive);
        auto notEmpty = ZelmTest::catchException<IO::DirectoryNotEmptyException>(
            [&] { mFileSystem->deleteDirectory(name("made"), recursive); }, "DirectoryNotEmptyException");
        ASSERT_TRUE(notEmpty);
        EXPECT_STREQ(notEmpty->getMessage().c_str(), "FileSystem: Directory cannot be deleted because it is not empty");
        EXPECT_STREQ(notEmpty->getDirectory().c_str(), path("made").c_str());
    }
    // Unlike deleteFile, which stays silent, deleting a directory that is absent throws.
    EXPECT_TRUE(ZelmTest::catchException<Exceptions::ArgumentException>(
        [&] { mFileSystem->deleteDirectory(name("absent"), false); }, "ArgumentException"));
    // Once the file inside is gone, the same delete call succeeds.
    std::filesystem::remove(path("made/inside"));
    mFileSystem->deleteDirectory(name("made"), false);
    EXPECT_FALSE(std::filesystem::exists(path("made")));
}

TEST_F(FileSystemTest, UnknownDirectoryErrorsAreReportedAndThrown)
{
    // A component beyond the system's name limit: an error neither operation names.
    const BasicString<char> tooLong = name(std::string(300, 'd'));
    // Registered before the call that triggers it, and again for the delete below. The text must
    // match the reported spelling exactly.
    ZelmTest::AssertRecorder::instance().expect(ZelmTest::reportText("Unkown error code"), "common/io/filesystem");
    auto created = ZelmTest::catchException<IO::DirectoryException>([&] { mFileSystem->createDirectory(tooLong); },
                                                                    "DirectoryException");
    ASSERT_TRUE(created);
    // Even for an error without a type of its own, the exception must name the directory.
    EXPECT_STREQ(created->getDirectory().c_str(), tooLong.c_str());

    ZelmTest::AssertRecorder::instance().expect(ZelmTest::reportText("Unkown error code"), "common/io/filesystem");
    auto deleted = ZelmTest::catchException<IO::DirectoryException>(
        [&] { mFileSystem->deleteDirectory(tooLong, false); }, "DirectoryException");
    ASSERT_TRUE(deleted);
    EXPECT_STREQ(deleted->getDirectory().c_str(), tooLong.c_str());
}

// Exposes the parameters a directory exception reports.
class ExposedDirectoryException : public IO::DirectoryNotFoundException
{
public:
    using IO::DirectoryNotFoundException::DirectoryNotFoundException;
    using IO::DirectoryNotFoundException::getExceptionParameter;
};

// Checks what a directory exception tells about itself: a single parameter with the directory, and
// its own type name rather than that of a base.
TEST_F(FileSystemTest, DirectoryExceptionsNameTheirDirectory)
{
    std::unique_ptr<ExposedDirectoryException> exception(new ExposedDirectoryException("some/dir", "message"));
    Exceptions::Exception::ParameterList parameters(mAllocator);
    exception->getExceptionParameter(parameters);
    ASSERT_EQ(parameters.size(), 1u);
    EXPECT_STREQ(parameters.front().first.c_str(), "Directory");
    EXPECT_STREQ(parameters.front().second.c_str(), "some/dir");
    EXPECT_STREQ(exception->getExceptionTypeName().c_str(), "DirectoryNotFoundException");

    const struct
    {
        IO::DirectoryException* exception;
        const char* typeName;
    } family[] = {{new IO::DirectoryException("d", "m"), "DirectoryException"},
                  {new IO::DirectoryExistsException("d", "m"), "DirectoryExistsException"},
                  {new IO::DirectoryNotEmptyException("d", "m"), "DirectoryNotEmptyException"}};
    // Only EXPECT checks are used in the loop, so a mismatch does not end it early and each
    // exception is still deleted.
    for (const auto& member : family) {
        EXPECT_STREQ(member.exception->getExceptionTypeName().c_str(), member.typeName);
        // Being an IOException as well lets callers handle the whole family with one handler.
        EXPECT_NE(dynamic_cast<IO::IOException*>(member.exception), nullptr);
        delete member.exception;
    }
}

// The working directory belongs to the whole process, so a change left in place would affect later
// tests.
TEST_F(FileSystemTest, WorkingDirectory)
{
    const std::filesystem::path before = std::filesystem::current_path();
    mFileSystem->setCurrentWorkingDir("");
    EXPECT_EQ(std::filesystem::current_path(), before);

    auto caught = ZelmTest::catchException<IO::DirectoryNotFoundException>(
        [&] { mFileSystem->setCurrentWorkingDir(name("absent")); }, "DirectoryNotFoundException");
    ASSERT_TRUE(caught);
    EXPECT_STREQ(caught->getMessage().c_str(),
                 "FileSystem: Cannot set current working directory to invalid directory name");
    EXPECT_STREQ(caught->getDirectory().c_str(), path("absent").c_str());

    mFileSystem->setCurrentWorkingDir(mDir.path().c_str());
    // Copied into a string first, so the old directory can be restored before the result is
    // judged.
    const std::string now = mFileSystem->getCurrentWorkingDir().c_str();
    std::filesystem::current_path(before);
    // The system reports a working directory with symbolic links resolved, so the expected path is
    // made canonical before the comparison.
    EXPECT_EQ(std::filesystem::path(now), std::filesystem::canonical(mDir.path()));
}

} // namespace
