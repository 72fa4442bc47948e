// The handler of setBreakpointObjectInstanceMessage: a client sets or clears the break flag of an
// object instance, which makes every hit on it hold.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/network/message/dispatcher.h"

namespace ZELM::Common::Debugger {

class Server;

class ZELM_COMMON_API SetBreakpointObjectInstanceMsgHandler : public Network::Message::MessageHandler
{
public:
    explicit SetBreakpointObjectInstanceMsgHandler(Server* server);

    // False, with no reply, when the request cannot be read or the reply cannot be queued.
    bool handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID) override;

private:
    bool readMessage(Network::Message::MessageReader& reader);
    bool sendReply(unsigned int connectionID);

    Server* mServer;
    std::uint32_t mModuleID;
    std::uint32_t mObjectInstanceID;
    bool mNewValue;
};

} // namespace ZELM::Common::Debugger
