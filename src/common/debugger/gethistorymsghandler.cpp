/*
 * Serves a request for the recorded breakpoint hits of one object instance. handleMessage reads
 * the two IDs, finds the client and lets checkInstance supply the result code and mModule, from
 * which sendReply writes the answer. An unreadable request or a missing client ends without a
 * reply, while a failed check is answered with a code and a text. The request's state sits in
 * members between these steps, so a handler can work on only one request at a time.
 */
#include "common/debugger/gethistorymsghandler.h"

#include <string>

#include "common/debug/assert.h"
#include "common/debugger/historyentry.h"
#include "common/debugger/module.h"
#include "common/debugger/objectinstance.h"
#include "common/debugger/protocol.h"
#include "common/network/message/messagebuilder.h"
#include "common/network/message/peerreport.h"
#include "requestfields.h"
#include "requesthandlers.h"

namespace ZELM::Common::Debugger {

using namespace HandlerSupport;

GetHistoryMsgHandler::GetHistoryMsgHandler(Server* server)
    : MessageHandler(Protocol::getHistoryMessage), mServer(server), mModuleID(0), mObjectInstanceID(0), mModule(nullptr)
{
}

bool GetHistoryMsgHandler::readMessage(Network::Message::MessageReader& reader)
{
    const char* failed = nullptr;
    // The fields are read in message order and the chain stops at the first failure, so failed
    // names the field that couldn't be read.
    if (!RequestFields::readU32(reader, mModuleID))
        failed = "Couldn't read the moduleID out of the ";
    else if (!RequestFields::readU32(reader, mObjectInstanceID))
        failed = "Couldn't read the objectInstanceID out of the ";
    if (!failed)
        return true;
    Z_PEER_ERROR(Text(failed) + Protocol::Description::getHistoryMessage);
    return false;
}

bool GetHistoryMsgHandler::handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID)
{
    reset();
    mModule = nullptr;
    if (!readMessage(reader))
        return false;
    ClientInfo* client = requestClient(mServer, connectionID, CLIENT_LOOKUP_FAILED);
    if (!client)
        return false;
    ObjectInstance* instance = nullptr;
    mResultCode = checkInstance(mServer, client, mModuleID, mObjectInstanceID, mModule, instance);
    // Stays empty for a result code that no branch below names, success among them.
    Text text;
    if (mResultCode == Protocol::RESULT_UNKNOWN_MODULE) {
        text = "Tried to get history for unknown module (moduleID: " + toText(mModuleID) + ")";
    } else if (mResultCode == Protocol::RESULT_NOT_CONNECTED) {
        text = "Tried to get history for module (moduleName: " + str(mModule->getName()) +
               ", moduleID: " + toText(mModuleID) + ") that isn't connected to this Client";
    } else if (mResultCode == Protocol::RESULT_UNKNOWN_OBJECT) {
        text = "Tried to get history for ObjectInstance (id: " + toText(mObjectInstanceID) +
               ") within module (moduleName: " + str(mModule->getName()) + ", moduleID: " + toText(mModuleID) +
               ") that isn't connected to this Client";
    }
    mResultText = BasicString<char>(text.c_str());
    return sendReply(connectionID);
}

bool GetHistoryMsgHandler::sendReply(unsigned int connectionID)
{
    // The order of the writes is the layout of the reply. The entry count and the entries follow
    // only on success.
    HandlerSupport::ReplyStream stream = newReplyStream(*this);
    Network::Message::MessageBuilder builder(stream.get(), true);
    builder.write(static_cast<std::uint32_t>(Protocol::getHistoryReply));
    builder.write(mModuleID);
    builder.write(mObjectInstanceID);
    builder.write(mResultCode);
    builder.write(mResultText);
    builder.write(mServer->getGameTime().mValue);
    builder.write(Platform::Time::getWallTime().mValue);
    if (mResultCode == Protocol::RESULT_SUCCESS) {
        // The history is written by AI threads under the module mutex.
        MutexHolder lock(mModule->getMutex());
        // This will point into the live list, whose entries recordHit may overwrite or delete, so
        // the lock must last until the final entry is written. It ends with the block, before the
        // reply is sent.
        const HistoryList::EntryList* entries = nullptr;
        if (!mModule->getHistoryList()->getEntryList(entries, mObjectInstanceID)) {
            // An instance without a list still gets a successful reply, with a count of 0.
            builder.write(std::uint32_t{0});
        } else {
            builder.write(static_cast<std::uint32_t>(entries->size()));
            for (const HistoryEntry* entry : *entries)
                entry->writeToMessage(builder);
        }
    }
    return HandlerSupport::sendReply(mServer, connectionID, std::move(stream));
}

} // namespace ZELM::Common::Debugger
