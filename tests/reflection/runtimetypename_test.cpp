// Readable type names: both forms give the C++ runtime's demangled text, short and long, and the
// library's form keeps its working block on the string's own allocator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cxxabi.h>
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

#include "common/container/vector.h"
#include "common/math/vec2.h"
#include "common/reflection/datatype/datatypebase.h"
#include "support/libraryfixture.h"
#include "support/trackingallocator.h"

namespace {

using namespace ZELM::Common;
namespace Reflect = ZELM::Common::Reflection::Datatype;

struct LocalType
{
};

std::string runtimeDemangled(const std::type_info& type)
{
    int status = 0;
    char* text = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string result = status == 0 && text ? text : type.name();
    std::free(text);
    return result;
}

using RunTimeTypeName = ZelmTest::LibraryTest;

TEST_F(RunTimeTypeName, BothFormsMatchTheRuntimeDemangler)
{
    // The last one is far longer than the library's stack buffer.
    const std::type_info* types[] = {&typeid(int),
                                     &typeid(const char*),
                                     &typeid(Math::Vec2<float>),
                                     &typeid(Container::Vector<BasicString<char>>),
                                     &typeid(LocalType),
                                     &typeid(std::map<std::wstring, std::vector<std::map<std::string, std::wstring>>>)};
    for (const std::type_info* type : types) {
        const std::string expected = runtimeDemangled(*type);
        SCOPED_TRACE(expected);
        EXPECT_EQ(Reflect::getRunTimeTypeName(*type), expected);

        auto* tracking = new ZelmTest::TrackingAllocator(nullptr, "Names");
        const SharedPtr<Memory::Allocator> allocator(tracking);
        {
            BasicString<char> name("stale text that is replaced", allocator);
            Reflect::getRunTimeTypeName(*type, name);
            EXPECT_EQ(std::string(name.c_str(), name.getLength()), expected);
        }
        EXPECT_EQ(tracking->live(), 0);
    }
    EXPECT_GT(runtimeDemangled(*types[5]).size(), 256u);
}

} // namespace
