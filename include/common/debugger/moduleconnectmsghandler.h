// The handler of connectModuleMessage: a client attaches to a module by name and version.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/network/message/dispatcher.h"

namespace ZELM::Common::Debugger {

class Module;
class ObjectInstance;
class Server;

class ZELM_COMMON_API ModuleConnectMsgHandler : public Network::Message::MessageHandler
{
public:
    explicit ModuleConnectMsgHandler(Server* server);

    // False, with no reply, when the request cannot be read (an Error log record) or the reply
    // cannot be queued.
    bool handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID) override;

private:
    Server* mServer;
};

} // namespace ZELM::Common::Debugger
