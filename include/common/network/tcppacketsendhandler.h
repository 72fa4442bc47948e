// The sender of length-prefixed packets: each queued message goes out as its 4-byte big-endian
// length, then its bytes, at most 256 of them per step.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/network/outputhandler.h"

namespace ZELM::Common::Network {

// The socket belongs to the reactor. A failed send closes the sender for good and asks the
// reactor to remove its connection.
class ZELM_COMMON_API TCPPacketSendHandler : public OutputHandler
{
public:
    // The most message bytes one step sends.
    static constexpr std::uint32_t MAX_STEP_BYTES = 256;

    TCPPacketSendHandler(Sockets::Socket* socket, Reactor* reactor);

    bool start() override;
    // One step: leave idle for a queued message, send the length, or send one piece of the body.
    // True while the sender is healthy.
    bool handle() override;

protected:
    // A send that failed with error (the last socket error): raises "Error during send: " and
    // the error's text. A sender whose peer may reset its connection logs that instead.
    virtual void reportSendError(int error);

private:
    bool sendLength();
    bool sendData();
    bool isMessageSent();
    // Closes the sender and hands its connection to the reactor for removal.
    bool fail();
    Sockets::TCPSocket* tcpSocket() const;

    std::uint32_t mBytesCurr;
    std::uint32_t mByteMax;
};

} // namespace ZELM::Common::Network
