// The handler of disconnectModuleMessage: a client detaches from a module.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/network/message/dispatcher.h"

namespace ZELM::Common::Debugger {

class Module;
class ObjectInstance;
class Server;

class ZELM_COMMON_API ModuleDisconnectMsgHandler : public Network::Message::MessageHandler
{
public:
    explicit ModuleDisconnectMsgHandler(Server* server);

    // False, with no reply, when the request cannot be read (an Error log record) or the reply
    // cannot be queued.
    bool handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID) override;

private:
    Server* mServer;
};

} // namespace ZELM::Common::Debugger
