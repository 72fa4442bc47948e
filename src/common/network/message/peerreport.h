// Reports of faults caused by a remote peer: Error log records of "Common", never the assert
// callback (whose default stops the host), rate-limited, with the peer's text escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/debug/ratelimitedlog.h"
#include "common/string.h"

namespace ZELM::Common::Network::Message::PeerReport {

// Appends text to out (a standard string of any allocator) with control characters and bytes
// above 0x7E as \xNN, so a peer cannot forge log lines.
template <typename Out> void appendEscaped(Out& out, std::string_view text)
{
    static const char HEX[] = "0123456789ABCDEF";
    out.reserve(out.size() + text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) {
            out += "\\x";
            out += HEX[byte >> 4];
            out += HEX[byte & 0xF];
        } else {
            out += c;
        }
    }
}

// The escaped text, as appendEscaped gives it.
std::string escape(std::string_view text);

// Logs message as a rate-limited Error record of the calling function (its compiler signature),
// as Debug::RateLimited::logError does.
inline void logPeerError(std::string_view message, const char* signature, const char* file, unsigned int line)
{
    Debug::RateLimited::logError(message, signature, file, line);
}

// A sink for Debug::AssertRedirect around work on a peer's bytes: the report, escaped, becomes
// a peer Error record of the reporting module.
void redirectedReport(const char* text, const char* module, unsigned int line);

} // namespace ZELM::Common::Network::Message::PeerReport

#define Z_PEER_ERROR(message)                                                                                          \
    ::ZELM::Common::Network::Message::PeerReport::logPeerError((message), __PRETTY_FUNCTION__, __FILE__, __LINE__)
