// Opens a packed stream dictionary from the input, reads every stored stream back, then adds
// one and closes, so the table is written over whatever the input held.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/container/vector.h"
#include "common/io/packedstreamdictionary.h"
#include "fuzzsupport.h"

using namespace ZELM::Common;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ZelmFuzz::initOnce();
    std::unique_ptr<Memory::MemoryStream> stream(ZelmFuzz::streamOf(data, size));
    try {
        // The first byte chooses the handed-out streams' kind, so both are reached.
        const bool buffered = size > 0 && (data[0] & 0x80) != 0;
        IO::PackedStreamDictionary dictionary(false, buffered ? 64 : 0);
        if (dictionary.open(stream.get(), false)) {
            Container::Vector<BasicString<char>> names(Interface::getGlobalAllocator());
            dictionary.getStreamNames(names);
            unsigned char piece[256];
            for (const BasicString<char>& name : names) {
                std::unique_ptr<IO::Stream> stored(dictionary.openStream(name));
                if (!stored)
                    __builtin_trap();
                std::uint64_t total = 0;
                while (std::uint64_t got = stored->read(piece, sizeof piece))
                    total += got;
                if (total != stored->getLength())
                    __builtin_trap();
            }
            std::unique_ptr<Memory::MemoryStream> source(ZelmFuzz::streamOf(data, size < 64 ? size : 64));
            dictionary.addStream(source.get(), BasicString<char>("added"));
            dictionary.close();
        }
    } catch (Exceptions::Exception* exception) {
        delete exception;
    }
    return 0;
}
