// Each module keeps its own slot per value type: a second shared object joins the datatype
// objects that this executable registered, or registers types of its own.
#include <gtest/gtest.h>

#include "reflectiontest.h"
#include "support/assertrecorder.h"
#include "testmodule/testmodule.h"

namespace {

using namespace ZelmTest;
using Vec2f = Math::Vec2<float>;

class ModuleSlotTest : public ReflectionTest
{
};

TEST_F(ModuleSlotTest, ASecondModuleJoinsAnExistingRegistration)
{
    registerLocalTable();
    auto* object = Reflect::TypedDatatype<Vec2f>::getStaticInstance();
    ASSERT_NE(object, nullptr);
    auto* nf = dynamic_cast<Reflect::NFDatatype<Vec2f>*>(object);
    ASSERT_NE(nf, nullptr);
    const auto equal = nf->getOperators().mEqual;
    EXPECT_FALSE(TestModule::vec2fExists());

    // No report and no new identifier: the module's slot points at the same object.
    EXPECT_EQ(TestModule::registerVec2f(*mManager, "Vec2f"), nf);
    EXPECT_TRUE(TestModule::vec2fExists());
    EXPECT_EQ(TestModule::vec2fID(), GET_DATATYPE_ID(Vec2f));
    EXPECT_EQ(mManager->getDatatypeCount(), 8u);
    EXPECT_EQ(nf->getStaticInstances().size(), 2u);
    EXPECT_NE(nf->getStaticInstances()[0], nf->getStaticInstances()[1]);
    // The joining module's parse function and Addition win; its null operators change nothing.
    EXPECT_EQ(nf->getParseFunction(), &TestModule::parseVec2f);
    EXPECT_EQ(nf->getOperators().mAddition, &TestModule::addVec2f);
    EXPECT_EQ(nf->getOperators().mEqual, equal);
    EXPECT_NE(nf->getOperators().mSubstraction, nullptr);

    // Destroying the manager clears both modules' slots.
    mManager.reset();
    EXPECT_FALSE(Reflect::TypedDatatype<Vec2f>::exists());
    EXPECT_FALSE(TestModule::vec2fExists());
}

TEST_F(ModuleSlotTest, SlotsOfOneModuleAreNotAnothers)
{
    Reflect::Datatype<float>* moduleObject = TestModule::registerFloat(*mManager);
    ASSERT_NE(moduleObject, nullptr);
    EXPECT_TRUE(TestModule::floatExists());
    EXPECT_FALSE(Reflect::TypedDatatype<float>::exists());
    AssertRecorder::instance().expect(
        reportText("requested DataType: \"float\" is not registered", "TypedDatatype<T_DATATYPE>::exists()"),
        kBaseFile);
    EXPECT_EQ(GET_DATATYPE_ID(float), Reflect::INVALID_DATATYPE_ID);

    // This module joins the module's object by name.
    Reflect::Datatype<float>* joined = mManager->registerDatatype<float>("Float", 1.0f);
    EXPECT_EQ(joined, moduleObject);
    EXPECT_EQ(GET_DATATYPE_ID(float).getValue(), 0u);
    EXPECT_EQ(joined->getStaticInstances().size(), 2u);
}

TEST_F(ModuleSlotTest, AModuleRegisteringATypeUnderANewName)
{
    registerLocalTable();
    const auto first = GET_DATATYPE_ID(Vec2f);
    const std::string typeName = Reflect::getRunTimeTypeName(typeid(Vec2f));
    AssertRecorder::instance().expect(reportText("datatype: " + typeName + " already registered with the name: Vec2f",
                                                 "typeIDIter == mTypeIDNameMapping.end()"),
                                      kManagerFile);
    Reflect::NFDatatype<Vec2f>* second = TestModule::registerVec2f(*mManager, "Vector2");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getDatatypeID().getValue(), 8u);
    EXPECT_EQ(TestModule::vec2fID().getValue(), 8u);
    EXPECT_EQ(GET_DATATYPE_ID(Vec2f), first);
    EXPECT_EQ(mManager->getDatatypeID("Vec2f"), first);
    // The type name now leads to the new object.
    EXPECT_TRUE(mManager->checkExistance("Vector2", typeName.c_str()));
}

} // namespace
