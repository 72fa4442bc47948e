// A stream over a file on disk, through a file descriptor.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/io/stream.h"
#include "common/string.h"

namespace ZELM::Common::IO {

class FileSystem;

// While a stream holds a file, other file streams of this library may read it but not write
// it, and a writer keeps every other opener out: a conflicting open fails as a sharing
// violation (UnAuthorizedAccessException). The locks are advisory: programs that do not take
// them are not stopped.
class ZELM_COMMON_API FileStream : public Stream
{
public:
    enum FileAccess : std::int32_t
    {
        FACCESS_READ = 1,
        FACCESS_READWRITE = 2,
        FACCESS_WRITE = 3
    };

    enum FileMode : std::int32_t
    {
        FMODE_OPEN = 1,        // an existing file
        FMODE_APPEND = 2,      // an existing file; every write goes to its end
        FMODE_CREATE = 3,      // create, or truncate an existing file to length 0
        FMODE_CREATENEW = 4,   // create; fail when the file exists
        FMODE_OPENORCREATE = 5 // open, creating a missing file; never truncate
    };

    // A closed stream.
    FileStream();
    // Opens as open() does; its exceptions leave the constructor.
    FileStream(const BasicString<char>& fileName, FileAccess access, FileMode mode);
    ~FileStream() override;

    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    bool canRead() const override;
    bool canWrite() const override;
    bool canSeek() const override { return !isClosed(); }
    bool isClosed() const override { return mFileDescriptor < 0; }
    // Each throws InvalidStateException when closed.
    std::uint64_t getLength() const override;
    std::uint64_t getPosition() const override;
    const BasicString<char>& getName() const override;

    std::uint64_t read(void* buffer, std::uint64_t count) override;
    // Writes all count bytes, or throws: OutOfSpaceException when the medium is full,
    // IOException for any other failure (the bytes before it stay written).
    void write(const void* buffer, std::uint64_t count) override;
    // A position past the end is allowed; a negative one throws ArgumentOutOfRangeException.
    std::uint64_t seek(std::int64_t offset, SeekOrigin origin) override;
    // Commits the file's data to the medium.
    void flush() override;
    void close() override;

    // Closes any file held, then opens fileName. Throws ArgumentOutOfRangeException for an
    // unknown access or mode, FileNotFoundException, UnAuthorizedAccessException (a directory,
    // no permission, or held by another writer), FileExistException (FMODE_CREATENEW),
    // IOException for anything else; the stream is closed after any failure.
    virtual void open(const BasicString<char>& fileName, FileAccess access, FileMode mode);

private:
    friend class FileSystem;
    // open(); with regularOnly, anything but a regular file is refused as a directory is, and
    // the open never waits (a named pipe without a writer).
    void openAs(const BasicString<char>& fileName, FileAccess access, FileMode mode, bool regularOnly);
    // Takes over a descriptor that is already open and locked (the file system's temporary files).
    void adoptDescriptor(int fileDescriptor, const BasicString<char>& fileName, FileAccess access, FileMode mode);

    FileAccess mAccess;
    FileMode mMode;
    std::int32_t mFileDescriptor;
    BasicString<char> mFileName;
};

} // namespace ZELM::Common::IO
