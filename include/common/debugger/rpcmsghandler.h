// The request handler of remote procedure calls: hands each request to the server, which
// queues the call for the RPC thread.
#pragma once

#include "common/export.h"
#include "common/network/message/dispatcher.h"

namespace ZELM::Common::Debugger {

class Server;

class ZELM_COMMON_API RPCMsgHandler : public Network::Message::MessageHandler
{
public:
    explicit RPCMsgHandler(Server* server);

    // Always true, whatever became of the call (a call that cannot be made gets no reply).
    bool handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID) override;

private:
    Server* mServer;
};

} // namespace ZELM::Common::Debugger
