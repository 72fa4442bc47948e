/*
 * Sets or clears the breakpoint flag of one object instance for a client. handleMessage reads the
 * module ID, the instance ID and the new flag into members, resolves client and instance, applies
 * the flag when it differs and passes the outcome to sendReply. A request that cannot be read or
 * has no known client gets no reply; a failed instance check or an unchanged flag is answered with
 * a code and a text.
 */
#include "common/debugger/setbreakpointobjectinstancemsghandler.h"

#include <string>

#include "common/debug/assert.h"
#include "common/debugger/module.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/protocol.h"
#include "common/network/message/peerreport.h"
#include "requestfields.h"
#include "requesthandlers.h"

namespace ZELM::Common::Debugger {

using namespace HandlerSupport;

namespace {

constexpr RequestWords WORDS{"setBreakpointObjectInstance", "name", "ObjectInstance"};

} // namespace

SetBreakpointObjectInstanceMsgHandler::SetBreakpointObjectInstanceMsgHandler(Server* server)
    : MessageHandler(Protocol::setBreakpointObjectInstanceMessage), mServer(server), mModuleID(0), mObjectInstanceID(0),
      mNewValue(false)
{
}

bool SetBreakpointObjectInstanceMsgHandler::readMessage(Network::Message::MessageReader& reader)
{
    const char* failed = nullptr;
    // The order of these reads is the message layout, and a failed read skips the rest, leaving
    // failed set to the text for that field.
    if (!RequestFields::readU32(reader, mModuleID))
        failed = "Couldn't read the moduleID out of the ";
    else if (!RequestFields::readU32(reader, mObjectInstanceID))
        failed = "Couldn't read the objectInstanceID out of the ";
    else if (!RequestFields::readBool(reader, mNewValue))
        failed = "Couldn't read the newValue out of the ";
    if (!failed)
        return true;
    Z_PEER_ERROR(Text(failed) + Protocol::Description::setBreakpointObjectInstanceMessage);
    return false;
}

bool SetBreakpointObjectInstanceMsgHandler::handleMessage(Network::Message::MessageReader& reader,
                                                          unsigned int connectionID)
{
    reset();
    if (!readMessage(reader))
        return false;
    ClientInfo* client = requestClient(mServer, connectionID, CLIENT_MISSING);
    if (!client)
        return false;
    Module* module = nullptr;
    ObjectInstance* instance = nullptr;
    // instance is dereferenced in the branches below only because they are reached after
    // RESULT_SUCCESS alone.
    mResultCode = checkInstance(mServer, client, mModuleID, mObjectInstanceID, module, instance);
    Text text;
    if (mResultCode != Protocol::RESULT_SUCCESS) {
        text = checkFailureText(mResultCode, client, WORDS, module, mModuleID, mObjectInstanceID);
    } else if (mNewValue == instance->getBreakpointFlag()) {
        // The flag is compared before it is written, so a repeated request is told apart from a
        // real change: clearing a flag that is already clear yields RESULT_SAME_VALUE and "same
        // value (0)".
        mResultCode = Protocol::RESULT_SAME_VALUE;
        text = moduleHead(client, WORDS, module) + ") from ObjectInstance (name: " + str(instance->getName()) +
               ") with same value (" + (mNewValue ? "1" : "0") + ")";
    } else {
        instance->setBreakpointFlag(mNewValue);
    }
    mResultText = BasicString<char>(text.c_str());
    return sendReply(connectionID);
}

bool SetBreakpointObjectInstanceMsgHandler::sendReply(unsigned int connectionID)
{
    // The IDs and the flag are echoed from the request, whether or not the flag was changed.
    return sendFields(mServer, connectionID, *this, Protocol::setBreakpointObjectInstanceReply, mModuleID,
                      mObjectInstanceID, mNewValue, mResultCode, mResultText);
}

} // namespace ZELM::Common::Debugger
