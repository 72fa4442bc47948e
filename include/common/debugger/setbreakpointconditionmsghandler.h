// The handler of setBreakpointConditionMessage: a client gives a breakpoint a formula condition,
// or removes it with an empty one.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/memory/memorystream.h"
#include "common/network/message/dispatcher.h"

namespace ZELM::Common::Debugger {

class Server;

class ZELM_COMMON_API SetBreakpointConditionMsgHandler : public Network::Message::MessageHandler
{
public:
    explicit SetBreakpointConditionMsgHandler(Server* server);
    ~SetBreakpointConditionMsgHandler() override;

    // Also empties the condition stream.
    void reset() override;

    // False, with no reply, when the request cannot be read, the reply cannot be queued or the
    // breakpoint answers an unknown code.
    bool handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID) override;

private:
    bool readMessage(Network::Message::MessageReader& reader);
    bool sendReply(unsigned int connectionID);

    Server* mServer;
    std::uint32_t mModuleID;
    std::uint32_t mBreakpointInstanceID;
    Memory::MemoryStream* mConditionStream;
};

} // namespace ZELM::Common::Debugger
