/*
 * Answers a client's introduction: reads who the client is and which protocol version it speaks,
 * compares that version with the server's, enters the client there and sends back a result code
 * with a text. The values travel through members: readMessage() fills in the names and the
 * version, handleMessage() settles the result and sendReply() writes it out. The three steps
 * depend on running in that order for each message.
 */
#include "common/debugger/identityreplymsghandler.h"

#include "common/debug/assert.h"
#include "common/debugger/protocol.h"
#include "common/debugger/server.h"
#include "common/network/message/messagebuilder.h"
#include "common/network/message/peerreport.h"
#include "debuggertext.h"
#include "requestfields.h"
#include "requesthandlers.h"

namespace ZELM::Common::Debugger {

using DebuggerText::Text;
using DebuggerText::toText;

IdentityReplyMsgHandler::IdentityReplyMsgHandler(Server* server)
    : MessageHandler(Protocol::clientInfo), mServer(server), mProtocolVersion(0)
{
}

IdentityReplyMsgHandler::~IdentityReplyMsgHandler() = default;

// Reads the fields in their wire order and stops at the first one that fails, so the fields after
// it keep their previous values.
bool IdentityReplyMsgHandler::readMessage(Network::Message::MessageReader& reader)
{
    const char* failed = nullptr;
    if (!RequestFields::readString(reader, mComputerName))
        failed = "Couldn't read the ComputerName out of the ";
    else if (!RequestFields::readString(reader, mUserName))
        failed = "Couldn't read the UserName out of the ";
    else if (!RequestFields::readU32(reader, mProtocolVersion))
        failed = "Couldn't read the protocolVersion out of the ";
    if (!failed)
        return true;
    Z_PEER_ERROR(Text(failed) + Protocol::Description::clientInfo);
    return false;
}

bool IdentityReplyMsgHandler::handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID)
{
    // The result code and text are members and the success path sets neither, so without this the
    // refusal of an earlier message could go out in the reply to this one.
    reset();
    if (!readMessage(reader))
        return false;
    // Only an equal version is accepted: a newer client is refused just like an older one. The
    // refusal is still answered, but the client is not entered in the server.
    if (mProtocolVersion != Protocol::PROTOCOL_VERSION) {
        mResultCode = Protocol::RESULT_WRONG_VERSION;
        mResultText =
            BasicString<char>(("Client ( PCName: " + Text(mComputerName.c_str()) +
                               ", user: " + Text(mUserName.c_str()) + ", protocolVersion: " + toText(mProtocolVersion) +
                               " ) used wrong protocolNumber. Server used (" + toText(Protocol::PROTOCOL_VERSION) + ")")
                                  .c_str());
    } else if (!mServer->setClientInfo(connectionID, mComputerName, mUserName, mProtocolVersion)) {
        Z_REPORT("Error setting ClientInfo although ProtocolVersion checked before");
        return false;
    }
    return sendReply(connectionID);
}

bool IdentityReplyMsgHandler::sendReply(unsigned int connectionID)
{
    HandlerSupport::ReplyStream stream = HandlerSupport::newReplyStream(*this);
    Network::Message::MessageBuilder builder(stream.get(), true);
    const unsigned int replyID = Protocol::clientInfoReply;
    builder.write(replyID);
    builder.write(mResultCode);
    builder.write(mResultText);
    // Sent and reported here, not by HandlerSupport::sendReply: the report names this module.
    if (!mServer->sendMessage(connectionID, stream.get())) {
        Z_REPORT("Couldn't send returning message back to client");
        return false;
    }
    // A successful send has handed the stream over, so it must not be freed here as well.
    stream.release();
    return true;
}

} // namespace ZELM::Common::Debugger
