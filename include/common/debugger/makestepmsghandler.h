// The handler of makeStepMessage: lets the held AI thread run to the next hit that matches the
// step's filter. No reply.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/network/message/dispatcher.h"

namespace ZELM::Common::Debugger {

class Server;

class ZELM_COMMON_API MakeStepMsgHandler : public Network::Message::MessageHandler
{
public:
    explicit MakeStepMsgHandler(Server* server);

    // The result of Server::makeStep; false when the request cannot be read.
    bool handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID) override;

private:
    bool readMessage(Network::Message::MessageReader& reader);

    Server* mServer;
    bool mObjectInstanceFilter;
    std::uint32_t mBreakpointTypeFilterID;
};

} // namespace ZELM::Common::Debugger
