// getrandom() with /dev/urandom behind it for kernels that lack the call.
#include "common/platform/securerandom.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace ZELM::Common::Platform {

namespace {

bool fillFromDevice(std::uint8_t* out, std::size_t size)
{
    // Close-on-exec keeps a program started meanwhile by another thread from inheriting the
    // descriptor.
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    while (size > 0) {
        ssize_t got = ::read(fd, out, size);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file (0) fails like an error: size would not shrink, so retrying could loop
        // forever.
        if (got <= 0) {
            ::close(fd);
            return false;
        }
        out += got;
        size -= static_cast<std::size_t>(got);
    }
    ::close(fd);
    return true;
}

} // namespace

bool fillSecureRandom(void* buffer, std::size_t size)
{
    std::uint8_t* out = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        // Blocks only until the kernel's pool is first initialised.
        ssize_t got = ::getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // out and size cover only what is still missing, so the device completes the buffer.
            if (errno == ENOSYS)
                return fillFromDevice(out, size);
            return false;
        }
        // A call may give fewer bytes than asked: 256 of 300 leaves 44 for the next round.
        out += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace ZELM::Common::Platform
