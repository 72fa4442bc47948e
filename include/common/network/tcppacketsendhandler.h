// The sender of length-prefixed packets: each queued message goes out as its 4-byte big-endian
// length, then its bytes, as many per step as the socket takes up to MAX_STEP_BYTES.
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
    // The most message bytes one step sends: a large message delays the other connections of a
    // pass by one bounded step only.
    static constexpr std::uint32_t MAX_STEP_BYTES = 65536;
    // The bytes one send call takes from the stack.
    static constexpr std::uint32_t SEND_BUFFER_BYTES = 16384;

    TCPPacketSendHandler(Sockets::Socket* socket, Reactor* reactor);

    bool start() override;
    // One step: for the front message, its length (when it has not gone yet) and as much of its
    // body as the socket takes, up to MAX_STEP_BYTES. True while the sender is healthy.
    bool handle() override;

protected:
    // A send that failed with error (the last socket error): raises "Error during send: " and
    // the error's text. A sender whose peer may reset its connection logs that instead.
    virtual void reportSendError(int error);

private:
    enum StepResult
    {
        STEP_FAILED,
        STEP_NOTHING_SENT,
        STEP_SENT
    };
    // The prefix first when withLength, in the same send as the first body bytes.
    StepResult sendData(bool withLength);
    bool isMessageSent();
    // Closes the sender and hands its connection to the reactor for removal.
    bool fail();
    Sockets::TCPSocket* tcpSocket() const;

    std::uint32_t mBytesCurr;
    std::uint32_t mByteMax;
};

} // namespace ZELM::Common::Network
