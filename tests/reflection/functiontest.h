// Fixture of the function tests: the local datatype table plus the types the signatures need,
// installed as reflection's datatype manager so argument lists and records find it.
#pragma once

#include <initializer_list>

#include "common/reflection/function/functionregistrar.h"
#include "common/reflection/reflectioninterface.h"
#include "reflectiontest.h"
#include "support/assertrecorder.h"

namespace ZelmTest {

namespace Fn = ZELM::Common::Reflection::Function;
using Reflect::DatatypeID;

// Supplies what the function tests share: the source names their expected reports carry, a filled
// and installed datatype manager, and short ways to write signatures. SetUp extends the table of
// the base fixture before installing the manager, and TearDown undoes this in reverse. The
// identifier helpers look up registered types, and their results are combined into the signature
// lists that registrations and look-ups take.
inline const std::string kDeclarationsFile = "common/reflection/function/functiondeclarationmanager";
inline const std::string kArgumentsFile = "common/reflection/function/functionargumentlist";
inline const std::string kRegistrarFile = "common/reflection/function/functionregistrar";

class FunctionTest : public ReflectionTest
{
protected:
    void SetUp() override
    {
        ReflectionTest::SetUp();
        registerLocalTable();
        mManager->registerDatatype<unsigned int>("UnsignedInteger32", 0u);
        mManager->registerDatatype<long long>("Integer64", 0);
        mManager->registerDatatype<double>("Double", 0.0);
        mManager->registerNFDatatype<Math::Vec3<double>>("Vec3d", Math::Vec3<double>());
        // Installed last, when the table already holds the added types.
        ZELM::Common::Reflection::ReflectionInterface::mDatatypeManager = mManager;
    }
    void TearDown() override
    {
        // Lets go of the static reference first, so that it does not keep the manager alive past
        // the base fixture's teardown.
        ZELM::Common::Reflection::ReflectionInterface::mDatatypeManager.reset();
        ReflectionTest::TearDown();
    }

    // For a declaration the return type goes first, so float(int) is {floatID(), int32ID()}; a
    // look-up lists the arguments alone.
    Container::Vector<DatatypeID> ids(std::initializer_list<DatatypeID> list) const
    {
        return Container::Vector<DatatypeID>(list, mAllocator);
    }

    static DatatypeID voidID() { return Reflect::VOID_DATATYPE_ID; }
    static DatatypeID boolID() { return GET_DATATYPE_ID(bool); }
    static DatatypeID int32ID() { return GET_DATATYPE_ID(int); }
    static DatatypeID uint32ID() { return GET_DATATYPE_ID(unsigned int); }
    static DatatypeID int64ID() { return GET_DATATYPE_ID(long long); }
    static DatatypeID floatID() { return GET_DATATYPE_ID(float); }
    static DatatypeID doubleID() { return GET_DATATYPE_ID(double); }
    static DatatypeID stringID() { return GET_DATATYPE_ID(BasicString<char>); }
    static DatatypeID vec2fID() { return GET_DATATYPE_ID(Math::Vec2<float>); }
    static DatatypeID vec3dID() { return GET_DATATYPE_ID(Math::Vec3<double>); }
};

} // namespace ZelmTest
