// The streams and files parts of the host-memory workload: memory and buffered streams, a
// stream through the host's file callback, and files and directories on disk.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/callback/callbackfilestream.h"
#include "common/callback/fileiocallback.h"
#include "common/debug/exceptions.h"
#include "common/io/bufferedstream.h"
#include "common/io/filestream.h"
#include "common/io/filesystem.h"
#include "common/library.h"
#include "common/memory/memorystream.h"
#include "memory/hostmemory.h"

using namespace ZELM::Common;

namespace ZelmTest::HostMemory {

namespace {

// Counterpart of the malloc in create: both run while an Uncounted object is alive, so taking and
// returning the block happen in the same kind of scope.
void hostFree(void* memory)
{
    Uncounted host;
    std::free(memory);
}

// One file of at most 256 bytes, handle 1, kept by the host.
class HostFileIO : public Callback::FileIOCallback
{
public:
    HostFileIO() : FileIOCallback(&hostFree) {}
    // Placed in host memory, and given back through hostFree when the last reference goes.
    static HostFileIO* create()
    {
        // The pointer is declared outside the inner block because Uncounted has to end right after
        // the malloc, before the constructor runs, while the address is still needed for the
        // placement new.
        void* memory = nullptr;
        {
            Uncounted host;
            memory = std::malloc(sizeof(HostFileIO));
        }
        // Placement new takes no memory of its own, so the block must go back through free, which
        // hostFree does, and not through a plain delete.
        return new (memory) HostFileIO;
    }

