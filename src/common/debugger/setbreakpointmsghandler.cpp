#include "common/debugger/setbreakpointmsghandler.h"

#include <string>

#include "../network/message/peerreport.h"
#include "breakpointhandlers.h"
#include "common/debug/assert.h"
#include "common/debugger/breakpointinstance.h"
#include "common/debugger/module.h"
#include "common/debugger/protocol.h"
#include "common/network/message/messagebuilder.h"
#include "requestfields.h"
#include "requesthandlers.h"

namespace ZELM::Common::Debugger {

using namespace HandlerSupport;

SetBreakpointMsgHandler::SetBreakpointMsgHandler(Server* server)
    : MessageHandler(Protocol::setBreakpointMessage), mServer(server), mModuleID(0), mBreakpointInstanceID(0),
      mNewValue(false)
{
}

bool SetBreakpointMsgHandler::readMessage(Network::Message::MessageReader& reader)
{
    const char* failed = nullptr;
    if (!RequestFields::readU32(reader, mModuleID))
        failed = "Couldn't read the moduleID out of the ";
    else if (!RequestFields::readU32(reader, mBreakpointInstanceID))
        failed = "Couldn't read the breakpointInstanceID out of the ";
    else if (!RequestFields::readBool(reader, mNewValue))
        failed = "Couldn't read the newValue out of the ";
    if (!failed)
        return true;
    Z_PEER_ERROR(Text(failed) + Protocol::Description::setBreakpointMessage);
    return false;
}

bool SetBreakpointMsgHandler::handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID)
{
    reset();
    if (!readMessage(reader))
        return false;
    ClientInfo* client = nullptr;
    if (!mServer->getClientInfo(client, connectionID)) {
        Z_ASSERT_AS(false, "mServer->getClientInfo(myClientInfo, connectionID)", "Internal Error: ClientInfo missing");
        return false;
    }
    Module* module = nullptr;
    BreakpointInstance* breakpoint = nullptr;
    mResultCode = checkBreakpoint(mServer, client, mModuleID, mBreakpointInstanceID, module, breakpoint);
    Text text;
    if (mResultCode == 1) {
        text = clientText(client) + " tried to setBreakpoint from unknown module: " + toText(mModuleID);
    } else if (mResultCode != 0) {
        const Text head = moduleHead(client, "setBreakpoint", "id", module);
        if (mResultCode == 2)
            text = head + ") that he isn't connected to";
        else
            text = head + ") that doesn't know the BreakpointInstance: " + toText(mBreakpointInstanceID);
    } else if (mNewValue == breakpoint->isActive()) {
        mResultCode = 4;
        text = moduleHead(client, "setBreakpoint", "id", module) + ") in BreakpointInstance (" +
               toText(mBreakpointInstanceID) + ") with the same value: " + (mNewValue ? "1" : "0");
    } else {
        breakpoint->setActive(mNewValue);
    }
    mResultText = BasicString<char>(text.c_str());
    return sendReply(connectionID);
}

bool SetBreakpointMsgHandler::sendReply(unsigned int connectionID)
{
    HandlerSupport::ReplyStream stream = newReplyStream(*this);
    Network::Message::MessageBuilder builder(stream.get(), true);
    builder.write(static_cast<std::uint32_t>(Protocol::setBreakpointReply));
    builder.write(mModuleID);
    builder.write(mBreakpointInstanceID);
    builder.write(mNewValue);
    builder.write(mResultCode);
    builder.write(mResultText);
    return HandlerSupport::sendReply(mServer, connectionID, std::move(stream));
}

} // namespace ZELM::Common::Debugger
