// The serialised form of the built-in datatypes, through the binary serialisation format.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/memory/memorystream.h"
#include "common/reflection/datatype/defaultdatatypeserializer.h"
#include "common/reflection/reflectioninterface.h"
#include "common/serialize/binaryserializestorage.h"
#include "common/serialize/serializeexception.h"
#include "reflectiontest.h"
#include "support/assertrecorder.h"

namespace {

using namespace ZelmTest;
using ZELM::Common::Reflection::ReflectionInterface;
using ZELM::Common::Serialize::BinarySerializeStorage;
using ZELM::Common::Serialize::SerializeStorage;
namespace Serialize = ZELM::Common::Serialize;

// Checks that values survive a trip through the binary storage, and how wrong names, oversized
// counts and mistyped items are met on reading. A test writes items to mOutput, through a
// datatype, a DatatypeSerializer or by hand, then calls input() to turn the same memory stream
// round, and reads the items back in the order they were written. Writing has to be finished
// before input(), because that call closes mOutput. Reports about item names are announced to
// AssertRecorder before the read that raises them.
const std::string kSerializerFile = "common/reflection/datatype/defaultdatatypeserializer";

// Here found is the name in the stream and expected the one the serializer asked for. The expected
// name goes in twice, in the message and in the condition: with "count" the condition reads
// !strcmp(_name,"count").
std::string nameReport(const std::string& found, const std::string& expected, const std::string& label)
{
    return reportText("Serialization error: attribute with type: \"" + found + "\"  found, but expected: " + expected +
                          " in object: " + label,
                      "!strcmp(_name,\"" + expected + "\")");
}

class DatatypeSerializerTest : public ReflectionTest
{
protected:
    void SetUp() override
    {
        ReflectionTest::SetUp();
        ReflectionInterface::init(mManager);
        mStream.reset(new (ZELM::Common::Interface::getGlobalAllocator())
                          Memory::MemoryStream(BasicString<char>("stream"), 4096));
        mOutput.reset(new (ZELM::Common::Interface::getGlobalAllocator()) BinarySerializeStorage(
            SerializeStorage::SERIALIZEMODE_OUTPUT, ZELM::Common::Platform::Endian::ENDIAN_LITTLE));
        ASSERT_TRUE(mOutput->open(mStream.get()));
    }
    void TearDown() override
    {
        // The storages go before the stream, since they were opened on a plain pointer to it while
        // mStream keeps the ownership. In a test that never called input(), mInput is null and its
        // reset does nothing.
        mInput.reset();
        mOutput.reset();
        mStream.reset();
        ReflectionInterface::close();
        ReflectionTest::TearDown();
    }

    // Finishes the written items and opens them for reading.
    SerializeStorage* input()
    {
        mOutput->close();
        // Both storages work on this one stream, and writing has left its position behind the last
        // item. Without the seek the input storage would start there instead of at the first item.
        mStream->seek(0, ZELM::Common::IO::Stream::SEEKORIGIN_BEGIN);
        // mInput keeps the ownership, so the returned pointer is good until TearDown or a further
        // call of input(), which would replace the storage.
        mInput.reset(new (ZELM::Common::Interface::getGlobalAllocator()) BinarySerializeStorage(
            SerializeStorage::SERIALIZEMODE_INPUT, ZELM::Common::Platform::Endian::ENDIAN_LITTLE));
        // An ASSERT macro returns without a value, which a function returning a pointer cannot do,
        // so a failed open is recorded here and the function still returns.
        EXPECT_TRUE(mInput->open(mStream.get()));
        return mInput.get();
    }

