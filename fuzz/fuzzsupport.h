// What every fuzz target shares: the library initialised once, reports kept quiet (a report is
// an expected answer to a damaged file, not a failure), and the input as a memory stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/callback/assertcallback.h"
#include "common/debug/exception.h"
#include "common/interface.h"
#include "common/memory/memorystream.h"

namespace ZelmFuzz {

class QuietAssertCallback : public ZELM::Common::Callback::AssertCallback
{
public:
    void showAssert(const char*, const char*, unsigned int) override {}
};

inline void initOnce()
{
    static const bool initialised = [] {
        ZELM::Common::Interface::initLibrary();
        ZELM::Common::Interface::setAssertCallback(
            ZELM::Common::SharedPtr<ZELM::Common::Callback::AssertCallback>(new QuietAssertCallback));
        // Closed again at exit, before the library's own counters check that it was.
        std::atexit([] { ZELM::Common::Interface::closeLibrary(); });
        return true;
    }();
    (void)initialised;
}

// A memory stream holding the input, standing at 0; deleted by the caller.
inline ZELM::Common::Memory::MemoryStream* streamOf(const std::uint8_t* data, std::size_t size)
{
    auto* stream = new (ZELM::Common::Interface::getGlobalAllocator())
        ZELM::Common::Memory::MemoryStream(ZELM::Common::BasicString<char>("fuzz"), 4096);
    if (size)
        stream->write(data, size);
    stream->seek(0, ZELM::Common::IO::Stream::SEEKORIGIN_BEGIN);
    return stream;
}

} // namespace ZelmFuzz
