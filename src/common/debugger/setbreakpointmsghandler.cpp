/*
 * Switches one breakpoint instance on or off for a client. readMessage fills the members with the
 * module ID, the breakpoint ID and the wanted state; handleMessage then finds the client, checks
 * the breakpoint and changes it if the state differs. sendReply builds its answer from those same
 * members, so they must stay untouched until it has run.
 */
#include "common/debugger/setbreakpointmsghandler.h"

#include <string>

#include "common/debug/assert.h"
#include "common/debugger/breakpointinstance.h"
#include "common/debugger/module.h"
#include "common/debugger/protocol.h"
#include "common/network/message/peerreport.h"
#include "requestfields.h"
#include "requesthandlers.h"

namespace ZELM::Common::Debugger {

using namespace HandlerSupport;

namespace {

constexpr RequestWords WORDS{"setBreakpoint", "id", "BreakpointInstance"};

} // namespace

SetBreakpointMsgHandler::SetBreakpointMsgHandler(Server* server)
    : MessageHandler(Protocol::setBreakpointMessage), mServer(server), mModuleID(0), mBreakpointInstanceID(0),
      mNewValue(false)
{
}

bool SetBreakpointMsgHandler::readMessage(Network::Message::MessageReader& reader)
{
    const char* failed = nullptr;
    // Fields are taken in message order and the first failure ends the chain, so the logged text
    // names the field that broke.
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
    ClientInfo* client = requestClient(mServer, connectionID, CLIENT_MISSING);
    if (!client)
        return false;
    Module* module = nullptr;
    BreakpointInstance* breakpoint = nullptr;
    // From here on the outcome goes into mResultCode and a reply follows, whereas the earlier
    // returns leave the client without one.
    mResultCode = checkBreakpoint(mServer, client, mModuleID, mBreakpointInstanceID, module, breakpoint);
    Text text;
    if (mResultCode != Protocol::RESULT_SUCCESS) {
        text = checkFailureText(mResultCode, client, WORDS, module, mModuleID, mBreakpointInstanceID);
    } else if (mNewValue == breakpoint->isActive()) {
        // Asking for the state the breakpoint already has changes nothing and is answered with its
        // own code: true for an active breakpoint gives a text that ends in "same value: 1".
        mResultCode = Protocol::RESULT_SAME_VALUE;
        text = moduleHead(client, WORDS, module) + ") in BreakpointInstance (" + toText(mBreakpointInstanceID) +
               ") with the same value: " + (mNewValue ? "1" : "0");
    } else {
        // The code stays RESULT_SUCCESS and the text stays empty.
        breakpoint->setActive(mNewValue);
    }
    mResultText = BasicString<char>(text.c_str());
    return sendReply(connectionID);
}

bool SetBreakpointMsgHandler::sendReply(unsigned int connectionID)
{
    // mNewValue is the requested state, also in a refusal, so the client must read the result code
    // before taking it as the current one.
    return sendFields(mServer, connectionID, *this, Protocol::setBreakpointReply, mModuleID, mBreakpointInstanceID,
                      mNewValue, mResultCode, mResultText);
}

} // namespace ZELM::Common::Debugger
