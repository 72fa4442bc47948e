// Fixture of the reflection tests: the library initialised, a fresh datatype manager on a
// tracking allocator, and a small local table of datatypes registered into it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/debug/assert.h"
#include "common/interface.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/datatype/stringconversionfunctions.h"
#include "support/trackingallocator.h"

namespace ZelmTest {

namespace Reflect = ZELM::Common::Reflection::Datatype;
using ZELM::Common::BasicString;
using ZELM::Common::SharedPtr;
namespace Math = ZELM::Common::Math;
namespace Container = ZELM::Common::Container;
namespace Memory = ZELM::Common::Memory;

// Gives each reflection test a library, allocator and manager of its own, and offers a known set
// of datatypes to fill the manager with. The function templates here become entries of the
// operator tables passed at registration. The manager starts without the local datatypes: a test
// that needs them calls registerLocalTable first, and can then fetch them by name through
// datatype.
template <typename T> T addValues(const T& left, const T& right)
{
    return left + right;
}
template <typename T> T subtractValues(const T& left, const T& right)
{
    return left - right;
}
template <typename T> bool equalValues(const T& left, const T& right)
{
    return left == right;
}
// Built on == so that a type needs only that operator, and so that the two answers are always
// opposite.
template <typename T> bool unequalValues(const T& left, const T& right)
{
    return !(left == right);
}

// Source paths without an extension, which tests pass along with the text of a report they expect.
inline const std::string kManagerFile = "common/reflection/datatype/datatypemanager";
inline const std::string kBaseFile = "common/reflection/datatype/datatypebase";
inline const std::string kDatatypesFile = "common/reflection/datatype/datatypes";
inline const std::string kConversionFile = "common/reflection/datatype/stringconversionfunctions";

class ReflectionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ZELM::Common::Interface::initLibrary();
        mTracking = new TrackingAllocator(nullptr, "Manager");
        // The shared pointer takes over the allocator; mTracking stays as a plain view of it for
        // tests that need the tracking functions.
        mAllocator = SharedPtr<Memory::Allocator>(mTracking);
        mManager = SharedPtr<Reflect::DatatypeManager>(new (mAllocator) Reflect::DatatypeManager());
    }
    void TearDown() override
    {
        // Reverse order of creation: the manager lives in memory of mAllocator, and both must be
        // gone before the library closes.
        mManager.reset();
        mAllocator.reset();
        ZELM::Common::Interface::closeLibrary();
    }

    // Identifiers 0 to 7 in this order.
    void registerLocalTable()
    {
        // Identifiers follow the order of the calls, so inserting or moving one shifts those after
        // it. The next datatype a test registers gets 8.
        Reflect::DatatypeManager& m = *mManager;
        m.registerDatatype<bool>("Boolean", false, &Reflect::stringToBool);
        m.registerDatatype<int>("Integer32", 0, &Reflect::stringToInt32);
        m.registerDatatype<float>("Float", 0.0f, &Reflect::stringToFloat32);
        Reflect::NFOperators<Math::Vec2<float>> vec2;
        vec2.mAddition = &addValues<Math::Vec2<float>>;
        vec2.mSubstraction = &subtractValues<Math::Vec2<float>>;
        vec2.mEqual = &equalValues<Math::Vec2<float>>;
        vec2.mUnequal = &unequalValues<Math::Vec2<float>>;
        m.registerNFDatatype<Math::Vec2<float>>("Vec2f", Math::Vec2<float>(), &Reflect::stringToVec2f, vec2);
        // The default is the lowest finite float in each component, not zero, and this datatype is
        // registered without operators.
        const float lowest = -3.402823466e+38f;
        m.registerNFDatatype<Math::Vec3<float>>("Vec3f", Math::Vec3<float>(lowest, lowest, lowest),
                                                &Reflect::stringToVec3f);
        Reflect::NFOperators<BasicString<char>> text;
        text.mAddition = &addValues<BasicString<char>>;
        text.mEqual = &equalValues<BasicString<char>>;
        text.mUnequal = &unequalValues<BasicString<char>>;
        m.registerNFDatatype<BasicString<char>>("String", BasicString<char>(mAllocator), &Reflect::stringToString,
                                                text);
        // Only the two comparisons are set; addition and subtraction are left as NFOperators
        // initialises them.
        Reflect::NFOperators<Container::Vector<int>> ints;
        ints.mEqual = &equalValues<Container::Vector<int>>;
        ints.mUnequal = &unequalValues<Container::Vector<int>>;
        m.registerNFDatatype<Container::Vector<int>>("Container[Integer32]", Container::Vector<int>(mAllocator),
                                                     &Reflect::stringToVectorInt32, ints);
        // The barest entry: a default value with neither a parse function nor operators.
        m.registerNFDatatype<Container::Vector<BasicString<wchar_t>>>(
            "Container[WString]", Container::Vector<BasicString<wchar_t>>(mAllocator));
    }

    Reflect::DatatypeBase* datatype(const char* name) const
    {
        return mManager->getDatatype(mManager->getDatatypeID(name));
    }

    // Does not own the allocator; valid only while mAllocator or another holder keeps it alive.
    TrackingAllocator* mTracking = nullptr;
    SharedPtr<Memory::Allocator> mAllocator;
    SharedPtr<Reflect::DatatypeManager> mManager;
};

} // namespace ZelmTest