    bool isOpen(FileHandle handle) override { return handle == 1 && mOpen; }
    // 0 can't collide with a real file, since openFile hands out 1.
    FileHandle getInvalidHandle() override { return 0; }
    // Name and access mode are ignored and the bytes and length stay as they are, so opening again
    // rewinds to the kept content instead of truncating it.
    std::int32_t openFile(FileHandle& handle, const BasicString<char>&, IO::FileStream::FileAccess) override
    {
        handle = 1;
        mOpen = true;
        mPosition = 0;
        return 0;
    }
    std::int32_t closeFile(FileHandle) override
    {
        mOpen = false;
        return 0;
    }
    std::uint64_t getFileLength(FileHandle) override { return mLength; }
    std::int32_t readFile(void* buffer, std::uint32_t count, FileHandle) override
    {
        // A read near the end is cut to what is left, and at the end it returns 0. The unsigned
        // subtraction can't wrap because mPosition stays at or below mLength: writeFile raises the
        // length with the position and seekFile refuses to go past it.
        const std::uint32_t n = std::min<std::uint32_t>(count, mLength - mPosition);
        std::memcpy(buffer, mBytes + mPosition, n);
        mPosition += n;
        return static_cast<std::int32_t>(n);
    }
    std::int32_t writeFile(const void* buffer, std::uint32_t count, FileHandle) override
    {
        // A write that doesn't fit is shortened, not refused: at position 250, a request for 10
        // bytes stores 6 and returns 6.
        const std::uint32_t n = std::min<std::uint32_t>(count, sizeof mBytes - mPosition);
        std::memcpy(mBytes + mPosition, buffer, n);
        mPosition += n;
        // Overwriting in the middle must not shorten the file: 4 bytes written at position 0 of a
        // 16-byte file leave the length at 16.
        mLength = std::max(mLength, mPosition);
        return static_cast<std::int32_t>(n);
    }
    std::uint64_t getFilePosition(FileHandle) override { return mPosition; }
    std::int64_t seekFile(std::int64_t offset, IO::Stream::SeekOrigin origin, FileHandle) override
    {
        // The base is held as a signed 64-bit value so that a negative offset gives a negative sum
        // that the check below can see. With length 16, SEEKORIGIN_END and offset -4 lead to 12.
        const std::int64_t base = origin == IO::Stream::SEEKORIGIN_BEGIN ? 0
                                  : origin == IO::Stream::SEEKORIGIN_END ? mLength
                                                                         : mPosition;
        // The position right at the end is allowed, anything beyond is refused with the position
        // unchanged. readFile relies on this limit.
        if (base + offset < 0 || base + offset > static_cast<std::int64_t>(mLength))
            return -4;
        mPosition = static_cast<std::uint32_t>(base + offset);
        return mPosition;
    }
    BasicString<char> getFullFileName(const BasicString<char>& fileName) override { return fileName; }

private:
    unsigned char mBytes[256] = {};
    // Highest position written so far; 0 <= mPosition <= mLength <= 256 holds between calls.
    std::uint32_t mLength = 0;
    std::uint32_t mPosition = 0;
    bool mOpen = false;
};

} // namespace

void workStreams(Outcome& outcome)
{
    const SharedPtr<Memory::Allocator>& temp = Library::getTempAlloc();
    auto* memory = new (temp) Memory::MemoryStream("memory", 64);
    memory->open();
    auto* copy = new (temp) Memory::MemoryStream("copy", 64);
    copy->open();
    char data[1000];
    // The values wrap every 256 bytes, which is no multiple of the 100 given to the buffered
    // stream, so swapped or repeated blocks of that size would fail the comparison.
    for (int i = 0; i < 1000; ++i)
        data[i] = static_cast<char>(i);
    {
        // The scope ends the buffered stream before the memory stream it works on is deleted
        // below.
        IO::BufferedStream buffered(memory, 100);
        buffered.write(data, sizeof data);
        buffered.flush();
        buffered.seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        char back[1000];
        outcome.streams = buffered.read(back, sizeof back) == sizeof back && std::memcmp(back, data, sizeof data) == 0;
        // The read has moved the position to the end of the 1000 bytes; the copy is meant to take
        // them from the start.
        buffered.seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        copy->writeFromStream(&buffered);
    }
    outcome.streams = outcome.streams && copy->getLength() == 1000;
    delete copy;
    delete memory;
}

void workCallbackStream(Outcome& outcome)
{
    // Declared before the stream, so this reference outlives it and the callback is still there
    // while the stream is destroyed.
    SharedPtr<Callback::FileIOCallback> io(HostFileIO::create());
    Callback::CallbackFileStream stream(io);
    stream.open("host.bin", IO::FileStream::FACCESS_READWRITE);
    // 16 is the text without its terminating zero. "through " takes the first 8 bytes, so the seek
    // to 8 below lands on "the host", and the later read must leave the length at 16.
    stream.write("through the host", 16);
    stream.seek(8, IO::Stream::SEEKORIGIN_BEGIN);
    char back[8];
    outcome.callbackStream =
        stream.read(back, sizeof back) == 8 && std::memcmp(back, "the host", 8) == 0 && stream.getLength() == 16;
    stream.close();
}

// Results are gathered in ok, so a failed check doesn't skip the clean-up at the end. The
// directory has to be given in the form getFullPath returns, as the path derived from it is
// compared unchanged.
void workFiles(Outcome& outcome, const char* directory)
{
    IO::FileSystem* fileSystem = new (Library::getTempAlloc()) IO::FileSystem();
    const BasicString<char> dir(directory);
    const BasicString<char> sub = dir + BasicString<char>("/sub");
    const BasicString<char> file = sub + BasicString<char>("/data.bin");
    fileSystem->createDirectory(sub);
    {
        IO::FileSystem::FileStreamPtr stream = fileSystem->createNewFile(file);
        stream->write("file content", 12);
        stream->close();
    }
    bool ok = fileSystem->existsFile(file) && fileSystem->existsDirectory(sub);
    {
        IO::FileSystem::FileStreamPtr stream = fileSystem->openFile(file);
        char back[12];
        ok = ok && stream->read(back, sizeof back) == 12 && std::memcmp(back, "file content", 12) == 0;
    }
    {
        // Appending must keep the 12 bytes written before: 12 + 1 gives the expected length of 13.
        IO::FileStream direct(file, IO::FileStream::FACCESS_READWRITE, IO::FileStream::FMODE_APPEND);
        direct.write("!", 1);
        ok = ok && direct.getLength() == 13;
    }
    {
        IO::FileSystem::FileStreamPtr temporary = fileSystem->createTemporaryFile();
        temporary->write("t", 1);
        // The name is taken while the stream is still open, as it is needed for the delete that
        // follows the close.
        const BasicString<char> name = temporary->getName();
        temporary->close();
        fileSystem->deleteFile(name);
    }
    ok = ok && fileSystem->getFileName(file) == "data.bin" && fileSystem->getFileExtension(file) == "bin" &&
         fileSystem->getDirectoryName(file) == sub + BasicString<char>("/") && fileSystem->getFullPath(file) == file;
    // The working directory belongs to the whole process, so it is put back after the relative
    // lookup. It must also have left sub before sub is deleted, since some platforms refuse to
    // remove a current directory.
    const BasicString<char> cwd = fileSystem->getCurrentWorkingDir();
    fileSystem->setCurrentWorkingDir(sub);
    ok = ok && fileSystem->existsFile(BasicString<char>("data.bin"));
    fileSystem->setCurrentWorkingDir(cwd);
    // Opening a missing file has to throw; reaching the next statement counts as failure.
    // Exceptions are thrown as pointers here, so the handler has to delete the one it catches.
    try {
        fileSystem->openFile(dir + BasicString<char>("/missing"));
        ok = false;
    } catch (Exceptions::Exception* e) {
        delete e;
    }
    // The file goes first, so that nothing created here is left in sub when the directory is
    // deleted.
    fileSystem->deleteFile(file);
    fileSystem->deleteDirectory(sub, false);
    outcome.files = ok && !fileSystem->existsDirectory(sub);
    delete fileSystem;
}

} // namespace ZelmTest::HostMemory