    std::unique_ptr<Memory::MemoryStream> mStream;
    std::unique_ptr<BinarySerializeStorage> mOutput;
    std::unique_ptr<BinarySerializeStorage> mInput;
};

// Every built-in value written through its datatype reads back equal through its datatype.
TEST_F(DatatypeSerializerTest, EveryBuiltinRoundTrips)
{
    // The position in the array is the datatype identifier, so the order must follow the
    // identifiers 0 to 40. The integers are too large for the next smaller width or for the signed
    // type of the same width: -70000 does not fit 16 bits, and 18000000000000000000 is above the
    // signed 64-bit limit of 9223372036854775807. A value cut short on the way would therefore
    // show.
    const char* const texts[] = {"true",
                                 "-5",
                                 "-300",
                                 "-70000",
                                 "-5000000000",
                                 "200",
                                 "60000",
                                 "4000000000",
                                 "18000000000000000000",
                                 "1.5",
                                 "-2.25",
                                 "1.5 2.5",
                                 "1.5 2.5",
                                 "-3 4",
                                 "3 4",
                                 "1 2 3",
                                 "1 2 3",
                                 "-1 -2 -3",
                                 "1 2 3",
                                 "text",
                                 "wide",
                                 "{1;0;1}",
                                 "{1;-2}",
                                 "{3;-4}",
                                 "{5;-6}",
                                 "{7;-8}",
                                 "{1;2}",
                                 "{3;4}",
                                 "{5;6}",
                                 "{7;8}",
                                 "{1.5;2.5}",
                                 "{1.5;2.5}",
                                 "{1 2;(3,4)}",
                                 "{1 2;3 4}",
                                 "{1 -2}",
                                 "{1 2}",
                                 "{(1,2,3);4 5 6}",
                                 "{1 2 3}",
                                 "{-1 2 3}",
                                 "{1 2 3}",
                                 "{\"a\";\"bc\"}"};
    void* originals[42] = {};
    for (unsigned int id = 0; id < 42; ++id) {
        Reflect::DatatypeBase* base = mManager->getDatatype(Reflect::DatatypeID(id));
        if (id < 41) {
            originals[id] = base->parseValue(texts[id], mAllocator);
        } else {
            // Identifier 41 has no text in the array; its value is built from an existing vector
            // instead. That vector ends with this branch while originals[41] is still compared in
            // the second loop, so createValue has to give an independent value.
            Container::Vector<BasicString<wchar_t>> wide({BasicString<wchar_t>(L"w", mAllocator)}, mAllocator);
            originals[id] = base->createValue(&wide, mAllocator);
        }
        ASSERT_NE(originals[id], nullptr) << id;
        base->writeValue(originals[id], mOutput.get());
    }
    SerializeStorage* storage = input();
    // Nothing in the stream says which datatype an item belongs to, so this loop repeats the order
    // of the first. Each readValue has to take exactly the items its writeValue produced,
    // otherwise the following identifiers read from the wrong place.
    for (unsigned int id = 0; id < 42; ++id) {
        Reflect::DatatypeBase* base = mManager->getDatatype(Reflect::DatatypeID(id));
        SCOPED_TRACE(std::string(base->getName().c_str()));
        void* read = base->createValue(mAllocator);
        base->readValue(read, storage);
        // Identifiers 0 to 10 are plain numbers and the Boolean, for which equal bytes mean equal
        // values. Strings and containers can hold the address of their own storage, which differs
        // between two equal values, so from 11 on the datatype's own comparison decides.
        if (id < 11) {
            EXPECT_EQ(std::memcmp(read, originals[id], base->getSize()), 0);
        } else {
            // Starting from false makes the test fail if callEqual leaves the result untouched.
            bool equal = false;
            base->callEqual(&equal, read, originals[id]);
            EXPECT_TRUE(equal);
        }
        base->destroyValue(read, mAllocator);
        base->destroyValue(originals[id], mAllocator);
    }
    // No item may be left over; a datatype that wrote more than it read back would be caught here
    // even if it came last.
    EXPECT_EQ(storage->peekItemType(), SerializeStorage::ITEMTYPE_NONE);
}

// A container of three-component vectors is 1 + 3n flat items; the fourth component never goes
// out and is kept on reading.
TEST_F(DatatypeSerializerTest, ItemsOfAContainerOfVec3)
{
    Container::Vector<Math::Vec3<float>> value({Math::Vec3<float>(1, 2, 3), Math::Vec3<float>(4, 5, 6)}, mAllocator);
    // The 99 must not turn up in the stream. If it did, it would stand as the fourth component,
    // where the loop below expects "x" with the value 4.
    value[0].mW = 99;
    Reflect::DatatypeSerializer<Container::Vector<Math::Vec3<float>>>::writeValue(mOutput.get(), value);
    // A single vector writes the same three items without a count, so the stream holds 1 + 3 * 2 +
    // 3 = 10 items in all.
    Reflect::DatatypeSerializer<Math::Vec3<float>>::writeValue(mOutput.get(), value[0]);

    SerializeStorage* storage = input();
    const char* name = nullptr;
    unsigned int count = 0;
    storage->read(name, count);
    EXPECT_STREQ(name, "count");
    EXPECT_EQ(count, 2u);
    // Index 3 is the x of the second element, and index 6 begins the vector that was written
    // alone. Nothing in the items marks either border.
    const char* const names[] = {"x", "y", "z", "x", "y", "z", "x", "y", "z"};
    const float components[] = {1, 2, 3, 4, 5, 6, 1, 2, 3};
    for (int i = 0; i < 9; ++i) {
        float component = 0;
        storage->read(name, component);
        EXPECT_STREQ(name, names[i]);
        EXPECT_EQ(component, components[i]);
    }
    EXPECT_EQ(storage->peekItemType(), SerializeStorage::ITEMTYPE_NONE);
}

// Each target starts with contents that differ from what is read: five elements shrink to three,
// one grows to six, and two become none for a count of 0. Old elements that survived a read would
// break the comparison.
TEST_F(DatatypeSerializerTest, ReadingResizesOnceAndKeepsWhatItDoesNotRead)
{
    using Ints = Container::Vector<int>;
    Reflect::DatatypeSerializer<Ints>::writeValue(mOutput.get(), Ints({7, 8, 9}, mAllocator));
    Reflect::DatatypeSerializer<Ints>::writeValue(mOutput.get(), Ints({1, 2, 3, 4, 5, 6}, mAllocator));
    Reflect::DatatypeSerializer<Ints>::writeValue(mOutput.get(), Ints(mAllocator));
    Reflect::DatatypeSerializer<Container::Vector<bool>>::writeValue(
        mOutput.get(), Container::Vector<bool>({true, false, true}, mAllocator));
    Reflect::DatatypeSerializer<Math::Vec3<int>>::writeValue(mOutput.get(), Math::Vec3<int>(1, 2, 3));

    SerializeStorage* storage = input();
    Ints shrinking({0, 0, 0, 0, 0}, mAllocator);
    Reflect::DatatypeSerializer<Ints>::readValue(storage, shrinking);
    EXPECT_EQ(shrinking, Ints({7, 8, 9}, mAllocator));
    Ints growing({0}, mAllocator);
    Reflect::DatatypeSerializer<Ints>::readValue(storage, growing);
    EXPECT_EQ(growing, Ints({1, 2, 3, 4, 5, 6}, mAllocator));
    Ints emptied({1, 2}, mAllocator);
    Reflect::DatatypeSerializer<Ints>::readValue(storage, emptied);
    EXPECT_TRUE(emptied.empty());
    Container::Vector<bool> bits({false, false, false, false, false}, mAllocator);
    datatype("Container[Boolean]")->readValue(&bits, storage);
    EXPECT_EQ(bits, Container::Vector<bool>({true, false, true}, mAllocator));
    Math::Vec3<int> vec(0, 0, 0);
    // The stream carries no fourth component, so reading must leave this 42 alone. It is checked
    // separately below because the comparison with Vec3(1, 2, 3) does not show it.
    vec.mW = 42;
    Reflect::DatatypeSerializer<Math::Vec3<int>>::readValue(storage, vec);
    EXPECT_EQ(vec, Math::Vec3<int>(1, 2, 3));
    EXPECT_EQ(vec.mW, 42);
}

// A wrong item name is reported once per item, and reading goes on as if it had matched.
TEST_F(DatatypeSerializerTest, WrongItemNamesAreReportedAndRead)
{
    // The items are written by hand with types and order as the readers want them, so the names
    // are the sole difference. "y" and "z" are right and must bring no report.
    mOutput->write("size", 2u);
    mOutput->write("value", 5);
    mOutput->write("item", 6);
    mOutput->write("a", 1.5);
    mOutput->write("y", 2.5);
    mOutput->write("z", 3.5);
    mOutput->write("size", 1u);
    mOutput->write("flag", true);

    SerializeStorage* storage = input();
    // Two reports are expected because "size" stands in for "count" twice: in front of the two
    // integers, and again in front of the single Boolean that is read at the end of the test.
    AssertRecorder::instance().expect(nameReport("size", "count", "Vector"), kSerializerFile, 2);
    AssertRecorder::instance().expect(nameReport("item", "value", "GenericValue"), kSerializerFile);
    Container::Vector<int> ints(mAllocator);
    Reflect::DatatypeSerializer<Container::Vector<int>>::readValue(storage, ints);
    EXPECT_EQ(ints, Container::Vector<int>({5, 6}, mAllocator));

    AssertRecorder::instance().expect(nameReport("a", "x", "Vec2fValue"), kSerializerFile);
    Math::Vec3<double> vec;
    Reflect::DatatypeSerializer<Math::Vec3<double>>::readValue(storage, vec);
    EXPECT_EQ(vec, Math::Vec3<double>(1.5, 2.5, 3.5));

    AssertRecorder::instance().expect(nameReport("flag", "value", "GenericValue"), kSerializerFile);
    Container::Vector<bool> bits(mAllocator);
    Reflect::DatatypeSerializer<Container::Vector<bool>>::readValue(storage, bits);
    EXPECT_EQ(bits, Container::Vector<bool>({true}, mAllocator));
}

// A count that the remaining items cannot fill is refused before the vector grows.
TEST_F(DatatypeSerializerTest, ACountBeyondTheStreamIsRefused)
{
    // After this count of 4294967295 two items remain, so it cannot be filled. The vector starts
    // with the element 4 to show that the refusal comes before any change to it.
    mOutput->write("count", 0xFFFFFFFFu);
    mOutput->write("value", 1);
    mOutput->write("count", 0x7FFFFFFFu);

    SerializeStorage* storage = input();
    Container::Vector<int> ints({4}, mAllocator);
    bool thrown = false;
    try {
        datatype("Container[Integer32]")->readValue(&ints, storage);
    } catch (Serialize::SerializeException* exception) {
        // The storage throws a pointer to an allocated exception, so the handler catches by
        // pointer and must delete it.
        thrown = true;
        EXPECT_STREQ(exception->getMessage().c_str(), "Stream is corrupted, a container count exceeds the items left");
        delete exception;
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(ints, Container::Vector<int>({4}, mAllocator));

    // The packed Boolean container checks the same way.
    const char* name = nullptr;
    // The refused read took the count and nothing more, so the "value" item is next and has to be
    // taken by hand. Then the count 0x7FFFFFFF comes up with no item behind it.
    int one = 0;
    storage->read(name, one);
    Container::Vector<bool> bits(mAllocator);
    thrown = false;
    try {
        Reflect::DatatypeSerializer<Container::Vector<bool>>::readValue(storage, bits);
    } catch (Serialize::SerializeException* exception) {
        thrown = true;
        delete exception;
    }
    EXPECT_TRUE(thrown);
    EXPECT_TRUE(bits.empty());
}

// A storage error inside an element passes out; what was read before it stays.
TEST_F(DatatypeSerializerTest, StorageErrorsPassThrough)
{
    // Three items follow the count of 3, so the check of the count against the items left passes,
    // although three Vec2 would need six. The failure therefore comes later, inside the second
    // element.
    mOutput->write("count", 3u);
    mOutput->write("x", 1.0f);
    mOutput->write("y", 2.0f);
    // An int where the reader wants a float raises the TypeMismatchException; the name "x" itself
    // is right.
    mOutput->write("x", 7);

    SerializeStorage* storage = input();
    Container::Vector<Math::Vec2<float>> vecs({Math::Vec2<float>(9, 9)}, mAllocator);
    bool thrown = false;
    try {
        Reflect::DatatypeSerializer<Container::Vector<Math::Vec2<float>>>::readValue(storage, vecs);
    } catch (Serialize::TypeMismatchException* exception) {
        thrown = true;
        delete exception;
    }
    EXPECT_TRUE(thrown);
    // The vector was already resized from one element to three when the error came. Element 0 was
    // read in full and replaced the 9s, while element 1 failed on its x and keeps the zeros it was
    // created with.
    ASSERT_EQ(vecs.size(), 3u);
    EXPECT_EQ(vecs[0], Math::Vec2<float>(1, 2));
    EXPECT_EQ(vecs[1], Math::Vec2<float>(0, 0));
}

} // namespace
