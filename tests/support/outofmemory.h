// Runs a callable and tells whether it ended with the library's out-of-memory exception; an
// assert callback for sweeps that fail the host's allocations.
#pragma once

#include <string>

#include "common/callback/assertcallback.h"
#include "common/debug/exceptions.h"
#include "support/assertrecorder.h"

namespace ZelmTest {

template <typename Callable> bool throwsOutOfMemory(Callable&& callable)
{
    try {
        callable();
    } catch (ZELM::Common::Memory::OutOfMemoryException* exception) {
        delete exception;
        return true;
    }
    return false;
}

// The free list reports each chunk its parent refuses; while the host's allocations fail those
// reports are the expected ones. Every other report goes to the recorder as usual.
struct ChunkReportFilter : ZELM::Common::Callback::AssertCallback
{
    void showAssert(const char* text, const char* file, unsigned int line) override
    {
        const std::string report(text);
        if (std::string(file) == "common/memory/freelistallocator" &&
            report.rfind("header\nError Message: Cannot allocate memory block of size: ", 0) == 0)
            return;
        AssertRecorder::instance().record(text, file, line);
    }
};

} // namespace ZelmTest
