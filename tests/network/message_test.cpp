/*
 * Checks the binary message format from both ends: builders write values to memory streams and the
 * exact bytes are compared, and readers take hand-written bytes or a builder's output back into
 * values. A tagged value is one type byte followed by a big-endian payload; strings and arrays put
 * a four-byte count before their content, and array elements carry no tags of their own. The
 * fixture supplies the streams, turns a write callback into bytes and sets a reader on given
 * bytes. Reports that a bad message must raise are announced to AssertRecorder before the call
 * that raises them. The later tests bound what a message can make the reader allocate and check
 * its state after an allocation fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/network/message/messagebuilder.h"
#include "common/network/message/messagereader.h"
#include "serialize/formattest.h"
#include "support/trackingallocator.h"

using namespace ZELM::Common;
using namespace ZELM::Common::Network::Message;
using ZelmTest::appendBigEndian;
using ZelmTest::appendText;
using ZelmTest::AssertRecorder;
using ZelmTest::Bytes;
using ZelmTest::reportText;

namespace {

// Passed to AssertRecorder with each expected text to name the source it belongs to; both are the
// header paths above without their extension.
const char* const BUILDER = "common/network/message/messagebuilder";
const char* const READER = "common/network/message/messagereader";

// T has to be spelled out where the list is empty: vectorOf<int>({}) gives the compiler nothing to
// deduce an element type from.
template <typename T> Container::Vector<T> vectorOf(std::initializer_list<T> values)
{
    return Container::Vector<T>(values, Interface::getGlobalAllocator());
}

// A stream of another type than the plain memory stream: builders and readers go through its
// write and read.
class DerivedMemoryStream : public Memory::MemoryStream
{
public:
    using MemoryStream::MemoryStream;
};

class MessageTest : public ZelmTest::FormatTest
{
protected:
    // The streams every message must come out of and go into alike: plain memory streams whose
    // blocks hold values whole or cut them anywhere, and a derived one.
    static std::vector<std::unique_ptr<Memory::MemoryStream>> everyKindOfStream()
    {
        // The index in this list is the stream number that failure messages print. With blocks of
        // 3 the five bytes of a tagged 258 fall as 07 00 00 and 01 02, so the payload is split,
        // while 65535 keeps these short messages in one block.
        std::vector<std::unique_ptr<Memory::MemoryStream>> streams;
        streams.emplace_back(newMemoryStream(16));
        streams.emplace_back(newMemoryStream(3));
        streams.emplace_back(newMemoryStream(65535));
        // Same block size as the first entry, so a result that differs between the two points at
        // the stream's type and not at its blocks.
        streams.emplace_back(new (Interface::getGlobalAllocator())
                                 DerivedMemoryStream(BasicString<char>("derived"), 16));
        return streams;
    }

    // The stream is made after the base set-up and dropped before the base tear-down, so it does
    // not outlive what FormatTest prepares. Keep the two orders mirrored.
    void SetUp() override
    {
        FormatTest::SetUp();
        mStream.reset(newMemoryStream(64));
    }
    void TearDown() override
    {
        mStream.reset();
        FormatTest::TearDown();
    }

    // The bytes that write gives on a fresh stream.
    Bytes built(bool useType, const std::function<void(MessageBuilder&)>& write)
    {
        // The contents are taken while the builder still exists and without any closing call, so
        // this relies on a write having reached the stream when it returns.
        std::unique_ptr<Memory::MemoryStream> stream(newMemoryStream(16));
        MessageBuilder builder(stream.get(), useType);
        write(builder);
        return contents(*stream);
    }
    // The same, on every kind of stream, which must all get the same bytes.
    Bytes builtOnEveryStream(bool useType, const std::function<void(MessageBuilder&)>& write)
    {
        // The callback runs once per stream, so it must give the same output on repeated calls.
        // The streams are compared with the first one here, which lets the caller compare a single
        // result with the expected bytes.
        std::vector<Bytes> results;
        for (const auto& stream : everyKindOfStream()) {
            MessageBuilder builder(stream.get(), useType);
            write(builder);
            results.push_back(contents(*stream));
        }
        for (std::size_t kind = 1; kind < results.size(); ++kind)
            EXPECT_EQ(results[kind], results[0]) << "stream " << kind;
        return results[0];
    }
    // A reader over bytes (its stream is mStream).
    MessageReader readerOf(const Bytes& bytes, bool useType = true)
    {
        // Refills the one shared stream, so a reader obtained earlier in the same test must not be
        // used after a second call. The new reader starts at the first byte wherever fill left the
        // position.
        fill(*mStream, bytes);
        return MessageReader(mStream.get(), useType);
    }

    // Owned here and lent to readers and builders as a plain pointer, so it has to stay alive as
    // long as they are used.
    std::unique_ptr<Memory::MemoryStream> mStream;
};

TEST_F(MessageTest, StreamIDNames)
{
    struct Case
    {
        std::uint32_t code;
        const char* name;
    };
    // The codes sit on the edges of the defined ranges: 12 and 23 are named while 13 and 24 are
    // not, and 140 is named while 141 is not. An array code is the element's code plus 128, as 12
    // gives 140. The last case has the top bit set and must print as an unsigned number.
    const Case cases[] = {{0, "STREAM_TYPE_BOOL"},
                          {12, "STREAM_TYPE_WSTRING"},
                          {16, "STREAM_TYPE_VEC_2_FLOAT32"},
                          {21, "STREAM_TYPE_VEC_3_FLOAT64"},
                          {23, "STREAM_TYPE_VEC_3_UINT32"},
                          {133, "STREAM_TYPE_ARRAY_UINT08"},
                          {140, "STREAM_TYPE_ARRAY_WSTRING"},
                          {151, "STREAM_TYPE_ARRAY_VEC_3_UINT32"},
                          {13, "UNKNOWN Type 13"},
                          {24, "UNKNOWN Type 24"},
                          {127, "UNKNOWN Type 127"},
                          {141, "UNKNOWN Type 141"},
                          {255, "UNKNOWN Type 255"},
                          {0x80000000u, "UNKNOWN Type 2147483648"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(streamIDToString(static_cast<StreamIDs>(c.code)).c_str(), c.name);
    }
    // Evaluated by the compiler, so a changed code stops the build instead of failing a run. The
    // array code follows the same sum as above: 16 for a float pair gives 144.
    static_assert(getStreamID<BasicString<char>>() == 11 && getStreamID<Math::Vec2<float>>() == 16 &&
                  getStreamID<Math::Vec3<unsigned int>>() == 23 && getStreamID<unsigned long long>() == 8);
    static_assert(getArrayStreamID<bool>() == 128 && getArrayStreamID<Math::Vec2<float>>() == 144);
}

TEST_F(MessageTest, ValueBytes)
{
    // One value to write and the whole message it must produce; useType is handed to the builder's
    // constructor and decides whether type bytes are written.
    struct Case
    {
        const char* name;
        bool useType;
        std::function<void(MessageBuilder&)> write;
        Bytes bytes;
    };
    // Read the expected bytes from the left: 258 is tag 07 and then 00 00 01 02, and "abc" is tag
    // 0B, count 3 and three characters. A wide string counts 16-bit units. U+1F600 less 0x10000 is
    // 0xF600, whose upper ten bits 0x3D give D83D and lower ten bits 0x200 give DE00.
    const Case cases[] = {
        {"bool", true, [](MessageBuilder& b) { b.write(true); }, {0x00, 0x01}},
        {"uint 258", true, [](MessageBuilder& b) { b.write(258u); }, {0x07, 0x00, 0x00, 0x01, 0x02}},
        {"short -2", true, [](MessageBuilder& b) { b.write(short(-2)); }, {0x02, 0xFF, 0xFE}},
        {"int64",
         true,
         [](MessageBuilder& b) { b.write(-2LL); },
         {0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
        {"float", true, [](MessageBuilder& b) { b.write(1.0f); }, {0x09, 0x3F, 0x80, 0x00, 0x00}},
        {"double", true, [](MessageBuilder& b) { b.write(1.0); }, {0x0A, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"string",
         true,
         [](MessageBuilder& b) { b.write(BasicString<char>("abc")); },
         {0x0B, 0, 0, 0, 3, 0x61, 0x62, 0x63}},
        {"empty string", true, [](MessageBuilder& b) { b.write(BasicString<char>()); }, {0x0B, 0, 0, 0, 0}},
        {"wide string",
         true,
         [](MessageBuilder& b) { b.write(BasicString<wchar_t>(L"ab")); },
         {0x0C, 0, 0, 0, 2, 0x00, 0x61, 0x00, 0x62}},
        // Above U+FFFF a wide character goes out as a surrogate pair, counted as two units.
        {"wide string pair",
         true,
         [](MessageBuilder& b) { b.write(BasicString<wchar_t>(L"\U0001F600")); },
         {0x0C, 0, 0, 0, 2, 0xD8, 0x3D, 0xDE, 0x00}},
        {"vec3 float",
         true,
         [](MessageBuilder& b) {
             // The fourth component is set to a value that would show up if it were sent. The
             // payload is 12 bytes, three floats, so mW stays out of the message.
             Math::Vec3<float> v(1, 2, 3);
             v.mW = 99;
             b.write(v);
         },
         {0x14, 0x3F, 0x80, 0, 0, 0x40, 0, 0, 0, 0x40, 0x40, 0, 0}},
        {"vec2 int",
         true,
         [](MessageBuilder& b) { b.write(Math::Vec2<int>(-1, 2)); },
         {0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2}},
        {"stream id", true, [](MessageBuilder& b) { b.write(STREAM_TYPE_ARRAY_BSTRING); }, {0x05, 0x8B}},
        {"stream id untagged", false, [](MessageBuilder& b) { b.write(STREAM_TYPE_ARRAY_BSTRING); }, {0x8B}},
        {"uint untagged", false, [](MessageBuilder& b) { b.write(7u); }, {0, 0, 0, 7}},
        {"int vector",
         true,
         [](MessageBuilder& b) {
             // One tag covers the whole vector: 0x83 is 0x80 plus the int code 3. The count 2
             // follows, then two bare four-byte elements.
             b.write(vectorOf<int>({1, 2}));
         },
         {0x83, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2}},
        {"empty int vector", true, [](MessageBuilder& b) { b.write(vectorOf<int>({})); }, {0x83, 0, 0, 0, 0}},
        {"bool vector",
         true,
         [](MessageBuilder& b) {
             // Each bool takes a full byte on the wire; they are not packed into bits.
             b.write(vectorOf<bool>({true, false, true}));
         },
         {0x80, 0, 0, 0, 3, 1, 0, 1}},
        {"string vector",
         true,
         [](MessageBuilder& b) {
             // String elements drop the tag 0B but keep their own counts, so the empty one is four
             // zero bytes. The reader's size check relies on that minimum.
             b.write(vectorOf<BasicString<char>>({BasicString<char>("a"), BasicString<char>()}));
         },
         {0x8B, 0, 0, 0, 2, 0, 0, 0, 1, 0x61, 0, 0, 0, 0}},
        {"vec3 vector",
         true,
         [](MessageBuilder& b) {
             // The outer braces list the elements and the inner ones build a single vector from
             // three numbers, hence the count 1.
             b.write(vectorOf<Math::Vec3<float>>({{1, 2, 3}}));
         },
         {0x94, 0, 0, 0, 1, 0x3F, 0x80, 0, 0, 0x40, 0, 0, 0, 0x40, 0x40, 0, 0}},
        // The elements are untagged and the switch is on again afterwards.
        {"vector then value",
         true,
         [](MessageBuilder& b) {
             b.write(vectorOf<unsigned char>({9}));
             b.write(true);
         },
         {0x85, 0, 0, 0, 1, 9, 0x00, 0x01}},
        {"force tag",
         false,
         [](MessageBuilder& b) {
             // This builder was created without tags. The forced call emits 07 for its own value,
             // and the plain write after it must be bare again, so the override lasts for one
             // call.
             unsigned int value = 7;
             b.writeForceUseType(&value, STREAM_TYPE_UINT32, true);
             b.write(value);
         },
         {0x07, 0, 0, 0, 7, 0, 0, 0, 7}},
        {"void bool byte",
         true,
         [](MessageBuilder& b) {
             // Through the void pointer the code alone tells the builder what it points to, so the
             // code must match the variable's real type.
             bool value = true;
             b.write(&value, STREAM_TYPE_BOOL);
         },
         {0x00, 0x01}},
        {"void array",
         true,
         [](MessageBuilder& b) {
             // The pointer is to the vector object itself, not to its first element; the builder
             // takes count and elements from it.
             auto value = vectorOf<short>({-1});
             b.write(&value, STREAM_TYPE_ARRAY_INT16);
         },
         {0x82, 0, 0, 0, 1, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(builtOnEveryStream(c.useType, c.write), c.bytes);
    }
    // One tag byte and three doubles of eight bytes make 25, which again leaves no room for a
    // fourth component.
    EXPECT_EQ(built(true, [](MessageBuilder& b) { b.write(Math::Vec3<double>(1, 2, 3)); }).size(), 25u);
}

TEST_F(MessageTest, UndefinedCodeWritesNothing)
{
    // 13 lies in the gap after the string codes and 200 lies past the array codes. Although tags
    // are on, the output must be empty: the code has to be rejected before its tag is written, or
    // a reader would meet a tag with no value behind it.
    for (std::uint32_t code : {13u, 200u}) {
        SCOPED_TRACE(code);
        AssertRecorder::instance().expect(
            reportText("Tried to write not supported StreamIDs variable (" + std::to_string(code) + ")"), BUILDER);
        int value = 1;
        EXPECT_TRUE(built(true, [&](MessageBuilder& b) { b.write(&value, static_cast<StreamIDs>(code)); }).empty());
    }
}

TEST_F(MessageTest, RawByteStreams)
{
    std::unique_ptr<Memory::MemoryStream> source(newMemoryStream(16));
    fill(*source, {1, 2, 3});
    auto raw = [&](std::uint64_t count, bool noHeader) {
        // writeStream copies from the source's current position, and an earlier call has moved it,
        // so each use of this lambda starts again at the first byte.
        source->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        return built(true, [&](MessageBuilder& b) { b.writeStream(source.get(), count, noHeader); });
    };
    // With a header the raw bytes look exactly like a vector of unsigned char: tag 85, count 3,
    // then the data. The noHeader flag drops tag and count together, and a copy of nothing still
    // writes its header.
    EXPECT_EQ(raw(3, false), (Bytes{0x85, 0, 0, 0, 3, 1, 2, 3}));
    EXPECT_EQ(raw(3, true), (Bytes{1, 2, 3}));
    EXPECT_EQ(raw(0, false), (Bytes{0x85, 0, 0, 0, 0}));

    // The same bytes read back as a raw stream and as a byte vector.
    MessageReader reader = readerOf({0x85, 0, 0, 0, 3, 1, 2, 3, 0x85, 0, 0, 0, 1, 7});
    std::unique_ptr<Memory::MemoryStream> target(newMemoryStream(16));
    // Takes the first tag, the count and exactly three bytes, which leaves the position on the
    // second 85 for the vector read below.
    EXPECT_TRUE(reader.readStream(target.get()));
    EXPECT_EQ(contents(*target), (Bytes{1, 2, 3}));
    auto bytes = vectorOf<unsigned char>({});
    EXPECT_TRUE(reader.read(bytes));
    EXPECT_EQ(bytes, vectorOf<unsigned char>({7}));
    EXPECT_TRUE(reader.isFinished());
}

// Every value type written tagged and untagged, through the typed calls and through the
// code-selected ones, reads back equal.
TEST_F(MessageTest, RoundTrip)
{
    // Values picked so that a wrong width or sign shows: 65000 turns negative as a signed short,
    // 0xDEADBEEF has its top bit set, the 64-bit number has eight different bytes, and i64 does
    // not fit in 32 bits.
    const unsigned char u8 = 200;
    const unsigned short u16 = 65000;
    const unsigned int u32 = 0xDEADBEEF;
    const unsigned long long u64 = 0x0123456789ABCDEFull;
    const char i8 = -5;
    const short i16 = -300;
    const int i32 = -70000;
    const long long i64 = -(1LL << 40);
    const float f32 = -1.5e-20f;
    const double f64 = 3.25e100;
    // The byte E9 is above 7F and must come back unchanged, without being treated as a negative
    // number or converted.
    const BasicString<char> text("h\xe9llo");
    // Holds a character that travels as a surrogate pair and then a lone high surrogate. The
    // reader must join the pair again but keep D800 apart from the x that follows it.
    const BasicString<wchar_t> wide(L"w\U0001F600\xD800x");
    const Math::Vec2<int> v2i(-1, 2);
    const Math::Vec2<unsigned int> v2u(3, 4);
    const Math::Vec2<float> v2f(0.5f, -0.25f);
    const Math::Vec2<double> v2d(1e300, -1e-300);
    const Math::Vec3<int> v3i(1, -2, 3);
    const Math::Vec3<unsigned int> v3u(4, 5, 6);
    const Math::Vec3<float> v3f(7, 8, 9);
    const Math::Vec3<double> v3d(10, 11, 12);
    const auto doubles = vectorOf<double>({1.0, -2.0});
    const auto wides = vectorOf<BasicString<wchar_t>>({BasicString<wchar_t>(L"a"), BasicString<wchar_t>()});

    // The same streams serve the tagged and the untagged round, so nothing of the first may be
    // left when the second begins.
    const auto streams = everyKindOfStream();
    for (bool useType : {true, false})
        for (std::size_t kind = 0; kind < streams.size(); ++kind) {
            SCOPED_TRACE(testing::Message() << "useType " << useType << ", stream " << kind);
            Memory::MemoryStream* stream = streams[kind].get();
            // Has to empty the stream. The reader below begins at the first byte and would
            // otherwise meet the message of the previous round.
            stream->open();
            MessageBuilder builder(stream, useType);
            // The comma operator runs the writes from left to right. That order is the layout of
            // the message, so the reads further down must follow it exactly.
            builder.write(u8), builder.write(u16), builder.write(u32), builder.write(u64);
            builder.write(i8), builder.write(i16), builder.write(i32), builder.write(i64);
            builder.write(f32), builder.write(f64), builder.write(false), builder.write(text), builder.write(wide);
            builder.write(v2i), builder.write(v2u), builder.write(v2f), builder.write(v2d);
            builder.write(v3i), builder.write(v3u), builder.write(v3f), builder.write(v3d);
            // A type code can itself be a value: it takes one payload byte, behind a tag of its
            // own when tags are on.
            builder.write(STREAM_TYPE_VEC_2_UINT32), builder.write(doubles), builder.write(wides);

            // No seek is needed although the builder left the position at the end, because the
            // reader's constructor goes back to the first byte.
            MessageReader reader(stream, useType);
            // The targets start with contents other than the expected ones, such as true for a
            // written false and three doubles where two were written. A read that reports success
            // without storing anything therefore still fails the comparisons.
            unsigned char ru8 = 0;
            unsigned short ru16 = 0;
            unsigned int ru32 = 0;
            unsigned long long ru64 = 0;
            char ri8 = 0;
            short ri16 = 0;
            int ri32 = 0;
            long long ri64 = 0;
            float rf32 = 0;
            double rf64 = 0;
            bool rb = true;
            BasicString<char> rtext("old");
            BasicString<wchar_t> rwide;
            Math::Vec2<int> rv2i;
            Math::Vec2<unsigned int> rv2u;
            Math::Vec2<float> rv2f;
            Math::Vec2<double> rv2d;
            Math::Vec3<int> rv3i;
            Math::Vec3<unsigned int> rv3u;
            Math::Vec3<float> rv3f;
            Math::Vec3<double> rv3d;
            // Not part of the message, so the read must leave it alone; it is checked by itself
            // below.
            rv3d.mW = 42;
            StreamIDs rid = STREAM_TYPE_BOOL;
            auto rdoubles = vectorOf<double>({9, 9, 9});
            auto rwides = vectorOf<BasicString<wchar_t>>({});
            // The && chain stops at the first failure. In the untagged round nothing in the stream
            // reveals a wrong type, so only the matching order and widths keep the values aligned.
            EXPECT_TRUE(reader.read(ru8) && reader.read(ru16) && reader.read(ru32) && reader.read(ru64));
            EXPECT_TRUE(reader.read(ri8) && reader.read(ri16) && reader.read(ri32) && reader.read(ri64));
            EXPECT_TRUE(reader.read(rf32) && reader.read(rf64) && reader.read(rb) && reader.read(rtext) &&
                        reader.read(rwide));
            EXPECT_TRUE(reader.read(rv2i) && reader.read(rv2u) && reader.read(rv2f) && reader.read(rv2d));
            EXPECT_TRUE(reader.read(rv3i) && reader.read(rv3u) && reader.read(rv3f) && reader.read(rv3d));
            EXPECT_TRUE(reader.read(rid) && reader.read(rdoubles) && reader.read(rwides));
            // True only if the reads consumed as many bytes as the writes produced, which catches
            // a width error that the values alone might hide.
            EXPECT_TRUE(reader.isFinished());
            EXPECT_EQ(ru8, u8);
            EXPECT_EQ(ru16, u16);
            EXPECT_EQ(ru32, u32);
            EXPECT_EQ(ru64, u64);
            EXPECT_EQ(ri8, i8);
            EXPECT_EQ(ri16, i16);
            EXPECT_EQ(ri32, i32);
            EXPECT_EQ(ri64, i64);
            EXPECT_EQ(rf32, f32);
            EXPECT_EQ(rf64, f64);
            EXPECT_FALSE(rb);
            EXPECT_TRUE(rtext == text);
            EXPECT_TRUE(rwide == wide);
            EXPECT_EQ(rv2i, v2i);
            EXPECT_EQ(rv2u, v2u);
            EXPECT_EQ(rv2f, v2f);
            EXPECT_EQ(rv2d, v2d);
            EXPECT_EQ(rv3i, v3i);
            EXPECT_EQ(rv3u, v3u);
            EXPECT_EQ(rv3f, v3f);
            EXPECT_EQ(rv3d, v3d);
            EXPECT_EQ(rv3d.mW, 42.0);
            EXPECT_EQ(rid, STREAM_TYPE_VEC_2_UINT32);
            EXPECT_EQ(rdoubles, doubles);
            EXPECT_EQ(rwides, wides);
        }
}

// The code-selected calls reach every code, tagged by the builder and read back by tag.
TEST_F(MessageTest, CodeSelectedRoundTrip)
{
    auto ints = vectorOf<int>({5, -6});
    auto vecs = vectorOf<Math::Vec3<unsigned int>>({{1, 2, 3}});
    BasicString<char> text("xy");
    double number = -0.125;
    MessageBuilder builder(mStream.get(), true);
    // Pointer and code go together: the pointer carries no type, so the builder trusts the code to
    // say what lies behind it.
    builder.write(&ints, STREAM_TYPE_ARRAY_INT32);
    builder.write(&vecs, STREAM_TYPE_ARRAY_VEC_3_UINT32);
    builder.write(&text, STREAM_TYPE_BSTRING);
    builder.write(&number, STREAM_TYPE_FLOAT64);

    MessageReader reader(mStream.get(), true);
    auto rints = vectorOf<int>({});
    auto rvecs = vectorOf<Math::Vec3<unsigned int>>({});
    BasicString<char> rtext;
    double rnumber = 0;
    // Given no code, the reader picks the type from the tag in the stream. The caller must know
    // what comes next, because the target has to be of that very type.
    EXPECT_TRUE(reader.read(&rints));
    EXPECT_TRUE(reader.read(&rvecs, STREAM_TYPE_ARRAY_VEC_3_UINT32));
    EXPECT_TRUE(reader.read(&rtext));
    // After read(void*) the tag switch is on again: a following read still checks its tag.
    EXPECT_TRUE(reader.readForceUseType(&rnumber, STREAM_TYPE_FLOAT64, true));
    EXPECT_EQ(rints, ints);
    EXPECT_EQ(rvecs, vecs);
    EXPECT_TRUE(rtext == text);
    EXPECT_EQ(rnumber, number);
    EXPECT_TRUE(reader.isFinished());
}

TEST_F(MessageTest, ReaderStartsAtFirstByteAndChecksTags)
{
    fill(*mStream, {0x07, 0, 0, 0, 7});
    // Moves to the end first, so the read can succeed only if the constructor rewinds the stream.
    mStream->seek(0, IO::Stream::SEEKORIGIN_END);
    MessageReader reader(mStream.get(), true);
    unsigned int value = 0;
    EXPECT_TRUE(reader.read(value));
    EXPECT_EQ(value, 7u);
    EXPECT_TRUE(reader.isFinished());

    // A wrong tag is reported and consumed; the target keeps its value.
    MessageReader again(mStream.get(), true);
    // The stream still holds tag 07, an unsigned int, and is not refilled; the second reader has
    // gone back to its start. Signed and unsigned differ in tag (03 against 07) even though their
    // payloads have the same size.
    int wrong = 11;
    AssertRecorder::instance().expect(
        reportText(
            "MessageReader verification found wrong type: expected(STREAM_TYPE_INT32) found(STREAM_TYPE_UINT32)"),
        READER);
    EXPECT_FALSE(again.read(wrong));
    EXPECT_EQ(wrong, 11);
    // Only the tag is gone and its four payload bytes are still ahead. Reading on after a mismatch
    // would take the first of them for the next tag.
    EXPECT_EQ(mStream->getPosition(), 1u);

    MessageReader unknown = readerOf({0x0D, 0, 0, 0, 1});
    AssertRecorder::instance().expect(
        reportText("MessageReader verification found wrong type: expected(STREAM_TYPE_INT32) found(UNKNOWN Type 13)"),
        READER);
    // The tag 0D is decimal 13, a code without a name, so the report falls back to the number; the
    // check itself fails as for any other mismatch.
    EXPECT_FALSE(unknown.read(wrong));

    // No byte is there to compare, so this raises a different report from a wrong tag.
    MessageReader empty = readerOf({});
    AssertRecorder::instance().expect(
        reportText("Type couldn't be verified by MessageReader: couldn't read the type out of the stream"), READER);
    EXPECT_FALSE(empty.read(wrong));
}

TEST_F(MessageTest, ReaderFailures)
{
    {
        // Three characters are announced and two arrive. The read fails, yet the target has lost
        // its old text and holds the part that came.
        MessageReader reader = readerOf({0x0B, 0, 0, 0, 3, 0x61, 0x62});
        BasicString<char> text("old");
        AssertRecorder::instance().expect(
            reportText("Couldn't read one BChar after 2 of needed 3", "readWithEndian(cBuffer)"), READER);
        EXPECT_FALSE(reader.read(text));
        EXPECT_STREQ(text.c_str(), "ab");
    }
    {
        // Two units need four bytes and three are there. The half unit is dropped, so the text
        // ends after the a.
        MessageReader reader = readerOf({0x0C, 0, 0, 0, 2, 0, 0x61, 0});
        BasicString<wchar_t> text(L"old");
        AssertRecorder::instance().expect(
            reportText("Couldn't read one WChar after 1 of needed 2", "readWithEndian(cBuffer)"), READER);
        EXPECT_FALSE(reader.read(text));
        EXPECT_TRUE(text == BasicString<wchar_t>(L"a"));
    }
    {
        // A short count reads as the empty string and succeeds.
        MessageReader reader = readerOf({0x0B, 0, 0});
        // The count needs four bytes and finds two. Callers cannot tell this from a real empty
        // string by the return value; the report is the one sign of it.
        BasicString<char> text("old");
        AssertRecorder::instance().expect(
            reportText("number of children of an array/String couldn't be extracted from the stream"), READER);
        EXPECT_TRUE(reader.read(text));
        EXPECT_EQ(text.getLength(), 0u);
    }
    {
        // A short fixed-size payload fails without a report; a vector keeps what it read.
        MessageReader reader = readerOf({0x07, 0, 0, 0x14});
        unsigned int number = 5;
        EXPECT_FALSE(reader.read(number));
        EXPECT_EQ(number, 5u);
        // This refills the shared stream, so the reader above is finished with. The message has
        // one whole float and one byte of the second; components are stored as they are read,
        // which leaves 1 in front of the two old sevens.
        MessageReader vector = readerOf({0x14, 0x3F, 0x80, 0, 0, 0x40});
        Math::Vec3<float> v(7, 7, 7);
        EXPECT_FALSE(vector.read(v));
        EXPECT_EQ(v, Math::Vec3<float>(1, 7, 7));
    }
    {
        // A bool payload of 2 reads as true, so the reader does not insist on 1. The id's payload
        // 8B is 139, the code of a string array.
        MessageReader reader = readerOf({0x00, 0x02, 0x05, 0x8B});
        bool flag = false;
        StreamIDs id = STREAM_TYPE_BOOL;
        EXPECT_TRUE(reader.read(flag) && reader.read(id));
        EXPECT_TRUE(flag);
        EXPECT_EQ(static_cast<std::uint32_t>(id), 139u);
    }
    {
        // The count claims 4294967295 bytes while one is left between position 5 and the end at 6.
        // The copy is refused before anything reaches the target.
        MessageReader reader = readerOf({0x85, 0xFF, 0xFF, 0xFF, 0xFF, 0x00});
        std::unique_ptr<Memory::MemoryStream> target(newMemoryStream(16));
        AssertRecorder::instance().expect(
            reportText("Tried to copy more data (4294967295) from stream to another stream than is available from "
                       "current position (5) to end (6)"),
            READER);
        EXPECT_FALSE(reader.readStream(target.get()));
        EXPECT_EQ(target->getLength(), 0u);
        EXPECT_EQ(mStream->getPosition(), 5u);
        // Tag and count were consumed by the refused call, so the position stands on the data.
        // This call copies a given number of bytes and expects no header.
        EXPECT_TRUE(reader.readToStream(target.get(), 1));
        EXPECT_TRUE(reader.isFinished());
        EXPECT_EQ(contents(*target), Bytes{0x00});
    }
    {
        MessageReader reader = readerOf({0x07, 0, 0, 0, 1});
        int value = 0;
        AssertRecorder::instance().expect(reportText("Tried to read not supported StreamIDs variable (200)"), READER);
        EXPECT_FALSE(reader.read(&value, static_cast<StreamIDs>(200)));
        // The unsupported code is turned down before the tag is looked at, so the message can
        // still be read from its start.
        EXPECT_EQ(mStream->getPosition(), 0u);
        MessageReader untagged = readerOf({}, false);
        // Without tags the stream cannot say what the pointer refers to. One call raises two
        // reports, and both must be announced before it.
        AssertRecorder::instance().expect(reportText("Read void* only supported if useType enabled"), READER);
        AssertRecorder::instance().expect(reportText("couldn't read the type out of the stream"), READER);
        EXPECT_FALSE(untagged.read(&value));
    }
}

// A long string body grows its target once, to what the message holds; a count beyond the bytes
// that arrived reserves no more than those bytes.
TEST_F(MessageTest, LongStringGrowsTargetOnce)
{
    // The shared pointer owns the allocator; the plain pointer is kept beside it to reach the list
    // of recorded sizes and is valid while the shared one lives.
    auto* tracking = new ZelmTest::TrackingAllocator();
    const SharedPtr<Memory::Allocator> allocator(tracking);
    // The string tag to test and the bytes that one unit of it takes on the wire.
    struct Case
    {
        unsigned char tag;
        std::uint32_t unitSize;
    };
    for (const Case c : {Case{0x0B, 1}, Case{0x0C, 2}}) {
        SCOPED_TRACE(int{c.tag});
        const std::uint32_t count = 1u << 20;
        Bytes bytes{c.tag};
        appendBigEndian(bytes, count, 4);
        // Fills the body that the count promises: 1048576 units, so the wide message has 2097152
        // bytes after its five-byte header.
        bytes.resize(bytes.size() + std::size_t{count} * c.unitSize, 0x41);
        MessageReader reader = readerOf(bytes);
        // Marks where the recorded allocations stood, so that only later ones are counted. It is
        // taken before the strings exist, which is why their terminator blocks have to be filtered
        // out below.
        const std::size_t before = tracking->sizes().size();
        bool read = false;
        std::uint32_t length = 0;
        if (c.tag == 0x0B) {
            BasicString<char> text(allocator);
            read = reader.read(text);
            length = text.getLength();
        } else {
            BasicString<wchar_t> text(allocator);
            read = reader.read(text);
            length = text.getLength();
        }
        EXPECT_TRUE(read);
        EXPECT_EQ(length, count);
        // Besides the terminators of the empty strings, one block for the whole text.
        const auto sizes = tracking->sizes();
        // Growing piece by piece would leave several large blocks here. Exactly one means the
        // reader worked out the size from the count and the bytes left before it copied.
        EXPECT_EQ(std::count_if(sizes.begin() + static_cast<std::ptrdiff_t>(before), sizes.end(),
                                [](std::uint32_t size) { return size > sizeof(wchar_t); }),
                  1);
    }

    // Announces 4294967280 characters and delivers three. Reserving by the count alone would ask
    // for about 4 GB.
    Bytes lying{0x0B};
    appendBigEndian(lying, 0xFFFFFFF0u, 4);
    appendText(lying, "abc");
    MessageReader reader = readerOf(lying);
    BasicString<char> text(allocator);
    // Taken after the string is constructed, so the sizes checked below come from the read alone.
    const std::size_t before = tracking->sizes().size();
    AssertRecorder::instance().expect(
        reportText("Couldn't read one BChar after 3 of needed 4294967280", "readWithEndian(cBuffer)"), READER);
    EXPECT_FALSE(reader.read(text));
    EXPECT_STREQ(text.c_str(), "abc");
    const std::vector<std::uint32_t> sizes = tracking->sizes();
    // Room for three characters and the terminator is the most that the bytes present can justify.
    for (std::size_t i = before; i < sizes.size(); ++i)
        EXPECT_LE(sizes[i], 4u);
}

// Texts longer than one piece of the reader, whole and cut short, into strings that held text.
TEST_F(MessageTest, LongStringsWholeAndCutShort)
{
    // The letters repeat every 26 characters, so a piece that is lost, doubled or misplaced by any
    // other distance changes the text.
    std::string text(1000, ' ');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    // The count bytes 03 E8 are 1000, the length of the text.
    Bytes bytes = {0x0B, 0, 0, 0x03, 0xE8};
    bytes.insert(bytes.end(), text.begin(), text.end());
    {
        MessageReader reader = readerOf(bytes);
        // Starts with text in it, so leftovers or appending instead of replacing would show in the
        // comparison, which covers the length too.
        BasicString<char> value("a text that was there before");
        EXPECT_TRUE(reader.read(value));
        EXPECT_EQ(std::string(value.c_str(), value.getLength()), text);
        EXPECT_TRUE(reader.isFinished());
    }
    {
        // Cuts the body to 600 characters behind the five header bytes, while the count still says
        // 1000. This changes the shared bytes, so the whole message has to be tested first.
        bytes.resize(5 + 600);
        MessageReader reader = readerOf(bytes);
        BasicString<char> value("old");
        AssertRecorder::instance().expect(
            reportText("Couldn't read one BChar after 600 of needed 1000", "readWithEndian(cBuffer)"), READER);
        EXPECT_FALSE(reader.read(value));
        EXPECT_EQ(std::string(value.c_str(), value.getLength()), text.substr(0, 600));
    }
}

TEST_F(MessageTest, ArrayReadFailures)
{
    // The element that fails and those after it keep their values after the resize.
    {
        // The count 2 passes the size check, since two strings need at least 8 bytes and 10 are
        // left. The first element is complete; the second announces two characters and has one.
        MessageReader reader = readerOf({0x8B, 0, 0, 0, 2, 0, 0, 0, 1, 0x61, 0, 0, 0, 2, 0x62});
        auto values = vectorOf<BasicString<char>>({BasicString<char>("x"), BasicString<char>("y")});
        // Two reports in this order: the string read complains first, then the array read names
        // the index of the element that failed.
        AssertRecorder::instance().expect(
            reportText("Couldn't read one BChar after 1 of needed 2", "readWithEndian(cBuffer)"), READER);
        AssertRecorder::instance().expect(reportText("Can't read the (1)th element from stream"), READER);
        EXPECT_FALSE(reader.read(values));
        EXPECT_STREQ(values[0].c_str(), "a");
        // Unlike a string read on its own, which keeps the partial text, a failed element is not
        // stored, so y survives and not b.
        EXPECT_STREQ(values[1].c_str(), "y");
    }
    {
        // A cut count makes an array read fail and leaves the vector as it was, whereas a string
        // with a cut count succeeds as empty.
        MessageReader reader = readerOf({0x83, 0, 0});
        auto values = vectorOf<int>({4});
        AssertRecorder::instance().expect(reportText("Couldn't read the size of the vector"), READER);
        EXPECT_FALSE(reader.read(values));
        EXPECT_EQ(values, vectorOf<int>({4}));
    }
    {
        // A count of zero is a valid message: the read succeeds and the old element is removed.
        MessageReader reader = readerOf({0x84, 0, 0, 0, 0});
        auto values = vectorOf<long long>({4});
        EXPECT_TRUE(reader.read(values));
        EXPECT_TRUE(values.empty());
    }
}

// The reads that switch tags off for their payload (an array's elements, a value behind its own
// tag, a forced switch) switch them back when the payload runs out of memory: the reader checks
// the tags of what it reads next.
TEST_F(MessageTest, AReadThatRunsOutOfMemoryLeavesTheTagChecksOn)
{
    auto* tracking = new ZelmTest::TrackingAllocator();
    const SharedPtr<Memory::Allocator> allocator(tracking);
    const Bytes strings{0x8B, 0, 0, 0, 2, 0, 0, 0, 1, 'a', 0, 0, 0, 1, 'b'};
    const Bytes text{0x0B, 0, 0, 0, 1, 'c'};
    // A message and the read to interrupt. The last case starts after its tag, because it is read
    // with tags forced off.
    struct Case
    {
        const char* name;
        Bytes bytes;
        std::function<bool(MessageReader&, Container::Vector<BasicString<char>>&)> read;
    };
    const Case cases[] = {
        {"array elements", strings, [](MessageReader& r, auto& values) { return r.read(values); }},
        {"value behind its tag", strings, [](MessageReader& r, auto& values) { return r.read(&values); }},
        {"forced switch", Bytes(text.begin() + 1, text.end()),
         [](MessageReader& r, auto& values) { return r.readForceUseType(&values[0], STREAM_TYPE_BSTRING, false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.bytes;
        // Puts a tagged string behind the message under test; reading it shows whether the reader
        // still looks at tags.
        bytes.insert(bytes.end(), text.begin(), text.end());
        // Allocation n of the read is refused, n = 0, 1, ... until the read needs no more.
        bool threw = true;
        // Starts as if a round had thrown, so that the loop is entered, and ends after the first
        // round in which nothing was refused. The bound of 16 stops a read that keeps failing,
        // which the check after the loop then reports.
        for (long n = 0; threw && n < 16; ++n) {
            SCOPED_TRACE("refused allocation " + std::to_string(n));
            MessageReader reader = readerOf(bytes);
            // Elements whose texts go to the failing allocator.
            Container::Vector<BasicString<char>> values(Interface::getGlobalAllocator());
            // The elements use the tracking allocator while the vector's own storage comes from
            // the global one, so growing the vector is not among the allocations that can be
            // refused.
            values.push_back(BasicString<char>(allocator));
            values.push_back(BasicString<char>(allocator));
            // Armed after the elements are built, so the count starts with the allocations of the
            // read.
            tracking->failOnce(n);
            threw = false;
            try {
                c.read(reader, values);
            } catch (Memory::OutOfMemoryException* exception) {
                // The exception is thrown as a pointer, so whoever catches it has to delete it.
                delete exception;
                threw = true;
            }
            // In the last round the failure has not struck yet and would otherwise hit the
            // repeated read below.
            tracking->failOnce(-1);
            // The same bytes again, then the text after them, its tag checked.
            mStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
            // The same reader is used on purpose, since its tag switch is what is being tested; a
            // new one would start with tags on. The stream is rewound by hand because only
            // construction does it.
            EXPECT_TRUE(c.read(reader, values));
            BasicString<char> after;
            // With tags left off, the tag 0B would become the first byte of the count, giving
            // 0B000000 or 184549376 characters, and the read would fail. For the forced case this
            // is the check that notices, as its own message has no tag.
            EXPECT_TRUE(reader.read(after));
            EXPECT_STREQ(after.c_str(), "c");
            EXPECT_TRUE(reader.isFinished());
        }
        EXPECT_FALSE(threw);
    }
}

// A count that the rest of the message cannot hold is refused before the vector grows, so a peer
// cannot make the reader allocate what it never sent.
TEST_F(MessageTest, ArrayCountBoundedByBytesLeft)
{
    // The read callback returns true when something went wrong, either because the count was
    // accepted or because the vector changed, so one EXPECT_FALSE covers both.
    struct Case
    {
        const char* name;
        Bytes bytes;
        std::function<bool(MessageReader&)> read;
        const char* report;
    };
    const Case cases[] = {
        {"short int",
         {0x83, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2},
         [](MessageReader& r) {
             // Three ints need 12 bytes and 8 are left between 5 and 13. The two that did arrive
             // are not delivered; the old 7 stays.
             auto v = vectorOf<int>({7});
             return r.read(v) || v != vectorOf<int>({7});
         },
         "The vector's size (3) needs more bytes than are left from position (5) to end (13)"},
        {"int",
         {0x83, 0xFF, 0xFF, 0xFF, 0xFF},
         [](MessageReader& r) {
             // The need is 4294967295 times 4, or 17179869180, which does not fit in 32 bits, so
             // the check must not wrap round. A capacity of zero shows that nothing was reserved.
             auto v = vectorOf<int>({});
             return r.read(v) || v.capacity() != 0;
         },
         "The vector's size (4294967295) needs more bytes than are left from position (5) to end (5)"},
        {"bool",
         {0x80, 0, 0, 0, 3, 1, 0},
         [](MessageReader& r) {
             // One byte per bool: three needed, two left.
             auto v = vectorOf<bool>({true});
             return r.read(v) || v.size() != 1;
         },
         "The vector's size (3) needs more bytes than are left from position (5) to end (7)"},
        {"strings",
         {0x8B, 0, 0, 0, 2, 0, 0, 0, 0},
         [](MessageReader& r) {
             // A string has no fixed size, so its four-byte count serves as the minimum: two
             // elements need 8 bytes and 4 are left.
             auto v = vectorOf<BasicString<char>>({});
             return r.read(v) || !v.empty();
         },
         "The vector's size (2) needs more bytes than are left from position (5) to end (9)"},
        {"vec3 double",
         {0x95, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         [](MessageReader& r) {
             // One element takes 24 bytes and 23 are left, so a single missing byte is enough to
             // refuse it.
             auto v = vectorOf<Math::Vec3<double>>({});
             return r.read(v) || !v.empty();
         },
         "The vector's size (1) needs more bytes than are left from position (5) to end (28)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageReader reader = readerOf(c.bytes);
        AssertRecorder::instance().expect(reportText(c.report), READER);
        EXPECT_FALSE(c.read(reader));
    }
}

} // namespace
