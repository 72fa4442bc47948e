/*
 * Tests a dictionary that packs named streams one after another into a single underlying stream,
 * between a 21-byte header and a table of names and positions. Most tests write through one
 * dictionary, move the fixture's memory stream back to the header and read through another,
 * because open takes the header from the stream's current position. Results are checked as text
 * read back and as exact bytes built independently by a helper. Refusals show up either as
 * captured log records or as assertion reports, and a report has to be announced to the recorder
 * before the call that raises it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "common/container/vector.h"
#include "common/io/bufferedstream.h"
#include "common/io/packedstreamdictionary.h"
#include "serialize/formattest.h"
#include "support/allocationsweep.h"
#include "support/failuresweep.h"

using namespace ZELM::Common;
using ZelmTest::AssertRecorder;
using ZelmTest::Bytes;

namespace {

// The module name that log records and assertion reports of the dictionary are expected to carry.
const char* const MODULE = "common/io/packedstreamdictionary";
// Report of a read that got fewer bytes than it needed: the failed condition, then the message on
// a second line.
const char* const SHORT_READ = "success\nError Message: Cannot read from stream, stream corrupted?";

// One table row. Positions count from the start of the underlying stream and end is exclusive, so
// "xyz" stored right behind a header at 0 has start 21 and end 24.
struct Entry
{
    std::string name;
    std::uint64_t start;
    std::uint64_t end;
};

// A dictionary image: header, data, then the table, the way close writes one (H = 0).
Bytes dictionaryImage(const std::string& data, const std::vector<Entry>& entries)
{
    // The header takes 1 byte of magic, 4 of version, 8 for the table's position and 8 for the end
    // of the data, 21 in all.
    Bytes bytes{0x11};
    ZelmTest::appendBigEndian(bytes, 1, 4);
    // Both positions are the same because the table begins where the data ends: for "xyz" that is
    // 21 + 3 = 24.
    const std::uint64_t end = 21 + data.size();
    ZelmTest::appendBigEndian(bytes, end, 8);
    ZelmTest::appendBigEndian(bytes, end, 8);
    ZelmTest::appendText(bytes, data);
    // The entries are written as given, neither sorted nor checked, which lets tests build
    // unsorted tables and positions that make no sense.
    ZelmTest::appendBigEndian(bytes, entries.size(), 4);
    for (const Entry& entry : entries) {
        // The name is stored with its length and without a terminating zero.
        ZelmTest::appendBigEndian(bytes, entry.name.size(), 4);
        ZelmTest::appendText(bytes, entry.name);
        ZelmTest::appendBigEndian(bytes, entry.start, 8);
        ZelmTest::appendBigEndian(bytes, entry.end, 8);
    }
    return bytes;
}

class PackedStreamDictionaryTest : public ZelmTest::FormatTest
{
protected:
    // The base fixture is set up first and torn down last, so the stream lives entirely within its
    // lifetime.
    void SetUp() override
    {
        FormatTest::SetUp();
        mStream = newMemoryStream(64);
    }
    void TearDown() override
    {
        delete mStream;
        FormatTest::TearDown();
    }

    // The caller owns the result. After the write its position is at the end, so a dictionary that
    // copied from the current position would store nothing. Empty text leaves the stream
    // unwritten.
    static Memory::MemoryStream* sourceOf(const std::string& text)
    {
        Memory::MemoryStream* source = newMemoryStream(16);
        if (!text.empty())
            source->write(text.data(), text.size());
        return source;
    }
    // Adds text under name through a temporary source stream.
    static bool add(IO::PackedStreamDictionary& dictionary, const std::string& name, const std::string& text)
    {
        // The source is gone when this returns, so later reads can succeed only if addStream has
        // copied the bytes. The name passes through c_str and is cut at its first zero; names
        // holding a zero need addStream directly.
        std::unique_ptr<Memory::MemoryStream> source(sourceOf(text));
        return dictionary.addStream(source.get(), BasicString<char>(name.c_str()));
    }
    // Every byte of the stored stream, read through what openStream hands out.
    static std::string readBack(IO::PackedStreamDictionary& dictionary, const std::string& name)
    {
        std::unique_ptr<IO::Stream> stream(dictionary.openStream(BasicString<char>(name.c_str())));
        if (!stream)
            return "<none>";
        std::string text;
        // The small piece forces repeated reads with a short one at the end: 10 bytes arrive as 7
        // and 3, then a read of 0 ends the loop.
        char piece[7];
        while (std::uint64_t got = stream->read(piece, sizeof piece))
            text.append(piece, got);
        return text;
    }
    // Keeps the order in which the dictionary lists its names, which the tests compare with the
    // table's order.
    static std::vector<std::string> names(const IO::PackedStreamDictionary& dictionary)
    {
        Container::Vector<BasicString<char>> list(Interface::getGlobalAllocator());
        dictionary.getStreamNames(list);
        std::vector<std::string> result;
        for (const BasicString<char>& name : list)
            result.emplace_back(name.c_str());
        return result;
    }

    // Owned by the fixture. Dictionaries borrow it, so it has to outlive the ones opened on it,
    // whose destructors may still write the table.
    Memory::MemoryStream* mStream = nullptr;
};

TEST_F(PackedStreamDictionaryTest, NewDictionaryClosedAtOnceIsTheEmptyHeaderAndTable)
{
    IO::PackedStreamDictionary dictionary;
    // The second argument asks for a new dictionary; false reads an existing one.
    ASSERT_TRUE(dictionary.open(mStream, true));
    EXPECT_TRUE(dictionary.isEmpty());
    EXPECT_FALSE(dictionary.isClosed());
    EXPECT_EQ(std::string(dictionary.getName().c_str()), "stream");
    dictionary.close();
    EXPECT_TRUE(dictionary.isClosed());
    EXPECT_EQ(std::string(dictionary.getName().c_str()), "");
    // 0x15 is 21: without data, both positions point right behind the header, where a table with a
    // count of 0 follows, 25 bytes in total.
    const Bytes expected{0x11, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x15, 0, 0, 0, 0, 0, 0, 0, 0x15, 0, 0, 0, 0};
    EXPECT_EQ(contents(*mStream), expected);
}

// Pins the exact layout for one stream, then reads it with and without a buffer. The first
// dictionary lives in its own block so that it is gone before the stream is opened again.
TEST_F(PackedStreamDictionaryTest, OneStreamGoldenBytesAndReadBack)
{
    {
        IO::PackedStreamDictionary dictionary;
        ASSERT_TRUE(dictionary.open(mStream, true));
        ASSERT_TRUE(add(dictionary, "a", "xyz"));
        EXPECT_TRUE(dictionary.containsStream(BasicString<char>("a")));
        dictionary.close();
        // The table stays in memory after close.
        EXPECT_EQ(names(dictionary), std::vector<std::string>{"a"});
    }
    EXPECT_EQ(contents(*mStream), dictionaryImage("xyz", {{"a", 21, 24}}));

    for (int bufferSize : {8192, 0}) {
        SCOPED_TRACE(bufferSize);
        // open expects the header at the current position, which the previous round and the
        // comparison of contents may have moved.
        mStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        IO::PackedStreamDictionary dictionary(false, bufferSize);
        ASSERT_TRUE(dictionary.open(mStream, false));
        EXPECT_EQ(names(dictionary), std::vector<std::string>{"a"});
        std::unique_ptr<IO::Stream> stream(dictionary.openStream(BasicString<char>("a")));
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->getLength(), 3u);
        // A buffer size above 0 wraps the stored stream in a BufferedStream; 0 hands it out
        // without one.
        EXPECT_EQ(dynamic_cast<IO::BufferedStream*>(stream.get()) != nullptr, bufferSize > 0);
        EXPECT_EQ(readBack(dictionary, "a"), "xyz");
        EXPECT_EQ(dictionary.openStream(BasicString<char>("b")), nullptr);
    }
    // Read without a change: close writes nothing.
    EXPECT_EQ(contents(*mStream), dictionaryImage("xyz", {{"a", 21, 24}}));
}

// The header starts at 6, so the data starts at 6 + 21 = 27 and the 4 bytes of "data" end at 31.
// Positions counted from the header would be 21 and 25 instead.
TEST_F(PackedStreamDictionaryTest, PositionsAreAbsoluteWhenTheHeaderIsNotAtZero)
{
    mStream->write("PREFIX", 6);
    {
        // No close is called here: the destructor at the end of the block writes the table.
        IO::PackedStreamDictionary dictionary;
        ASSERT_TRUE(dictionary.open(mStream, true));
        ASSERT_TRUE(add(dictionary, "n", "data"));
    }
    Bytes expected;
    ZelmTest::appendText(expected, "PREFIX");
    expected.push_back(0x11);
    ZelmTest::appendBigEndian(expected, 1, 4);
    ZelmTest::appendBigEndian(expected, 31, 8);
    ZelmTest::appendBigEndian(expected, 31, 8);
    ZelmTest::appendText(expected, "data");
    ZelmTest::appendBigEndian(expected, 1, 4);
    ZelmTest::appendBigEndian(expected, 1, 4);
    ZelmTest::appendText(expected, "n");
    ZelmTest::appendBigEndian(expected, 27, 8);
    ZelmTest::appendBigEndian(expected, 31, 8);
    EXPECT_EQ(contents(*mStream), expected);

    // Skips the 6 bytes of "PREFIX", so that open finds the magic byte at the current position.
    mStream->seek(6, IO::Stream::SEEKORIGIN_BEGIN);
    IO::PackedStreamDictionary dictionary(true, 0);
    ASSERT_TRUE(dictionary.open(mStream, false));
    EXPECT_EQ(readBack(dictionary, "n"), "data");
}

// Streams over slow media may deliver fewer bytes than asked before their end; the header and
// the table still read whole.
TEST_F(PackedStreamDictionaryTest, UnderlyingStreamThatDeliversInPiecesOpens)
{
    {
        IO::PackedStreamDictionary dictionary;
        ASSERT_TRUE(dictionary.open(mStream, true));
        ASSERT_TRUE(add(dictionary, "first", "xyz"));
        ASSERT_TRUE(add(dictionary, "second", "12345"));
    }
    mStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    ZelmTest::ShapedStream trickling(*mStream);
    // With at most 3 bytes per read, even a 4-byte header field can't arrive in one go, so the
    // dictionary has to repeat its reads until a field is complete.
    trickling.mReadPiece = 3;
    IO::PackedStreamDictionary dictionary(false, 0);
    ASSERT_TRUE(dictionary.open(&trickling, false));
    EXPECT_EQ(names(dictionary), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(readBack(dictionary, "second"), "12345");
}

// The old table at 24 is overwritten: "12345" goes to 24 to 29 and a new table with both entries
// follows at 29. Data stays in the order of adding while the table is sorted by name.
TEST_F(PackedStreamDictionaryTest, ReopenedDictionaryIsExtendedOverItsOldTable)
{
    {
        IO::PackedStreamDictionary dictionary;
        ASSERT_TRUE(dictionary.open(mStream, true));
        ASSERT_TRUE(add(dictionary, "a", "xyz"));
    }
    mStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    {
        IO::PackedStreamDictionary dictionary;
        ASSERT_TRUE(dictionary.open(mStream, false));
        ASSERT_TRUE(add(dictionary, "B", "12345"));
    }
    mStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    IO::PackedStreamDictionary dictionary;
    ASSERT_TRUE(dictionary.open(mStream, false));
    // "B" (0x42) comes before "a" (0x61), as names are ordered by byte value without regard to
    // case.
    EXPECT_EQ(names(dictionary), (std::vector<std::string>{"B", "a"}));
    EXPECT_EQ(readBack(dictionary, "a"), "xyz");
    EXPECT_EQ(readBack(dictionary, "B"), "12345");
    EXPECT_EQ(contents(*mStream), dictionaryImage("xyz12345", {{"B", 24, 29}, {"a", 21, 24}}));
}

// Tables from elsewhere need not be sorted; a name stored twice keeps its first entry.
TEST_F(PackedStreamDictionaryTest, UnsortedTablesAndRepeatedNamesAreRead)
{
    // The first "c" covers 21 to 23, which is "ab". The second "c" points at the same bytes as
    // "b", so if it won, "c" would read back as "ef".
    Bytes image = dictionaryImage("abcdef", {{"c", 21, 23}, {"a", 23, 25}, {"c", 25, 27}, {"b", 25, 27}});
    // Taken before the extra text is appended, as the position where open is expected to stop.
    const std::uint64_t tableEnd = image.size();
    // Bytes behind the table (of an older, longer one) are not read: the stream stays behind the table.
    ZelmTest::appendText(image, "older table");
    fill(*mStream, image);
    IO::PackedStreamDictionary dictionary;
    ASSERT_TRUE(dictionary.open(mStream, false));
    EXPECT_EQ(mStream->getPosition(), tableEnd);
    EXPECT_EQ(names(dictionary), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(readBack(dictionary, "c"), "ab");
    EXPECT_EQ(readBack(dictionary, "a"), "cd");
    EXPECT_EQ(readBack(dictionary, "b"), "ef");
}

// Long names make a table of many KiB, written in pieces: every entry still reads back.
TEST_F(PackedStreamDictionaryTest, LargeTablesRoundTrip)
{
    std::vector<std::string> stored;
    {
        IO::PackedStreamDictionary dictionary;
        ASSERT_TRUE(dictionary.open(mStream, true));
        for (char c = 'a'; c < 'a' + 12; ++c) {
            // The first name is a single "a"; the others have 4096 minus the letter's code, from
            // 3998 characters for "b" down to 3988 for "l", close to the limit of 4096 but under
            // it. Ascending letters make stored already sorted, so it can be compared with the
            // listed names directly.
            stored.push_back(std::string(c == 'a' ? 1 : 4096 - c, c));
            ASSERT_TRUE(add(dictionary, stored.back(), std::string(1, c)));
        }
    }
    mStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    IO::PackedStreamDictionary dictionary;
    ASSERT_TRUE(dictionary.open(mStream, false));
    EXPECT_EQ(names(dictionary), stored);
    for (const std::string& name : stored)
        EXPECT_EQ(readBack(dictionary, name), name.substr(0, 1));
}

// The second open has to finish the first dictionary, whose table isn't written yet, and then read
// the header from where the stream stood at the call, not from where writing the table left it.
TEST_F(PackedStreamDictionaryTest, OpeningAgainWritesTheEarlierTableFirst)
{
    IO::PackedStreamDictionary dictionary;
    ASSERT_TRUE(dictionary.open(mStream, true));
    ASSERT_TRUE(add(dictionary, "a", "xyz"));
    mStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    ASSERT_TRUE(dictionary.open(mStream, false));
    EXPECT_EQ(readBack(dictionary, "a"), "xyz");
}

TEST_F(PackedStreamDictionaryTest, SourcesAreCopiedWhole)
{
    // 70000 bytes are more than 64 KiB, so a length or position cut to 16 bits would show.
    // Multiplying by the odd number 7 runs through all 256 byte values before the pattern repeats.
    std::string large(70000, '\0');
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 7);
    IO::PackedStreamDictionary dictionary;
    ASSERT_TRUE(dictionary.open(mStream, true));
    ASSERT_TRUE(add(dictionary, "large", large));
    // An empty source still gets an entry, with start equal to end.
    ASSERT_TRUE(add(dictionary, "empty", ""));
    // A source that delivers its bytes in small pieces is still stored whole.
    std::unique_ptr<Memory::MemoryStream> inner(sourceOf(large));
    ZelmTest::ShapedStream trickling(*inner);
    // 1000 bytes per read make at least 70 reads for the whole source, so a short read must not be
    // taken for its end.
    trickling.mReadPiece = 1000;
    ASSERT_TRUE(dictionary.addStream(&trickling, BasicString<char>("trickle")));
    // The source is read from its start, wherever it stood.
    EXPECT_EQ(readBack(dictionary, "large"), large);
    EXPECT_EQ(readBack(dictionary, "trickle"), large);
    EXPECT_EQ(readBack(dictionary, "empty"), "");
    dictionary.close();
    mStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    IO::PackedStreamDictionary reopened;
    ASSERT_TRUE(reopened.open(mStream, false));
    EXPECT_EQ(readBack(reopened, "trickle"), large);
}

// Each refused add returns false and leaves one log record, while the accepted adds in between
// leave none. The names of 4096 and 4097 characters sit on both sides of the length limit, and an
// empty name is valid.
TEST_F(PackedStreamDictionaryTest, AddStreamRefusals)
{
    IO::PackedStreamDictionary dictionary;
    // Not open yet.
    EXPECT_FALSE(add(dictionary, "a", "x"));
    ASSERT_TRUE(dictionary.open(mStream, true));
    ASSERT_TRUE(add(dictionary, "a", "x"));
    EXPECT_TRUE(add(dictionary, std::string(4096, 'n'), "longest"));
    EXPECT_FALSE(add(dictionary, std::string(4097, 'n'), "too long"));
    EXPECT_FALSE(add(dictionary, "a", "again"));
    EXPECT_TRUE(add(dictionary, "", "empty name"));

    const std::string function = "ZELM::Common::IO::PackedStreamDictionary::addStream";
    // Three refusals in order: not open, name too long, name already present.
    ASSERT_EQ(mLog.mRecords.size(), 3u);
    EXPECT_EQ(mLog.mRecords[0].message, "Method addStream requires that the underlying stream is writable");
    EXPECT_EQ(mLog.mRecords[1].message, "Stream name exceeds the maximum name length of the dictionary of 4096");
    EXPECT_EQ(mLog.mRecords[2].message, "Dictionary contains already a stream with name: a");
    for (const ZelmTest::CapturedLog& record : mLog.mRecords) {
        EXPECT_EQ(record.type, Debug::LOGTYPE_ERROR);
        EXPECT_EQ(record.reporter, "Common");
        EXPECT_EQ(record.function, function);
        EXPECT_EQ(record.module, MODULE);
    }
    // The refused second "a" must not have replaced the content of the first.
    EXPECT_EQ(readBack(dictionary, "a"), "x");
    EXPECT_EQ(readBack(dictionary, std::string(4096, 'n')), "longest");
    dictionary.close();
    mStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    ASSERT_TRUE(dictionary.open(mStream, false));
    // The accepted names are "a", the one of 4096 characters and the empty one; they survive a
    // close and a second open by the same object.
    EXPECT_EQ(names(dictionary).size(), 3u);
}

TEST_F(PackedStreamDictionaryTest, NamesListRemoveAndClear)
{
    IO::PackedStreamDictionary dictionary;
    ASSERT_TRUE(dictionary.open(mStream, true));
    ASSERT_TRUE(add(dictionary, "a", "1"));
    ASSERT_TRUE(add(dictionary, "B", "2"));
    Container::Vector<BasicString<char>> list(Interface::getGlobalAllocator());
    // getStreamNames appends to the list it is given: the entry already there stays in front and
    // the sorted names follow.
    list.push_back(BasicString<char>("kept"));
    dictionary.getStreamNames(list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_STREQ(list[0].c_str(), "kept");
    EXPECT_STREQ(list[1].c_str(), "B");
    EXPECT_STREQ(list[2].c_str(), "a");

    EXPECT_FALSE(dictionary.canRemoveStream());
    EXPECT_TRUE(dictionary.canAddStream());
    // An unsupported remove raises an assertion report instead of a log record, and returns false
    // with the stream still in place.
    AssertRecorder::instance().expect(ZelmTest::reportText("PackedStreamDictionary does not support removeStream"),
                                      MODULE);
    EXPECT_FALSE(dictionary.removeStream(BasicString<char>("a")));
    EXPECT_TRUE(dictionary.containsStream(BasicString<char>("a")));

    dictionary.clear();
    EXPECT_TRUE(dictionary.isEmpty());
    dictionary.close();
    const Bytes empty{0x11, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x15, 0, 0, 0, 0, 0, 0, 0, 0x15, 0, 0, 0, 0};
    const Bytes all = contents(*mStream);
    // Old bytes may remain behind the new, shorter table, so just the first 25 bytes are compared:
    // the 21-byte header of an empty dictionary and a count of 0. The length check keeps the
    // iterators below within the vector.
    ASSERT_GE(all.size(), 25u);
    EXPECT_EQ(Bytes(all.begin(), all.begin() + 21), Bytes(empty.begin(), empty.begin() + 21));
    EXPECT_EQ(Bytes(all.begin() + 21, all.begin() + 25), Bytes(4, 0));
}

// The table's order is strcmp's: unsigned bytes up to the first zero, however long the shared
// beginning of two names; a name that differs only behind a zero is the same name.
TEST_F(PackedStreamDictionaryTest, NamesAreOrderedByTheirBytesUpToAZero)
{
    // The names are chosen for close calls: "\xE9" sorts behind the ASCII characters only if bytes
    // are compared unsigned, "agent1.bim" and "agent1.bin" differ in the last byte, "agent1.bin"
    // comes before "agent10.bin" because '.' is below '0', and "streams/agent" is the beginning of
    // several others.
    const std::vector<std::string> added = {"streams/agent10.bin",     "streams/agent1.bin",
                                            "streams/agent2.bin",      "streams/agent",
                                            "streams/agent\xE9.bin",   "streams/agenT",
                                            "streams/agent/x",         "s",
                                            "streams/agent1.bim",      "",
                                            "streams/agent10.bin.long"};
    IO::PackedStreamDictionary dictionary;
    ASSERT_TRUE(dictionary.open(mStream, true));
    for (const std::string& name : added)
        ASSERT_TRUE(add(dictionary, name, name)) << name;
    std::vector<std::string> sorted = added;
    // strcmp serves as an independent reference for the dictionary's own ordering.
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& a, const std::string& b) { return std::strcmp(a.c_str(), b.c_str()) < 0; });
    EXPECT_EQ(names(dictionary), sorted);
    for (const std::string& name : added)
        EXPECT_EQ(readBack(dictionary, name), name);

    // Names that hold a zero at the same place are the same name, wherever they differ behind it.
    std::unique_ptr<Memory::MemoryStream> source(sourceOf("other"));
    // Expected result of the next add: the first name is taken, the two that follow count as
    // duplicates of it.
    bool taken = true;
    for (const char* rest : {"agent-a-one", "agent-a-two", "agent-b"}) {
        BasicString<char> name("streams/");
        // The explicit length of 1 puts the zero itself into the name; text without a length would
        // end before it.
        name.append("\0", 1);
        name += BasicString<char>(rest);
        EXPECT_EQ(dictionary.addStream(source.get(), name), taken) << rest;
        taken = false;
    }
    ASSERT_EQ(mLog.mRecords.size(), 2u);
    // The message shows the name up to its zero, so the part behind it is missing.
    EXPECT_EQ(mLog.mRecords[1].message, "Dictionary contains already a stream with name: streams/");
}

TEST_F(PackedStreamDictionaryTest, UnsuitableStreamsAreRefusedWithTheirRecord)
{
    // What the underlying stream claims to support, how it is opened, and the record expected for
    // the refusal.
    struct Case
    {
        const char* label;
        bool readable;
        bool writable;
        bool seekable;
        bool createNew;
        const char* message;
    };
    // The last case doesn't ask for a new dictionary, yet is refused like one: an empty stream has
    // no header to read, so it needs one written. This depends on mStream staying empty through
    // the loop, which each round checks at its end.
    const Case cases[] = {
        {"not readable", false, true, true, true, "Underlying stream for packed dictionary must be readable"},
        {"not seekable", true, true, false, true, "Underlying stream for packed dictionary must be seekable"},
        {"create read-only", true, false, true, true,
         "Underlying stream for packed dictionary must be writable if createNew enabled"},
        {"empty read-only", true, false, true, false,
         "Underlying stream for packed dictionary must be writable if createNew enabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // onlyLog expects a single record, so those of the previous round have to go first.
        mLog.mRecords.clear();
        ZelmTest::ShapedStream shaped(*mStream);
        shaped.mReadable = c.readable;
        shaped.mWritable = c.writable;
        shaped.mSeekable = c.seekable;
        IO::PackedStreamDictionary dictionary;
        EXPECT_FALSE(dictionary.open(&shaped, c.createNew));
        EXPECT_TRUE(dictionary.isClosed());
        const ZelmTest::CapturedLog record = onlyLog();
        EXPECT_EQ(record.message, c.message);
        EXPECT_EQ(record.function, "ZELM::Common::IO::PackedStreamDictionary::open");
        EXPECT_EQ(record.module, MODULE);
        EXPECT_EQ(mStream->getLength(), 0u);
    }
    IO::PackedStreamDictionary dictionary;
    // A null stream is answered with an assertion report, unlike the unsuitable streams above,
    // which leave a log record.
    AssertRecorder::instance().expect(ZelmTest::reportText("Stream cannot be NULL", "underlyingStream"), MODULE);
    EXPECT_FALSE(dictionary.open(nullptr, true));
}

// Damaged or foreign dictionaries: each is refused, with its record or report, and leaves the
// dictionary not open.
TEST_F(PackedStreamDictionaryTest, DamagedDictionariesAreRefused)
{
    // 49 bytes: a 21-byte header, "xyz", and a 25-byte table with a count (4), a name length (4),
    // the name (1) and two positions (16).
    const Bytes good = dictionaryImage("xyz", {{"a", 21, 24}});
    // Copies the good image and changes one byte. Byte 0 is the magic, 1 to 4 the version, 5 to 12
    // the table's position and 13 to 20 the end of the data, each with its lowest byte last.
    auto withByte = [&](std::size_t at, unsigned char value) {
        Bytes bytes = good;
        bytes[at] = value;
        return bytes;
    };
    // Keeps the header and "xyz", the first 24 bytes, and puts another table behind them, so the
    // damage lies in the table alone.
    auto withTable = [&](const Bytes& table) {
        Bytes bytes(24 + table.size());
        std::copy(good.begin(), good.begin() + 24, bytes.begin());
        std::copy(table.begin(), table.end(), bytes.begin() + 24);
        return bytes;
    };
    // The count asks for 4294967295 entries. The padding leaves room for a few, so it is the
    // comparison with the stream's size that must refuse it, before memory is taken for that many.
    Bytes hugeCount;
    ZelmTest::appendBigEndian(hugeCount, 0xFFFFFFFF, 4);
    hugeCount.resize(200, 0);
    // The 5000 bytes of the name are really present, so the refusal comes from the limit of 4096
    // and not from a short read.
    Bytes longName;
    ZelmTest::appendBigEndian(longName, 1, 4);
    ZelmTest::appendBigEndian(longName, 5000, 4);
    longName.resize(5100, 'n');
    // The name claims 40 bytes but 20 follow. The 24 bytes behind the count still have room for
    // one smallest entry (4 + 8 + 8 = 20), so the count passes and reading the name is what fails.
    Bytes cutName;
    ZelmTest::appendBigEndian(cutName, 1, 4);
    ZelmTest::appendBigEndian(cutName, 40, 4);
    ZelmTest::appendText(cutName, std::string(16, 'n'));
    ZelmTest::appendBigEndian(cutName, 21, 4);

    // log is null where no record is expected, and reports is 0 where no assertion report is.
    // "only the magic" has both: the version can't be read, which is reported, and then counts as
    // 0, which is logged.
    struct Case
    {
        const char* label;
        Bytes bytes;
        const char* log;
        std::string report;
        int reports;
    };
    const std::string nameTooLong =
        "length <= Z_PACKED_DICT_MAXNAMELENGTH\nError Message: Name of stream exceeds maximum name length of 4096";
    const std::string outsideData =
        "inData\nError Message: Stream positions of the table lie outside the stored data, stream corrupted?";
    // The changed positions, worked out: 0xFF in byte 12 puts the table at 255 in a stream of 49
    // bytes, and 1 in byte 19 turns the data end from 0x18 into 0x118, which is 280. In the last
    // three cases the data covers 21 to 24, and start or end falls outside it or they are in the
    // wrong order.
    const Case cases[] = {
        {"magic", withByte(0, 0x12), "Stream does not contain a PackedStreamDictionary", "", 0},
        {"version 2", withByte(4, 2), "Version mismatch for PackedStreamDictionary, expected: 1 found: 2", "", 0},
        {"only the magic", Bytes{0x11}, "Version mismatch for PackedStreamDictionary, expected: 1 found: 0", SHORT_READ,
         1},
        {"never closed", Bytes{0x11, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "Invalid table index position, stream corrupted or not closed properly!", "", 0},
        {"table beyond the stream", withByte(12, 0xFF),
         "Invalid table index position, stream corrupted or not closed properly!", "", 0},
        {"table inside the header", withByte(12, 3),
         "Invalid table index position, stream corrupted or not closed properly!", "", 0},
        {"data end 0", withByte(20, 0), "Invalid data end position, stream corrupted or not closed properly!", "", 0},
        {"data end beyond the stream", withByte(19, 1),
         "Invalid data end position, stream corrupted or not closed properly!", "", 0},
        {"table cut short", Bytes(good.begin(), good.end() - 1), nullptr, SHORT_READ, 1},
        {"count beyond the stream", withTable(hugeCount), nullptr,
         "countFits\nError Message: The table holds more entries than the stream has room for, stream corrupted?", 1},
        {"name too long", withTable(longName), nullptr, nameTooLong, 1},
        {"name cut short", withTable(cutName), nullptr, SHORT_READ, 1},
        {"start after end", dictionaryImage("xyz", {{"a", 23, 22}}), nullptr, outsideData, 1},
        {"end beyond the data", dictionaryImage("xyz", {{"a", 21, 25}}), nullptr, outsideData, 1},
        {"start inside the header", dictionaryImage("xyz", {{"a", 3, 24}}), nullptr, outsideData, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        mLog.mRecords.clear();
        // Expectations are set and verified within one round, so that a missing or extra report is
        // shown under the label of the case that caused it.
        AssertRecorder::instance().clear();
        if (c.reports)
            AssertRecorder::instance().expect(c.report, MODULE, c.reports);
        fill(*mStream, c.bytes);
        IO::PackedStreamDictionary dictionary;
        EXPECT_FALSE(dictionary.open(mStream, false));
        EXPECT_TRUE(dictionary.isClosed());
        EXPECT_TRUE(dictionary.isEmpty());
        if (c.log)
            EXPECT_EQ(onlyLog().message, c.log);
        else
            EXPECT_TRUE(mLog.mRecords.empty());
        // Verified by hand here instead of being left to the end of the test, then cleared so the
        // next case starts without expectations.
        for (const std::string& failure : AssertRecorder::instance().verify())
            ADD_FAILURE() << failure;
        AssertRecorder::instance().clear();
        // Nothing was written into the refused stream.
        EXPECT_EQ(contents(*mStream), c.bytes);
    }
}

// Each allocation of a dictionary may fail: the failure ends in the out-of-memory exception and
// leaves no block behind, and a dictionary without the pool for its table's nodes still works.
TEST_F(PackedStreamDictionaryTest, AllocationFailuresLeaveNothingBehind)
{
    auto* tracking = new ZelmTest::OneFailureAllocator;
    // Shares ownership of the allocator; the raw pointer beside it is kept for setting which
    // allocation fails.
    const SharedPtr<Memory::Allocator> allocator(tracking);
    std::vector<std::string> stored;
    for (int i = 0; i < 40; ++i)
        stored.push_back("stream" + std::to_string(i));
    // One full cycle of writing and reading, run again for each failure. It therefore begins with
    // opening mStream, and it keeps both dictionaries in smart pointers so that they are released
    // when an exception leaves the function.
    auto work = [&] {
        mStream->open();
        {
            std::unique_ptr<IO::PackedStreamDictionary> dictionary(new (allocator)
                                                                       IO::PackedStreamDictionary(false, 0));
            ASSERT_TRUE(dictionary->open(mStream, true));
            for (const std::string& name : stored)
                ASSERT_TRUE(add(*dictionary, name, name));
            dictionary->close();
        }
        mStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        std::unique_ptr<IO::PackedStreamDictionary> dictionary(new (allocator) IO::PackedStreamDictionary(false, 16));
        ASSERT_TRUE(dictionary->open(mStream, false));
        for (const std::string& name : stored)
            EXPECT_EQ(readBack(*dictionary, name), name);
    };
    EXPECT_GT(ZelmTest::sweepSingleFailures(*tracking, work), 0);

    // The pool is what the dictionary asks for right after its own object.
    tracking->failOnly(1);
    EXPECT_EQ(ZelmTest::runCatching(work), ZelmTest::RunEnd::COMPLETED);
}

// The copy of an added stream begins over the table, which lies at the data end: when the copy
// runs out of memory part way, close still writes the table, and every stream stored before
// is there when the dictionary is opened again.
TEST_F(PackedStreamDictionaryTest, AnAddThatRunsOutOfMemoryKeepsTheStoredStreams)
{
    auto* tracking = new ZelmTest::OneFailureAllocator;
    const SharedPtr<Memory::Allocator> allocator(tracking);
    const std::string added(1000, 'b');
    // Lets a later allocation fail in each round until the add gets through without meeting the
    // failure. The limit of 64 turns an add that keeps failing into a test failure instead of an
    // endless loop.
    for (long successes = 0;; ++successes) {
        ASSERT_LT(successes, 64) << "the add never completes";
        SCOPED_TRACE(testing::Message() << "allocation " << successes << " of the stream fails");
        // The stream's blocks come from the failing allocator, the dictionary's own memory does not.
        std::unique_ptr<Memory::MemoryStream> stream(new (allocator) Memory::MemoryStream("packed", 64));
        {
            // Stores "first" with a complete table before a failure is armed; that table is what
            // the next add starts to overwrite.
            IO::PackedStreamDictionary dictionary;
            ASSERT_TRUE(dictionary.open(stream.get(), true));
            ASSERT_TRUE(add(dictionary, "first", "kept"));
        }
        stream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        ZelmTest::RunEnd end;
        {
            IO::PackedStreamDictionary dictionary;
            ASSERT_TRUE(dictionary.open(stream.get(), false));
            std::unique_ptr<Memory::MemoryStream> source(sourceOf(added));
            // Armed after the source exists and switched off with -1 right after the add, so that
            // the failure hits the add and not the table written when the dictionary is destroyed.
            tracking->failOnly(successes);
            end = ZelmTest::runCatching([&] { dictionary.addStream(source.get(), "second"); });
            tracking->failOnly(-1);
            // The add may complete or run out of memory; any other outcome is wrong.
            ASSERT_NE(end, ZelmTest::RunEnd::OTHER);
        }
        stream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        IO::PackedStreamDictionary dictionary;
        ASSERT_TRUE(dictionary.open(stream.get(), false));
        EXPECT_EQ(readBack(dictionary, "first"), "kept");
        if (end == ZelmTest::RunEnd::COMPLETED) {
            EXPECT_EQ(readBack(dictionary, "second"), added);
            break;
        }
        // A failed add must not leave an entry for its partly copied stream.
        EXPECT_EQ(names(dictionary), std::vector<std::string>{"first"});
    }
}

// A dictionary opened for reading writes nothing at close, also when the same object had
// changed another dictionary before.
TEST_F(PackedStreamDictionaryTest, ADictionaryReadAgainWritesNothingAtClose)
{
    IO::PackedStreamDictionary dictionary;
    ASSERT_TRUE(dictionary.open(mStream, true));
    ASSERT_TRUE(add(dictionary, "a", "xyz"));
    // This close writes the table for the added stream, which leaves an object that has changes
    // behind it for the second open.
    dictionary.close();
    mStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    ZelmTest::ShapedStream failing(*mStream);
    // From here a write to the stream fails, so a close that still took the dictionary for changed
    // would not end as COMPLETED.
    failing.mWriteFails = true;
    ASSERT_TRUE(dictionary.open(&failing, false));
    EXPECT_EQ(readBack(dictionary, "a"), "xyz");
    EXPECT_EQ(ZelmTest::runCatching([&] { dictionary.close(); }), ZelmTest::RunEnd::COMPLETED);
    EXPECT_TRUE(dictionary.isClosed());
}

// After close, openStream still finds "a" in the table kept in memory and returns a stream object,
// not null, but that stream is closed.
TEST_F(PackedStreamDictionaryTest, AfterCloseTheTableAnswersButStreamsAreClosed)
{
    for (int bufferSize : {0, 8192}) {
        SCOPED_TRACE(bufferSize);
        mStream->open();
        IO::PackedStreamDictionary dictionary(false, bufferSize);
        ASSERT_TRUE(dictionary.open(mStream, true));
        ASSERT_TRUE(add(dictionary, "a", "xyz"));
        dictionary.close();
        EXPECT_FALSE(dictionary.canAddStream());
        std::unique_ptr<IO::Stream> stream(dictionary.openStream(BasicString<char>("a")));
        ASSERT_TRUE(stream);
        EXPECT_TRUE(stream->isClosed());
        // Without a buffer the length still comes out as 24 - 21 = 3 although the stream is
        // closed; for the buffered stream nothing is expected about it.
        if (bufferSize == 0) {
            EXPECT_EQ(stream->getLength(), 3u);
        }
    }
}

} // namespace

namespace {

TEST_F(PackedStreamDictionaryTest, AFailingTableWriteInTheDestructorIsReported)
{
    // Declared outside the block so that it is still alive when the dictionary's destructor writes
    // to it.
    ZelmTest::ShapedStream failing(*mStream);
    {
        IO::PackedStreamDictionary dictionary;
        ASSERT_TRUE(dictionary.open(&failing, true));
        ASSERT_TRUE(add(dictionary, "a", "xyz"));
        // Set after the header and the data are written, so the table write in the destructor is
        // the one that fails. An exception leaving a destructor would normally end the program, so
        // the failure has to arrive as a report.
        failing.mWriteFails = true;
        AssertRecorder::instance().expect(
            ZelmTest::reportText("Closing the packed stream dictionary failed: medium full"), MODULE);
    }
}

} // namespace
