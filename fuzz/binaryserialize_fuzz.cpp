// Reads a binary serialisation stream from the input: every item by its own kind, with skips,
// peeks and a return to a marked position, until the items end or the stream is refused.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/serialize/binaryserializestorage.h"
#include "fuzzsupport.h"

using namespace ZELM::Common;
using Serialize::SerializeStorage;

namespace {

void readOne(SerializeStorage& storage, SerializeStorage::ItemType type)
{
    const char* name = nullptr;
    switch (type) {
    case SerializeStorage::ITEMTYPE_BOOL: {
        bool value;
        storage.read(name, value);
        break;
    }
    case SerializeStorage::ITEMTYPE_UINT08: {
        unsigned char value;
        storage.read(name, value);
        break;
    }
    case SerializeStorage::ITEMTYPE_INT08: {
        char value;
        storage.read(name, value);
        break;
    }
    case SerializeStorage::ITEMTYPE_UINT16: {
        unsigned short value;
        storage.read(name, value);
        break;
    }
    case SerializeStorage::ITEMTYPE_INT16: {
        short value;
        storage.read(name, value);
        break;
    }
    case SerializeStorage::ITEMTYPE_UINT32: {
        unsigned int value;
        storage.read(name, value);
        break;
    }
    case SerializeStorage::ITEMTYPE_INT32: {
        int value;
        storage.read(name, value);
        break;
    }
    case SerializeStorage::ITEMTYPE_UINT64: {
        unsigned long long value;
        storage.read(name, value);
        break;
    }
    case SerializeStorage::ITEMTYPE_INT64: {
        long long value;
        storage.read(name, value);
        break;
    }
    case SerializeStorage::ITEMTYPE_FLOAT32: {
        float value;
        storage.read(name, value);
        break;
    }
    case SerializeStorage::ITEMTYPE_FLOAT64: {
        double value;
        storage.read(name, value);
        break;
    }
    case SerializeStorage::ITEMTYPE_BSTRING: {
        BasicString<char> value;
        storage.read(name, value);
        break;
    }
    case SerializeStorage::ITEMTYPE_WSTRING: {
        BasicString<wchar_t> value;
        storage.read(name, value);
        break;
    }
    case SerializeStorage::ITEMTYPE_CLASSENTER: {
        const char* first = nullptr;
        const char* second = nullptr;
        std::uint32_t value;
        storage.readClassEnter(name, first, second, value);
        break;
    }
    case SerializeStorage::ITEMTYPE_CLASSEXIT:
        storage.readClassExit();
        break;
    default: {
        SerializeStorage::ItemType skipped;
        storage.skipItem(name, skipped);
        break;
    }
    }
    // Names handed out point into the tables; touch them so a bad pointer shows.
    if (name)
        (void)__builtin_strlen(name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ZelmFuzz::initOnce();
    std::unique_ptr<Memory::MemoryStream> stream(ZelmFuzz::streamOf(data, size));
    try {
        Serialize::BinarySerializeStorage storage(SerializeStorage::SERIALIZEMODE_INPUT,
                                                  Platform::Endian::ENDIAN_LITTLE);
        if (!storage.open(stream.get()))
            return 0;
        SerializeStorage::PositionPtr start = storage.getPosition();
        // Once read item by item, once skipped whole; every pass consumes or throws, and the
        // cap only bounds the time a huge valid input may take.
        for (int pass = 0; pass < 2; ++pass) {
            storage.setPosition(start);
            for (int items = 0; items < 100000; ++items) {
                const SerializeStorage::ItemType type = storage.peekItemType();
                if (type == SerializeStorage::ITEMTYPE_NONE)
                    break;
                if (pass == 0) {
                    readOne(storage, type);
                } else {
                    const char* name = nullptr;
                    SerializeStorage::ItemType skipped;
                    storage.skipItem(name, skipped);
                }
            }
        }
    } catch (Exceptions::Exception* exception) {
        delete exception;
    }
    return 0;
}
