#include "common/platform/file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/platform/fileerror.h"

namespace ZELM::Common::Platform::File {

namespace {

thread_local int tLastErrno = 0;

// One system call moves at most this much; larger requests are looped.
constexpr std::uint64_t kMaxChunk = 1u << 30;

// A name's own bits where an opener creates a file; the umask trims group and others.
constexpr mode_t kCreateMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

int failWith(int error)
{
    tLastErrno = error;
    return -1;
}

bool lockDescriptor(int fd, bool forWriting)
{
    while (::flock(fd, (forWriting ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

} // namespace

void Detail::setLastErrno(int error)
{
    tLastErrno = error;
}

FileError Detail::meaningOf(int error)
{
    switch (error) {
    case 0:
        return FERR_NONE;
    case ENOENT:
    case ENOTDIR:
        return FERR_NOTFOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
    case EWOULDBLOCK: // a share lock held by another opener
        return FERR_ACCESS;
    case EEXIST:
        return FERR_EXISTS;
    case EINVAL:
        return FERR_INVALID;
    case EMFILE:
    case ENFILE:
        return FERR_TOOMANYFILES;
    case ENOSPC:
    case EDQUOT:
        return FERR_NOSPACE;
    case ENOTEMPTY:
        return FERR_NOTEMPTY;
    case EBUSY:
        return FERR_BUSY;
    default:
        return FERR_OTHER;
    }
}

FileError lastError()
{
    return Detail::meaningOf(tLastErrno);
}

int lastSystemError()
{
    return tLastErrno;
}

int openLocked(const char* name, const OpenFlags& flags)
{
    int oflags = O_CLOEXEC;
    if (flags.read && flags.write)
        oflags |= O_RDWR;
    else if (flags.write)
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;
    if (flags.append)
        oflags |= O_APPEND;
    if (flags.create)
        oflags |= O_CREAT;
    if (flags.exclusive)
        oflags |= O_EXCL;
    // Without it, opening a named pipe waits for a writer, for ever if none comes.
    if (flags.regularOnly)
        oflags |= O_NONBLOCK;
    // Truncation waits for the lock: a second writer must not empty a file that another holds.

    int fd;
    do {
        fd = ::open(name, oflags, kCreateMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return failWith(errno);

    struct stat info;
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return failWith(error);
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return failWith(EISDIR);
    }
    if (flags.regularOnly) {
        if (!S_ISREG(info.st_mode)) {
            ::close(fd);
            return failWith(EACCES);
        }
        const int status = ::fcntl(fd, F_GETFL);
        if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
            const int error = errno;
            ::close(fd);
            return failWith(error);
        }
    }
    if (!lockDescriptor(fd, flags.write)) {
        const int error = errno;
        ::close(fd);
        return failWith(error);
    }
    if (flags.truncate && S_ISREG(info.st_mode)) {
        int truncateFd = fd;
        if (!flags.write) {
            // A read-only descriptor cannot truncate; a second, unlocked description can,
            // and closing it leaves the shared lock of the first in place.
            do {
                truncateFd = ::open(name, O_WRONLY | O_CLOEXEC);
            } while (truncateFd < 0 && errno == EINTR);
            if (truncateFd < 0) {
                const int error = errno;
                ::close(fd);
                return failWith(error);
            }
        }
        const bool truncated = ::ftruncate(truncateFd, 0) == 0;
        const int error = errno;
        if (truncateFd != fd)
            ::close(truncateFd);
        if (!truncated) {
            ::close(fd);
            return failWith(error);
        }
    }
    tLastErrno = 0;
    return fd;
}

int createTemporaryFile(std::string& name)
{
    // The C runtime's own directory: the library reads no environment variables, and the name
    // stays within 17 characters.
    std::string path = "/tmp/zelmXXXXXX";
    // On failure the caller names the pattern that was tried.
    name = path;

    // mkostemp creates the name exclusively with mode 0600, so nobody can slip a file or a
    // link in under the name between choosing and opening it.
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        return failWith(errno);
    if (!lockDescriptor(fd, true)) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return failWith(error);
    }
    name = path;
    tLastErrno = 0;
    return fd;
}

std::int64_t read(int fd, void* buffer, std::uint64_t count)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::uint64_t done = 0;
    while (done < count) {
        const std::uint64_t chunk = count - done < kMaxChunk ? count - done : kMaxChunk;
        const ssize_t got = ::read(fd, bytes + done, static_cast<size_t>(chunk));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            tLastErrno = errno;
            return done == 0 ? -1 : static_cast<std::int64_t>(done);
        }
        if (got == 0)
            break;
        done += static_cast<std::uint64_t>(got);
    }
    tLastErrno = 0;
    return static_cast<std::int64_t>(done);
}

bool write(int fd, const void* buffer, std::uint64_t count, std::uint64_t& written)
{
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    written = 0;
    while (written < count) {
        const std::uint64_t chunk = count - written < kMaxChunk ? count - written : kMaxChunk;
        const ssize_t put = ::write(fd, bytes + written, static_cast<size_t>(chunk));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            tLastErrno = errno;
            return false;
        }
        if (put == 0) {
            // No progress and no error: the medium takes nothing more.
            tLastErrno = ENOSPC;
            return false;
        }
        written += static_cast<std::uint64_t>(put);
    }
    tLastErrno = 0;
    return true;
}

std::int64_t seek(int fd, std::int64_t offset, SeekFrom from)
{
    const int whence = from == SEEKFROM_BEGIN ? SEEK_SET : from == SEEKFROM_CURRENT ? SEEK_CUR : SEEK_END;
    const off_t result = ::lseek(fd, static_cast<off_t>(offset), whence);
    if (result < 0)
        return failWith(errno);
    tLastErrno = 0;
    return static_cast<std::int64_t>(result);
}

std::int64_t length(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return failWith(errno);
    return static_cast<std::int64_t>(info.st_size);
}

bool commit(int fd)
{
    if (::fsync(fd) == 0)
        return true;
    // Descriptors of pipes and terminals have nothing to commit.
    if (errno == EINVAL || errno == EROFS)
        return true;
    tLastErrno = errno;
    return false;
}

void close(int fd)
{
    // The descriptor is gone even when close reports an interruption; never retry it.
    ::close(fd);
}

bool isReadableFile(const char* name)
{
    int fd;
    do {
        // Non-blocking, so that asking about a named pipe never waits for a writer.
        fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        tLastErrno = errno;
        return false;
    }
    struct stat info;
    const bool isFile = ::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    ::close(fd);
    return isFile;
}

bool remove(const char* name)
{
    if (::unlink(name) == 0)
        return true;
    tLastErrno = errno;
    return false;
}

} // namespace ZELM::Common::Platform::File
