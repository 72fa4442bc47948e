/*
 * Collects assertion reports and sorts them into expected and unexpected ones. The installed
 * callback passes each report to the single recorder, which matches it on arrival against the
 * expectations made so far; verify then turns what is left over or missing into messages. A mutex
 * guards the shared lists, so reports may come from several threads.
 */
#include "support/assertrecorder.h"

#include "common/interface.h"

namespace ZelmTest {

AssertRecorder& AssertRecorder::instance()
{
    static AssertRecorder recorder;
    return recorder;
}

void AssertRecorder::expect(const std::string& text, const std::string& file, int times)
{
    std::lock_guard<std::mutex> hold(mMutex);
    mExpectations.push_back({text, file, times, 0});
}

std::vector<AssertReport> AssertRecorder::reports() const
{
    // The lock covers the copying, so the caller gets a snapshot that later reports do not change.
    std::lock_guard<std::mutex> hold(mMutex);
    return mReports;
}

void AssertRecorder::record(const char* text, const char* file, unsigned int line)
{
    std::lock_guard<std::mutex> hold(mMutex);
    AssertReport report{text ? text : "", file ? file : "", line};
    mReports.push_back(report);
    for (Expectation& expectation : mExpectations) {
        // Text and file must be equal; the line is not compared. An expectation that is used up no
        // longer matches: with 2 expected, a third equal report goes to the next equal expectation
        // or ends up as unexpected.
        if (expectation.seen < expectation.expected && expectation.text == report.text &&
            expectation.file == report.file) {
            ++expectation.seen;
            return;
        }
    }
    mUnexpected.push_back(report);
}

void AssertRecorder::clear()
{
    std::lock_guard<std::mutex> hold(mMutex);
    mExpectations.clear();
    mReports.clear();
    mUnexpected.clear();
}

std::vector<std::string> AssertRecorder::verify() const
{
    // Only reads the lists, so expectations last until clear().
    std::lock_guard<std::mutex> hold(mMutex);
    std::vector<std::string> failures;
    for (const AssertReport& report : mUnexpected)
        failures.push_back("unexpected assertion report from " + report.file + ":" + std::to_string(report.line) +
                           ": \"" + report.text + "\"");
    for (const Expectation& expectation : mExpectations)
        if (expectation.seen != expectation.expected)
            failures.push_back("expected " + std::to_string(expectation.expected) + " report(s) \"" + expectation.text +
                               "\" from " + expectation.file + ", saw " + std::to_string(expectation.seen));
    return failures;
}

void RecordingAssertCallback::showAssert(const char* text, const char* file, unsigned int line)
{
    AssertRecorder::instance().record(text, file, line);
}

void installAssertRecorder()
{
    ZELM::Common::Interface::setAssertCallback(
        ZELM::Common::SharedPtr<ZELM::Common::Callback::AssertCallback>(new RecordingAssertCallback()));
}

} // namespace ZelmTest
