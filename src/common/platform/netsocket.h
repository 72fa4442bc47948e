// The library's stand-in for the operating system's socket interface: TCP stream sockets,
// addresses kept in the library's own 28-byte layout, and error numbers in the Windows Sockets
// numbering that the socket error texts are keyed by.
#pragma once

#include <cstddef>
#include <cstdint>

struct in_addr;
struct sockaddr;

namespace ZELM::Common::Platform::Net {

using Handle = int;
inline constexpr Handle INVALID_HANDLE = -1;

// Address families in the library's numbering.
inline constexpr int FAMILY_INET4 = 2;
inline constexpr int FAMILY_INET6 = 23;

// Bytes of the library's address layout, and the room an OS address of any family needs.
inline constexpr std::size_t ADDRESS_SIZE = 28;
inline constexpr std::size_t OS_ADDRESS_BUFFER = 128;

// Error numbers of the calling thread's last failed call; 0 is no error. Named ones that have a
// Windows Sockets number carry it; every other errno comes back as its negative.
inline constexpr int ERROR_INTERRUPTED = 10004;
// No descriptor left, for the process or for the system.
inline constexpr int ERROR_TOO_MANY_OPEN = 10024;
inline constexpr int ERROR_WOULDBLOCK = 10035;
inline constexpr int ERROR_NETWORK_RESET = 10052;
inline constexpr int ERROR_CONNECTION_ABORTED = 10053;
inline constexpr int ERROR_CONNECTION_RESET = 10054;
inline constexpr int ERROR_NOT_CONNECTED = 10057;
inline constexpr int ERROR_SHUT_DOWN = 10058;
inline constexpr int ERROR_TIMED_OUT = 10060;
int getLastError();
void setLastError(int error);
int errorFromErrno(int errnoValue);

// Version words as the start-up of Windows Sockets fills them: low byte major, high byte minor.
struct StartupInfo
{
    std::uint16_t version = 0;
    std::uint16_t highVersion = 0;
};
// 0 on success; there is nothing to start here, so the version asked for is granted.
int startup(std::uint16_t requested, StartupInfo& info);
void cleanup();

std::uint16_t hostToNetwork16(std::uint16_t value);

// A TCP socket of the library's family, non-blocking and closed on exec; INVALID_HANDLE on failure.
Handle openStream(int family);
// A connected pair of local, non-blocking stream handles: bytes written to writeEnd make
// readEnd readable. False (both INVALID_HANDLE) when the system has none left.
bool openWakePair(Handle& readEnd, Handle& writeEnd);
void closeHandle(Handle handle);
// Bind with address reuse, so a restart can bind while old connections linger; a second active
// listener on the same address still fails.
bool bind(Handle handle, const unsigned char* address);
bool listen(Handle handle, int backlog);
// Waits as a blocking connect does, then leaves the socket non-blocking again.
bool connect(Handle handle, const unsigned char* address);
// Fills osAddress (OS_ADDRESS_BUFFER bytes) with the peer's OS address; the new socket is
// non-blocking. A connection not yet waiting gives INVALID_HANDLE.
Handle accept(Handle handle, unsigned char* osAddress);
// Whether a receive (or, on a listening socket, an accept) would find something now.
bool readableNow(Handle handle);
bool shutdownBoth(Handle handle);
// Sends small segments at once instead of holding them for the peer's acknowledgement.
bool setNoDelay(Handle handle, bool noDelay);
// Bytes moved, or -1. A socket that cannot take or give bytes now moves 0 and sets the error
// ERROR_WOULDBLOCK; a receive of 0 with error 0 is the peer's orderly close. Sending never
// raises a signal.
int send(Handle handle, const void* buffer, unsigned int length);
int receive(Handle handle, void* buffer, unsigned int length);

// One socket of a wait: what is asked and what came ready.
struct WaitEntry
{
    Handle handle;
    bool wantRead;
    bool wantWrite;
    bool wantError;
    bool readable;
    bool writable;
    bool failed;
};
// The most entries one wait takes: three lists of 1024 sockets (Socket::MAX_SELECT_SOCKETS).
constexpr std::size_t MAX_WAIT_ENTRIES = 3 * 1024;
// Waits until one asked condition holds or the time-out passes (negative: no limit). Returns the
// number of conditions marked, 0 on time-out, -1 on error (also for more than MAX_WAIT_ENTRIES).
int wait(WaitEntry* entries, std::size_t count, std::int64_t timeoutMicroSeconds);

// A readiness set of the system's own: it keeps its sockets and what is asked of each between
// waits, so that a wait costs what came ready rather than what is watched. A socket's key is the
// caller's, handed back with each of its readiness reports.
inline constexpr unsigned int READY_READ = 1;
inline constexpr unsigned int READY_WRITE = 2;
// INVALID_HANDLE (the error set) when the system has none to give.
Handle openReadySet();
// Adds a socket, asking for the READY_ conditions in interest (not 0). Fails when the system
// cannot take it (no memory, or its bound of watched sockets).
bool watch(Handle set, Handle handle, unsigned int interest, std::uint64_t key);
// Changes what is asked of a socket in the set (interest not 0).
bool rewatch(Handle set, Handle handle, unsigned int interest, std::uint64_t key);
void unwatch(Handle set, Handle handle);
struct ReadyEntry
{
    std::uint64_t key;
    // What came ready, marked as select marks a socket asked for both: an error makes it readable
    // and writable, a hang-up readable. The caller keeps the marks it asked for.
    unsigned int marks;
};
// The most entries one waitReady reports.
inline constexpr std::size_t MAX_READY_ENTRIES = 1024;
// Waits until a socket of the set is ready or the time-out passes (negative: no limit), and
// fills at most capacity entries (at most MAX_READY_ENTRIES). Returns the entries filled, 0 on
// time-out, -1 on error.
int waitReady(Handle set, ReadyEntry* entries, std::size_t capacity, std::int64_t timeoutMicroSeconds);

// Copies between the OS address types and byte arrays.
void copyFromInAddr(const in_addr* address, unsigned char* bytes);
void copyToInAddr(const unsigned char* bytes, in_addr* address);
// The OS address in the library's layout; returns its family in the library's numbering, or the
// OS's number for a family the library does not know (then only that family is known).
int fromOSAddress(const sockaddr* osAddress, unsigned char* address);

} // namespace ZELM::Common::Platform::Net
