// The base of senders: a queue of owned message streams and the reactor's write-waiting list.
#pragma once

#include <cstdint>

#include "common/container/list.h"
#include "common/export.h"
#include "common/io/stream.h"
#include "common/network/reactor.h"

namespace ZELM::Common::Network {

enum OutputHandlerState : std::int32_t
{
    OUTPUTSTATE_CLOSED = 0,
    OUTPUTSTATE_START = 1,
    OUTPUTSTATE_IDLE = 2,
    OUTPUTSTATE_SEND_LENGTH = 3,
    OUTPUTSTATE_SEND_DATA = 4
};

// Its socket is in the reactor's write-waiting list exactly while messages are queued.
class ZELM_COMMON_API OutputHandler : public EventHandler
{
public:
    // The socket and the reactor are not owned.
    OutputHandler(Sockets::Socket* socket, Reactor* reactor);
    // Deletes every stream still queued.
    ~OutputHandler() override;

    // Takes ownership of message and appends it; the first message puts the socket in the
    // reactor's write-waiting list.
    void queueMessage(IO::Stream* message);
    // Takes the socket out of the write-waiting list (reported when messages are still queued).
    void unregisterFromReactor();

protected:
    OutputHandlerState mState;
    Container::List<IO::Stream*> mMessageStreams;
    Reactor* mReactor;
};

} // namespace ZELM::Common::Network
