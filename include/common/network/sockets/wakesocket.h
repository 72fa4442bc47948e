// A socket that only wakes a wait: any thread may call wake, and the socket turns readable in
// the reactor's select until its handler drains it.
#pragma once

#include "common/export.h"
#include "common/network/sockets/tcpsocket.h"
#include "common/platform/time.h"

namespace ZELM::Common::Network::Sockets {

class ZELM_COMMON_API WakeSocket : public Socket
{
public:
    // Opens the local pair; getHandle() is -1 when that failed (wake then does nothing).
    WakeSocket();
    ~WakeSocket() override;

    // Makes the socket readable. Thread-safe; a wake while one is pending changes nothing more.
    void wake();
    // Takes every pending wake. For the thread that waits on the socket.
    void drain();
    // Waits until a wake is pending or timeout has passed (negative: no limit), then takes the
    // pending wakes; for a thread that waits on this socket alone. Without its pair it waits the
    // whole time-out. True when woken.
    bool waitFor(Platform::MicroSeconds timeout);

private:
    int mWakeHandle;
};

} // namespace ZELM::Common::Network::Sockets
