// The handler of setBreakpointClientMessage: every hit on an instance of the client's modules holds
// until the client continues. No reply.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/network/message/dispatcher.h"

namespace ZELM::Common::Debugger {

class Server;

class ZELM_COMMON_API SetBreakpointClientMsgHandler : public Network::Message::MessageHandler
{
public:
    explicit SetBreakpointClientMsgHandler(Server* server);

    // False when the connection has no client record.
    bool handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID) override;

private:
    Server* mServer;
};

} // namespace ZELM::Common::Debugger
