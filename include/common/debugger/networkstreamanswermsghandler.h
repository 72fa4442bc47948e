// The handler of updateDataNetworkStreamMessage: the client's bytes for a stream's read.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/network/message/dispatcher.h"

namespace ZELM::Common::Debugger {

class Server;

class ZELM_COMMON_API NetworkStreamAnswerMsgHandler : public Network::Message::MessageHandler
{
public:
    explicit NetworkStreamAnswerMsgHandler(Server* server);
    ~NetworkStreamAnswerMsgHandler() override;

    // No reply in any case. False when the request cannot be read or the stream refuses it.
    bool handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID) override;
    void reset() override;

private:
    Server* mServer;
    std::uint32_t mNetworkStreamID;
};

} // namespace ZELM::Common::Debugger
