#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/debug/exceptions.h"
#include "support/libraryfixture.h"

using namespace ZELM::Common;
using Exceptions::CallStackFrame;
using Exceptions::Exception;

namespace {

std::string text(const BasicString<char>& value)
{
    return std::string(value.c_str(), value.getLength());
}

bool endsWith(const std::string& value, const std::string& tail)
{
    return value.size() >= tail.size() && value.compare(value.size() - tail.size(), tail.size(), tail) == 0;
}

const unsigned int gCreationLine = __LINE__ + 4;
__attribute__((noinline)) Exception* createFromKnownPlace()
{
    auto* e =
        new Exceptions::InvalidStateException(BasicString<char>("captured"));
    asm volatile("" ::: "memory");
    return e;
}

class ExceptionCallStack : public ZelmTest::LibraryTest
{};

TEST_F(ExceptionCallStack, StartsWithTheConstructorInnermostFirst)
{
    std::unique_ptr<Exception> e(createFromKnownPlace());
    std::vector<CallStackFrame> frames(e->getCallStack().begin(), e->getCallStack().end());
    ASSERT_GE(frames.size(), 4u);
    EXPECT_NE(text(frames[0].mFunctionName).find("Exceptions::Exception::Exception("), std::string::npos)
        << text(frames[0].mFunctionName);
    EXPECT_TRUE(endsWith(text(frames[0].mFileName), "common/debug/exception.cpp")) << text(frames[0].mFileName);
    EXPECT_GT(frames[0].mLineNumber, 0u);
    EXPECT_NE(text(frames[0].mModuleName).find("libzelmcommon.so"), std::string::npos);
    EXPECT_NE(text(frames[1].mFunctionName).find("InvalidStateException::InvalidStateException("), std::string::npos)
        << text(frames[1].mFunctionName);
    EXPECT_NE(text(frames[2].mFunctionName).find("createFromKnownPlace"), std::string::npos)
        << text(frames[2].mFunctionName);
    EXPECT_TRUE(endsWith(text(frames[2].mFileName), "tests/debug/exceptioncallstack_test.cpp"));
    EXPECT_EQ(frames[2].mLineNumber, gCreationLine);
    EXPECT_TRUE(endsWith(text(frames[2].mModuleName), "exception_test")) << text(frames[2].mModuleName);
}

} // namespace
