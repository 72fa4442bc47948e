// The stored-formats part of the host-memory workload: a serialised object, read back and past
// its end, kept in a packed stream dictionary.
#include "common/io/packedstreamdictionary.h"
#include "common/library.h"
#include "common/memory/memorystream.h"
#include "common/platform/endian.h"
#include "common/serialize/binaryserializestorage.h"
#include "common/serialize/serializeexception.h"
#include "memory/hostmemory.h"

using namespace ZELM::Common;

namespace ZelmTest::HostMemory {

// ok collects the checks of the round trip and reaches outcome.formats at the very end.
// serializeErrorCaught is set only in the catch block, so it keeps its earlier value when the last
// read does not throw.
void workFormats(Outcome& outcome)
{
    const SharedPtr<Memory::Allocator>& temp = Library::getTempAlloc();
    auto* storageStream = new (temp) Memory::MemoryStream("storage", 256);
    storageStream->open();
    {
        Serialize::BinarySerializeStorage output(Serialize::SerializeStorage::SERIALIZEMODE_OUTPUT,
                                                 Platform::Endian::ENDIAN_LITTLE);
        output.open(storageStream);
        output.writeClassEnter("object", "Type", "Base", 5u);
        output.write("count", 3);
        output.write("name", BasicString<char>("narrow"));
        output.write("wide", BasicString<wchar_t>(L"wide"));
        output.write("value", 2.5);
        output.writeClassExit();
        output.close();
    }
    // Writing left the position behind the data; the reader has to start at the first byte.
    storageStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    // Stays false when the storage does not open, since only the comparison inside the if can
    // raise it.
    bool ok = false;
    {
        Serialize::BinarySerializeStorage input(Serialize::SerializeStorage::SERIALIZEMODE_INPUT,
                                                Platform::Endian::ENDIAN_LITTLE);
        if (input.open(storageStream)) {
            const char* name = nullptr;
            const char* first = nullptr;
            const char* second = nullptr;
            std::uint32_t tag = 0;
            int count = 0;
            BasicString<char> narrow;
            BasicString<wchar_t> wide;
            double value = 0;
            // The values are read in the order they were written: class header, count, name, wide,
            // value, class exit. A new field has to go to the same place on both sides.
            input.readClassEnter(name, first, second, tag);
            input.read(name, count);
            input.read(name, narrow);
            input.read(name, wide);
            input.read(name, value);
            input.readClassExit();
            ok = tag == 5 && count == 3 && narrow == "narrow" && wide.getLength() == 4 && value == 2.5;
            // Reading past the end is an error of the format.
            try {
                input.read(name, count);
            } catch (Serialize::SerializeException* e) {
                outcome.serializeErrorCaught = true;
                // The exception is thrown as a pointer, so the handler has to delete it.
                delete e;
            }
        }
    }

    auto* dictionaryStream = new (temp) Memory::MemoryStream("dictionary", 256);
    dictionaryStream->open();
    {
        IO::PackedStreamDictionary dictionary(false, 8192);
        ok = ok && dictionary.open(dictionaryStream, true);
        // The reads above moved the position; this puts it back at the first byte before the
        // stream is added.
        storageStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        ok = ok && dictionary.addStream(storageStream, BasicString<char>("storage"));
        dictionary.close();
    }
    dictionaryStream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    {
        IO::PackedStreamDictionary dictionary(false, 8192);
        ok = ok && dictionary.open(dictionaryStream, false);
        Container::Vector<BasicString<char>> names(temp);
        dictionary.getStreamNames(names);
        IO::Stream* stored = dictionary.openStream(BasicString<char>("storage"));
        // stored is tested before it is dereferenced, and the lengths are compared before the
        // bytes.
        ok = ok && names.size() == 1 && stored && stored->getLength() == storageStream->getLength() &&
             bytesOf(*stored) == bytesOf(*storageStream);
        delete stored;
        dictionary.close();
    }
    // Both dictionaries are gone by now, as each lived in its own block, so neither outlives the
    // stream it worked on.
    delete dictionaryStream;
    delete storageStream;
    outcome.formats = ok;
}

} // namespace ZelmTest::HostMemory
