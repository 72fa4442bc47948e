// Routes a received message, by the identifier at its head, to the handler registered for it.
#pragma once

#include "common/container/lookup.h"
#include "common/export.h"
#include "common/io/stream.h"
#include "common/memory/memorymanaged.h"
#include "common/network/message/messagereader.h"
#include "common/string.h"

namespace ZELM::Common::Network::Message {

// Handles the messages of one identifier; the result code and text are filled while handling
// and go into the handler's reply.
class ZELM_COMMON_API MessageHandler : public Memory::MemoryManaged
{
public:
    explicit MessageHandler(unsigned int messageID);
    ~MessageHandler() override;

    // The reader stands right after the message identifier and reads with tags on.
    virtual bool handleMessage(MessageReader& reader, unsigned int connectionID) = 0;
    // Code 0 and the empty text.
    virtual void reset();

    unsigned int getMessageID() const { return mMessageID; }
    std::uint8_t getResultCode() const { return mResultCode; }
    const BasicString<char>& getResultText() const { return mResultText; }

protected:
    std::uint8_t mResultCode;
    BasicString<char> mResultText;
    const unsigned int mMessageID;
};

// Owns its handlers and deletes them, in ascending identifier order, when it goes. Takes no lock.
class ZELM_COMMON_API Dispatcher : public Memory::MemoryManaged
{
public:
    Dispatcher();
    ~Dispatcher() override;

    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // False (reported) when the identifier is taken; the refused handler stays with the caller.
    bool registerHandler(MessageHandler* handler);
    // The message comes from a peer: a head that is no tagged identifier, or an identifier
    // without a handler, is logged as an Error of "Common" (rate-limited) and answers false.
    // The stream stays with the caller.
    bool dispatch(IO::Stream* message, unsigned int connectionID);

    // The handler registered for messageID, or null.
    MessageHandler* findHandler(unsigned int messageID) const;

private:
    Container::LookUp<unsigned int, MessageHandler*> mHandlers;
};

} // namespace ZELM::Common::Network::Message
