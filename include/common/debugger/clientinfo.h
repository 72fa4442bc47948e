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
    explicit ClientInfo(std::uint32_t connectionID);
    virtual ~ClientInfo();

    // Empty until the client's identification succeeds.
    BasicString<char> mComputerName;
    BasicString<char> mUserName;
    // While set, every breakpoint hit on an instance registered with this client holds.
    bool mBreakflag;
    // Set once its clientInfo has been accepted.
    bool mIdentified = false;
    std::uint32_t mConnectionID;
};

} // namespace ZELM::Common::Debugger
