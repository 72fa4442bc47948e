#include "ratelimitedlog.h"

#include <cstdint>
#include <mutex>

#include "common/debug/logrecord.h"
#include "common/debug/logreporter.h"
#include "common/platform/time.h"
#include "common/string.h"

namespace ZELM::Common::Debug::RateLimited {

namespace {

std::mutex gRateMutex;
std::int64_t gWindowStart = -1;
unsigned int gInWindow = 0;
unsigned int gSuppressed = 0;

} // namespace

void logError(std::string_view message, const char* signature, const char* file, unsigned int line)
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
    // Callers report from the server, AI and worker threads, often while unwinding a failure of
    // their own: a record that cannot be built for lack of memory is dropped and counted.
    const bool dropped = !Memory::absorbOutOfMemory([&] {
        BasicString<char> text;
        text.assign(message.data(), static_cast<std::uint32_t>(message.size()));
        if (suppressed)
            text += BasicString<char>(" (") + BasicString<char>(suppressed) +
                    BasicString<char>(" similar records suppressed)");
        LogDetail::reportCommon(LOGTYPE_ERROR, text, signature, file, line);
    });
    if (dropped) {
        std::lock_guard<std::mutex> guard(gRateMutex);
        gSuppressed += suppressed + 1;
    }
}

void reportOutOfMemory(const char* what)
{
    // Joined on the stack: only the record itself takes memory.
    char text[160];
    std::string_view name(what);
    if (name.size() > sizeof text - 32)
        name = name.substr(0, sizeof text - 32);
    constexpr std::string_view SUFFIX = " ran out of memory";
    name.copy(text, name.size());
    SUFFIX.copy(text + name.size(), SUFFIX.size());
    Z_RATE_LIMITED_ERROR(std::string_view(text, name.size() + SUFFIX.size()));
}

} // namespace ZELM::Common::Debug::RateLimited
