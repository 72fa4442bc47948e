#include "common/network/tcppacketsendhandler.h"

#include "common/debug/assert.h"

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
        if (!mMessageStreams.empty())
            mState = OUTPUTSTATE_SEND_LENGTH;
        return true;
    case OUTPUTSTATE_SEND_LENGTH:
        if (mMessageStreams.empty()) {
            Z_ASSERT_AS(false, "!mMessageStreams.empty()",
                        "Error: list of messages is empty but handler is in state to send the length of the data");
            mState = OUTPUTSTATE_IDLE;
            return true;
        }
        if (!sendLength())
            return fail();
        mState = OUTPUTSTATE_SEND_DATA;
        return true;
    case OUTPUTSTATE_SEND_DATA:
        if (mMessageStreams.empty()) {
            Z_ASSERT_AS(false, "!mMessageStreams.empty()",
                        "Error: list of messages is empty but handler is in state to send data");
            mState = OUTPUTSTATE_IDLE;
            return true;
        }
        if (!sendData())
            return fail();
        if (isMessageSent()) {
            delete mMessageStreams.front();
            mMessageStreams.pop_front();
            if (mMessageStreams.empty())
                unregisterFromReactor();
            mState = OUTPUTSTATE_IDLE;
        }
        return true;
    }
    Z_REPORT("TCPPacketSendHandler is in unknown OutputHandlerState: ", static_cast<int>(mState));
    mState = OUTPUTSTATE_CLOSED;
    return false;
}

bool TCPPacketSendHandler::sendLength()
{
    IO::Stream* message = mMessageStreams.front();
    const auto length = static_cast<std::uint32_t>(message->getLength());
    const unsigned char prefix[4] = {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
                                     static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    const int sent = tcpSocket()->send(prefix, 4, 0);
    if (sent == -1) {
        reportSendError(Socket::getLastError());
        return false;
    }
    if (sent != 4) {
        Z_REPORT("TCPPacketSendHandler can't send the first ", 4, " bytes to determine the length (", length,
                 ") of the message");
        return false;
    }
    mBytesCurr = 0;
    mByteMax = length;
    message->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    return true;
}

bool TCPPacketSendHandler::sendData()
{
    IO::Stream* message = mMessageStreams.front();
    const std::uint32_t left = mByteMax - mBytesCurr;
    const std::uint32_t wanted = left < MAX_STEP_BYTES ? left : MAX_STEP_BYTES;
    unsigned char buffer[MAX_STEP_BYTES];
    // A stream that yields fewer bytes than its length promised sends only those it gave.
    const auto got = static_cast<std::uint32_t>(message->read(buffer, wanted));
    const int sent = tcpSocket()->send(buffer, got, 0);
    if (sent == -1) {
        reportSendError(Socket::getLastError());
        return false;
    }
    mBytesCurr += static_cast<std::uint32_t>(sent);
    if (static_cast<std::uint32_t>(sent) < wanted)
        message->seek(mBytesCurr, IO::Stream::SEEKORIGIN_BEGIN);
    return true;
}

bool TCPPacketSendHandler::isMessageSent()
{
    Z_ASSERT(mBytesCurr <= mByteMax, "TCPPacketSendHandler wrote to stream more than the message had");
    return mBytesCurr == mByteMax;
}

} // namespace ZELM::Common::Network
