/*
 * Turns a redirected report into a peer error record, escaping its text first and treating null as
 * empty.
 */
#include "peerreport.h"

namespace ZELM::Common::Network::Message::PeerReport {

std::string escape(std::string_view text)
{
    std::string out;
    appendEscaped(out, text);
    return out;
}

void redirectedReport(const char* text, const char* module, unsigned int line)
{
    logPeerError(escape(text ? text : ""), "peer input", module, line);
}

} // namespace ZELM::Common::Network::Message::PeerReport
