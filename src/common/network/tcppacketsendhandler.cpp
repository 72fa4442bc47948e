#include "common/network/tcppacketsendhandler.h"

#include "common/debug/assert.h"
#include "common/platform/netsocket.h"

namespace ZELM::Common::Network {

using Sockets::Socket;

TCPPacketSendHandler::TCPPacketSendHandler(Socket* socket, Reactor* reactor)
    : OutputHandler(socket, reactor), mBytesCurr(0), mByteMax(0)
{
}

bool TCPPacketSendHandler::start()
{
    return true;
}

Sockets::TCPSocket* TCPPacketSendHandler::tcpSocket() const
{
    return static_cast<Sockets::TCPSocket*>(mSocket);
}

void TCPPacketSendHandler::reportSendError(int error)
{
    Z_REPORT("Error during send: ", Socket::getErrorText(error));
}

bool TCPPacketSendHandler::fail()
{
    mState = OUTPUTSTATE_CLOSED;
    // A sender that stayed registered would end every later pass with false and starve the other
    // connections; its connection goes at the start of the next pass instead.
    mReactor->removeConnectionRequest(mSocket);
    return false;
}

bool TCPPacketSendHandler::handle()
{
    switch (mState) {
    case OUTPUTSTATE_CLOSED:
        return false;
    case OUTPUTSTATE_START:
        if (start()) {
            mState = OUTPUTSTATE_IDLE;
            return true;
        }
        mState = OUTPUTSTATE_CLOSED;
        return false;
    case OUTPUTSTATE_IDLE:
        if (mMessageStreams.empty())
            return true;
        // The prefix and the data go out in the same step as leaving idle: a small reply
        // takes one pass.
        mState = OUTPUTSTATE_SEND_LENGTH;
        [[fallthrough]];
    case OUTPUTSTATE_SEND_LENGTH:
    case OUTPUTSTATE_SEND_DATA: {
        if (mMessageStreams.empty()) {
            Z_ASSERT_AS(false, "!mMessageStreams.empty()",
                        mState == OUTPUTSTATE_SEND_LENGTH
                            ? "Error: list of messages is empty but handler is in state to send the length of the data"
                            : "Error: list of messages is empty but handler is in state to send data");
            mState = OUTPUTSTATE_IDLE;
            return true;
        }
        const bool withLength = mState == OUTPUTSTATE_SEND_LENGTH;
        const StepResult step = sendData(withLength);
        if (step == STEP_FAILED)
            return fail();
        // A socket that took nothing of the prefix gets the whole packet in a later step.
        if (step == STEP_NOTHING_SENT)
            return true;
        mState = OUTPUTSTATE_SEND_DATA;
        if (isMessageSent()) {
            delete mMessageStreams.front();
            mMessageStreams.pop_front();
            if (mMessageStreams.empty())
                unregisterFromReactor();
            mState = OUTPUTSTATE_IDLE;
        }
        return true;
    }
    }
    Z_REPORT("TCPPacketSendHandler is in unknown OutputHandlerState: ", static_cast<int>(mState));
    mState = OUTPUTSTATE_CLOSED;
    return false;
}

TCPPacketSendHandler::StepResult TCPPacketSendHandler::sendData(bool withLength)
{
    IO::Stream* message = mMessageStreams.front();
    unsigned char buffer[SEND_BUFFER_BYTES];
    // Bytes of the length prefix at the front of buffer; they go out with the first data.
    std::uint32_t head = 0;
    if (withLength) {
        const auto length = static_cast<std::uint32_t>(message->getLength());
        buffer[0] = static_cast<unsigned char>(length >> 24);
        buffer[1] = static_cast<unsigned char>(length >> 16);
        buffer[2] = static_cast<unsigned char>(length >> 8);
        buffer[3] = static_cast<unsigned char>(length);
        head = 4;
        mBytesCurr = 0;
        mByteMax = length;
        message->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    }
    // A step moves what the socket takes, up to MAX_STEP_BYTES of data, so that one large
    // message holds the pass for a bounded time only.
    std::uint32_t budget = MAX_STEP_BYTES;
    do {
        const std::uint32_t left = mByteMax - mBytesCurr;
        std::uint32_t wanted = left < budget ? left : budget;
        if (wanted > SEND_BUFFER_BYTES - head)
            wanted = SEND_BUFFER_BYTES - head;
        // A stream that yields fewer bytes than its length promised sends only those it gave.
        const auto got = wanted == 0 ? 0u : static_cast<std::uint32_t>(message->read(buffer + head, wanted));
        int sent = tcpSocket()->send(buffer, head + got, 0);
        if (sent == -1) {
            reportSendError(Socket::getLastError());
            return STEP_FAILED;
        }
        if (head > 0) {
            // A step given without a wait for the socket (a reply made in the same pass) may find
            // it full: nothing went out, and the packet waits whole for a pass that waited.
            if (sent == 0 && mReactor->isStepWithoutWait() &&
                Socket::getLastError() == Platform::Net::ERROR_WOULDBLOCK)
                return STEP_NOTHING_SENT;
            if (sent < static_cast<int>(head)) {
                Z_REPORT("TCPPacketSendHandler can't send the first ", 4, " bytes to determine the length (", mByteMax,
                         ") of the message");
                return STEP_FAILED;
            }
            sent -= static_cast<int>(head);
            head = 0;
        }
        mBytesCurr += static_cast<std::uint32_t>(sent);
        budget -= static_cast<std::uint32_t>(sent);
        if (static_cast<std::uint32_t>(sent) < wanted) {
            // The socket took less: the next step reads the unsent bytes again.
            message->seek(mBytesCurr, IO::Stream::SEEKORIGIN_BEGIN);
            return STEP_SENT;
        }
    } while (mBytesCurr < mByteMax && budget > 0);
    return STEP_SENT;
}

bool TCPPacketSendHandler::isMessageSent()
{
    Z_ASSERT(mBytesCurr <= mByteMax, "TCPPacketSendHandler wrote to stream more than the message had");
    return mBytesCurr == mByteMax;
}

} // namespace ZELM::Common::Network
