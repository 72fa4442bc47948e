// Catching the library's exceptions, which are thrown as pointers that the catcher deletes:
// the one caught is owned by the test, and any other fails it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/debug/exceptions.h"

namespace ZelmTest {

// Runs callable and returns the exception of type E (exactly, by type name) it threw; fails the
// test and returns null when it threw nothing or something else.
template <typename E, typename Callable>
std::unique_ptr<E> catchException(Callable&& callable, const std::string& typeName)
{
    try {
        callable();
    } catch (ZELM::Common::Exceptions::Exception* exception) {
        std::unique_ptr<ZELM::Common::Exceptions::Exception> owned(exception);
        const std::string actual = exception->getExceptionTypeName().c_str();
        auto* wanted = dynamic_cast<E*>(exception);
        if (!wanted || actual != typeName) {
            ADD_FAILURE() << "expected " << typeName << ", caught " << actual << ": "
                          << exception->getMessage().c_str();
            return nullptr;
        }
        owned.release();
        return std::unique_ptr<E>(wanted);
    }
    ADD_FAILURE() << "expected " << typeName << ", nothing was thrown";
    return nullptr;
}

#define ZT_EXPECT_THROW_MSG(statement, Type, typeName, message)                                                        \
    do {                                                                                                               \
        auto caught = ::ZelmTest::catchException<Type>([&] { statement; }, typeName);                                  \
        if (caught) {                                                                                                  \
            EXPECT_STREQ(caught->getMessage().c_str(), message);                                                       \
        }                                                                                                              \
    } while (0)

} // namespace ZelmTest
