// The assert callback every test binary installs: a test names each report it expects (text
// and module path); any report it did not name, or a named one that never came, fails it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/callback/assertcallback.h"

namespace ZelmTest {

struct AssertReport
{
    std::string text;
    std::string file;
    unsigned int line = 0;
};

class AssertRecorder
{
public:
    static AssertRecorder& instance();

    // Expects `times` reports with exactly this text and file during the current test.
    void expect(const std::string& text, const std::string& file, int times = 1);
    // Every report of the current test so far, expected or not.
    std::vector<AssertReport> reports() const;

    void record(const char* text, const char* file, unsigned int line);
    // Between tests: forget everything; at a test's end: the failures to raise.
    void clear();
    std::vector<std::string> verify() const;

private:
    struct Expectation
    {
        std::string text;
        std::string file;
        int expected;
        int seen;
    };
    mutable std::mutex mMutex;
    std::vector<Expectation> mExpectations;
    std::vector<AssertReport> mReports;
    std::vector<AssertReport> mUnexpected;
};

class RecordingAssertCallback : public ZELM::Common::Callback::AssertCallback
{
public:
    void showAssert(const char* text, const char* file, unsigned int line) override;
};

// Installs the recording callback into the library's slot (the test main does this before
// every test).
void installAssertRecorder();

// The text of a report without a condition.
inline std::string reportText(const std::string& message, const std::string& condition = "")
{
    return condition + "\nError Message: " + message;
}

} // namespace ZelmTest
