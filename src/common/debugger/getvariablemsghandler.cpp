/*
 * Serves a request for the value of one variable of an object instance. handleMessage reads three
 * IDs, finds the client, has checkInstance look up the instance and then checks the variable
 * itself. sendReply writes the outcome and, on success, the value. Failed checks are answered with
 * a code and a text, but an unreadable request or a missing client gets no reply.
 */
#include "common/debugger/getvariablemsghandler.h"

#include <string>

#include "common/debug/assert.h"
#include "common/debugger/module.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/objecttype.h"
#include "common/debugger/protocol.h"
#include "common/debugger/variableinstance.h"
#include "common/network/message/messagebuilder.h"
#include "common/network/message/peerreport.h"
#include "requestfields.h"
#include "requesthandlers.h"

namespace ZELM::Common::Debugger {

using namespace HandlerSupport;

namespace {

// "bjectInstance" is the reply's own word.
constexpr RequestWords WORDS{"getVariableData", "id", "bjectInstance"};

} // namespace

GetVariableMsgHandler::GetVariableMsgHandler(Server* server)
    : MessageHandler(Protocol::getVariableMessage), mServer(server), mModuleID(0), mObjInstanceID(0), mVariableID(0),
      mObjectInstance(nullptr)
{
}

bool GetVariableMsgHandler::readMessage(Network::Message::MessageReader& reader)
{
    const char* failed = nullptr;
    if (!RequestFields::readU32(reader, mModuleID))
        failed = "Couldn't read the moduleID out of the ";
    else if (!RequestFields::readU32(reader, mObjInstanceID))
        failed = "Couldn't read the objInstanceID out of the ";
    else if (!RequestFields::readU32(reader, mVariableID))
        failed = "Couldn't read the variableID out of the ";
    if (!failed)
        return true;
    Z_PEER_ERROR(Text(failed) + Protocol::Description::getVariableMessage);
    return false;
}

bool GetVariableMsgHandler::handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID)
{
    reset();
    // Cleared so that a request that stops early doesn't keep the previous request's instance.
    mObjectInstance = nullptr;
    if (!readMessage(reader))
        return false;
    ClientInfo* client = requestClient(mServer, connectionID, CLIENT_LOOKUP_FAILED);
    if (!client)
        return false;
    Module* module = nullptr;
    mResultCode = checkInstance(mServer, client, mModuleID, mObjInstanceID, module, mObjectInstance);
    Text text;
    if (mResultCode != Protocol::RESULT_SUCCESS) {
        text = checkFailureText(mResultCode, client, WORDS, module, mModuleID, mObjInstanceID);
    } else {
        // The type may declare a variable that the host has since unregistered from this instance.
        VariableInstance* variable = nullptr;
        // Both failures give the client the same result code, so declared is kept to tell them
        // apart for the log. If the type lacks variable 7, the instance isn't asked and nothing is
        // logged here; if the type declares it but the instance lacks it, the record is written.
        const bool declared = mObjectInstance->getType()->existsVariable(mVariableID);
        if (!declared || !mObjectInstance->getVariableInstance(variable, mVariableID)) {
            mResultCode = Protocol::RESULT_UNKNOWN_VARIABLE;
            text = moduleHead(client, WORDS, module) + ") within ObjectInstance: " + toText(mObjInstanceID) +
                   " that doesn't know the Variable: " + toText(mVariableID);
            // Only the log record is escaped; the reply takes the text as it was built.
            if (declared)
                Z_PEER_ERROR(DebuggerText::peerText(text) + " (unregistered by the host)");
        }
    }
    mResultText = BasicString<char>(text.c_str());
    return sendReply(connectionID);
}

bool GetVariableMsgHandler::sendReply(unsigned int connectionID)
{
    // The IDs are echoed ahead of the result, so a failed reply also tells the client which
    // request it answers.
    HandlerSupport::ReplyStream stream = newReplyStream(*this);
    Network::Message::MessageBuilder builder(stream.get(), true);
    builder.write(static_cast<std::uint32_t>(Protocol::getVariableReply));
    builder.write(mModuleID);
    builder.write(mObjInstanceID);
    builder.write(mVariableID);
    builder.write(mResultCode);
    builder.write(mResultText);
    // The result code is tested first because mObjectInstance is sure to be usable only on
    // success. That code is already in the stream by now, so a value that can't be written can't
    // become an error reply: the method returns false and sends nothing.
    if (mResultCode == Protocol::RESULT_SUCCESS && !mObjectInstance->getVariableData(builder, mVariableID)) {
        Z_REPORT("Couldn't get variable data from variable (", mVariableID, ") within ObjectInstance (",
                 mObjectInstance->getName(), ")");
        return false;
    }
    return HandlerSupport::sendReply(mServer, connectionID, std::move(stream));
}

} // namespace ZELM::Common::Debugger
