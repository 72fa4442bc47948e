#include "common/network/sockets/tcpsocket.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "common/debug/assert.h"
#include "common/interface.h"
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

// One list's part in a wait: its first 64 distinct handles.
struct ListPart
{
    Container::List<Socket*>* list;
    std::vector<int> handles;
};

ListPart takePart(Container::List<Socket*>* list)
{
    ListPart part{list, {}};
    if (!list)
        return part;
    for (Socket* socket : *list) {
        const int handle = socket->getHandle();
        if (part.handles.size() < Socket::MAX_SELECT_SOCKETS &&
            std::find(part.handles.begin(), part.handles.end(), handle) == part.handles.end())
            part.handles.push_back(handle);
    }
    return part;
}

} // namespace

Socket::~Socket()
{
    Net::closeHandle(mHandle);
}

int Socket::getLastError()
{
    return Net::getLastError();
}

Socket::SelectError Socket::select(Container::List<Socket*>* readList, Container::List<Socket*>* writeList,
                                   Container::List<Socket*>* errorList, Platform::MicroSeconds timeout)
{
    ListPart parts[3] = {takePart(readList), takePart(writeList), takePart(errorList)};

    // One wait entry per distinct handle, asking for the union of its lists' conditions.
    std::vector<Net::WaitEntry> entries;
    auto entryOf = [&entries](int handle) -> Net::WaitEntry& {
        for (Net::WaitEntry& entry : entries)
            if (entry.handle == handle)
                return entry;
        entries.push_back(Net::WaitEntry{handle, false, false, false, false, false, false});
        return entries.back();
    };
    for (int role = ROLE_READ; role <= ROLE_ERROR; ++role)
        for (int handle : parts[role].handles) {
            Net::WaitEntry& entry = entryOf(handle);
            (role == ROLE_READ ? entry.wantRead : role == ROLE_WRITE ? entry.wantWrite : entry.wantError) = true;
        }

    // A negative time-out is the wait without limit; a positive one is never cut to 32 bits,
    // which could turn a long wait into an endless one or into a spin.
    const int result = Net::wait(entries.data(), entries.size(), timeout.mValue < 0 ? -1 : timeout.mValue);
    if (result < 0)
        return SELECT_ERROR;
    if (result == 0)
        return SELECT_TIMEOUT;

    for (int role = ROLE_READ; role <= ROLE_ERROR; ++role) {
        ListPart& part = parts[role];
        if (!part.list)
            continue;
        auto marked = [&](Socket* socket) {
            const int handle = socket->getHandle();
            if (std::find(part.handles.begin(), part.handles.end(), handle) == part.handles.end())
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
    if (peerAddress)
        *peerAddress = HostAddress(reinterpret_cast<const sockaddr*>(osAddress));
    // A listening socket that was not placed on an allocator hands out sockets on the global one.
    return new (mAllocator ? mAllocator : Interface::getGlobalAllocator()) TCPSocket(AcceptedHandle{handle});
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
