// Writes the seed corpora of the fuzz targets with the library itself:
// makeseeds <corpus directory> (it fills <dir>/packedstreamdictionary, <dir>/binaryserialize and
// <dir>/messagereader).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/interface.h"
#include "common/io/packedstreamdictionary.h"
#include "common/memory/memorystream.h"
#include "common/network/message/messagebuilder.h"
#include "common/serialize/binaryserializestorage.h"

using namespace ZELM::Common;
using Serialize::SerializeStorage;

namespace {

// Each call hands over a new, empty stream that the caller owns. It is allocated through the
// library's global allocator, so main initialises the library before the first call.
std::unique_ptr<Memory::MemoryStream> newStream()
{
    return std::unique_ptr<Memory::MemoryStream>(new (Interface::getGlobalAllocator())
                                                     Memory::MemoryStream(BasicString<char>("seed"), 4096));
}

// Copies the whole stream to the file whatever position it stands at, and replaces a file that
// already exists. An empty stream gives an empty file and counts as success, since zero bytes
// written equals zero bytes wanted.
bool save(const std::string& path, IO::Stream& stream)
{
    std::vector<unsigned char> bytes(stream.getLength());
    stream.seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    if (!bytes.empty())
        stream.read(bytes.data(), bytes.size());
    // Binary mode keeps newline bytes from being translated on Windows. The directory must already
    // exist, because fopen does not create one.
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The close stands first in the condition so that it also happens after a short write. Its
    // result counts because buffered bytes may only reach the disk then.
    return std::fclose(file) == 0 && written;
}

bool dictionarySeeds(const std::string& directory)
{
    bool ok = true;
    // The sets run from no entries through one to four. The last mixes upper and lower case names,
    // an entry without content and a name containing a slash.
    const std::vector<std::vector<std::pair<std::string, std::string>>> sets = {
        {},
        {{"a", "xyz"}},
        {{"B", "12345"}, {"a", "xyz"}, {"empty", ""}, {"config/ai.xml", "<ai version=\"1\"/>"}},
    };
    int index = 0;
    for (const auto& set : sets) {
        auto stream = newStream();
        IO::PackedStreamDictionary dictionary;
        dictionary.open(stream.get(), true);
        for (const auto& [name, text] : set) {
            auto source = newStream();
            source->write(text.data(), text.size());
            dictionary.addStream(source.get(), BasicString<char>(name.c_str()));
        }
        // Closing writes the table into the stream, so it has to come before the save.
        dictionary.close();
        // The save stands left of && so that it still runs after an earlier failure: one bad file
        // makes the result false but does not stop the remaining seeds.
        ok = save(directory + "/dictionary-" + std::to_string(index++), *stream) && ok;
    }
    return ok;
}

void writeMixed(SerializeStorage& storage)
{
    storage.writeClassEnter("agent", "Agent", "Object", 2);
    storage.write("alive", true);
    // The casts here and below choose the overload, and with it the stored type; a plain 7 would
    // be written as an int.
    storage.write("level", static_cast<unsigned char>(7));
    storage.write("mood", static_cast<char>(-2));
    storage.write("port", static_cast<unsigned short>(8080));
    storage.write("delta", static_cast<short>(-300));
    storage.write("count", 5u);
    storage.write("score", -42);
    // All eight bytes differ, so a value read in the wrong byte order cannot look right.
    storage.write("id", 0x0102030405060708ull);
    storage.write("time", -5ll);
    storage.write("speed", 1.5f);
    storage.write("weight", 2.25);
    storage.write("name", BasicString<char>("scout"));
    storage.write("title", BasicString<wchar_t>(L"Sp\u00e4her"));
    storage.writeClassEnter("position", "Vec3", "", 0);
    storage.write("x", 1.0f);
    storage.write("y", 2.0f);
    storage.write("z", 3.0f);
    storage.writeClassExit();
    // Repeats a name already used in this class, now with 6 instead of 5 and after the nested
    // class has been closed.
    storage.write("count", 6u);
    storage.writeClassExit();
}

// Two byte orders times two contents give four files: 0 and 1 are little endian, 2 and 3 big
// endian, and the odd numbers hold the mixed class.
bool serializeSeeds(const std::string& directory)
{
    bool ok = true;
    int index = 0;
    for (Platform::Endian::Endiness order : {Platform::Endian::ENDIAN_LITTLE, Platform::Endian::ENDIAN_BIG}) {
        for (bool mixed : {false, true}) {
            auto stream = newStream();
            Serialize::BinarySerializeStorage storage(SerializeStorage::SERIALIZEMODE_OUTPUT, order);
            storage.open(stream.get());
            if (mixed)
                writeMixed(storage);
            else
                storage.write("count", 5u);
            storage.close();
            ok = save(directory + "/serialize-" + std::to_string(index++), *stream) && ok;
        }
    }
    return ok;
}

// Messages in the order the message reader target reads them: every value type, an array of
// every element type, a raw byte stream, then tagged values.
bool messageSeeds(const std::string& directory)
{
    using namespace Network::Message;
    bool ok = true;
    for (int index = 0; index < 3; ++index) {
        auto stream = newStream();
        // Messages 0 and 1 carry type tags and message 2 does not, which gives both of the
        // target's reading passes a seed in their own form.
        MessageBuilder builder(stream.get(), index != 2);
        const int n = index + 1;
        // The comma operator runs these writes from left to right. Their order must match
        // readSequence in the target, above all in the untagged message, where no tag would reveal
        // a mismatch.
        builder.write(true), builder.write(char(-n)), builder.write(short(-300 * n)), builder.write(70000 * n);
        // For n from 1 to 3 the shift is 31, 32 and 33: the first result, -2147483648, still fits
        // 32 bits, the others do not. The two unsigned values, such as 201 and 60001, lie above
        // the signed range of their width.
        builder.write(-(1LL << (30 + n))), builder.write((unsigned char)(200 + n)),
            builder.write((unsigned short)(60000 + n));
        builder.write(0xDEADBEEFu + n), builder.write(0x0123456789ABCDEFull * n), builder.write(1.5f * n);
        builder.write(-2.25 * n), builder.write(STREAM_TYPE_ARRAY_WSTRING);
        builder.write(Math::Vec2<float>(1, n)), builder.write(Math::Vec2<double>(2, n)),
            builder.write(Math::Vec2<int>(-3, n));
        builder.write(Math::Vec2<unsigned int>(4, n)), builder.write(Math::Vec3<float>(1, 2, n));
        builder.write(Math::Vec3<double>(3, 4, n)), builder.write(Math::Vec3<int>(-5, 6, n));
        builder.write(Math::Vec3<unsigned int>(7, 8, n));
        // The second character lies outside the basic plane, so it takes one wchar_t where that
        // has 32 bits and a surrogate pair where it has 16.
        builder.write(BasicString<char>("seed")), builder.write(BasicString<wchar_t>(L"w\U0001F600"));
        const SharedPtr<Memory::Allocator>& a = Interface::getGlobalAllocator();
        builder.write(Container::Vector<bool>({true, false, true}, a));
        builder.write(Container::Vector<char>({1, -2}, a)), builder.write(Container::Vector<short>({-3}, a));
        builder.write(Container::Vector<int>({4, 5}, a)), builder.write(Container::Vector<long long>({-6}, a));
        builder.write(Container::Vector<unsigned char>({7, 8, 9}, a));
        builder.write(Container::Vector<unsigned short>({10}, a)),
            builder.write(Container::Vector<unsigned int>({11}, a));
        builder.write(Container::Vector<unsigned long long>({12}, a)), builder.write(Container::Vector<float>({13}, a));
        builder.write(Container::Vector<double>({14, 15}, a));
        builder.write(Container::Vector<BasicString<char>>({BasicString<char>("a"), BasicString<char>()}, a));
        builder.write(Container::Vector<BasicString<wchar_t>>({BasicString<wchar_t>(L"b")}, a));
        builder.write(Container::Vector<Math::Vec2<float>>({{1, 2}}, a));
        builder.write(Container::Vector<Math::Vec2<double>>({{3, 4}}, a));
        builder.write(Container::Vector<Math::Vec2<int>>({{5, 6}}, a));
        builder.write(Container::Vector<Math::Vec2<unsigned int>>({{7, 8}}, a));
        builder.write(Container::Vector<Math::Vec3<float>>({{1, 2, 3}}, a));
        builder.write(Container::Vector<Math::Vec3<double>>({{4, 5, 6}}, a));
        builder.write(Container::Vector<Math::Vec3<int>>({{7, 8, 9}}, a));
        builder.write(Container::Vector<Math::Vec3<unsigned int>>({{10, 11, 12}}, a));
        auto raw = newStream();
        raw->write("raw", 3);
        // The write left the position at 3; without the rewind there would be nothing left to copy
        // from it.
        raw->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        builder.writeStream(raw.get(), 3, false);
        // These follow the fixed sequence and are meant for readTagged, which the target runs only
        // in its tagged pass.
        builder.write(42u), builder.write(BasicString<char>("tail")), builder.write(Math::Vec3<double>(1, 2, 3));
        ok = save(directory + "/message-" + std::to_string(index), *stream) && ok;
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    Interface::initLibrary();
    const std::string root = argv[1];
    // Unlike the loops inside these functions, this chain stops at the first group that fails, so
    // later directories then get no files.
    const bool ok = dictionarySeeds(root + "/packedstreamdictionary") && serializeSeeds(root + "/binaryserialize") &&
                    messageSeeds(root + "/messagereader");
    // The streams are local to the seed functions, so they are all destroyed before the library
    // closes.
    Interface::closeLibrary();
    return ok ? 0 : 1;
}
