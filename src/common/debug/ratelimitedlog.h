// Error records of "Common" for faults that may repeat without bound (a peer's bytes, memory
// running out on a thread of the library), and the guard that keeps such a thread alive when
// one of its units of work runs out of memory.
#pragma once

#include <string_view>

#include "common/memory/outofmemory.h"

namespace ZELM::Common::Debug::RateLimited {

// The most records logged per second; the rest are counted and named in the next record.
inline constexpr unsigned int MAX_RECORDS_PER_SECOND = 20;

// Logs message as an Error of the calling function (its compiler signature) unless the rate is
// exceeded. The record's text is built on the string allocator; without memory for it the record
// is dropped and counted with the suppressed ones: running out of memory never throws from here.
void logError(std::string_view message, const char* signature, const char* file, unsigned int line);

// "<what> ran out of memory", as such a record.
void reportOutOfMemory(const char* what);

// Runs step on a thread where nothing may escape: out of memory in it gives the step up with
// the record. False when it did; any other exception passes.
template <typename Step> bool survivingOutOfMemory(const char* what, Step&& step)
{
    if (Memory::absorbOutOfMemory(step))
        return true;
    reportOutOfMemory(what);
    return false;
}

} // namespace ZELM::Common::Debug::RateLimited

#define Z_RATE_LIMITED_ERROR(message)                                                                                  \
    ::ZELM::Common::Debug::RateLimited::logError((message), __PRETTY_FUNCTION__, __FILE__, __LINE__)
