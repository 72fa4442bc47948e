/*
 * Gives a platform file descriptor the Stream interface and turns platform failures into typed
 * exceptions. Everything hangs on mFileDescriptor: it is -1 while no file is held, openAs() and
 * adoptDescriptor() set it last, and close() puts it back to -1. The constructor with a file name
 * and open() lead into openAs(), which translates access and mode into platform flags before
 * opening. Reading, writing, seeking and flushing check the state first, so wrong use is reported
 * as such and not as a failed system call.
 */
#include "common/io/filestream.h"

#include <utility>

#include "common/debug/assert.h"
#include "common/debug/exceptions.h"
#include "common/io/fullpath.h"
#include "common/platform/file.h"

namespace ZELM::Common::IO {

namespace File = Platform::File;

FileStream::FileStream() : mAccess(static_cast<FileAccess>(0)), mMode(static_cast<FileMode>(0)), mFileDescriptor(-1) {}

// Once the delegated default constructor has finished, the object counts as constructed, so the
// destructor still runs if open() throws.
FileStream::FileStream(const BasicString<char>& fileName, FileAccess access, FileMode mode) : FileStream()
{
    open(fileName, access, mode);
}

FileStream::~FileStream()
{
    close();
}

bool FileStream::canRead() const
{
    return !isClosed() && (mAccess == FACCESS_READ || mAccess == FACCESS_READWRITE);
}

bool FileStream::canWrite() const
{
    return !isClosed() && (mAccess == FACCESS_WRITE || mAccess == FACCESS_READWRITE);
}

std::uint64_t FileStream::getLength() const
{
    if (isClosed())
        Exceptions::throwException<Exceptions::InvalidStateException>("FileStream: Try to get length of closed stream");
    const std::int64_t length = File::length(mFileDescriptor);
    if (length < 0)
        Exceptions::throwException<IOException>("FileStream: Cannot get the length of '" + mFileName + "'");
    return static_cast<std::uint64_t>(length);
}

std::uint64_t FileStream::getPosition() const
{
    if (isClosed())
        Exceptions::throwException<Exceptions::InvalidStateException>(
            "FileStream: Try to get position of closed stream.");
    // A move by 0 from the current place changes nothing and returns where the file stands.
    const std::int64_t position = File::seek(mFileDescriptor, 0, File::SEEKFROM_CURRENT);
    if (position < 0)
        Exceptions::throwException<IOException>("FileStream: Cannot get the position in '" + mFileName + "'");
    return static_cast<std::uint64_t>(position);
}

const BasicString<char>& FileStream::getName() const
{
    if (isClosed())
        Exceptions::throwException<Exceptions::InvalidStateException>(
            "FileStream: Try to get filename from a closed stream");
    return mFileName;
}

std::uint64_t FileStream::read(void* buffer, std::uint64_t count)
{
    // The closed check must come before canRead(), which is false for a closed stream too and
    // would lead to the wrong exception.
    if (isClosed())
        Exceptions::throwException<Exceptions::InvalidStateException>("FileStream: Cannot read on closed streams.");
    if (!canRead())
        Exceptions::throwException<Exceptions::NotSupportedException>(
            "FileStream: Cannot read from the file. Not opened for reading.");
    // A null buffer is refused even when count is 0, unlike in BufferedStream::read().
    if (!buffer)
        Exceptions::throwException<Exceptions::ArgumentNullException>(
            "FileStream: The destination buffer in a read cannot be NULL.", "dstBuffer");

    const std::int64_t readBytes = File::read(mFileDescriptor, buffer, count);
    Z_ASSERT(readBytes >= 0,
             "Internal error: read should not return negative values, since all error conditions are checked.");
    // Callers must go by the returned count, which may be smaller than the one asked for.
    return readBytes < 0 ? 0 : static_cast<std::uint64_t>(readBytes);
}

void FileStream::write(const void* buffer, std::uint64_t count)
{
    if (isClosed())
        Exceptions::throwException<Exceptions::InvalidStateException>("FileStream: Cannot write on closed streams.");
    if (!canWrite())
        Exceptions::throwException<Exceptions::NotSupportedException>(
            "FileStream: Cannot write to the file. Not opened for writing.");
    if (!buffer)
        Exceptions::throwException<Exceptions::ArgumentNullException>(
            "FileStream: The source buffer in a write cannot be NULL.", "srcBuffer");

    std::uint64_t written = 0;
    if (File::write(mFileDescriptor, buffer, count, written))
        return;
    if (File::lastError() == File::FERR_NOSPACE)
        Exceptions::throwException<OutOfSpaceException>("FileStream: Cannot write to file, disk full.");
    Z_REPORT("Internal error: Unhandeled error condition during write.");
    // A short write is never success: the caller must learn that bytes are missing.
    Exceptions::throwException<IOException>("FileStream: Cannot write to the file.");
}

std::uint64_t FileStream::seek(std::int64_t offset, SeekOrigin origin)
{
    if (isClosed())
        Exceptions::throwException<Exceptions::InvalidStateException>("FileStream: Cannot seek on closed streams.");
    if (!canSeek())
        Exceptions::throwException<Exceptions::NotSupportedException>(
            "FileStream: Cannot seek on the file. No random access to the file.");
    // No starting value is needed: each known origin assigns one and the default case throws.
    File::SeekFrom from;
    switch (origin) {
    case SEEKORIGIN_CURRENT:
        from = File::SEEKFROM_CURRENT;
        break;
    case SEEKORIGIN_END:
        from = File::SEEKFROM_END;
        break;
    case SEEKORIGIN_BEGIN:
        from = File::SEEKFROM_BEGIN;
        break;
    default:
        Exceptions::throwException<Exceptions::ArgumentOutOfRangeException>(
            "FileStream: Unknown origin '" + BasicString<char>(static_cast<int>(origin)) + "' specified.", "origin");
    }
    const std::int64_t position = File::seek(mFileDescriptor, offset, from);
    if (position < 0)
        Exceptions::throwException<Exceptions::ArgumentOutOfRangeException>(
            "FileStream: Offset seeks out of file range.", "offset");
    return static_cast<std::uint64_t>(position);
}

void FileStream::flush()
{
    if (isClosed())
        Exceptions::throwException<Exceptions::InvalidStateException>("FileStream: Cannot flush on closed streams.");
    // This class keeps no buffer of its own to write out; the call only asks the platform to
    // commit the file.
    if (!File::commit(mFileDescriptor))
        Exceptions::throwException<IOException>("FileStream: Unknown error on flush");
}

void FileStream::close()
{
    // Makes repeated calls harmless, which the destructor and openAs() rely on, as both call
    // close() without asking first.
    if (isClosed())
        return;
    File::close(mFileDescriptor);
    // Reset at once, because the system may give the same number to the next file opened, and a
    // second close would then hit that one.
    mFileDescriptor = -1;
    // The name's array goes without a new one taken in its place: close runs in the
    // destructor, where running out of memory could not be reported.
    const BasicString<char> closedName(std::move(mFileName));
    mAccess = static_cast<FileAccess>(0);
}

void FileStream::open(const BasicString<char>& fileName, FileAccess access, FileMode mode)
{
    // Makes no demand for a regular file; FileSystem::createFileStream() does so through openAs()
    // when it opens an existing file for reading.
    openAs(fileName, access, mode, false);
}

void FileStream::openAs(const BasicString<char>& fileName, FileAccess access, FileMode mode, bool regularOnly)
{
    // Whatever was open goes first, even if the arguments turn out to be invalid. A throw from any
    // point below therefore leaves the stream closed.
    close();

    File::OpenFlags flags;
    flags.regularOnly = regularOnly;
    switch (access) {
    case FACCESS_READ:
        flags.read = true;
        break;
    case FACCESS_READWRITE:
        flags.read = true;
        flags.write = true;
        break;
    case FACCESS_WRITE:
        flags.write = true;
        break;
    default:
        Exceptions::throwException<Exceptions::ArgumentOutOfRangeException>("FileStream: Unknown access mode",
                                                                            "fAccess");
    }
    // Mode flags are added to the access flags: FACCESS_READWRITE with FMODE_CREATENEW gives read,
    // write, create and exclusive. For a file that already exists, FMODE_CREATE asks to empty it,
    // FMODE_CREATENEW asks to fail, and FMODE_OPENORCREATE asks for neither.
    switch (mode) {
    case FMODE_OPEN:
        break;
    case FMODE_APPEND:
        flags.append = true;
        break;
    case FMODE_CREATE:
        flags.create = true;
        flags.truncate = true;
        break;
    case FMODE_CREATENEW:
        flags.create = true;
        flags.exclusive = true;
        break;
    case FMODE_OPENORCREATE:
        flags.create = true;
        break;
    default:
        Exceptions::throwException<Exceptions::ArgumentOutOfRangeException>("FileStream: Unknown file open mode",
                                                                            "fMode");
    }

    // The name is copied before the file is opened: a copy that runs out of memory afterwards
    // would leave the descriptor, and its lock, with nobody to close them.
    BasicString<char> openedName(fileName, mFileName.getAllocator());
    const int fd = File::openLocked(fileName.c_str(), flags);
    if (fd >= 0) {
        mFileName = std::move(openedName);
        mMode = mode;
        mAccess = access;
        mFileDescriptor = fd;
        return;
    }
    // The error cases have no break because each ends in a throw; one that returned would run on
    // into the next.
    switch (File::lastError()) {
    case File::FERR_NOTFOUND:
        // Carries both the name as given and the full path, since a relative name means little
        // without the working directory.
        Exceptions::throwException<FileNotFoundException>(fileName, buildFullPath(fileName),
                                                          "FileStream: File or path not found");
    case File::FERR_ACCESS:
        Exceptions::throwException<Exceptions::UnAuthorizedAccessException>(
            "FileStream: Given path is a directory, or file is read-only, but an open-for-writing operation was "
            "attempted");
    case File::FERR_EXISTS:
        Exceptions::throwException<FileExistException>(
            fileName, buildFullPath(fileName),
            "FileStream: File has been opened with FMODE_CREATENEW but the file exists already");
    case File::FERR_INVALID:
        Z_REPORT("Internal error: The combination of the flags for open() is wrong");
        Exceptions::throwException<IOException>("FileStream: Cannot open '" + fileName +
                                                "': the name or the open flags are invalid");
    case File::FERR_TOOMANYFILES:
        Exceptions::throwException<IOException>("FileStream: No more file descriptors available");
    default:
        break;
    }
    Z_ASSERT_AS(false, "retVal == 0", "Internal error: Unhandled error code from open()");
    // The name, access and mode of the attempt stay recorded; the stream is still closed.
    mFileName = std::move(openedName);
    mMode = mode;
    mAccess = access;
    Exceptions::throwException<IOException>("FileStream: Unknown error on open of '" + fileName + "'");
}

// The stream takes over the descriptor and closes it later, so the caller must not. It must differ
// from the one already held, which close() is about to shut. The access is not compared with the
// descriptor; canRead() and canWrite() simply follow it.
void FileStream::adoptDescriptor(int fileDescriptor, const BasicString<char>& fileName, FileAccess access,
                                 FileMode mode)
{
    close();
    mFileName = fileName;
    mMode = mode;
    mAccess = access;
    // Set last: if assigning the name throws, the stream is still closed and the descriptor still
    // belongs to the caller, which FileSystem::createTemporaryFile() counts on when it closes it.
    mFileDescriptor = fileDescriptor;
}

} // namespace ZELM::Common::IO
