// Reports of faults caused by a remote peer: Error log records of "Common", never the assert
// callback (whose default stops the host), rate-limited, with the peer's text escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/string.h"

namespace ZELM::Common::Network::Message::PeerReport {

// The most records logged per second; the rest are counted and named in the next record.
inline constexpr unsigned int MAX_RECORDS_PER_SECOND = 20;

// Control characters and bytes above 0x7E become \xNN, so a peer cannot forge log lines.
std::string escape(std::string_view text);

// Logs message as an Error of the calling function (its compiler signature) unless the rate is
// exceeded.
void logPeerError(const std::string& message, const char* signature, const char* file, unsigned int line);

// A sink for Debug::AssertRedirect around work on a peer's bytes: the report, escaped, becomes
// a peer Error record of the reporting module.
void redirectedReport(const char* text, const char* module, unsigned int line);

} // namespace ZELM::Common::Network::Message::PeerReport

#define Z_PEER_ERROR(message)                                                                                          \
    ::ZELM::Common::Network::Message::PeerReport::logPeerError((message), __PRETTY_FUNCTION__, __FILE__, __LINE__)
