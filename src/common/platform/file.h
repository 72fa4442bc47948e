// File descriptors for the file streams: open with share locks, read, write, seek, commit,
// and the system's error numbers sorted into the cases the streams tell apart.
#pragma once

#include <cstdint>
#include <string>

namespace ZELM::Common::Platform::File {

// What a failed file call meant, independent of the system's numbering.
enum FileError : std::int32_t
{
    FERR_NONE = 0,
    FERR_NOTFOUND,     // no such file, or a path component is missing or not a directory
    FERR_ACCESS,       // permission denied, read-only, a directory, or held by another writer
    FERR_EXISTS,       // the file exists and exclusive creation was asked for
    FERR_INVALID,      // the flags or the name were refused as invalid
    FERR_TOOMANYFILES, // no descriptor left in the process or the system
    FERR_NOSPACE,      // the medium or the quota is full
    FERR_NOTEMPTY,     // the directory holds entries
    FERR_BUSY,         // the object is in use by the system
    FERR_OTHER
};

// The last failure of a call of this namespace (or of Directory) on the calling thread.
FileError lastError();
// The system's own error number of that failure, for diagnostics.
int lastSystemError();

struct OpenFlags
{
    bool read = false;
    bool write = false;
    bool append = false;
    bool create = false;
    bool truncate = false;
    bool exclusive = false;
    // Anything but a regular file (a named pipe, a device, a socket) fails as FERR_ACCESS, and
    // the open itself never waits.
    bool regularOnly = false;
};

// Opens name and takes the share lock: shared for read-only access, exclusive when writing
// is asked, so that openers through this library may read together but never write beside
// another opener. A held lock fails as FERR_ACCESS; truncation happens only once the lock is
// held. A directory is refused as FERR_ACCESS. New files get owner read and write (and what
// the umask leaves of the rest). Returns the descriptor, or -1 with lastError set.
int openLocked(const char* name, const OpenFlags& flags);

// Creates a new file exclusively (owner read and write only) in the temporary directory,
// locked for writing. Returns the descriptor and stores its name, or -1 with lastError set.
int createTemporaryFile(std::string& name);

// Reads up to count bytes, retrying interrupted calls; stops early only at the end of the
// file. Returns the number read, or -1 (lastError set) when a call failed before any byte.
// A failure after some bytes returns those bytes and leaves the failure in lastError.
std::int64_t read(int fd, void* buffer, std::uint64_t count);
// Writes all count bytes; returns false (lastError set) when the system wrote fewer. written
// receives the number of bytes that did reach the file.
bool write(int fd, const void* buffer, std::uint64_t count, std::uint64_t& written);

enum SeekFrom
{
    SEEKFROM_BEGIN,
    SEEKFROM_CURRENT,
    SEEKFROM_END
};
// The new offset, or -1 with lastError set.
std::int64_t seek(int fd, std::int64_t offset, SeekFrom from);
// The file's length, or -1 with lastError set.
std::int64_t length(int fd);
// Commits the file's data to the medium.
bool commit(int fd);
void close(int fd);

// True when name can be opened for reading and is not a directory.
bool isReadableFile(const char* name);
// Removes a file (not a directory).
bool remove(const char* name);

} // namespace ZELM::Common::Platform::File
