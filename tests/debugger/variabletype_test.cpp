// Each supported stream code gives its own subclass, naming the built-in datatype of its value.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/debugger/variabletype.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/reflectioninterface.h"
#include "support/assertrecorder.h"
#include "support/libraryfixture.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Debugger;
using Network::Message::StreamIDs;
using ZelmTest::AssertRecorder;
using ZelmTest::reportText;

namespace {

// Wraps the cast in a plain function, so that every class test has the same signature and fits in
// one table column as a function pointer. A null pointer gives false, since dynamic_cast of null
// is null. An object of a class derived from T would pass as well.
template <typename T> bool isA(const VariableType* type)
{
    return dynamic_cast<const T*>(type) != nullptr;
}

class VariableTypeDatatype : public ZelmTest::LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // The first init installs this manager with the built-ins; a later one keeps the installed
        // manager, which holds them too: the names are checked in whichever is installed.
        Reflection::ReflectionInterface::init(SharedPtr<Reflection::Datatype::DatatypeManager>(
            new (Interface::getGlobalAllocator()) Reflection::Datatype::DatatypeManager()));
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the reflection interface is closed first, and the base fixture
        // is torn down after it.
        Reflection::ReflectionInterface::close();
        LibraryTest::TearDown();
    }
};

// Runs each row through VariableType::create and checks three separate things: the class of the
// object, the code it reports back, and the name its datatype ID has in the manager.
TEST_F(VariableTypeDatatype, EachCodeNamesItsBuiltIn)
{
    struct Case
    {
        std::uint32_t code;
        const char* datatype;
        // Holds one instantiation of isA, so the loop can test for a different class in each row
        // without knowing the type.
        bool (*isExpectedClass)(const VariableType*);
    };
    // In these rows the code of an array is the code of its element plus 128: String is 11 and
    // Container[String] is 139, Vec3u32 is 23 and its container 151. The gaps at 13 to 15
    // therefore return at 141 to 143. A new scalar row normally needs its array row too.
    const Case cases[] = {
        {0, "Boolean", isA<VariableTypeBool>},
        {1, "Integer08", isA<VariableTypeInt08>},
        {2, "Integer16", isA<VariableTypeInt16>},
        {3, "Integer32", isA<VariableTypeInt32>},
        {4, "Integer64", isA<VariableTypeInt64>},
        {5, "UnsignedInteger08", isA<VariableTypeUint08>},
        {6, "UnsignedInteger16", isA<VariableTypeUint16>},
        {7, "UnsignedInteger32", isA<VariableTypeUint32>},
        {8, "UnsignedInteger64", isA<VariableTypeUint64>},
        {9, "Float", isA<VariableTypeFloat32>},
        {10, "Double", isA<VariableTypeFloat64>},
        {11, "String", isA<VariableTypeBString>},
        {12, "WString", isA<VariableTypeWString>},
        {16, "Vec2f", isA<VariableTypeVec2f>},
        {17, "Vec2d", isA<VariableTypeVec2d>},
        {18, "Vec2i32", isA<VariableTypeVec2i32>},
        {19, "Vec2u32", isA<VariableTypeVec2u32>},
        {20, "Vec3f", isA<VariableTypeVec3f>},
        {21, "Vec3d", isA<VariableTypeVec3d>},
        {22, "Vec3i32", isA<VariableTypeVec3i32>},
        {23, "Vec3u32", isA<VariableTypeVec3u32>},
        {128, "Container[Boolean]", isA<VariableTypeArrayBool>},
        {129, "Container[Integer08]", isA<VariableTypeArrayInt08>},
        {130, "Container[Integer16]", isA<VariableTypeArrayInt16>},
        {131, "Container[Integer32]", isA<VariableTypeArrayInt32>},
        {132, "Container[Integer64]", isA<VariableTypeArrayInt64>},
        {133, "Container[UnsignedInteger08]", isA<VariableTypeArrayUint08>},
        {134, "Container[UnsignedInteger16]", isA<VariableTypeArrayUint16>},
        {135, "Container[UnsignedInteger32]", isA<VariableTypeArrayUint32>},
        {136, "Container[UnsignedInteger64]", isA<VariableTypeArrayUint64>},
        {137, "Container[Float]", isA<VariableTypeArrayFloat32>},
        {138, "Container[Double]", isA<VariableTypeArrayFloat64>},
        {139, "Container[String]", isA<VariableTypeArrayBString>},
        {140, "Container[WString]", isA<VariableTypeArrayWString>},
        {144, "Container[Vec2f]", isA<VariableTypeArrayVec2f>},
        {145, "Container[Vec2d]", isA<VariableTypeArrayVec2d>},
        {146, "Container[Vec2i32]", isA<VariableTypeArrayVec2i32>},
        {147, "Container[Vec2u32]", isA<VariableTypeArrayVec2u32>},
        {148, "Container[Vec3f]", isA<VariableTypeArrayVec3f>},
        {149, "Container[Vec3d]", isA<VariableTypeArrayVec3d>},
        {150, "Container[Vec3i32]", isA<VariableTypeArrayVec3i32>},
        {151, "Container[Vec3u32]", isA<VariableTypeArrayVec3u32>},
    };
    const auto& manager = Reflection::ReflectionInterface::getDatatypeManager();
    // Stops the test here if no manager is installed, because the loop dereferences it for each
    // name.
    ASSERT_TRUE(manager);
    for (const Case& c : cases) {
        // Adds the code to any failure message, as the checks below are the same lines for all
        // rows.
        SCOPED_TRACE(c.code);
        // Owns the raw pointer that create returns, so the object is deleted at the end of each
        // pass, also when an ASSERT leaves the test early.
        std::unique_ptr<VariableType> type(
            VariableType::create(static_cast<StreamIDs>(c.code), "v", false, Interface::getGlobalAllocator()));
        ASSERT_TRUE(type);
        EXPECT_TRUE(c.isExpectedClass(type.get()));
        EXPECT_EQ(static_cast<std::uint32_t>(type->getVarType()), c.code);
        // The actual name becomes a std::string so that the characters are compared; two const
        // char pointers would be compared by address.
        EXPECT_EQ(std::string(manager->getDatatypeName(type->getDatatypeID()).c_str()), c.datatype);
    }
}

TEST_F(VariableTypeDatatype, UnsupportedCodeIsReportedAndRefused)
{
    // The expected report must be registered before create is called. It holds the code as a
    // decimal number, so it has to change together with the code passed below.
    AssertRecorder::instance().expect(reportText("variable type not supported yet: (13)"),
                                      "common/debugger/variabletype");
    EXPECT_EQ(VariableType::create(static_cast<StreamIDs>(13), "v", false, Interface::getGlobalAllocator()), nullptr);
}

} // namespace
