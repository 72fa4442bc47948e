/*
 * Routes a message to the handler registered under the ID at its head. The dispatch step takes the
 * five head bytes off the stream itself, looks the ID up in the handler map and gives the handler
 * a reader over the same stream. Handlers accepted into the map belong to the dispatcher and are
 * deleted with it.
 */
#include "common/network/message/dispatcher.h"

#include <string>

#include "common/debug/assert.h"
#include "common/memory/ownallocator.h"
#include "common/network/message/streamids.h"
#include "peerreport.h"

namespace ZELM::Common::Network::Message {

MessageHandler::MessageHandler(unsigned int messageID) : mResultCode(0), mMessageID(messageID) {}

MessageHandler::~MessageHandler() = default;

void MessageHandler::reset()
{
    mResultCode = 0;
    mResultText = BasicString<char>("");
}

Dispatcher::Dispatcher() : mHandlers(Memory::ownOrGlobal(mAllocator)) {}

Dispatcher::~Dispatcher()
{
    for (auto& entry : mHandlers)
        delete entry.second;
    mHandlers.clear();
}

// Ownership passes only on true, so the handler must come from new; after false, when the ID is
// already taken, it stays with the caller.
bool Dispatcher::registerHandler(MessageHandler* handler)
{
    if (mHandlers.exists(handler->getMessageID())) {
        Z_REPORT("another messageHandler is already registered for this messageID: ", handler->getMessageID());
        return false;
    }
    mHandlers.insert(handler->getMessageID(), handler);
    return true;
}

MessageHandler* Dispatcher::findHandler(unsigned int messageID) const
{
    MessageHandler* handler = nullptr;
    return mHandlers.find(messageID, handler) ? handler : nullptr;
}

bool Dispatcher::dispatch(IO::Stream* message, unsigned int connectionID)
{
    MessageReader reader(message, true);
    // The head is checked here, quietly: a peer's bytes must not reach the reader's assertion.
    unsigned char head[5];
    if (message->read(head, 5) != 5 || head[0] != STREAM_TYPE_UINT32) {
        Z_PEER_ERROR("Couldn't read the MessageTypeID out of the Stream -> messageStream can't be dispatched");
        return false;
    }
    // The ID is big-endian: bytes 00 00 01 02 after the type byte give 0x0102, which is 258.
    const unsigned int messageID = (static_cast<unsigned int>(head[1]) << 24) |
                                   (static_cast<unsigned int>(head[2]) << 16) |
                                   (static_cast<unsigned int>(head[3]) << 8) | head[4];
    MessageHandler* handler = findHandler(messageID);
    if (!handler) {
        Z_PEER_ERROR("No MessageHandler registered for MessageTypeID: " + std::to_string(messageID));
        return false;
    }
    // The handler's answer is passed on, so false alone does not tell an undelivered message from
    // one its handler turned down.
    return handler->handleMessage(reader, connectionID);
}

} // namespace ZELM::Common::Network::Message
