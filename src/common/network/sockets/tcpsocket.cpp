#include "common/network/sockets/tcpsocket.h"

#include <algorithm>
#include <climits>

#include "common/debug/assert.h"
#include "common/memory/ownallocator.h"
#include "common/platform/netsocket.h"

namespace ZELM::Common::Network::Sockets {

namespace Net = Platform::Net;

namespace {

enum WaitRole
{
    ROLE_READ,
    ROLE_WRITE,
    ROLE_ERROR
};

// One list's part in a wait: its first MAX_SELECT_SOCKETS distinct handles, kept sorted so a
// pass over a full set stays n log n. Bounded, so a wait takes no memory.
struct ListPart
{
    Container::List<Socket*>* list;
    int handles[Socket::MAX_SELECT_SOCKETS];
    unsigned int count;

    const int* begin() const { return handles; }
    const int* end() const { return handles + count; }
    bool holds(int handle) const { return std::binary_search(begin(), end(), handle); }
    void compact()
    {
        std::sort(handles, handles + count);
        count = static_cast<unsigned int>(std::unique(handles, handles + count) - handles);
    }
};

void takePart(ListPart& part, Container::List<Socket*>* list)
{
    part.list = list;
    part.count = 0;
    if (!list)
        return;
    for (Socket* socket : *list) {
        if (part.count == Socket::MAX_SELECT_SOCKETS) {
            // Full: duplicates make room for later handles, else the rest stays out.
            part.compact();
            if (part.count == Socket::MAX_SELECT_SOCKETS)
                break;
        }
        part.handles[part.count++] = socket->getHandle();
    }
    part.compact();
}

Socket::SelectError waitEntries(Net::WaitEntry* entries, std::size_t count, Platform::MicroSeconds timeout)
{
    // A negative time-out is the wait without limit; a positive one is never cut to 32 bits,
    // which could turn a long wait into an endless one or into a spin.
    const int result = Net::wait(entries, count, timeout.mValue < 0 ? -1 : timeout.mValue);
    if (result < 0)
        return Socket::SELECT_ERROR;
    if (result == 0)
        return Socket::SELECT_TIMEOUT;
    return Socket::SELECT_READY;
}

} // namespace

Socket::~Socket()
{
    Net::closeHandle(mHandle);
}

void Socket::closeHandle()
{
    Net::closeHandle(mHandle);
    mHandle = Net::INVALID_HANDLE;
}

int Socket::getLastError()
{
    return Net::getLastError();
}

Socket::SelectError Socket::select(Container::List<Socket*>* readList, Container::List<Socket*>* writeList,
                                   Container::List<Socket*>* errorList, Platform::MicroSeconds timeout)
{
    ListPart parts[3];
    takePart(parts[ROLE_READ], readList);
    takePart(parts[ROLE_WRITE], writeList);
    takePart(parts[ROLE_ERROR], errorList);

    // One wait entry per distinct handle, asking for the union of its lists' conditions; the
    // three parts hold at most 3 * MAX_SELECT_SOCKETS distinct handles.
    // The entries are sorted by handle: the merge of the three sorted parts.
    Net::WaitEntry entries[3 * MAX_SELECT_SOCKETS];
    std::size_t entryCount = 0;
    {
        unsigned int at[3] = {0, 0, 0};
        while (true) {
            bool any = false;
            int lowest = 0;
            for (int role = ROLE_READ; role <= ROLE_ERROR; ++role)
                if (at[role] < parts[role].count && (!any || parts[role].handles[at[role]] < lowest)) {
                    lowest = parts[role].handles[at[role]];
                    any = true;
                }
            if (!any)
                break;
            Net::WaitEntry& entry = entries[entryCount++];
            entry = Net::WaitEntry{lowest, false, false, false, false, false, false};
            for (int role = ROLE_READ; role <= ROLE_ERROR; ++role)
                if (at[role] < parts[role].count && parts[role].handles[at[role]] == lowest) {
                    (role == ROLE_READ    ? entry.wantRead
                     : role == ROLE_WRITE ? entry.wantWrite
                                          : entry.wantError) = true;
                    ++at[role];
                }
        }
    }
    auto entryOf = [&entries, &entryCount](int handle) -> const Net::WaitEntry& {
        return *std::lower_bound(entries, entries + entryCount, handle,
                                 [](const Net::WaitEntry& entry, int wanted) { return entry.handle < wanted; });
    };

    const SelectError waited = waitEntries(entries, entryCount, timeout);
    if (waited != SELECT_READY)
        return waited;

    for (int role = ROLE_READ; role <= ROLE_ERROR; ++role) {
        ListPart& part = parts[role];
        if (!part.list)
            continue;
        auto marked = [&](Socket* socket) {
            const int handle = socket->getHandle();
            if (!part.holds(handle))
                return false;
            const Net::WaitEntry& entry = entryOf(handle);
            return role == ROLE_READ ? entry.readable : role == ROLE_WRITE ? entry.writable : entry.failed;
        };
        part.list->remove_if([&](Socket* socket) { return !marked(socket); });
    }
    return SELECT_READY;
}

TCPSocket::TCPSocket(AddressFamily family) : Socket(Net::openStream(family)) {}

bool TCPSocket::listen(const HostAddress& address, int backlog)
{
    return Net::bind(mHandle, address.getStorage()) && Net::listen(mHandle, backlog);
}

bool TCPSocket::connect(const HostAddress& address)
{
    return Net::connect(mHandle, address.getStorage());
}

bool TCPSocket::setNoDelay(bool noDelay)
{
    return Net::setNoDelay(mHandle, noDelay);
}

bool TCPSocket::disconnect()
{
    return Net::shutdownBoth(mHandle);
}

TCPSocket* TCPSocket::accept(HostAddress* peerAddress)
{
    alignas(8) unsigned char osAddress[Net::OS_ADDRESS_BUFFER];
    const int handle = Net::accept(mHandle, osAddress);
    if (handle == Net::INVALID_HANDLE)
        return nullptr;
    // Without memory for the peer's text or the object the connection is closed: taken off the
    // queue, never served.
    try {
        if (peerAddress)
            *peerAddress = HostAddress(reinterpret_cast<const sockaddr*>(osAddress));
        // A listening socket that was not placed on an allocator hands out sockets on the global one.
        return new (Memory::ownOrGlobal(mAllocator)) TCPSocket(AcceptedHandle{handle});
    } catch (...) {
        Net::closeHandle(handle);
        throw;
    }
}

int TCPSocket::receive(void* buffer, unsigned int maxLength, unsigned int bufferOffset)
{
    if (bufferOffset > maxLength) {
        Z_ASSERT_AS(false, "bufferOffset <= maxLength", "Buffer offset out of range");
        return -1;
    }
    return Net::receive(mHandle, static_cast<unsigned char*>(buffer) + bufferOffset, maxLength - bufferOffset);
}

int TCPSocket::send(const void* buffer, unsigned int length, unsigned int bufferOffset)
{
    if (bufferOffset > length) {
        Z_ASSERT_AS(false, "bufferOffset <= length", "Buffer offset out of range");
        return -1;
    }
    return Net::send(mHandle, static_cast<const unsigned char*>(buffer) + bufferOffset, length - bufferOffset);
}

} // namespace ZELM::Common::Network::Sockets
