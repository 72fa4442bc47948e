/*
 * Starts a client's record with its connection ID and session and a cleared break flag.
 */
#include "common/debugger/clientinfo.h"

namespace ZELM::Common::Debugger {

ClientInfo::ClientInfo(std::uint32_t connectionID, std::uint64_t session)
    : mBreakflag(false), mConnectionID(connectionID), mSession(session)
{
}

ClientInfo::~ClientInfo() = default;

} // namespace ZELM::Common::Debugger
