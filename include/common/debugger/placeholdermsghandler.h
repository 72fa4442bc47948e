// Holds the place of a default request handler whose request is not served yet: it reads
// nothing and answers nothing.
#pragma once

#include "common/export.h"
#include "common/network/message/dispatcher.h"

namespace ZELM::Common::Debugger {

class Server;

class ZELM_COMMON_API PlaceholderMsgHandler : public Network::Message::MessageHandler
{
public:
    // Takes the server as every default handler does; it needs nothing of it.
    PlaceholderMsgHandler(Server* server, unsigned int messageID);

    // Always false: nothing was handled.
    bool handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID) override;
};

} // namespace ZELM::Common::Debugger
