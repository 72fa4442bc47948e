#include "common/network/sockets/wakesocket.h"

#include "common/platform/netsocket.h"

namespace ZELM::Common::Network::Sockets {

namespace Net = Platform::Net;

namespace {

int openPair(int& writeEnd)
{
    Net::Handle readEnd;
    Net::openWakePair(readEnd, writeEnd);
    return readEnd;
}

} // namespace

WakeSocket::WakeSocket() : Socket(Net::INVALID_HANDLE), mWakeHandle(Net::INVALID_HANDLE)
{
    mHandle = openPair(mWakeHandle);
}

WakeSocket::~WakeSocket()
{
    Net::closeHandle(mWakeHandle);
}

void WakeSocket::wake()
{
    if (mWakeHandle == Net::INVALID_HANDLE)
        return;
    // A full pair already wakes the wait: a send that takes nothing is fine.
    const unsigned char byte = 1;
    Net::send(mWakeHandle, &byte, 1);
}

void WakeSocket::drain()
{
    unsigned char bytes[64];
    while (mHandle != Net::INVALID_HANDLE && Net::receive(mHandle, bytes, sizeof bytes) > 0) {
    }
}

bool WakeSocket::waitFor(Platform::MicroSeconds timeout)
{
    Net::WaitEntry entry{mHandle, true, false, false, false, false, false};
    const std::size_t count = mHandle == Net::INVALID_HANDLE ? 0 : 1;
    if (Net::wait(&entry, count, timeout.mValue < 0 ? -1 : timeout.mValue) <= 0)
        return false;
    // Taken here, or the next wait would end at once on the same wake.
    drain();
    return true;
}

} // namespace ZELM::Common::Network::Sockets
