// The handler of continueMessage: lets the held AI thread run on. No reply.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/network/message/dispatcher.h"

namespace ZELM::Common::Debugger {

class Server;

class ZELM_COMMON_API ContinueMsgHandler : public Network::Message::MessageHandler
{
public:
    explicit ContinueMsgHandler(Server* server);

    // The result of Server::makeContinue; false also without a client record.
    bool handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID) override;

private:
    Server* mServer;
};

} // namespace ZELM::Common::Debugger
