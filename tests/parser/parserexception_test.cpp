/*
 * Checks that a ParserException keeps its line and column, both in its getters and in the text
 * shown by a message box, where the column is labelled Row.
 */
#include <gtest/gtest.h>

#include <memory>

#include "common/parser/parserexception.h"
#include "debug/exceptionpresenter.h"
#include "support/libraryfixture.h"

using namespace ZELM::Common;

namespace {

class ParserExceptionTest : public ZelmTest::LibraryTest
{
};

TEST_F(ParserExceptionTest, CarriesLineAndColumnAsParameters)
{
    // 4294967295 is the largest 32-bit unsigned value; handled as signed, it would print as -1.
    std::unique_ptr<Parser::ParserException> e(
        new Parser::ParserException(BasicString<char>("bad token"), 12u, 4294967295u));
    EXPECT_EQ(e->getLine(), 12u);
    EXPECT_EQ(e->getColumn(), 4294967295u);

    ZelmTest::ScriptedMessageBox box;
    e->showException(Exceptions::Exception::CSLO_NONE);
    ASSERT_EQ(box.shown().size(), 1u);
    EXPECT_EQ(box.shown().front().text, "Error: bad token\nParameters:\n   Line: 12\n   Row: 4294967295");
}

} // namespace
