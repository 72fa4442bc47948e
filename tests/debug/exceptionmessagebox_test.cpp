#include <gtest/gtest.h>

#include <string>

#include "common/debug/zmessagebox.h"
#include "exceptionpresenter.h"
#include "support/assertrecorder.h"
#include "support/libraryfixture.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Debug;

namespace {

class MessageBox : public ZelmTest::LibraryTest
{
};

TEST_F(MessageBox, IconsAndTextReachTheWindowSystem)
{
    struct Case
    {
        MessageBoxIcon icon;
        MessageBoxStyle style;
    };
    ZelmTest::ScriptedMessageBox box;
    // The last case casts the value 7 to an icon and expects the same style as for no icon at all.
    for (Case c : {Case{MBICON_NONE, MBSTYLE_NOICON}, Case{MBICON_WARNING, MBSTYLE_ICONWARNING},
                   Case{MBICON_ERROR, MBSTYLE_ICONERROR}, Case{static_cast<MessageBoxIcon>(7), MBSTYLE_NOICON}}) {
        SCOPED_TRACE(c.icon);
        EXPECT_EQ(ZMessageBox(BasicString<char>("Caption"), BasicString<char>("Text"), c.icon), MBRESULT_OK);
        ASSERT_FALSE(box.shown().empty());
        EXPECT_EQ(box.shown().back().caption, "Caption");
        EXPECT_EQ(box.shown().back().text, "Text");
        EXPECT_EQ(box.shown().back().style, c.style);
    }
}

TEST_F(MessageBox, AnswersMapToResults)
{
    struct Case
    {
        MessageBoxAnswer answer;
        MessageBoxResult result;
        bool reported;
    };
    const Case cases[] = {
        {MBANSWER_OK, MBRESULT_OK, false},        {MBANSWER_YES, MBRESULT_YES, false},
        {MBANSWER_NO, MBRESULT_NO, false},        {MBANSWER_CANCEL, MBRESULT_CANCEL, false},
        {MBANSWER_ABORT, MBRESULT_CANCEL, true},  {MBANSWER_RETRY, MBRESULT_CANCEL, true},
        {MBANSWER_IGNORE, MBRESULT_CANCEL, true}, {MBANSWER_NOTSHOWN, MBRESULT_CANCEL, true},
    };
    // The number of expected reports is counted from the table, here four, so a new row needs no
    // second edit. Each of those four answers still has to yield MBRESULT_CANCEL.
    int reports = 0;
    for (const Case& c : cases)
        reports += c.reported ? 1 : 0;
    ZelmTest::AssertRecorder::instance().expect(
        ZelmTest::reportText("Some buttons have been defined, which have no assigned returnvalue"),
        "common/debug/zmessagebox", reports);
    ZelmTest::ScriptedMessageBox box;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        box.answer(c.answer);
        EXPECT_EQ(ZMessageBox(BasicString<char>("c"), BasicString<char>("t"), MBICON_NONE), c.result);
    }
}

TEST_F(MessageBox, StandInWritesToStandardErrorAndAnswersOk)
{
    testing::internal::CaptureStderr();
    const MessageBoxResult result =
        ZMessageBox(BasicString<char>("FileNotFoundException"), BasicString<char>("Error: gone"), MBICON_ERROR);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, MBRESULT_OK);
    EXPECT_NE(written.find("FileNotFoundException"), std::string::npos) << written;
    EXPECT_NE(written.find("Error: gone"), std::string::npos) << written;
}

} // namespace
