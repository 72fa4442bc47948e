// Writes the seed corpora of the fuzz targets with the library itself:
// makeseeds <corpus directory> (it fills <dir>/packedstreamdictionary and <dir>/binaryserialize).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/interface.h"
#include "common/io/packedstreamdictionary.h"
#include "common/memory/memorystream.h"
#include "common/serialize/binaryserializestorage.h"

using namespace ZELM::Common;
using Serialize::SerializeStorage;

namespace {

std::unique_ptr<Memory::MemoryStream> newStream()
{
    return std::unique_ptr<Memory::MemoryStream>(new (Interface::getGlobalAllocator())
                                                     Memory::MemoryStream(BasicString<char>("seed"), 4096));
}

bool save(const std::string& path, IO::Stream& stream)
{
    std::vector<unsigned char> bytes(stream.getLength());
    stream.seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    if (!bytes.empty())
        stream.read(bytes.data(), bytes.size());
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

bool dictionarySeeds(const std::string& directory)
{
    bool ok = true;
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
        dictionary.close();
        ok = save(directory + "/dictionary-" + std::to_string(index++), *stream) && ok;
    }
    return ok;
}

void writeMixed(SerializeStorage& storage)
{
    storage.writeClassEnter("agent", "Agent", "Object", 2);
    storage.write("alive", true);
    storage.write("level", static_cast<unsigned char>(7));
    storage.write("mood", static_cast<char>(-2));
    storage.write("port", static_cast<unsigned short>(8080));
    storage.write("delta", static_cast<short>(-300));
    storage.write("count", 5u);
    storage.write("score", -42);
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
    storage.write("count", 6u);
    storage.writeClassExit();
}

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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    Interface::initLibrary();
    const std::string root = argv[1];
    const bool ok = dictionarySeeds(root + "/packedstreamdictionary") && serializeSeeds(root + "/binaryserialize");
    Interface::closeLibrary();
    return ok ? 0 : 1;
}
