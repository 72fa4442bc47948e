/*
 * Implements a file stream on top of a FileIOCallback: the stream keeps a handle, a name and an
 * access mode, while the callback does the opening, reading, writing, seeking and closing. Whether
 * the stream is open is asked of the callback through the handle, not held in a flag here. Reads,
 * writes and seeks first reject a closed stream, then one that lacks the needed capability, and
 * turn error codes from the callback into exceptions. Large transfers are split into chunks.
 */
#include "common/callback/callbackfilestream.h"

#include <utility>

#include "common/debug/assert.h"
#include "common/debug/exceptions.h"

namespace ZELM::Common::Callback {

namespace {

// The callback answers counts in signed 32 bits, so one call moves at most this much.
constexpr std::uint64_t kMaxChunk = 0x7FFFFFFF;

} // namespace

FileIOCallback::~FileIOCallback() = default;

CallbackFileStream::CallbackFileStream(const SharedPtr<FileIOCallback>& fileIO)
    : mFileIO(fileIO), mAccess(static_cast<IO::FileStream::FileAccess>(0)), mFileHandle(0)
{
    Z_ASSERT(mFileIO != NULL, "File callback cannot be a NULL pointer");
    // A new stream holds the callback's own invalid handle, the same value that close puts back.
    if (mFileIO)
        mFileHandle = mFileIO->getInvalidHandle();
}

CallbackFileStream::~CallbackFileStream()
{
    close();
}

bool CallbackFileStream::isClosed() const
{
    // A stream without a callback counts as closed, so methods that pass this check can use
    // mFileIO without a null test of their own.
    return !mFileIO || !mFileIO->isOpen(mFileHandle);
}

bool CallbackFileStream::canRead() const
{
    return !isClosed() && (mAccess == IO::FileStream::FACCESS_READ || mAccess == IO::FileStream::FACCESS_READWRITE ||
                           mAccess == IO::FileStream::FACCESS_WRITE);
}

bool CallbackFileStream::canWrite() const
{
    return !isClosed() && (mAccess == IO::FileStream::FACCESS_WRITE || mAccess == IO::FileStream::FACCESS_READWRITE);
}

std::uint64_t CallbackFileStream::getLength() const
{
    if (isClosed())
        Exceptions::throwException<Exceptions::InvalidStateException>(
            "CallbackFileStream: Try to get length of closed stream");
    return mFileIO->getFileLength(mFileHandle);
}

std::uint64_t CallbackFileStream::getPosition() const
{
    if (isClosed())
        Exceptions::throwException<Exceptions::InvalidStateException>(
            "CallbackFileStream: Try to get position of closed stream.");
    return mFileIO->getFilePosition(mFileHandle);
}

const BasicString<char>& CallbackFileStream::getName() const
{
    // The name belongs to the open file: close moves it out of the member. The returned reference
    // is to that member, so a caller who needs the name for longer has to copy it.
    if (isClosed())
        Exceptions::throwException<Exceptions::InvalidStateException>(
            "CallbackFileStream: Try to get filename from a closed stream");
    return mFileName;
}

std::uint64_t CallbackFileStream::read(void* buffer, std::uint64_t count)
{
    // Tested before canRead, which is also false for a closed stream and would report it as not
    // opened for reading.
    if (isClosed())
        Exceptions::throwException<Exceptions::InvalidStateException>(
            "CallbackFileStream: Cannot read on closed streams.");
    if (!canRead())
        Exceptions::throwException<Exceptions::NotSupportedException>(
            "CallbackFileStream: Cannot read from the file. Not opened for reading.");
    if (!buffer)
        Exceptions::throwException<Exceptions::ArgumentNullException>(
            "CallbackFileStream: The destination buffer in a read cannot be NULL.", "dstBuffer");

    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint64_t done = 0;
    // The body runs at least once, so a count of 0 still reaches the callback as a request for 0
    // bytes, and the loop then ends on its condition.
    do {
        const std::uint64_t remaining = count - done;
        // The smaller of the rest and the limit: a count of 0x80000000 becomes one call for
        // 0x7FFFFFFF bytes and a second for 1 byte.
        const auto chunk = static_cast<std::uint32_t>(remaining < kMaxChunk ? remaining : kMaxChunk);
        const std::int32_t got = mFileIO->readFile(out + done, chunk, mFileHandle);
        // Outside the contract: neither may pass as a count.
        if (got < 0 || static_cast<std::uint32_t>(got) > chunk)
            Exceptions::throwException<IO::IOException>("CallbackFileStream: Unknown error on read of '" + mFileName +
                                                        "': readFile returned " + BasicString<char>(got) +
                                                        ", expected 0 to " + BasicString<char>(chunk) + " bytes");
        done += static_cast<std::uint32_t>(got);
        // A short count is taken as the end of the data, not as an error, so the caller must
        // compare the returned total with what it asked for.
        if (static_cast<std::uint32_t>(got) < chunk)
            break;
    } while (done < count);
    return done;
}

void CallbackFileStream::write(const void* buffer, std::uint64_t count)
{
    if (isClosed())
        Exceptions::throwException<Exceptions::InvalidStateException>(
            "CallbackFileStream: Cannot write on closed streams.");
    if (!canWrite())
        Exceptions::throwException<Exceptions::NotSupportedException>(
            "CallbackFileStream: Cannot write to the file. Not opened for writing.");
    if (!buffer)
        Exceptions::throwException<Exceptions::ArgumentNullException>(
            "CallbackFileStream: The source buffer in a write cannot be NULL.", "srcBuffer");

    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::uint64_t done = 0;
    // As in read, a count of 0 still makes one call. Unlike read, a short count here is a failure,
    // because the method returns no total that could tell the caller about it.
    do {
        const std::uint64_t remaining = count - done;
        const auto chunk = static_cast<std::uint32_t>(remaining < kMaxChunk ? remaining : kMaxChunk);
        const std::int32_t put = mFileIO->writeFile(in + done, chunk, mFileHandle);
        // The code for a full disk has to be picked out before the general test below, which
        // catches every negative result and would turn it into a plain IOException.
        if (put == -5)
            Exceptions::throwException<IO::OutOfSpaceException>("CallbackFileStream: Cannot write to file, disk full.");
        if (put < 0 || static_cast<std::uint32_t>(put) != chunk) {
            Z_REPORT("Internal error: Unhandeled error condition during write.");
            // Bytes are missing in the file; that must not pass as success.
            Exceptions::throwException<IO::IOException>("CallbackFileStream: Cannot write to the file.");
        }
        // Reached only when put equals chunk. If a later chunk fails, the earlier ones have
        // already gone to the callback and are not taken back.
        done += chunk;
    } while (done < count);
}

std::uint64_t CallbackFileStream::seek(std::int64_t offset, SeekOrigin origin)
{
    if (isClosed())
        Exceptions::throwException<Exceptions::InvalidStateException>(
            "CallbackFileStream: Cannot seek on closed streams.");
    if (!canSeek())
        Exceptions::throwException<Exceptions::NotSupportedException>(
            "CallbackFileStream: Cannot seek on the file. No random access to the file.");
    // Results from 0 up are the new position; negative ones are error codes, of which only -4, an
    // offset outside the file, gets an exception type of its own.
    const std::int64_t position = mFileIO->seekFile(offset, origin, mFileHandle);
    if (position >= 0)
        return static_cast<std::uint64_t>(position);
    if (position == -4)
        Exceptions::throwException<Exceptions::ArgumentOutOfRangeException>(
            "FileStream: Offset seeks out of file range.", "offset");
    Z_REPORT("Unhandled error condition from seekFile callback.");
    // Where the file now stands is unknown; a position of 0 would be a guess.
    Exceptions::throwException<IO::IOException>("CallbackFileStream: Unknown error on seek in '" + mFileName + "'");
}

void CallbackFileStream::close()
{
    if (isClosed())
        return;
    // The handle must go to closeFile before it is overwritten, or the open file could no longer
    // be reached.
    mFileIO->closeFile(mFileHandle);
    mFileHandle = mFileIO->getInvalidHandle();
    // The name's array goes without a new one taken in its place: close runs in the
    // destructor, where running out of memory could not be reported.
    const BasicString<char> closedName(std::move(mFileName));
    mAccess = static_cast<IO::FileStream::FileAccess>(0);
}

void CallbackFileStream::open(const BasicString<char>& fileName, IO::FileStream::FileAccess access)
{
    // Needs its own test, since isClosed reports a missing callback as merely closed and the code
    // below would go on to use it.
    if (!mFileIO)
        Exceptions::throwException<Exceptions::InvalidStateException>(
            "CallbackFileStream: Cannot open a file without a file callback");
    // A stream can be opened again without a close in between. The old file is closed first and is
    // not reopened if the new one fails to open.
    if (!isClosed())
        close();
    // The name is copied before the callback opens the file: a copy that runs out of memory
    // afterwards would leave the file open under a stream that reports no access.
    BasicString<char> openedName(fileName, mFileName.getAllocator());
    // No other line gives mFileHandle a live handle, so the callback has to fill it in here. The
    // codes -2 and -1 are tested before the general check for negatives, which would hide them.
    const std::int32_t result = mFileIO->openFile(mFileHandle, fileName, access);
    if (result == -2)
        Exceptions::throwException<Exceptions::UnAuthorizedAccessException>(
            "CallbackFileStream: Given path is a directory, or file is read-only, but an open-for-writing operation "
            "was attempted");
    if (result == -1)
        Exceptions::throwException<IO::FileNotFoundException>(fileName, mFileIO->getFullFileName(fileName),
                                                              "CallbackFileStream: File or path not found");
    if (result < 0)
        Exceptions::throwException<IO::IOException>("CallbackFileStream: Unknown file open error");
    // Name and access are set only after a successful open; a failed one leaves both members
    // untouched.
    mFileName = std::move(openedName);
    mAccess = access;
}

} // namespace ZELM::Common::Callback
