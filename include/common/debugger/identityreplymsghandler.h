// The handler of clientInfo: a client names itself and its protocol version, and is answered
// with clientInfoReply.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/network/message/dispatcher.h"
#include "common/string.h"

namespace ZELM::Common::Debugger {

class Server;

class ZELM_COMMON_API IdentityReplyMsgHandler : public Network::Message::MessageHandler
{
public:
    explicit IdentityReplyMsgHandler(Server* server);
    ~IdentityReplyMsgHandler() override;

    // False, with no reply, when the request cannot be read (an Error log record) or the reply
    // cannot be queued.
    bool handleMessage(Network::Message::MessageReader& reader, unsigned int connectionID) override;

private:
    bool readMessage(Network::Message::MessageReader& reader);
    bool sendReply(unsigned int connectionID);

    Server* mServer;
    BasicString<char> mComputerName;
    BasicString<char> mUserName;
    std::uint32_t mProtocolVersion;
};

} // namespace ZELM::Common::Debugger
