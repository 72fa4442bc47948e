// Sockets: the owner of one OS socket, the TCP stream operations, and the wait on lists of sockets.
#pragma once

#include <cstdint>

#include "common/container/list.h"
#include "common/export.h"
#include "common/memory/memorymanaged.h"
#include "common/network/sockets/hostaddress.h"
#include "common/platform/time.h"
#include "common/string.h"

namespace ZELM::Common::Network {
class Reactor;
}

namespace ZELM::Common::Network::Sockets {

// Owns its OS handle; deleting the socket closes it. Nothing here logs or throws: results say
// whether an OS call failed and getLastError says why.
class ZELM_COMMON_API Socket : public Memory::MemoryManaged
{
public:
    enum SelectError : std::int32_t
    {
        SELECT_READY = 0,
        SELECT_TIMEOUT = 1,
        SELECT_ERROR = 2
    };

    // The most sockets of one list that take part in one wait: the size of this platform's
    // select set (FD_SETSIZE), so a server keeps as many clients as a select-based one here.
    static constexpr unsigned int MAX_SELECT_SOCKETS = 1024;

    ~Socket() override;

    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // The OS handle; -1 when there is none.
    int getHandle() const { return mHandle; }

    // Waits until a socket of the lists is ready or the time-out passes. Of each list only the
    // first MAX_SELECT_SOCKETS distinct sockets take part. On SELECT_READY every entry not marked
    // ready is removed from its list (the left-out ones too); on a time-out or an error the lists
    // stay.
    // A negative time-out waits without limit; longer ones are waited in full.
    static SelectError select(Container::List<Socket*>* readList, Container::List<Socket*>* writeList,
                              Container::List<Socket*>* errorList, Platform::MicroSeconds timeout);

    // The error number (Windows Sockets numbering) of the calling thread's last failed socket
    // call; 10035 after a send or receive that moved 0 bytes because the socket was not ready.
    static int getLastError();
    // The text for an error number; an unknown one gives the unknown-error text.
    static BasicString<char> getErrorText(int errorCode);

protected:
    explicit Socket(int handle) : mHandle(handle) {}

    int mHandle;

private:
    // The reactor closes a dropped connection's handle before it deletes the socket, so that its
    // descriptor is free at once; the handle is -1 from then on.
    friend class Network::Reactor;
    void closeHandle();
};

// A non-blocking TCP stream socket. A socket that is not ready moves 0 bytes, never blocks.
class ZELM_COMMON_API TCPSocket : public Socket
{
public:
    // A new OS socket; a failed creation leaves the handle at -1 without a report.
    explicit TCPSocket(AddressFamily family = ADDRFAMILY_INET4);

    // Binds (with address reuse) and listens; false as soon as either fails.
    bool listen(const HostAddress& address, int backlog);
    // Waits as a blocking connect does.
    bool connect(const HostAddress& address);
    // With noDelay, small sends (a length prefix) leave at once rather than waiting for the
    // peer's acknowledgement of the previous segment.
    bool setNoDelay(bool noDelay);
    // Shuts both directions; the handle stays open until the socket is deleted.
    bool disconnect();
    // The next waiting connection, on this socket's allocator and owned by the caller, or null
    // (also when none is waiting). peerAddress, when given, receives the peer's address.
    TCPSocket* accept(HostAddress* peerAddress);
    // Bytes received into buffer from bufferOffset, at most maxLength - bufferOffset; 0 when
    // the peer has closed (error 0) or nothing is waiting (error 10035); -1 on error.
    int receive(void* buffer, unsigned int maxLength, unsigned int bufferOffset);
    // Bytes sent of buffer from bufferOffset to length, 0 when the socket takes none now, -1 on
    // error. A peer that has closed raises no signal.
    int send(const void* buffer, unsigned int length, unsigned int bufferOffset);

private:
    struct AcceptedHandle
    {
        int handle;
    };
    explicit TCPSocket(AcceptedHandle accepted) : Socket(accepted.handle) {}
};

} // namespace ZELM::Common::Network::Sockets
