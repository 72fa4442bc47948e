// The handler of getHistoryMessage: the recorded breakpoint hits of an object instance.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/network/message/dispatcher.h"

namespace ZELM::Common::Debugger {

class Module;
class ObjectInstance;
class Server;

class ZELM_COMMON_API GetHistoryMsgHandler : public Network::Message::MessageHandler
{
public:
    explicit GetHistoryMsgHandler(Server* server);

    // False, with no reply, when the request cannot be read (an Error log record) or the reply
    // cannot be queued.
    bool handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID) override;

private:
    bool readMessage(Network::Message::MessageReader& reader);
    bool sendReply(unsigned int connectionID);

    Server* mServer;
    std::uint32_t mModuleID;
    std::uint32_t mObjectInstanceID;
    Module* mModule;
};

} // namespace ZELM::Common::Debugger
