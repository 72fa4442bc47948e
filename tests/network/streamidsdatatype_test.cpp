/*
 * Pins down how getStreamIDFromDatatypeID turns datatype identifiers into stream codes. A fixture
 * installs a fresh datatype manager and registers datatypes by name, and the tests look most
 * identifiers up by name instead of assuming their numbers. A mapped identifier must overwrite the
 * output with its code; the others must return false, raise a report and leave the output alone.
 * Both tests preset the output to 77, which is none of the expected codes, so a call that writes
 * nothing is noticed.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/network/message/streamids.h"
#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/reflectioninterface.h"
#include "support/assertrecorder.h"
#include "support/libraryfixture.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Network::Message;
using Reflection::Datatype::DatatypeID;
using ZelmTest::AssertRecorder;
using ZelmTest::reportText;

namespace {

const char* const STREAMIDS = "common/network/message/streamids";

class StreamIDFromDatatype : public ZelmTest::LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        mManager = SharedPtr<Reflection::Datatype::DatatypeManager>(new (Interface::getGlobalAllocator())
                                                                        Reflection::Datatype::DatatypeManager());
        Reflection::ReflectionInterface::init(mManager);
        // The built-ins this test needs, where the installed manager does not hold them yet.
        registerOnce<bool>("Boolean", false);
        registerOnce<Math::Vec2<float>>("Vec2f", Math::Vec2<float>());
        registerOnce<BasicString<char>>("String", BasicString<char>());
        registerOnce<Container::Vector<bool>>("Container[Boolean]",
                                              Container::Vector<bool>(mManager->getMemoryAllocator()));
        registerOnce<Container::Vector<Math::Vec3<double>>>(
            "Container[Vec3d]", Container::Vector<Math::Vec3<double>>(mManager->getMemoryAllocator()));
        // This datatype has a name and a valid identifier but no stream code, which makes it the
        // named, registered case in OtherIdentifiersAreReported.
        mManager->registerDatatype<long>("Later", 0L);
    }
    void TearDown() override
    {
        // The fixture's reference goes first, while the library whose global allocator supplied
        // the manager is still up; the base class is torn down last.
        mManager.reset();
        Reflection::ReflectionInterface::close();
        LibraryTest::TearDown();
    }

    template <typename T> void registerOnce(const char* name, const T& value)
    {
        if (mManager->getDatatypeID(name) == Reflection::Datatype::INVALID_DATATYPE_ID)
            mManager->registerNFDatatype<T>(name, value);
    }
    DatatypeID idOf(const char* name) const { return mManager->getDatatypeID(name); }

    SharedPtr<Reflection::Datatype::DatatypeManager> mManager;
};

TEST_F(StreamIDFromDatatype, BuiltInsMapToTheirCodes)
{
    struct Case
    {
        const char* name;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"Boolean", 0}, {"Container[Boolean]", 128}, {"String", 11}, {"Vec2f", 16}, {"Container[Vec3d]", 149}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamIDs out = static_cast<StreamIDs>(77);
        EXPECT_TRUE(getStreamIDFromDatatypeID(out, idOf(c.name)));
        EXPECT_EQ(static_cast<std::uint32_t>(out), c.code);
    }
}

TEST_F(StreamIDFromDatatype, OtherIdentifiersAreReported)
{
    struct Case
    {
        DatatypeID id;
        std::string name;
    };
    // The report quotes the datatype's name. The last two identifiers have none, so their reports
    // end in empty parentheses.
    const Case cases[] = {{idOf("Later"), "Later"},
                          {DatatypeID(Z_DATATYPE_ID_VOID), "void"},
                          {DatatypeID(Z_DATATYPE_ID_INVALID), ""},
                          {DatatypeID(mManager->getDatatypeCount()), ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AssertRecorder::instance().expect(reportText("data type not supported yet: (" + c.name + ")"), STREAMIDS);
        StreamIDs out = static_cast<StreamIDs>(77);
        EXPECT_FALSE(getStreamIDFromDatatypeID(out, c.id));
        EXPECT_EQ(static_cast<std::uint32_t>(out), 77u);
    }
}

} // namespace
