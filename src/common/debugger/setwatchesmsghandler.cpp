/*
 * Starts or stops watching a variable of an object instance for a client. readMessage fills the
 * members, and handleMessage goes through client, instance, variable and present watch state in
 * that order, each step relying on the one before it. The first refusal sets the code and text
 * that sendReply returns together with the request's fields.
 */
#include "common/debugger/setwatchesmsghandler.h"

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

constexpr RequestWords WORDS{"setWatch", "name", "ObjectInstance"};

} // namespace

SetWatchesMsgHandler::SetWatchesMsgHandler(Server* server)
    : MessageHandler(Protocol::setWatchMessage), mServer(server), mModuleID(0), mObjInstanceID(0), mVariableID(0),
      mNewFlag(false)
{
}

bool SetWatchesMsgHandler::readMessage(Network::Message::MessageReader& reader)
{
    const char* failed = nullptr;
    // One else-if chain keeps the reads in message order and stops at the first failure; the flag
    // comes last, after the three IDs that say what it applies to.
    if (!RequestFields::readU32(reader, mModuleID))
        failed = "Couldn't read the moduleID out of the ";
    else if (!RequestFields::readU32(reader, mObjInstanceID))
        failed = "Couldn't read the objInstanceID out of the ";
    else if (!RequestFields::readU32(reader, mVariableID))
        failed = "Couldn't read the variableID out of the ";
    else if (!RequestFields::readBool(reader, mNewFlag))
        failed = "Couldn't read the newFlag out of the ";
    if (!failed)
        return true;
    Z_PEER_ERROR(Text(failed) + Protocol::Description::setWatchMessage);
    return false;
}

bool SetWatchesMsgHandler::handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID)
{
    reset();
    if (!readMessage(reader))
        return false;
    ClientInfo* client = requestClient(mServer, connectionID, CLIENT_MISSING);
    if (!client)
        return false;
    Module* module = nullptr;
    ObjectInstance* instance = nullptr;
    // Unlike an unreadable request or a missing client, a failed check is answered: its code goes
    // out in the reply.
    mResultCode = checkInstance(mServer, client, mModuleID, mObjInstanceID, module, instance);
    Text text;
    // Filled by the lookup below, which is needed just for its result; the watch calls themselves
    // go by mVariableID.
    VariableInstance* variable = nullptr;
    if (mResultCode != Protocol::RESULT_SUCCESS) {
        text = checkFailureText(mResultCode, client, WORDS, module, mModuleID, mObjInstanceID);
    } else if (!instance->getVariableInstance(variable, mVariableID)) {
        // Answered before the watch state is looked at, so the calls below deal only with
        // variables the instance knows.
        mResultCode = Protocol::RESULT_UNKNOWN_VARIABLE;
        text = moduleHead(client, WORDS, module) + ") from ObjectInstance ( " + toText(mObjInstanceID) +
               " ) that doesn't know the variable (" + toText(mVariableID) + ")";
    } else if (mNewFlag == instance->isWatchedVariable(mVariableID)) {
        // A flag that matches the present state is refused: true for a variable already watched
        // gives "same value (1)". Past this branch, a true flag therefore means the variable is
        // not watched yet, and a false one that it is.
        mResultCode = Protocol::RESULT_SAME_WATCH;
        text = moduleHead(client, WORDS, module) + ") from ObjectInstance (name: " + str(instance->getName()) +
               ") with same value (" + (mNewFlag ? "1" : "0") + ")";
    } else if (mNewFlag) {
        // The variable is known and not yet watched at this point, so a refusal is an internal
        // error and not the client's doing.
        if (!instance->registerWatchedVariable(mVariableID))
            Z_ASSERT_AS(false, "objectInstance->registerWatchedVariable(mVariableID)",
                        "Internal Error: couldn't register new watch on known variable");
    } else if (!instance->unregisterWatchedVariable(mVariableID)) {
        // The variable was reported as watched just above, so its watch is expected to be there to
        // remove.
        Z_ASSERT_AS(false, "objectInstance->unregisterWatchedVariable(mVariableID)",
                    "Internal Error: couldn't unregister known watched variable");
    }
    // Stays empty when the watch was changed, as no branch on that path writes to text.
    mResultText = BasicString<char>(text.c_str());
    return sendReply(connectionID);
}

bool SetWatchesMsgHandler::sendReply(unsigned int connectionID)
{
    // The flag sent back is the requested one, so after a refusal such as RESULT_UNKNOWN_VARIABLE
    // it says nothing about an actual watch.
    return sendFields(mServer, connectionID, *this, Protocol::setWatchReply, mModuleID, mObjInstanceID, mVariableID,
                      mNewFlag, mResultCode, mResultText);
}

} // namespace ZELM::Common::Debugger
