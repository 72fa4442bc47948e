// The host-memory workload: one part per area, each beside that area's tests, run in order by
// tests/memory/hostmemory_test.cpp while the default heap is counted.
#pragma once

#include <string>

#include "common/io/stream.h"
#include "support/hostheap.h"

namespace ZelmTest::HostMemory {

// What the workload saw, checked after the measured section (gtest allocates).
struct Outcome
{
    bool strings = false;
    bool containers = false;
    int logRecords = 0;
    bool exceptionCaught = false;
    bool callStackListed = false;
    int boxesShown = 0;
    int threadResult = 0;
    int tasksDone = 0;
    bool streams = false;
    bool callbackStream = false;
    bool files = false;
    bool formats = false;
    bool md5 = false;
    bool geometry = false;
    bool serializeErrorCaught = false;
    bool reflection = false;
    bool xml = false;
    bool xmlErrorCaught = false;
    bool vrml = false;
    bool vrmlErrorCaught = false;
    bool messages = false;
    bool loopback = false;
};

void workStrings(Outcome& outcome);
void workContainers(Outcome& outcome);
void workLogging(Outcome& outcome);
void workExceptions(Outcome& outcome);
void workThreads(Outcome& outcome);
void workStreams(Outcome& outcome);
void workCallbackStream(Outcome& outcome);
void workFiles(Outcome& outcome, const char* directory);
void workFormats(Outcome& outcome);
void workMD5(Outcome& outcome);
void workGeometry(Outcome& outcome);
void workTimeAndRandom();
void workReflection(Outcome& outcome);
void workXML(Outcome& outcome, const char* directory);
void workVRML(Outcome& outcome, const char* directory);
void workMessages(Outcome& outcome);
void workLoopback(Outcome& outcome);

// The stream's bytes from its start, read as the host's own work.
inline std::string bytesOf(ZELM::Common::IO::Stream& stream)
{
    Uncounted checking;
    std::string text(stream.getLength(), '\0');
    stream.seek(0, ZELM::Common::IO::Stream::SEEKORIGIN_BEGIN);
    stream.read(text.data(), text.size());
    return text;
}

} // namespace ZelmTest::HostMemory
