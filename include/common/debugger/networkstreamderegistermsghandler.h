// The handler of deregisterNetworkStreamMessage: a client withdraws a stream it registered.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/network/message/dispatcher.h"

namespace ZELM::Common::Debugger {

class Server;

class ZELM_COMMON_API NetworkStreamDeregisterMsgHandler : public Network::Message::MessageHandler
{
public:
    explicit NetworkStreamDeregisterMsgHandler(Server* server);

    // False, with no reply, when the request cannot be read (an Error log record); otherwise
    // whether the reply (code 0, or 1 for a stream this client did not register) could be queued.
    bool handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID) override;

private:
    Server* mServer;
    std::uint32_t mNetworkStreamID;
};

} // namespace ZELM::Common::Debugger
