/*
 * Wraps the system's stream sockets, poll and epoll behind plain handles, the library's own
 * address layout and its own error numbers. Sockets are opened and accepted non-blocking, so
 * callers learn from wait, or from a ready set and waitReady, when to send, receive or accept. A
 * failing system call mostly goes through fail, which turns errno into the calling thread's last
 * error. Addresses are translated on the way in by toOSAddress and on the way out by
 * fromOSAddress.
 */
#include "common/platform/netsocket.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ZELM::Common::Platform::Net {

namespace {

// Kept per thread, so one thread's failure never hides another's. Most calls leave it alone when
// they succeed, so it tells something only after a failure; send and receive also reset it to 0.
thread_local int tLastError = 0;

int osFamily(int family)
{
    // An unknown family gives -1, which openStream reports as unsupported without asking the
    // system.
    return family == FAMILY_INET6 ? AF_INET6 : family == FAMILY_INET4 ? AF_INET : -1;
}

// The library's layout differs from the OS's only in the family number.
socklen_t toOSAddress(const unsigned char* address, sockaddr_storage& out)
{
    std::memset(&out, 0, sizeof out);
    std::uint16_t family;
    // Copied out rather than read through a cast, because the byte buffer need not be aligned for
    // a 16-bit value.
    std::memcpy(&family, address, 2);
    if (family == FAMILY_INET6) {
        std::memcpy(&out, address, sizeof(sockaddr_in6));
        // Set after the copy, which brought the library's family number along with the port and
        // address.
        reinterpret_cast<sockaddr_in6&>(out).sin6_family = AF_INET6;
        return sizeof(sockaddr_in6);
    }
    std::memcpy(&out, address, sizeof(sockaddr_in));
    // A family that is neither of the two passes through unchanged, and the system call that gets
    // the address judges it.
    reinterpret_cast<sockaddr_in&>(out).sin_family =
        family == FAMILY_INET4 ? AF_INET : static_cast<sa_family_t>(family);
    return sizeof(sockaddr_in);
}

// Must run straight after the failing call, before anything else can change errno. It returns
// false so that a caller can write "call succeeded || fail()" as its whole result.
bool fail()
{
    tLastError = errorFromErrno(errno);
    return false;
}

bool setNonBlocking(Handle handle, bool nonBlocking)
{
    // The present flags are read first so that only O_NONBLOCK changes and the others survive.
    const int flags = ::fcntl(handle, F_GETFL);
    if (flags < 0)
        return false;
    return ::fcntl(handle, F_SETFL, nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

} // namespace

int getLastError()
{
    return tLastError;
}

void setLastError(int error)
{
    tLastError = error;
}

int errorFromErrno(int errnoValue)
{
    switch (errnoValue) {
    case 0:
        return 0;
    case EINTR:
        return ERROR_INTERRUPTED;
    case EBADF:
        return 10009;
    case EACCES:
        return 10013;
    case EFAULT:
        return 10014;
    case EINVAL:
        return 10022;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN;
    case EAGAIN:
        return ERROR_WOULDBLOCK;
    case EINPROGRESS:
        return 10036;
    case EALREADY:
        return 10037;
    case ENOTSOCK:
        return 10038;
    case EDESTADDRREQ:
        return 10039;
    case EMSGSIZE:
        return 10040;
    case EPROTOTYPE:
        return 10041;
    case ENOPROTOOPT:
        return 10042;
    case EPROTONOSUPPORT:
        return 10043;
    case EOPNOTSUPP:
        return 10045;
    case EAFNOSUPPORT:
        return 10047;
    case EADDRINUSE:
        return 10048;
    case EADDRNOTAVAIL:
        return 10049;
    case ENETDOWN:
        return 10050;
    case ENETUNREACH:
        return 10051;
    case ENETRESET:
        return ERROR_NETWORK_RESET;
    case ECONNABORTED:
        return ERROR_CONNECTION_ABORTED;
    case ECONNRESET:
        return ERROR_CONNECTION_RESET;
    case ENOBUFS:
        return 10055;
    case EISCONN:
        return 10056;
    case ENOTCONN:
        return ERROR_NOT_CONNECTED;
    case EPIPE:
        return ERROR_SHUT_DOWN;
    case ETIMEDOUT:
        return ERROR_TIMED_OUT;
    case ECONNREFUSED:
        return 10061;
    case EHOSTDOWN:
        return 10064;
    case EHOSTUNREACH:
        return 10065;
    default:
        // An errno without a number of its own comes back negated, for example 2 as -2, which
        // keeps it apart from the positive numbers above.
        return -errnoValue;
    }
}

int startup(std::uint16_t requested, StartupInfo& info)
{
    // Whatever version is asked for is granted: the system's sockets need no start-up, and so
    // cleanup has nothing to undo.
    info.version = requested;
    info.highVersion = requested;
    return 0;
}

void cleanup() {}

std::uint16_t hostToNetwork16(std::uint16_t value)
{
    return htons(value);
}

bool openWakePair(Handle& readEnd, Handle& writeEnd)
{
    int handles[2];
    // Both ends are non-blocking, so writing a wake-up to a full pair cannot stall the writer and
    // draining an empty one cannot stall the reader.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, handles) != 0) {
        // Both handles get a defined value on failure, so passing them to closeHandle does
        // nothing.
        readEnd = writeEnd = INVALID_HANDLE;
        return fail();
    }
    readEnd = handles[0];
    writeEnd = handles[1];
    return true;
}

Handle openStream(int family)
{
    const int os = osFamily(family);
    if (os < 0) {
        tLastError = errorFromErrno(EAFNOSUPPORT);
        return INVALID_HANDLE;
    }
    const Handle handle = ::socket(os, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (handle < 0)
        fail();
    return handle < 0 ? INVALID_HANDLE : handle;
}

void closeHandle(Handle handle)
{
    if (handle != INVALID_HANDLE)
        ::close(handle);
}

bool bind(Handle handle, const unsigned char* address)
{
    // Lets a restarted server bind its port again while old connections on it still linger in
    // TIME_WAIT.
    const int reuse = 1;
    if (::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0)
        return fail();
    sockaddr_storage os;
    const socklen_t length = toOSAddress(address, os);
    return ::bind(handle, reinterpret_cast<const sockaddr*>(&os), length) == 0 || fail();
}

bool setNoDelay(Handle handle, bool noDelay)
{
    // True turns off the delay that gathers small writes into fuller segments.
    const int value = noDelay ? 1 : 0;
    return ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0 || fail();
}

bool listen(Handle handle, int backlog)
{
    return ::listen(handle, backlog) == 0 || fail();
}

bool connect(Handle handle, const unsigned char* address)
{
    sockaddr_storage os;
    const socklen_t length = toOSAddress(address, os);
    // The socket is made blocking for this one call, so connect returns the final outcome instead
    // of EINPROGRESS. The calling thread may therefore wait here for as long as the system keeps
    // trying.
    if (!setNonBlocking(handle, false))
        return fail();
    int result;
    do {
        result = ::connect(handle, reinterpret_cast<const sockaddr*>(&os), length);
    } while (result != 0 && errno == EINTR);
    // Saved before the mode is switched back, because fcntl may overwrite errno.
    const int error = result == 0 ? 0 : errno;
    setNonBlocking(handle, true);
    if (result != 0) {
        tLastError = errorFromErrno(error);
        return false;
    }
    return true;
}

Handle accept(Handle handle, unsigned char* osAddress)
{
    // The caller's buffer must hold OS_ADDRESS_BUFFER bytes. It receives the system's layout,
    // which fromOSAddress converts.
    socklen_t length = OS_ADDRESS_BUFFER;
    std::memset(osAddress, 0, OS_ADDRESS_BUFFER);
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so both flags
    // are asked for again. With no connection pending the answer is INVALID_HANDLE and the last
    // error is ERROR_WOULDBLOCK.
    const Handle accepted =
        ::accept4(handle, reinterpret_cast<sockaddr*>(osAddress), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted < 0) {
        fail();
        return INVALID_HANDLE;
    }
    return accepted;
}

bool readableNow(Handle handle)
{
    // The time-out of 0 makes this a mere look. A failing poll also answers false and leaves the
    // last error as it was.
    pollfd entry{handle, POLLIN, 0};
    int result;
    do {
        result = ::poll(&entry, 1, 0);
    } while (result < 0 && errno == EINTR);
    return result == 1 && (entry.revents & POLLIN);
}

bool shutdownBoth(Handle handle)
{
    return ::shutdown(handle, SHUT_RDWR) == 0 || fail();
}

int send(Handle handle, const void* buffer, unsigned int length)
{
    ssize_t sent;
    do {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which ends the process by default; this way it fails with EPIPE. The result may be less
        // than length, and the caller must send the rest.
        sent = ::send(handle, buffer, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A full send buffer is not a failure: the answer is 0 with this error, while other
            // errors give -1.
            tLastError = ERROR_WOULDBLOCK;
            return 0;
        }
        fail();
        return -1;
    }
    tLastError = 0;
    return static_cast<int>(sent);
}

int receive(Handle handle, void* buffer, unsigned int length)
{
    ssize_t received;
    do {
        received = ::recv(handle, buffer, length, 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            tLastError = ERROR_WOULDBLOCK;
            return 0;
        }
        fail();
        return -1;
    }
    // For a non-zero length, 0 bytes has two meanings that only the last error separates: 0 here
    // says the peer has finished sending, ERROR_WOULDBLOCK above says nothing has arrived yet.
    tLastError = 0;
    return static_cast<int>(received);
}

namespace {

// A wait's time-out as the waiting calls take it: null (no limit) for a negative one.
const timespec* limitOf(std::int64_t timeoutMicroSeconds, timespec& limit)
{
    if (timeoutMicroSeconds < 0)
        return nullptr;
    // For example, 1500000 microseconds become 1 second and 500000000 nanoseconds. The result
    // points into the caller's limit, which must live until the wait returns.
    limit.tv_sec = static_cast<time_t>(timeoutMicroSeconds / 1000000);
    limit.tv_nsec = static_cast<long>(timeoutMicroSeconds % 1000000) * 1000;
    return &limit;
}

} // namespace

int wait(WaitEntry* entries, std::size_t count, std::int64_t timeoutMicroSeconds)
{
    // On the stack: a wait takes no memory.
    if (count > MAX_WAIT_ENTRIES) {
        tLastError = errorFromErrno(EINVAL);
        return -1;
    }
    pollfd polled[MAX_WAIT_ENTRIES];
    for (std::size_t i = 0; i < count; ++i) {
        short events = 0;
        if (entries[i].wantRead)
            events |= POLLIN;
        if (entries[i].wantWrite)
            events |= POLLOUT;
        if (entries[i].wantError)
            events |= POLLPRI;
        polled[i] = pollfd{entries[i].handle, events, 0};
        // Cleared before waiting, so a time-out leaves no marks from an earlier call.
        entries[i].readable = entries[i].writable = entries[i].failed = false;
    }
    timespec limit;
    const timespec* limitPointer = limitOf(timeoutMicroSeconds, limit);
    int result;
    do {
        result = ::ppoll(polled, count, limitPointer, nullptr);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        fail();
        return -1;
    }
    if (result == 0)
        return 0;
    // The marks select would set: a hang-up or error makes a socket readable and writable,
    // urgent data marks the error set; a closed descriptor fails the whole wait.
    int marked = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const short got = polled[i].revents;
        if (got & POLLNVAL) {
            tLastError = errorFromErrno(ENOTSOCK);
            return -1;
        }
        WaitEntry& entry = entries[i];
        // poll reports hang-ups and errors unasked, so each mark is also tested against what the
        // entry wants. A hang-up counts as readable because a read then returns at once.
        entry.readable = entry.wantRead && (got & (POLLIN | POLLHUP | POLLERR));
        entry.writable = entry.wantWrite && (got & (POLLOUT | POLLERR));
        entry.failed = entry.wantError && (got & POLLPRI);
        // Counts marks, not entries: one socket that is both readable and writable adds 2.
        marked += entry.readable + entry.writable + entry.failed;
    }
    return marked;
}

Handle openReadySet()
{
    const Handle set = ::epoll_create1(EPOLL_CLOEXEC);
    if (set < 0) {
        fail();
        return INVALID_HANDLE;
    }
    return set;
}

namespace {

std::uint32_t readyEvents(unsigned int interest)
{
    // Errors and hang-ups need no bit, as epoll reports them anyway. EPOLLET is not set, so a
    // handle is reported again by each wait while it stays ready.
    std::uint32_t events = 0;
    if (interest & READY_READ)
        events |= EPOLLIN;
    if (interest & READY_WRITE)
        events |= EPOLLOUT;
    return events;
}

bool control(Handle set, int operation, Handle handle, unsigned int interest, std::uint64_t key)
{
    epoll_event event{};
    event.events = readyEvents(interest);
    // epoll hands the key back untouched, and it is all that waitReady tells about which handle is
    // ready, so the caller must be able to find its socket by it.
    event.data.u64 = key;
    return ::epoll_ctl(set, operation, handle, &event) == 0 || fail();
}

// Whether the wait with a time-out in nanoseconds is there; kernels before 5.11 lack it.
std::atomic<bool> fineWaitMissing{false};

} // namespace

bool watch(Handle set, Handle handle, unsigned int interest, std::uint64_t key)
{
    return control(set, EPOLL_CTL_ADD, handle, interest, key);
}

bool rewatch(Handle set, Handle handle, unsigned int interest, std::uint64_t key)
{
    // Replaces the interest and the key together, so a caller changing only one must pass the
    // other again.
    return control(set, EPOLL_CTL_MOD, handle, interest, key);
}

void unwatch(Handle set, Handle handle)
{
    // Kernels before 2.6.9 demanded a non-null event even for a removal. The result is ignored, so
    // removing a handle that is not in the set does no harm.
    epoll_event unused{};
    ::epoll_ctl(set, EPOLL_CTL_DEL, handle, &unused);
}

int waitReady(Handle set, ReadyEntry* entries, std::size_t capacity, std::int64_t timeoutMicroSeconds)
{
    // A larger capacity is cut to the local array, and handles left over are reported by a later
    // wait. A capacity of 0 is refused by the kernel and gives -1.
    if (capacity > MAX_READY_ENTRIES)
        capacity = MAX_READY_ENTRIES;
    // On the stack: a wait takes no memory.
    epoll_event events[MAX_READY_ENTRIES];
    const int most = static_cast<int>(capacity);
    int result;
    for (;;) {
        // A relaxed read is enough: the flag only ever goes from false to true, and a thread that
        // misses the change gets ENOSYS itself and falls back too.
        if (!fineWaitMissing.load(std::memory_order_relaxed)) {
            timespec limit;
            result = ::epoll_pwait2(set, events, most, limitOf(timeoutMicroSeconds, limit), nullptr);
            if (result < 0 && errno == ENOSYS) {
                // Waited for nothing yet: the same wait again, by the older call.
                fineWaitMissing.store(true, std::memory_order_relaxed);
                continue;
            }
        } else {
            // Whole milliseconds, rounded up: a short time-out must still wait, not spin.
            const std::int64_t milliSeconds = timeoutMicroSeconds < 0 ? -1 : (timeoutMicroSeconds + 999) / 1000;
            // 1 microsecond becomes 1 millisecond, 1001 become 2, and 0 stays 0 and returns at
            // once. The cap is there because epoll_wait takes an int.
            result = ::epoll_wait(set, events, most, milliSeconds > INT_MAX ? INT_MAX : static_cast<int>(milliSeconds));
        }
        if (result >= 0 || errno != EINTR)
            break;
    }
    if (result < 0) {
        fail();
        return -1;
    }
    for (int i = 0; i < result; ++i) {
        const std::uint32_t got = events[i].events;
        unsigned int marks = 0;
        // Unlike in wait, the marks are not limited to the interest: an error sets both, even for
        // a handle watched only for writing, so that whichever operation the caller tries next
        // meets the error.
        if (got & (EPOLLIN | EPOLLHUP | EPOLLERR))
            marks |= READY_READ;
        if (got & (EPOLLOUT | EPOLLERR))
            marks |= READY_WRITE;
        entries[i] = ReadyEntry{events[i].data.u64, marks};
    }
    return result;
}

void copyFromInAddr(const in_addr* address, unsigned char* bytes)
{
    // The four bytes stay in network order in both directions; neither copy swaps them.
    std::memcpy(bytes, &address->s_addr, 4);
}

void copyToInAddr(const unsigned char* bytes, in_addr* address)
{
    std::memcpy(&address->s_addr, bytes, 4);
}

int fromOSAddress(const sockaddr* osAddress, unsigned char* address)
{
    // The whole buffer is cleared first, as an IPv4 address fills only the front of it.
    std::memset(address, 0, ADDRESS_SIZE);
    const int family = osAddress->sa_family;
    std::uint16_t own;
    if (family == AF_INET6) {
        std::memcpy(address, osAddress, sizeof(sockaddr_in6));
        own = FAMILY_INET6;
    } else {
        std::memcpy(address, osAddress, sizeof(sockaddr_in));
        own = family == AF_INET ? FAMILY_INET4 : static_cast<std::uint16_t>(family);
    }
    // Written last, over the system's family number that the copy brought along. An unknown family
    // keeps its number, and the same value is returned.
    std::memcpy(address, &own, 2);
    return own;
}

} // namespace ZELM::Common::Platform::Net
