// One connected debugger client: its connection and the names it identified itself with.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/string.h"

namespace ZELM::Common::Debugger {

// Owned by the server; other objects hold it without owning it.
class ZELM_COMMON_API ClientInfo
{
public:
    explicit ClientInfo(std::uint32_t connectionID, std::uint64_t session = 0);
    virtual ~ClientInfo();

    // Empty until the client's identification succeeds.
    BasicString<char> mComputerName;
    BasicString<char> mUserName;
    // While set, every breakpoint hit on an instance registered with this client holds.
    bool mBreakflag;
    // Set once its clientInfo has been accepted.
    bool mIdentified = false;
    std::uint32_t mConnectionID;
    // Names this connection's life among all in the process (never 0, never handed out twice):
    // work deferred with it reaches this connection only, not a later one under the same
    // identifier.
    std::uint64_t mSession;
};

} // namespace ZELM::Common::Debugger
