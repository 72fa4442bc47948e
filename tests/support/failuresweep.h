// Allocation-failure sweeps: run an operation with its allocator failing after 0, 1, 2, ...
// successes until it completes, and check that each failed run ended with the library's
// out-of-memory exception, deleted once by the sweep.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/debug/exceptions.h"
#include "common/memory/allocator.h"
#include "support/assertrecorder.h"

namespace ZelmTest {

// How one run of an operation under a failing allocator ended.
enum class RunEnd
{
    COMPLETED,
    OUT_OF_MEMORY,
    OTHER
};

inline RunEnd runCatching(const std::function<void()>& operation)
{
    try {
        operation();
        return RunEnd::COMPLETED;
    } catch (ZELM::Common::Memory::OutOfMemoryException* exception) {
        delete exception;
        return RunEnd::OUT_OF_MEMORY;
    } catch (ZELM::Common::Exceptions::Exception* exception) {
        ADD_FAILURE() << "unexpected library exception: " << exception->getMessage().c_str();
        delete exception;
    } catch (const std::bad_alloc&) {
        ADD_FAILURE() << "std::bad_alloc escaped instead of the library's out-of-memory exception";
    } catch (...) {
        ADD_FAILURE() << "unexpected exception";
    }
    return RunEnd::OTHER;
}

// For successes = 0, 1, ...: failAfter(successes), then attempt(successes). attempt returns once
// the operation completed; after each run check(successes, end) looks at what is left. Returns
// the number of successes the operation needed, or -1 when it did not complete within limit.
inline long sweepFailures(const std::function<void(long)>& failAfter, const std::function<void()>& attempt,
                          const std::function<void(long, RunEnd)>& check, long limit)
{
    for (long successes = 0; successes <= limit; ++successes) {
        failAfter(successes);
        const RunEnd end = runCatching(attempt);
        failAfter(-1);
        check(successes, end);
        if (end != RunEnd::COMPLETED && end != RunEnd::OUT_OF_MEMORY)
            return -1;
        if (end == RunEnd::COMPLETED)
            return successes;
        if (testing::Test::HasFatalFailure())
            return -1;
    }
    return -1;
}

// Checks that every report of the test so far is one that running out of memory may bring,
// then forgets them: the free-list allocator's report of a chunk its parent could not give, or
// one of allowed (a module path and the start of the report's text).
inline void expectOnlyExhaustionReports(const std::vector<std::pair<std::string, std::string>>& allowed = {})
{
    std::vector<std::pair<std::string, std::string>> known = allowed;
    known.emplace_back("common/memory/freelistallocator",
                       reportText("Cannot allocate memory block of size: ", "header"));
    for (const AssertReport& report : AssertRecorder::instance().reports()) {
        bool expected = false;
        for (const auto& [file, start] : known)
            expected = expected || (report.file == file && report.text.rfind(start, 0) == 0);
        EXPECT_TRUE(expected) << report.file << ":" << report.line << ": " << report.text;
    }
    AssertRecorder::instance().clear();
}

// True while out-of-memory exceptions are still built on their reserve: the reserve starts
// over only when every exception made on it was deleted, so one that was never deleted makes
// it run dry after a few thousand rounds and std::bad_alloc comes instead.
inline bool outOfMemoryStillServed(int rounds = 4096)
{
    for (int i = 0; i < rounds; ++i) {
        try {
            ZELM::Common::Memory::throwOutOfMemory();
        } catch (ZELM::Common::Memory::OutOfMemoryException* exception) {
            delete exception;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    return true;
}

} // namespace ZelmTest
