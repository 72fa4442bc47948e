/*
 * Pins down the binary storage format byte by byte and checks that damaged or unsuitable streams
 * are refused. Most tests write items through an output storage, close or destroy it so that the
 * name tables and their position reach the stream, and then read from the start through an input
 * storage. Others compare the raw bytes with hand-built ones, or feed hand-built or altered bytes
 * to the reader. The fixture's memory stream is shared by the storages of a test, so an output
 * storage has to be finished before its bytes are read. Failures show up in three ways: thrown
 * exceptions, log records and assertion reports.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "common/debug/exceptions.h"
#include "common/serialize/binaryserializestorage.h"
#include "common/serialize/serializeexception.h"
#include "serialize/formattest.h"

using namespace ZELM::Common;
using Serialize::BinarySerializeStorage;
using Serialize::SerializeStorage;
using ZelmTest::AssertRecorder;
using ZelmTest::Bytes;

namespace {

// Log records and assertion reports name their origin with this text.
const char* const MODULE = "common/serialize/binaryserializestorage";
const Platform::Endian::Endiness LITTLE = Platform::Endian::ENDIAN_LITTLE;
const Platform::Endian::Endiness BIG = Platform::Endian::ENDIAN_BIG;
const char* const SWAP_WARNING =
    "PERFORMANCE WARNING: Stream stored has not the same endiness as the current system, byte swapping enabled !";

// What a call threw: the exception's type name and message, or "" when nothing was thrown.
struct Thrown
{
    std::string type;
    std::string message;
};
// Runs a call and turns what it throws into plain text, so tests can compare type and message.
template <typename F> Thrown thrownBy(F&& call)
{
    try {
        call();
    } catch (Exceptions::Exception* exception) {
        // Exceptions are thrown as pointers and belong to whoever catches them. The texts are
        // copied into std::string first, because they go with the exception on the next line.
        Thrown thrown{exception->getExceptionTypeName().c_str(), exception->getMessage().c_str()};
        delete exception;
        return thrown;
    }
    return {};
}

// Builds the 18 bytes in front of the items: the kind 0x12, the byte order, the version 3 at
// offset 2, the table position at 6 and the feature bits at 14. In the default of 3, bit 1 stands
// for instance names and bit 2 for item tags.
Bytes header(unsigned char order, std::uint64_t tablePosition, std::uint32_t features = 3)
{
    Bytes bytes{0x12, order};
    // The first two bytes are single bytes, so a reader can take them before it knows the order;
    // everything behind them follows it.
    auto append = order == 1 ? ZelmTest::appendLittleEndian : ZelmTest::appendBigEndian;
    append(bytes, 3, 4);
    append(bytes, tablePosition, 8);
    append(bytes, features, 4);
    return bytes;
}

class BinarySerializeStorageTest : public ZelmTest::FormatTest
{
protected:
    void SetUp() override
    {
        FormatTest::SetUp();
        mStream = newMemoryStream(64);
    }
    void TearDown() override
    {
        // The stream goes before the base class takes down what SetUp built first.
        delete mStream;
        FormatTest::TearDown();
    }

    // Opens an output storage at the stream's current position. Tests let it go out of scope or
    // call close, since that is when the tables are written.
    std::unique_ptr<BinarySerializeStorage> output(Platform::Endian::Endiness order = LITTLE)
    {
        std::unique_ptr<BinarySerializeStorage> storage(new (Interface::getGlobalAllocator()) BinarySerializeStorage(
            SerializeStorage::SERIALIZEMODE_OUTPUT, order));
        EXPECT_TRUE(storage->open(mStream));
        return storage;
    }
    // An input storage over the stream from its start.
    std::unique_ptr<BinarySerializeStorage> input()
    {
        mStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        // The byte order given here has no say for input: the one in the stream's header replaces
        // it, as the golden-bytes test checks with getEndiness.
        std::unique_ptr<BinarySerializeStorage> storage(new (Interface::getGlobalAllocator()) BinarySerializeStorage(
            SerializeStorage::SERIALIZEMODE_INPUT, LITTLE));
        EXPECT_TRUE(storage->open(mStream));
        return storage;
    }

    Memory::MemoryStream* mStream = nullptr;
};

TEST_F(BinarySerializeStorageTest, EmptyStreamGoldenBytes)
{
    output()->close();
    // Without items the tables start right behind the header, at 18. Each of the two empty tables
    // is a 4-byte count of 0, which makes 18 + 8 = 26 bytes.
    Bytes expected = header(1, 18);
    expected.resize(26, 0);
    EXPECT_EQ(contents(*mStream), expected);
    auto storage = input();
    EXPECT_EQ(storage->peekItemType(), SerializeStorage::ITEMTYPE_NONE);
    EXPECT_TRUE(mLog.mRecords.empty());
}

TEST_F(BinarySerializeStorageTest, NamedValueGoldenBytesInBothByteOrders)
{
    for (Platform::Endian::Endiness order : {LITTLE, BIG}) {
        SCOPED_TRACE(order);
        mLog.mRecords.clear();
        // Opening the stream again empties it for the next byte order, so the positions start at 0
        // once more.
        mStream->open();
        {
            auto storage = output(order);
            storage->write("count", 5u);
            storage->write("count", 6u);
        }
        auto append = order == LITTLE ? ZelmTest::appendLittleEndian : ZelmTest::appendBigEndian;
        // Each item takes a 1-byte tag, a 4-byte name index and a 4-byte value, so the tables
        // begin at 18 + 2 * 9 = 36.
        Bytes expected = header(static_cast<unsigned char>(order), 36);
        for (std::uint32_t value : {5u, 6u}) {
            // Tag 6 marks a 32-bit unsigned value. Both items use name index 0, since the name is
            // stored once.
            expected.push_back(6);
            append(expected, 0, 4);
            append(expected, value, 4);
        }
        // The instance names come first: a count of 1, then the length 5 in two bytes and the
        // characters without a terminator. The closing 0 is the count of the empty type name
        // table.
        append(expected, 1, 4);
        append(expected, 5, 2);
        ZelmTest::appendText(expected, "count");
        append(expected, 0, 4);
        EXPECT_EQ(contents(*mStream), expected);

        auto storage = input();
        EXPECT_EQ(storage->getEndiness(), order);
        const char* name = nullptr;
        unsigned int value = 0;
        storage->read(name, value);
        EXPECT_STREQ(name, "count");
        EXPECT_EQ(value, 5u);
        storage->read(name, value);
        EXPECT_EQ(value, 6u);
        // The warning belongs to streams whose order differs from the machine's; the expectation
        // is written for a little-endian machine.
        if (order == LITTLE) {
            EXPECT_TRUE(mLog.mRecords.empty());
        } else {
            const ZelmTest::CapturedLog record = onlyLog();
            EXPECT_EQ(record.type, Debug::LOGTYPE_WARNING);
            EXPECT_EQ(record.message, SWAP_WARNING);
            EXPECT_EQ(record.function, "ZELM::Common::Serialize::BinarySerializeStorage::open");
            EXPECT_EQ(record.module, MODULE);
        }
    }
}

TEST_F(BinarySerializeStorageTest, WideStringsAreLittleEndianUnitsInBothByteOrders)
{
    for (Platform::Endian::Endiness order : {LITTLE, BIG}) {
        SCOPED_TRACE(order);
        mStream->open();
        // The last character needs a wchar_t of 32 bits to fit into one element.
        const wchar_t text[] = {L'a', L'b', 0x1F600, 0};
        {
            auto storage = output(order);
            storage->write("w", BasicString<wchar_t>(text));
        }
        const Bytes all = contents(*mStream);
        // Tag 13 is a wide string, followed by name index 0. Both look the same in either byte
        // order.
        Bytes expected{13, 0, 0, 0, 0};
        auto append = order == LITTLE ? ZelmTest::appendLittleEndian : ZelmTest::appendBigEndian;
        // The length counts 16-bit units, not characters: a, b and the two halves of the pair make
        // 4. It follows the stream's order, while the units do not. The pair comes from 0x1F600 -
        // 0x10000 = 0xF600, whose upper ten bits are 0x3D and lower ten 0x200, added to D800 and
        // DC00.
        append(expected, 4, 2);
        // U+1F600 is the surrogate pair D83D DE00.
        for (unsigned char byte : {0x61, 0x00, 0x62, 0x00, 0x3D, 0xD8, 0x00, 0xDE})
            expected.push_back(byte);
        ASSERT_GE(all.size(), 18 + expected.size());
        EXPECT_EQ(Bytes(all.begin() + 18, all.begin() + 18 + static_cast<long>(expected.size())), expected);

        auto storage = input();
        const char* name = nullptr;
        BasicString<wchar_t> back;
        storage->read(name, back);
        EXPECT_TRUE(back == BasicString<wchar_t>(text));
        // The pair is joined again on reading, so four stored units give three characters.
        EXPECT_EQ(back.getLength(), 3u);
    }
}

// Every item kind, nested objects and reused names, written and read back in both byte orders.
TEST_F(BinarySerializeStorageTest, EveryItemKindRoundTripsInBothByteOrders)
{
    for (Platform::Endian::Endiness order : {LITTLE, BIG}) {
        SCOPED_TRACE(order);
        mStream->open();
        // Picks the awkward characters: one above 7 bits, the highest code point, and a lone high
        // surrogate. The z behind the surrogate must not be swallowed as its second half.
        const wchar_t wide[] = {L'W', 0xE9, 0x10FFFF, 0xD800, L'z', 0};
        {
            auto storage = output(order);
            storage->writeClassEnter("object", "Type", "Base", 0xA1B2C3D4u);
            storage->write("b", true);
            storage->write("u8", static_cast<unsigned char>(0xFE));
            storage->write("i8", static_cast<char>(-3));
            storage->write("u16", static_cast<unsigned short>(0xBEEF));
            storage->write("i16", static_cast<short>(-12345));
            storage->write("u32", 0xDEADBEEFu);
            storage->write("i32", -123456789);
            // The type name is used a second time and the other one is empty; the empty text is a
            // name like any other and has to come back as such.
            storage->writeClassEnter("inner", "Type", "", 7u);
            storage->write("u64", 0x0102030405060708ull);
            storage->write("i64", std::numeric_limits<long long>::min());
            storage->writeClassExit();
            storage->write("f32", 3.5f);
            storage->write("f64", -1.0 / 3.0);
            storage->write("s", BasicString<char>("text"));
            storage->write("w", BasicString<wchar_t>(wide));
            // Repeats a name from the start of the object, behind a nested object and many other
            // names.
            storage->write("b", false);
            storage->writeClassExit();
        }
        auto storage = input();
        const char* name = nullptr;
        const char* first = nullptr;
        const char* second = nullptr;
        std::uint32_t tag = 0;
        EXPECT_EQ(storage->peekItemType(), SerializeStorage::ITEMTYPE_CLASSENTER);
        // Items have no lookup by name: they have to be read in the order and with the types in
        // which they were written.
        storage->readClassEnter(name, first, second, tag);
        EXPECT_STREQ(name, "object");
        EXPECT_STREQ(first, "Type");
        EXPECT_STREQ(second, "Base");
        EXPECT_EQ(tag, 0xA1B2C3D4u);
        bool b = false;
        storage->read(name, b);
        EXPECT_TRUE(b);
        EXPECT_STREQ(name, "b");
        unsigned char u8 = 0;
        storage->read(name, u8);
        EXPECT_EQ(u8, 0xFE);
        char i8 = 0;
        storage->read(name, i8);
        EXPECT_EQ(i8, -3);
        unsigned short u16 = 0;
        storage->read(name, u16);
        EXPECT_EQ(u16, 0xBEEF);
        short i16 = 0;
        storage->read(name, i16);
        EXPECT_EQ(i16, -12345);
        unsigned int u32 = 0;
        storage->read(name, u32);
        EXPECT_EQ(u32, 0xDEADBEEFu);
        int i32 = 0;
        storage->read(name, i32);
        EXPECT_EQ(i32, -123456789);
        EXPECT_STREQ(name, "i32");
        storage->readClassEnter(name, first, second, tag);
        EXPECT_STREQ(name, "inner");
        EXPECT_STREQ(first, "Type");
        EXPECT_STREQ(second, "");
        EXPECT_EQ(tag, 7u);
        unsigned long long u64 = 0;
        storage->read(name, u64);
        EXPECT_EQ(u64, 0x0102030405060708ull);
        long long i64 = 0;
        storage->read(name, i64);
        EXPECT_EQ(i64, std::numeric_limits<long long>::min());
        storage->readClassExit();
        float f32 = 0;
        storage->read(name, f32);
        EXPECT_EQ(f32, 3.5f);
        double f64 = 0;
        storage->read(name, f64);
        // Compared without a tolerance, because the bits of the number are stored and a third has
        // no exact form that rounding could hide behind.
        EXPECT_EQ(f64, -1.0 / 3.0);
        BasicString<char> s;
        storage->read(name, s);
        EXPECT_STREQ(s.c_str(), "text");
        BasicString<wchar_t> w;
        storage->read(name, w);
        EXPECT_TRUE(w == BasicString<wchar_t>(wide));
        storage->read(name, b);
        EXPECT_FALSE(b);
        EXPECT_STREQ(name, "b");
        EXPECT_EQ(storage->peekItemType(), SerializeStorage::ITEMTYPE_CLASSEXIT);
        storage->readClassExit();
        EXPECT_EQ(storage->peekItemType(), SerializeStorage::ITEMTYPE_NONE);
    }
}

// Stored characters read back as a C text: a 0 byte ends them, wherever it lies, in short and
// long strings alike, from a memory stream's block and through any other stream.
TEST_F(BinarySerializeStorageTest, StringsReadUpToTheirFirstZeroByte)
{
    struct Case
    {
        std::uint32_t length;
        std::uint32_t zeroAt; // length: none
    };
    // A zeroAt equal to the length means that no 0 byte is stored. The lengths and places lie on
    // both sides of 8 and 16, where code that handles several bytes at once would go wrong first.
    const Case cases[] = {{0, 0},   {3, 3},   {5, 0},  {7, 6},   {8, 8},   {8, 7},   {11, 2},  {11, 9},
                          {16, 16}, {16, 15}, {16, 8}, {17, 12}, {24, 10}, {40, 40}, {40, 33}, {40, 1}};
    {
        auto storage = output();
        for (const Case& c : cases) {
            std::string text;
            for (std::uint32_t i = 0; i < c.length; ++i)
                text.push_back(i == c.zeroAt ? '\0' : static_cast<char>('a' + i % 26));
            BasicString<char> value;
            // Appended with an explicit length, since building the value from a C text would
            // already stop at the 0 byte that the test wants to store.
            value.append(text.data(), c.length);
            storage->write("s", value);
        }
    }
    for (bool memory : {true, false}) {
        SCOPED_TRACE(memory ? "memory stream" : "other stream");
        mStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        // The wrapper passes the same bytes on but is no memory stream itself, so the reader has
        // to go through the general stream calls.
        ZelmTest::ShapedStream shaped(*mStream);
        BinarySerializeStorage storage(SerializeStorage::SERIALIZEMODE_INPUT, LITTLE);
        ASSERT_TRUE(storage.open(memory ? static_cast<IO::Stream*>(mStream) : &shaped));
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.length << " characters, 0 at " << c.zeroAt);
            const char* name = nullptr;
            // The old text must be gone even when the stored string is empty.
            BasicString<char> value("stale");
            storage.read(name, value);
            std::string expected;
            // Takes the characters up to the 0 byte or the length, whichever comes first: length
            // 11 with a 0 at 2 gives two characters. The stored rest is still consumed, or the
            // next string in the loop would start at the wrong byte.
            for (std::uint32_t i = 0; i < std::min(c.length, c.zeroAt); ++i)
                expected.push_back(static_cast<char>('a' + i % 26));
            EXPECT_EQ(value.getLength(), expected.size());
            EXPECT_STREQ(value.c_str(), expected.c_str());
        }
    }
}

// Streams over slow media may deliver fewer bytes than asked before their end; the tables and
// every item still read whole.
TEST_F(BinarySerializeStorageTest, StreamsThatDeliverInPiecesReadWhole)
{
    {
        auto storage = output();
        storage->writeClassEnter("object", "Type", "Base", 9u);
        storage->write("count", 0x01020304u);
        storage->write("text", BasicString<char>("pieces"));
        storage->write("wide", BasicString<wchar_t>(L"wide"));
        storage->write("d", 0.25);
        storage->writeClassExit();
    }
    mStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    ZelmTest::ShapedStream trickling(*mStream);
    // At most three bytes come per read, so even a 4-byte count or index arrives in two pieces and
    // the reader has to ask again.
    trickling.mReadPiece = 3;
    BinarySerializeStorage storage(SerializeStorage::SERIALIZEMODE_INPUT, LITTLE);
    ASSERT_TRUE(storage.open(&trickling));
    const char* name = nullptr;
    const char* first = nullptr;
    const char* second = nullptr;
    std::uint32_t tag = 0;
    storage.readClassEnter(name, first, second, tag);
    EXPECT_STREQ(name, "object");
    EXPECT_STREQ(second, "Base");
    EXPECT_EQ(tag, 9u);
    unsigned int count = 0;
    storage.read(name, count);
    EXPECT_EQ(count, 0x01020304u);
    EXPECT_STREQ(name, "count");
    BasicString<char> text;
    storage.read(name, text);
    EXPECT_STREQ(text.c_str(), "pieces");
    BasicString<wchar_t> wide;
    storage.read(name, wide);
    EXPECT_TRUE(wide == BasicString<wchar_t>(L"wide"));
    double d = 0;
    storage.read(name, d);
    EXPECT_EQ(d, 0.25);
    storage.readClassExit();
    EXPECT_EQ(storage.peekItemType(), SerializeStorage::ITEMTYPE_NONE);
}

TEST_F(BinarySerializeStorageTest, NamesAreTakenByTheirTextNotTheirAddress)
{
    // One buffer is reused for different texts, so a writer that recognises names by their address
    // alone would give them the wrong index.
    char buffer[8] = "first";
    {
        auto storage = output();
        storage->write(buffer, 1);
        std::strcpy(buffer, "second");
        storage->write(buffer, 2);
        // The same holds for type names: here the buffer reads second, while the other name is a
        // literal with a text used before.
        storage->writeClassEnter("o", buffer, "first", 0);
        storage->writeClassExit();
        std::strcpy(buffer, "first");
        storage->write(buffer, 3);
        // A shorter text at the same address is another name, not a prefix match.
        std::strcpy(buffer, "firs");
        storage->write(buffer, 4);
    }
    auto storage = input();
    const char* name = nullptr;
    int value = 0;
    for (const char* expected : {"first", "second"}) {
        storage->read(name, value);
        EXPECT_STREQ(name, expected);
    }
    const char* first = nullptr;
    const char* second = nullptr;
    std::uint32_t tag = 0;
    storage->readClassEnter(name, first, second, tag);
    EXPECT_STREQ(first, "second");
    EXPECT_STREQ(second, "first");
    storage->readClassExit();
    storage->read(name, value);
    EXPECT_STREQ(name, "first");
    EXPECT_EQ(value, 3);
    storage->read(name, value);
    EXPECT_STREQ(name, "firs");
    // Index 0 again: the instance-name table holds each name once.
    const Bytes all = contents(*mStream);
    // The two values take 9 bytes each from 18 on, the class enter 17 and the class exit 1, so the
    // next item's tag lies at 54 and its name index at 55 to 58.
    EXPECT_EQ(Bytes(all.begin() + 55, all.begin() + 59), Bytes(4, 0));

    // Long names that differ only far behind their start, from one place, are two names too.
    char longName[32] = "a-name-of-twenty-five-x";
    {
        BinarySerializeStorage storage(SerializeStorage::SERIALIZEMODE_OUTPUT, LITTLE);
        mStream->open();
        ASSERT_TRUE(storage.open(mStream));
        storage.write(longName, 1);
        // Writing the same name twice gives the writer the chance to remember its address before
        // the text behind it changes.
        storage.write(longName, 2);
        // Index 22 is the last character, so the two names share their length and their first 22
        // characters.
        longName[22] = 'y';
        storage.write(longName, 3);
    }
    auto again = input();
    for (const char* expected : {"a-name-of-twenty-five-x", "a-name-of-twenty-five-x", "a-name-of-twenty-five-y"}) {
        again->read(name, value);
        EXPECT_STREQ(name, expected);
    }
}

TEST_F(BinarySerializeStorageTest, ReadingAnotherTypeThrowsTypeMismatch)
{
    {
        auto storage = output();
        storage->write("value", 5);
        storage->write("count", BasicString<char>("five"));
    }
    auto storage = input();
    const char* name = nullptr;
    unsigned int wrong = 0;
    // The tag is compared before the value is touched, so the message can name both types.
    const Thrown thrown = thrownBy([&] { storage->read(name, wrong); });
    EXPECT_EQ(thrown.type, "TypeMismatchException");
    EXPECT_EQ(thrown.message, "Expected an item of type: 'uint32' but found an item of type: 'int32'");
    // As after a tag read by itself, the stream stands behind the tag.
    EXPECT_EQ(mStream->getPosition(), 19u);
    // The storage reads from wherever the stream stands. Putting the stream back to the tag, at
    // 18, is enough to read the item properly after the failed attempt.
    mStream->seek(18, IO::Stream::SEEKORIGIN_BEGIN);
    int value = 0;
    storage->read(name, value);
    EXPECT_EQ(value, 5);
    EXPECT_STREQ(name, "value");
    BasicString<char> text;
    storage->read(name, text);
    EXPECT_STREQ(name, "count");
    EXPECT_STREQ(text.c_str(), "five");
}

// Exposes the parameters that a caught exception would show.
class InspectableMismatch : public Serialize::TypeMismatchException
{
public:
    using TypeMismatchException::TypeMismatchException;
    std::vector<std::pair<std::string, std::string>> parameters() const
    {
        // The list is filled by the exception, so it is built on the exception's own allocator.
        // The result is copied to std types, which outlive both.
        ParameterList list(getAllocator());
        getExceptionParameter(list);
        std::vector<std::pair<std::string, std::string>> result;
        for (const auto& pair : list)
            result.emplace_back(pair.first.c_str(), pair.second.c_str());
        return result;
    }
};

TEST_F(BinarySerializeStorageTest, TypeMismatchParametersNameFoundThenExpected)
{
    // The constructor takes the expected type before the found one, while the parameter list shows
    // them the other way round. Swapping two strings would compile without a word, so the test
    // fixes both orders.
    std::unique_ptr<InspectableMismatch> exception(
        new InspectableMismatch(BasicString<char>("m"), BasicString<char>("uint32"), BasicString<char>("int32")));
    const std::vector<std::pair<std::string, std::string>> expected{{"FoundType", "int32"}, {"ExpectedType", "uint32"}};
    EXPECT_EQ(exception->parameters(), expected);
    EXPECT_STREQ(exception->getExceptionTypeName().c_str(), "TypeMismatchException");
}

TEST_F(BinarySerializeStorageTest, SkipItemStepsOverWholeObjects)
{
    {
        auto storage = output();
        storage->write("before", 1);
        storage->writeClassEnter("object", "T", "U", 0);
        storage->write("a", 2.0);
        storage->writeClassEnter("nested", "T", "U", 0);
        storage->write("s", BasicString<char>("deep"));
        storage->writeClassExit();
        storage->writeClassExit();
        storage->write("after", 3);
        // This exit has no matching enter. The writer accepts it, and it gives the reader a bare
        // class exit to skip at the end.
        storage->writeClassExit();
    }
    auto storage = input();
    const char* name = nullptr;
    SerializeStorage::ItemType type = SerializeStorage::ITEMTYPE_NONE;
    storage->skipItem(name, type);
    EXPECT_EQ(type, SerializeStorage::ITEMTYPE_INT32);
    EXPECT_STREQ(name, "before");
    // Skipping a class enter runs on to its matching exit, past the nested object with its own
    // exit. The name is empty afterwards, not object: whoever needs it has to read the class enter
    // instead.
    storage->skipItem(name, type);
    EXPECT_EQ(type, SerializeStorage::ITEMTYPE_CLASSENTER);
    EXPECT_STREQ(name, "");
    int after = 0;
    storage->read(name, after);
    EXPECT_EQ(after, 3);
    EXPECT_STREQ(name, "after");
    // A class exit met by itself is one item without a name, so the skip takes just its tag.
    storage->skipItem(name, type);
    EXPECT_EQ(type, SerializeStorage::ITEMTYPE_CLASSEXIT);
    EXPECT_STREQ(name, "");
    // Nothing is left to skip: the end of the items is damage to a skip, not a loop.
    EXPECT_EQ(thrownBy([&] { storage->skipItem(name, type); }).type, "SerializeException");
}

TEST_F(BinarySerializeStorageTest, DeepNestingIsSkippedWithoutRecursion)
{
    // Deep enough that one nested call per level could use up the stack; counting the open levels
    // needs no more memory for 200000 than for one.
    const int depth = 200000;
    {
        auto storage = output();
        for (int i = 0; i < depth; ++i)
            storage->writeClassEnter("o", "T", "U", 0);
        for (int i = 0; i < depth; ++i)
            storage->writeClassExit();
        storage->write("end", 1);
    }
    auto storage = input();
    const char* name = nullptr;
    SerializeStorage::ItemType type = SerializeStorage::ITEMTYPE_NONE;
    storage->skipItem(name, type);
    EXPECT_EQ(type, SerializeStorage::ITEMTYPE_CLASSENTER);
    int end = 0;
    // Reading the item behind the objects shows that the skip stopped at the exit of the outermost
    // one, neither earlier nor later.
    storage->read(name, end);
    EXPECT_EQ(end, 1);
}

TEST_F(BinarySerializeStorageTest, PositionsMarkPlacesToReturnTo)
{
    {
        auto storage = output();
        storage->write("a", 1);
        storage->write("b", 2);
    }
    auto storage = input();
    SerializeStorage::PositionPtr mark = storage->getPosition();
    // Two separate position objects are equal when they mark the same place, so they have to be
    // compared with isEqual and not by pointer.
    EXPECT_TRUE(mark->isEqual(storage->getPosition()));
    const char* name = nullptr;
    int value = 0;
    storage->read(name, value);
    EXPECT_FALSE(mark->isEqual(storage->getPosition()));
    storage->read(name, value);
    EXPECT_EQ(value, 2);
    // Setting the position does not use the mark up or change it; it puts the reader back in front
    // of the first item.
    storage->setPosition(mark);
    storage->read(name, value);
    EXPECT_EQ(value, 1);
    EXPECT_STREQ(name, "a");
}

TEST_F(BinarySerializeStorageTest, OpenRefusesUnsuitableAndForeignStreams)
{
    struct Case
    {
        const char* label;
        SerializeStorage::SerializeMode mode;
        // These three flags shape what the stream claims to be able to do; the bytes are what it
        // already holds.
        bool readable;
        bool writable;
        bool seekable;
        Bytes bytes;
        const char* message;
    };
    Bytes version2 = header(1, 18);
    // Byte 2 is the lowest byte of the version in little-endian order, so this turns 3 into 2. The
    // dictionary case below fails earlier, at its first byte, which is 0x11 and not 0x12.
    version2[2] = 2;
    const Case cases[] = {
        {"output, read-only",
         SerializeStorage::SERIALIZEMODE_OUTPUT,
         true,
         false,
         true,
         {},
         "IO stream has to be writable for an output serialize stream"},
        {"output, not seekable",
         SerializeStorage::SERIALIZEMODE_OUTPUT,
         true,
         true,
         false,
         {},
         "IO stream has to be seekable for an output serialize stream"},
        {"input, write-only",
         SerializeStorage::SERIALIZEMODE_INPUT,
         false,
         true,
         true,
         {},
         "IO stream has to be readable for an input serialize stream"},
        {"input, not seekable",
         SerializeStorage::SERIALIZEMODE_INPUT,
         true,
         true,
         false,
         {},
         "IO stream has to be seekable for an input serialize stream"},
        {"input, a dictionary",
         SerializeStorage::SERIALIZEMODE_INPUT,
         true,
         true,
         true,
         {0x11, 0, 0, 0, 1},
         "Wrong stream, this is no BinarySerializeStorage stream !"},
        {"input, empty",
         SerializeStorage::SERIALIZEMODE_INPUT,
         true,
         true,
         true,
         {},
         "Wrong stream, this is no BinarySerializeStorage stream !"},
        {"input, version 2", SerializeStorage::SERIALIZEMODE_INPUT, true, true, true, version2,
         "The input stream has a wrong version for this serialize storage. We found version '2' but expected "
         "version '3'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        mLog.mRecords.clear();
        fill(*mStream, c.bytes);
        ZelmTest::ShapedStream shaped(*mStream);
        shaped.mReadable = c.readable;
        shaped.mWritable = c.writable;
        shaped.mSeekable = c.seekable;
        BinarySerializeStorage storage(c.mode, LITTLE);
        // An unsuitable stream gives false and a log record, while a damaged one throws, as the
        // next test shows. Callers have to handle both.
        EXPECT_FALSE(storage.open(&shaped));
        const ZelmTest::CapturedLog record = onlyLog();
        EXPECT_EQ(record.type, Debug::LOGTYPE_ERROR);
        EXPECT_EQ(record.message, c.message);
        EXPECT_EQ(record.function, "ZELM::Common::Serialize::BinarySerializeStorage::open");
        EXPECT_EQ(record.module, MODULE);
        storage.close();
        // Closing after a refused open must leave the stream alone: without this check an output
        // storage could still write its tables into it.
        EXPECT_EQ(contents(*mStream), c.bytes);
    }
}

TEST_F(BinarySerializeStorageTest, DamagedStreamsThrowSerializeException)
{
    // A valid stream to damage: one int32 "v" (table at 27: 4 + 2 + 1 + 4 bytes).
    auto valid = [] {
        // The single item fills 18 to 26. The tables follow: the name count at 27, the length at
        // 31, the v at 33 and the type count at 34. The damage below is placed by these offsets.
        Bytes bytes = header(1, 27);
        bytes.push_back(7);
        ZelmTest::appendLittleEndian(bytes, 0, 4);
        ZelmTest::appendLittleEndian(bytes, 42, 4);
        ZelmTest::appendLittleEndian(bytes, 1, 4);
        ZelmTest::appendLittleEndian(bytes, 1, 2);
        ZelmTest::appendText(bytes, "v");
        ZelmTest::appendLittleEndian(bytes, 0, 4);
        return bytes;
    };
    // Overwrites bytes of a fresh valid stream from the given offset on, so each case differs from
    // a good stream in one place.
    auto with = [&](std::size_t at, std::initializer_list<unsigned char> values) {
        Bytes bytes = valid();
        std::copy(values.begin(), values.end(), bytes.begin() + static_cast<long>(at));
        return bytes;
    };
    struct Case
    {
        const char* label;
        Bytes bytes;
        // Tells whether open already throws. If not, open has to succeed and the read from readAt
        // has to fail.
        bool inOpen;
        const char* message;
        std::int64_t readAt = 18;
    };
    const Bytes intact = valid();
    // The table may lie in front of items: then an item can be cut short by the stream's end.
    Bytes tableFirst = header(1, 18);
    // Here the tables take 18 to 28, which is 4 + 2 + 1 + 4 = 11 bytes, and the item starts at 29.
    // It has its tag and name index but just one of the four value bytes.
    ZelmTest::appendLittleEndian(tableFirst, 1, 4);
    ZelmTest::appendLittleEndian(tableFirst, 1, 2);
    ZelmTest::appendText(tableFirst, "v");
    ZelmTest::appendLittleEndian(tableFirst, 0, 4);
    for (unsigned char byte : {7, 0, 0, 0, 0, 42})
        tableFirst.push_back(byte);
    const char* const cutShort = "Stream is corrupted, an item or a table ends before its last byte";
    // A table position of 0 means that the storage was not closed; 5 would lie inside the header.
    // The huge counts have to be refused before anything is reserved for them. Offset 31 holds the
    // low byte of the name's length, and 19 that of the item's name index, where 1 is one past the
    // only entry.
    const Case cases[] = {
        {"never closed", with(6, {0, 0, 0, 0, 0, 0, 0, 0}), true,
         "Stream is corrupted, no lookup table stored in the stream"},
        {"table beyond the stream", with(6, {0xFF, 0xFF}), true,
         "Stream is corrupted, the lookup table position lies outside the stream"},
        {"table inside the header", with(6, {5}), true,
         "Stream is corrupted, the lookup table position lies outside the stream"},
        {"header cut short", Bytes(intact.begin(), intact.begin() + 9), true, cutShort},
        {"instance count beyond the stream", with(27, {0xFF, 0xFF, 0xFF, 0xFF}), true,
         "The stream is corrupted. The instance name lookup table is not valid"},
        {"type count beyond the stream", with(34, {0xFF, 0xFF, 0xFF, 0x7F}), true,
         "The stream is corrupted. The type name lookup table is not valid"},
        {"name cut short", with(31, {0xFF}), true, cutShort},
        {"name index outside the table", with(19, {1}), false,
         "The stream is corrupted. The instance name lookup table is not valid"},
        {"value cut short", tableFirst, false, cutShort, 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fill(*mStream, c.bytes);
        BinarySerializeStorage storage(SerializeStorage::SERIALIZEMODE_INPUT, LITTLE);
        Thrown thrown = thrownBy([&] { storage.open(mStream); });
        if (!c.inOpen) {
            EXPECT_EQ(thrown.type, "");
            // The stream is placed by hand because the items do not follow the header in the case
            // with the tables in front.
            mStream->seek(c.readAt, IO::Stream::SEEKORIGIN_BEGIN);
            const char* name = nullptr;
            int value = 0;
            thrown = thrownBy([&] { storage.read(name, value); });
        }
        EXPECT_EQ(thrown.type, "SerializeException");
        EXPECT_EQ(thrown.message, c.message);
    }
}

// Every prefix of a valid stream, and every byte of it changed, is refused or read without harm.
TEST_F(BinarySerializeStorageTest, CutAndCorruptedStreamsNeverReadOutOfBounds)
{
    {
        auto storage = output();
        storage->writeClassEnter("o", "T", "U", 1);
        storage->write("s", BasicString<char>("text"));
        storage->write("w", BasicString<wchar_t>(L"wide"));
        storage->write("d", 2.5);
        storage->writeClassExit();
    }
    const Bytes valid = contents(*mStream);
    // Opens the bytes and skips through whatever items they seem to hold. Exceptions are dropped
    // on purpose: a damaged stream may be refused, the call just has to come back.
    auto readAll = [&](const Bytes& bytes) {
        // Damaged feature bits make peekItemType report; any report is fine here, a crash is not.
        AssertRecorder::instance().clear();
        mLog.mRecords.clear();
        fill(*mStream, bytes);
        BinarySerializeStorage storage(SerializeStorage::SERIALIZEMODE_INPUT, LITTLE);
        thrownBy([&] {
            if (!storage.open(mStream))
                return;
            const char* name = nullptr;
            SerializeStorage::ItemType type = SerializeStorage::ITEMTYPE_NONE;
            // The limit of 100 ends the loop even if damaged bytes keep looking like items.
            for (int items = 0; items < 100 && storage.peekItemType() != SerializeStorage::ITEMTYPE_NONE; ++items)
                storage.skipItem(name, type);
        });
    };
    for (std::size_t length = 0; length < valid.size(); ++length)
        readAll(Bytes(valid.begin(), valid.begin() + static_cast<long>(length)));
    for (std::size_t at = 0; at < valid.size(); ++at) {
        // The values aim at different fields: 0 and 1 are plausible indices and counts, 0x0F is
        // the tag of a class exit, and 0x7F and 0xFF make lengths, counts and positions huge.
        for (unsigned char value : {0x00, 0x01, 0x0F, 0x7F, 0xFF}) {
            Bytes bytes = valid;
            bytes[at] = value;
            readAll(bytes);
        }
    }
    AssertRecorder::instance().clear();
    // The sweep ran on the very bytes that read back whole.
    readAll(valid);
    EXPECT_TRUE(mLog.mRecords.empty());
}

TEST_F(BinarySerializeStorageTest, TooLongStringsAreRefusedBeforeAnythingIsWritten)
{
    auto storage = output();
    const std::uint64_t before = mStream->getLength();
    // Lengths are stored in two bytes, so 65535 is the longest text and 65536 the first that is
    // refused.
    const std::string longest(65535, 'x');
    const std::string tooLong(65536, 'x');
    // The limit counts stored units: 65536 characters are already one too many, and the last of
    // them takes two units.
    std::vector<wchar_t> wideTooLong(65535, L'a');
    wideTooLong.push_back(0x1F600); // two units make 65537
    wideTooLong.push_back(0);
    struct Case
    {
        const char* label;
        std::function<void()> write;
        const char* argument;
    };
    // Each case names the parameter that the exception has to blame.
    const Case cases[] = {
        {"narrow", [&] { storage->write("s", BasicString<char>(tooLong.c_str())); }, "value"},
        {"wide", [&] { storage->write("w", BasicString<wchar_t>(wideTooLong.data())); }, "value"},
        {"name", [&] { storage->write(tooLong.c_str(), 1); }, "name"},
        {"type name", [&] { storage->writeClassEnter("o", tooLong.c_str(), "", 0); }, "firstTypeName"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string argument;
        try {
            c.write();
        } catch (Exceptions::ArgumentOutOfRangeException* exception) {
            argument = exception->getArgumentName().c_str();
            delete exception;
        }
        EXPECT_EQ(argument, c.argument);
        // The check has to come before the tag and the name index go out, or a refused item would
        // leave its first bytes in the stream.
        EXPECT_EQ(mStream->getLength(), before);
    }
    // The storage has to stay usable after the refusals, and the longest allowed text goes
    // through.
    storage->write("s", BasicString<char>(longest.c_str()));
    storage->close();
    auto back = input();
    const char* name = nullptr;
    BasicString<char> text;
    back->read(name, text);
    EXPECT_EQ(text.getLength(), 65535u);
    // The refused names never reached the table.
    EXPECT_EQ(back->peekItemType(), SerializeStorage::ITEMTYPE_NONE);
}

// Items of every size around the writer's gathering of small writes: positions taken and set
// in the middle see every byte written before them.
TEST_F(BinarySerializeStorageTest, OutputPositionsSeeEveryByteWrittenBefore)
{
    const int items = 400;
    const int marked = 250;
    // Computes the text from the item number, so the reading half can repeat it without storing
    // anything. The lengths jump about between 0 and 2999.
    auto textOf = [](int i) { return std::string(static_cast<std::size_t>(i * 37 % 3000), 'a' + i % 26); };
    auto storage = output();
    std::uint64_t offset = 18;
    SerializeStorage::PositionPtr mark;
    for (int i = 0; i < items; ++i) {
        // Item 250 would be a string, as 250 % 3 is 1. It is written as a number instead, so that
        // it can later be replaced by an item of the same size.
        if (i == marked) {
            mark = storage->getPosition();
            // The offset kept by hand has to agree with the storage's position even while earlier
            // bytes are still waiting to be written.
            EXPECT_EQ(dynamic_cast<BinarySerializeStorage::BinaryPosition&>(*mark).getOffset(), offset);
        }
        if (i % 3 == 0 || i == marked) {
            storage->write("i", i);
            offset += 9;
        } else if (i % 3 == 1) {
            storage->write("s", BasicString<char>(textOf(i).c_str()));
            // Tag, name index and the 2-byte length make 7 bytes in front of the characters. A
            // wide string has the same 7 and two bytes for each unit.
            offset += 7 + textOf(i).size();
        } else {
            // Longer than the gathered bytes can hold once in a while.
            const std::wstring wide(static_cast<std::size_t>(i * 53 % 3000), L'w');
            storage->write("w", BasicString<wchar_t>(wide.c_str()));
            offset += 7 + 2 * wide.size();
        }
    }
    // Back to the marked item: it is overwritten and the tables follow it.
    storage->setPosition(mark);
    // Takes the place of the marked item. On closing, the tables go right behind it, so the items
    // from 251 on no longer belong to the stream's content.
    storage->write("i", -1);
    storage->close();

    auto back = input();
    const char* name = nullptr;
    for (int i = 0; i <= marked; ++i) {
        SCOPED_TRACE(i);
        if (i % 3 == 0 || i == marked) {
            int value = 0;
            back->read(name, value);
            EXPECT_EQ(value, i == marked ? -1 : i);
        } else if (i % 3 == 1) {
            BasicString<char> value;
            back->read(name, value);
            EXPECT_EQ(std::string(value.c_str()), textOf(i));
        } else {
            BasicString<wchar_t> value;
            back->read(name, value);
            EXPECT_EQ(value.getLength(), static_cast<std::uint32_t>(i * 53 % 3000));
        }
    }
    // The end follows the replaced item directly; leftovers of the old items must not be offered.
    EXPECT_EQ(back->peekItemType(), SerializeStorage::ITEMTYPE_NONE);
}

TEST_F(BinarySerializeStorageTest, OutputOpenedBehindOtherBytesWritesItsOwnHeader)
{
    mStream->write("PREFIX", 6);
    {
        auto storage = output();
        storage->write("v", 9);
    }
    const Bytes all = contents(*mStream);
    ASSERT_GE(all.size(), 24u);
    EXPECT_EQ(std::string(all.begin(), all.begin() + 6), "PREFIX");
    // The table position counts from the start of the stream, not from the header: 6 bytes of
    // prefix, 18 of header and 9 of item give 33.
    EXPECT_EQ(Bytes(all.begin() + 6, all.begin() + 24), header(1, 6 + 18 + 9));
    mStream->seek(6, IO::Stream::SEEKORIGIN_BEGIN);
    // Built by hand because the input helper goes back to 0, where the prefix lies.
    BinarySerializeStorage storage(SerializeStorage::SERIALIZEMODE_INPUT, LITTLE);
    ASSERT_TRUE(storage.open(mStream));
    const char* name = nullptr;
    int value = 0;
    storage.read(name, value);
    EXPECT_EQ(value, 9);
}

TEST_F(BinarySerializeStorageTest, StreamsWithoutSomeFeatures)
{
    // Feature bits 2: tags but no instance names.
    Bytes tagsOnly = header(1, 23, 2);
    tagsOnly.push_back(6);
    ZelmTest::appendLittleEndian(tagsOnly, 77, 4);
    tagsOnly.resize(tagsOnly.size() + 8, 0);
    fill(*mStream, tagsOnly);
    {
        BinarySerializeStorage storage(SerializeStorage::SERIALIZEMODE_INPUT, LITTLE);
        ASSERT_TRUE(storage.open(mStream));
        EXPECT_EQ(storage.getFeatures(), 2u);
        const char* name = "unset";
        unsigned int value = 0;
        storage.read(name, value);
        // The name is set to null, not left as it was; a caller must not compare it before
        // checking.
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(value, 77u);
    }
    // Feature bits 1: names but no tags, so nothing is type-checked.
    Bytes namesOnly = header(1, 26, 1);
    ZelmTest::appendLittleEndian(namesOnly, 0, 4);
    ZelmTest::appendLittleEndian(namesOnly, 0xFFFFFFFF, 4);
    ZelmTest::appendLittleEndian(namesOnly, 1, 4);
    ZelmTest::appendLittleEndian(namesOnly, 1, 2);
    ZelmTest::appendText(namesOnly, "n");
    ZelmTest::appendLittleEndian(namesOnly, 0, 4);
    fill(*mStream, namesOnly);
    BinarySerializeStorage storage(SerializeStorage::SERIALIZEMODE_INPUT, LITTLE);
    ASSERT_TRUE(storage.open(mStream));
    const char* name = nullptr;
    int value = 0;
    storage.read(name, value);
    EXPECT_STREQ(name, "n");
    EXPECT_EQ(value, -1);
    mStream->seek(18, IO::Stream::SEEKORIGIN_BEGIN);
    // Peeking needs the tags. Without them it reports, answers that no item is left and stays at
    // 18.
    AssertRecorder::instance().expect(
        "HAS_FEAT_STREAMIDS()\nError Message: Needed feature StreamIDs is not enabled for the current stream", MODULE);
    EXPECT_EQ(storage.peekItemType(), SerializeStorage::ITEMTYPE_NONE);
    EXPECT_EQ(mStream->getPosition(), 18u);
}

TEST_F(BinarySerializeStorageTest, PeekAtTheEndMovesNothingAndUnknownKindsAreDamage)
{
    {
        auto storage = output();
        storage->write("v", 1);
    }
    Bytes bytes = contents(*mStream);
    auto storage = input();
    const char* name = nullptr;
    int value = 0;
    storage->read(name, value);
    // This is the place where the tables begin. Peeking here must not take the first byte of the
    // name count for a tag, however often it is asked.
    const std::uint64_t end = mStream->getPosition();
    EXPECT_EQ(storage->peekItemType(), SerializeStorage::ITEMTYPE_NONE);
    EXPECT_EQ(storage->peekItemType(), SerializeStorage::ITEMTYPE_NONE);
    EXPECT_EQ(mStream->getPosition(), end);

    bytes[18] = 99;
    fill(*mStream, bytes);
    BinarySerializeStorage damaged(SerializeStorage::SERIALIZEMODE_INPUT, LITTLE);
    ASSERT_TRUE(damaged.open(mStream));
    // Peeking hands the unknown number on as it is; it is for the calls that need the item's size
    // or type to refuse it.
    EXPECT_EQ(damaged.peekItemType(), 99);
    SerializeStorage::ItemType type = SerializeStorage::ITEMTYPE_NONE;
    const Thrown thrown = thrownBy([&] { damaged.skipItem(name, type); });
    EXPECT_EQ(thrown.message, "Stream is corrupted, an item has an unknown item type");
    const Thrown mismatch = thrownBy([&] { damaged.read(name, value); });
    EXPECT_EQ(mismatch.message, "Expected an item of type: 'int32' but found an item of type: 'unknown'");
}

TEST_F(BinarySerializeStorageTest, UseWithoutAStreamIsAStateError)
{
    // The storage is never opened, so write and read both have to refuse, whatever the mode. The
    // close that follows has to be harmless without a stream.
    BinarySerializeStorage storage(SerializeStorage::SERIALIZEMODE_OUTPUT, LITTLE);
    EXPECT_EQ(thrownBy([&] { storage.write("v", 1); }).type, "InvalidStateException");
    const char* name = nullptr;
    int value = 0;
    EXPECT_EQ(thrownBy([&] { storage.read(name, value); }).type, "InvalidStateException");
    storage.close();
    AssertRecorder::instance().expect(ZelmTest::reportText("Stream cannot be NULL", "stream"), MODULE);
    EXPECT_FALSE(storage.open(nullptr));

    // An input storage that was closed takes nothing more from the memory stream it read.
    output()->write("v", 7);
    // The input storage is open and stands at the first item, at 18. After close neither a value
    // nor a class exit may be taken, and the stream has to stay where it is.
    auto closed = input();
    closed->close();
    EXPECT_EQ(thrownBy([&] { closed->read(name, value); }).type, "InvalidStateException");
    EXPECT_EQ(thrownBy([&] { closed->readClassExit(); }).type, "InvalidStateException");
    EXPECT_EQ(mStream->getPosition(), 18u);
}

} // namespace

namespace {

TEST_F(BinarySerializeStorageTest, AFailingTableWriteInTheDestructorIsReported)
{
    // Declared outside the inner block, because the storage still writes to it from its
    // destructor.
    ZelmTest::ShapedStream failing(*mStream);
    {
        BinarySerializeStorage storage(SerializeStorage::SERIALIZEMODE_OUTPUT, LITTLE);
        ASSERT_TRUE(storage.open(&failing));
        storage.write("v", 1);
        // Set after open and write have gone through, so the failure falls into the closing that
        // the destructor does. A destructor cannot let the exception out, so its message has to
        // arrive as a report.
        failing.mWriteFails = true;
        AssertRecorder::instance().expect(ZelmTest::reportText("Closing the serialize storage failed: medium full"),
                                          MODULE);
    }
}

} // namespace

// A stream without item tags holds bytes that look like tags (0x0F, a class exit); a reader that
// reads until no item is left must end, however the bytes look.
TEST_F(BinarySerializeStorageTest, StreamsWithoutTagsNeverAnswerAnItemTheyCannotConsume)
{
    // Feature bits 1 mean names without tags. The eight bytes in front of the tables, 18 to 25,
    // would each pass for a class exit.
    Bytes bytes = header(1, 26, 1);
    bytes.insert(bytes.end(), 8, 0x0F);
    ZelmTest::appendLittleEndian(bytes, 1, 4);
    ZelmTest::appendLittleEndian(bytes, 5, 2);
    ZelmTest::appendText(bytes, "count");
    ZelmTest::appendLittleEndian(bytes, 0, 4);
    fill(*mStream, bytes);
    BinarySerializeStorage storage(SerializeStorage::SERIALIZEMODE_INPUT, LITTLE);
    ASSERT_TRUE(storage.open(mStream));
    const char* const report =
        "HAS_FEAT_STREAMIDS()\nError Message: Needed feature StreamIDs is not enabled for the current stream";
    AssertRecorder::instance().expect(report, MODULE);
    EXPECT_EQ(storage.peekItemType(), SerializeStorage::ITEMTYPE_NONE);
    EXPECT_EQ(mStream->getPosition(), 18u);

    // Skipping looks at the item type as well and reports again, so the report is expected a
    // second time. Then it throws, because without a tag the size of the item is unknown;
    // returning quietly would keep a reading loop running forever.
    AssertRecorder::instance().expect(report, MODULE);
    const char* name = nullptr;
    SerializeStorage::ItemType type = SerializeStorage::ITEMTYPE_NONE;
    const Thrown thrown = thrownBy([&] { storage.skipItem(name, type); });
    EXPECT_EQ(thrown.type, "SerializeException");
    EXPECT_EQ(thrown.message, "The stream holds no item tags, so its items cannot be skipped");
}

// The items end at the table position: a value that would run on into the tables is damage,
// never a value made of table bytes.
TEST_F(BinarySerializeStorageTest, ReadsStopAtTheTablePosition)
{
    // A uint64 item "count" with only two of its eight value bytes in front of the tables.
    Bytes bytes = header(1, 25);
    // Tag 8 and name index 0 take five bytes and two value bytes follow, so the tables start at 18
    // + 7 = 25. Reading all eight value bytes would take six from the tables.
    for (unsigned char byte : {0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02})
        bytes.push_back(byte);
    ZelmTest::appendLittleEndian(bytes, 1, 4);
    ZelmTest::appendLittleEndian(bytes, 5, 2);
    ZelmTest::appendText(bytes, "count");
    ZelmTest::appendLittleEndian(bytes, 0, 4);

    // The same cut for every kind of read: a string whose characters run into the tables, a
    // class enter short of its value, and a class exit tag placed where the tables begin.
    auto withItems = [](std::initializer_list<unsigned char> items) {
        // Puts the table position right behind the given items. One instance name and one type
        // name follow, so index 0 is valid in both tables and the cut is the only damage.
        Bytes stream = header(1, 18 + items.size());
        stream.insert(stream.end(), items);
        ZelmTest::appendLittleEndian(stream, 1, 4);
        ZelmTest::appendLittleEndian(stream, 1, 2);
        ZelmTest::appendText(stream, "n");
        ZelmTest::appendLittleEndian(stream, 1, 4);
        ZelmTest::appendLittleEndian(stream, 1, 2);
        ZelmTest::appendText(stream, "T");
        return stream;
    };
    struct Case
    {
        const char* label;
        Bytes bytes;
        std::function<void(BinarySerializeStorage&)> read;
    };
    // Shared by the read functions below, which capture it by reference.
    const char* name = nullptr;
    // The narrow string claims 4 characters and has 2, the wide one claims 2 units and has 1, and
    // the class enter has just the first of the four bytes of its value. Skipping has to keep the
    // same limit as reading, although it hands out no value.
    const Case cases[] = {
        {"uint64 value", bytes,
         [&](BinarySerializeStorage& storage) {
             unsigned long long value = 0;
             storage.read(name, value);
         }},
        {"narrow string", withItems({12, 0, 0, 0, 0, 4, 0, 'a', 'b'}),
         [&](BinarySerializeStorage& storage) {
             BasicString<char> value;
             storage.read(name, value);
         }},
        {"wide string", withItems({13, 0, 0, 0, 0, 2, 0, 'a', 0}),
         [&](BinarySerializeStorage& storage) {
             BasicString<wchar_t> value;
             storage.read(name, value);
         }},
        {"class enter", withItems({14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
         [&](BinarySerializeStorage& storage) {
             const char* first = nullptr;
             const char* second = nullptr;
             std::uint32_t value = 0;
             storage.readClassEnter(name, first, second, value);
         }},
        {"skipped string", withItems({12, 0, 0, 0, 0, 4, 0, 'a', 'b'}),
         [&](BinarySerializeStorage& storage) {
             SerializeStorage::ItemType type = SerializeStorage::ITEMTYPE_NONE;
             storage.skipItem(name, type);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fill(*mStream, c.bytes);
        BinarySerializeStorage storage(SerializeStorage::SERIALIZEMODE_INPUT, LITTLE);
        // Opening succeeds, since header and tables are intact; the damage is found by the read
        // itself.
        ASSERT_TRUE(storage.open(mStream));
        const Thrown thrown = thrownBy([&] { c.read(storage); });
        EXPECT_EQ(thrown.type, "SerializeException");
        EXPECT_EQ(thrown.message, "Stream is corrupted, an item or a table ends before its last byte");
    }

    // A class exit read at the table position finds the table's first byte, not an item.
    fill(*mStream, withItems({}));
    BinarySerializeStorage storage(SerializeStorage::SERIALIZEMODE_INPUT, LITTLE);
    ASSERT_TRUE(storage.open(mStream));
    const Thrown thrown = thrownBy([&] { storage.readClassExit(); });
    EXPECT_EQ(thrown.message, "Stream is corrupted, an item or a table ends before its last byte");
}
