// The handler of registerNetworkStreamMessage: a client offers a stream of bytes to the host.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/network/message/dispatcher.h"
#include "common/string.h"

namespace ZELM::Common::Debugger {

class Server;

class ZELM_COMMON_API NetworkStreamRegisterMsgHandler : public Network::Message::MessageHandler
{
public:
    explicit NetworkStreamRegisterMsgHandler(Server* server);

    // False, with no reply, when the request cannot be read (an Error log record); otherwise
    // whether the reply (code 0, or 1 when the stream was refused) could be queued.
    bool handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID) override;
    void reset() override;

private:
    Server* mServer;
    std::uint32_t mNetworkStreamID;
    BasicString<char> mNetworkStreamName;
    std::uint32_t mNetworkStreamLength;
};

} // namespace ZELM::Common::Debugger
