// The identifiers of the messages that the debugged model sends and the requests it answers.
#pragma once

#include <cstdint>

namespace ZELM::Common::Debugger::Ids {

inline constexpr std::uint32_t breakpointStateMessage = 0x1000000;
inline constexpr std::uint32_t registerObjectGroupMessage = 0x1000007;
inline constexpr std::uint32_t registerObjectTypeMessage = 0x1000008;
inline constexpr std::uint32_t unregisterObjectTypeMessage = 0x1000009;
inline constexpr std::uint32_t registerObjectInstanceMessage = 0x100000A;
inline constexpr std::uint32_t unregisterObjectInstanceMessage = 0x100000B;

} // namespace ZELM::Common::Debugger::Ids
