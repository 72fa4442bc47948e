#include "common/debugger/clientinfo.h"

namespace ZELM::Common::Debugger {

ClientInfo::ClientInfo(std::uint32_t connectionID) : mBreakflag(false), mConnectionID(connectionID) {}

ClientInfo::~ClientInfo() = default;

} // namespace ZELM::Common::Debugger
