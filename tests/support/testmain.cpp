// Test main of every test binary: installs the recording assert callback before each test
// and turns unexpected or missing reports into failures of that test.
#include <gtest/gtest.h>

#include "support/assertrecorder.h"

namespace {

class AssertReportListener : public testing::EmptyTestEventListener
{
    void OnTestStart(const testing::TestInfo&) override
    {
        ZelmTest::AssertRecorder::instance().clear();
        ZelmTest::installAssertRecorder();
    }
    void OnTestEnd(const testing::TestInfo&) override
    {
        for (const std::string& failure : ZelmTest::AssertRecorder::instance().verify())
            ADD_FAILURE() << failure;
        ZelmTest::AssertRecorder::instance().clear();
    }
};

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    ZelmTest::installAssertRecorder();
    // Our listener goes before the printer, so its failures are printed with the test.
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
    listeners.Append(new AssertReportListener);
    if (printer)
        listeners.Append(printer);
    return RUN_ALL_TESTS();
}
