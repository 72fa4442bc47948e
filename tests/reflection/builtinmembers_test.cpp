// The value operations behind the member functions of the built-in datatypes: components,
// lengths and distances of vectors, and the element operations of containers.
#include <gtest/gtest.h>

#include <string>

#include "reflectiontest.h"
#include "support/assertrecorder.h"

namespace {

using namespace ZelmTest;

// Expected source of a report, handed to AssertRecorder next to the text. The optional last
// argument of expect is the number of reports one expectation covers.
const std::string kVec2File = "common/math/vec2";
const std::string kVec3File = "common/math/vec3";
const std::string kVectorFile = "common/container/vector";

TEST(VectorMembers, LengthsAndDistances)
{
    EXPECT_EQ(Math::Vec2<float>(3, 4).getLength(), 5.0f);
    EXPECT_EQ(Math::Vec3<double>(1, 2, 2).getLength(), 3.0);
    EXPECT_EQ(Math::Vec2<unsigned int>(3, 4).getLength(), 5u);
    // The root is cut to the component type: the squares sum to 2, the root is about 1.41, and the
    // result is 1.
    EXPECT_EQ(Math::Vec2<unsigned int>(1, 1).getLength(), 1u);
    EXPECT_EQ(Math::Vec2<int>(1, 1).getLength(), 1);
    EXPECT_EQ(Math::Vec2<int>(-3, -4).getLength(), 5);
    EXPECT_EQ(Math::Vec2<int>(1, 1).getDistance(Math::Vec2<int>(4, 5)), 5);
    EXPECT_EQ(Math::Vec3<int>(1, 1, 1).getDistance(Math::Vec3<int>(4, 5, 1)), 5);
    // 4 + 9 + 36 = 49, so the root is exactly 7.
    EXPECT_EQ(Math::Vec3<unsigned int>(0, 0, 0).getDistance(Math::Vec3<unsigned int>(2, 3, 6)), 7u);
    // A difference that wraps below zero still contributes its true square.
    EXPECT_EQ(Math::Vec2<unsigned int>(1, 0).getDistance(Math::Vec2<unsigned int>(2, 0)), 1u);
    // The opposite direction to the line above, so one of the two wraps whichever operand is
    // subtracted. A wrapped -3 is 2^32 - 3, whose square is 9 modulo 2^32; with 16 from the other
    // component the sum is 25.
    EXPECT_EQ(Math::Vec2<unsigned int>(4, 5).getDistance(Math::Vec2<unsigned int>(1, 1)), 5u);
    EXPECT_EQ(Math::Vec2<float>(1, 1).getDistance(Math::Vec2<float>(4, 5)), 5.0f);

    // The fourth stored component takes no part.
    Math::Vec3<float> padded(0, 3, 4);
    // If this component counted, the sum would be 9 + 16 + 10000 and the length about 100 instead
    // of 5.
    padded.mW = 100;
    EXPECT_EQ(padded.getLength(), 5.0f);

    // Squares past 32 bits wrap modulo 2^32 without overflowing: 65536^2 is 0, and a signed sum
    // that wrapped negative is taken as its unsigned value.
    EXPECT_EQ(Math::Vec2<int>(65536, 3).getLength(), 3);
    EXPECT_EQ(Math::Vec2<unsigned int>(65536, 4).getLength(), 4u);
    // 46341^2 is 2147488281, just above the largest int. As a signed value it would be negative
    // and have no real root; read as unsigned it gives 46341 back.
    EXPECT_EQ(Math::Vec2<int>(46341, 0).getLength(), 46341);
    // The true difference is 2^32 - 1, which wraps to -1 and squares to 1. The smallest int is
    // spelled as a subtraction because 2147483648 does not fit an int literal.
    EXPECT_EQ(Math::Vec2<int>(2147483647, 0).getDistance(Math::Vec2<int>(-2147483647 - 1, 0)), 1);
}

TEST(VectorMembers, ComponentsAreBoundsChecked)
{
    Math::Vec3<int> vec(1, 2, 3);
    vec.setComponent(2, 9);
    EXPECT_EQ(vec.getComponent(0), 1);
    EXPECT_EQ(vec.getComponent(2), 9);
    // Registered ahead of the calls that trigger it. The count 2 covers the refused write and the
    // refused read of index 3.
    AssertRecorder::instance().expect(reportText("component index 3 out of range for a three-component vector"),
                                      kVec3File, 2);
    vec.setComponent(3, 5);
    EXPECT_EQ(vec.getComponent(3), 0);
    // The refused write must not end up in the stored fourth component, which is the obvious
    // victim of an index one past the third.
    EXPECT_EQ(vec.mW, 0);

    Math::Vec2<float> flat(1, 2);
    flat.setComponent(1, 7);
    EXPECT_EQ(flat.getComponent(1), 7.0f);
    AssertRecorder::instance().expect(reportText("component index 2 out of range for a two-component vector"),
                                      kVec2File, 2);
    flat.setComponent(2, 5);
    EXPECT_EQ(flat.getComponent(2), 0.0f);
    // Both components still hold their last valid values, so the refused write of 5 went nowhere.
    EXPECT_EQ(flat, Math::Vec2<float>(1, 7));
}

class ContainerMembers : public ReflectionTest
{
};

TEST_F(ContainerMembers, ElementOperations)
{
    Container::Vector<int> ints({7, 8, 9}, mAllocator);
    ints.removeElement(0);
    // Removal closes the gap and keeps the order: {7, 8, 9} becomes {8, 9}.
    EXPECT_EQ(ints, Container::Vector<int>({8, 9}, mAllocator));
    EXPECT_EQ(ints.getElementCount(), 2u);
    EXPECT_EQ(ints.getElement(1), 9);
    ints.setElement(0, 5);
    ints.pushBackElement(6);
    EXPECT_EQ(ints, Container::Vector<int>({5, 9, 6}, mAllocator));
    ints.clearElements();
    EXPECT_EQ(ints.getElementCount(), 0u);
    // Clearing drops the elements but keeps the allocator, so the vector can be filled again from
    // the same source.
    EXPECT_EQ(ints.getAllocator(), mAllocator);

    Container::Vector<bool> bits({true, false, true}, mAllocator);
    // The same operations on bool elements: {true, false, true} loses its front and becomes
    // {false, true}, then index 1 is overwritten to give {false, false}.
    bits.removeElement(0);
    bits.setElement(1, false);
    EXPECT_EQ(bits, Container::Vector<bool>({false, false}, mAllocator));
    bits.pushBackElement(true);
    EXPECT_TRUE(bits.getElement(2));
}

TEST_F(ContainerMembers, IndicesOutsideTheElementsHaveNoEffect)
{
    Container::Vector<BasicString<char>> texts({BasicString<char>("a", mAllocator)}, mAllocator);
    // Three reports for index 1, one each from the read, the write and the removal. Index -1 has
    // its own text, so it must be reported as a signed number and not as a huge unsigned one.
    AssertRecorder::instance().expect(reportText("element index 1 out of range for 1 elements"), kVectorFile, 3);
    AssertRecorder::instance().expect(reportText("element index -1 out of range for 1 elements"), kVectorFile);
    // A refused read still yields a usable value, here an empty string.
    EXPECT_EQ(texts.getElement(1).getLength(), 0u);
    texts.setElement(1, BasicString<char>("b", mAllocator));
    texts.removeElement(1);
    texts.removeElement(-1);
    // Stops the test on a wrong size, so that texts[0] below is not read from an empty vector.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0] == "a");

    // With no elements even index 0 is out of range, and the read falls back to 0.0.
    Container::Vector<double> empty(mAllocator);
    AssertRecorder::instance().expect(reportText("element index 0 out of range for 0 elements"), kVectorFile);
    EXPECT_EQ(empty.getElement(0), 0.0);
}

} // namespace
