#include "peerreport.h"

#include <atomic>
#include <mutex>

#include "common/debug/exceptions.h"
#include "common/debug/logrecord.h"
#include "common/debug/logreporter.h"
#include "common/platform/time.h"

namespace ZELM::Common::Network::Message::PeerReport {

namespace {

std::mutex gRateMutex;
std::int64_t gWindowStart = -1;
unsigned int gInWindow = 0;
unsigned int gSuppressed = 0;

} // namespace

std::string escape(std::string_view text)
{
    std::string out;
    appendEscaped(out, text);
    return out;
}

void logPeerError(std::string_view message, const char* signature, const char* file, unsigned int line)
{
    unsigned int suppressed = 0;
    {
        std::lock_guard<std::mutex> guard(gRateMutex);
        const std::int64_t now = static_cast<std::int64_t>(Platform::Time::getWallTime().mValue);
        if (gWindowStart < 0 || now < gWindowStart || now - gWindowStart >= 1000) {
            gWindowStart = now;
            gInWindow = 0;
        }
        if (gInWindow >= MAX_RECORDS_PER_SECOND) {
            ++gSuppressed;
            return;
        }
        ++gInWindow;
        suppressed = gSuppressed;
        gSuppressed = 0;
    }
    // Callers report from the server and AI threads, often while unwinding a failure of their own:
    // a record that cannot be built for lack of memory is dropped and counted, never thrown.
    try {
        BasicString<char> text;
        text.assign(message.data(), static_cast<std::uint32_t>(message.size()));
        if (suppressed)
            text += BasicString<char>(" (") + BasicString<char>(suppressed) +
                    BasicString<char>(" similar records suppressed)");
        Debug::LogDetail::reportCommon(Debug::LOGTYPE_ERROR, text, signature, file, line);
    } catch (Memory::OutOfMemoryException* exception) {
        delete exception;
        std::lock_guard<std::mutex> guard(gRateMutex);
        gSuppressed += suppressed + 1;
    }
}

void redirectedReport(const char* text, const char* module, unsigned int line)
{
    logPeerError(escape(text ? text : ""), "peer input", module, line);
}

} // namespace ZELM::Common::Network::Message::PeerReport
