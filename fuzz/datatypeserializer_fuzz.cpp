// Reads values of the built-in datatypes from a binary serialisation stream in the input: one
// value after the other, the datatypes taken in turn from an identifier that the input's size
// picks, until the items end or the storage refuses the stream. Every value is destroyed again.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/reflection/datatype/datatypemanager.h"
#include "common/reflection/reflectioninterface.h"
#include "common/serialize/binaryserializestorage.h"
#include "fuzzsupport.h"

using namespace ZELM::Common;
using Serialize::SerializeStorage;
namespace R = ZELM::Common::Reflection;

namespace {

R::Datatype::DatatypeManager& manager()
{
    static R::Datatype::DatatypeManager* installed = [] {
        ZelmFuzz::initOnce();
        SharedPtr<R::Datatype::DatatypeManager> created(new (Interface::getGlobalAllocator())
                                                            R::Datatype::DatatypeManager());
        R::ReflectionInterface::init(created);
        // Released again at exit, before the library closes (atexit runs in reverse order).
        std::atexit([] { R::ReflectionInterface::close(); });
        return created.get();
    }();
    return *installed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    R::Datatype::DatatypeManager& datatypes = manager();
    const std::uint32_t count = datatypes.getDatatypeCount();
    std::unique_ptr<Memory::MemoryStream> stream(ZelmFuzz::streamOf(data, size));
    try {
        Serialize::BinarySerializeStorage storage(SerializeStorage::SERIALIZEMODE_INPUT,
                                                  Platform::Endian::ENDIAN_LITTLE);
        if (!storage.open(stream.get()))
            return 0;
        // Every read consumes an item or throws; the cap only bounds the time of a huge input.
        for (std::uint32_t step = 0; step < 4096 && storage.peekItemType() != SerializeStorage::ITEMTYPE_NONE; ++step) {
            R::Datatype::DatatypeBase* datatype =
                datatypes.getDatatype(R::Datatype::DatatypeID(static_cast<std::uint32_t>((size + step) % count)));
            void* value = datatype->createValue();
            if (!value)
                std::abort();
            try {
                datatype->readValue(value, &storage);
            } catch (...) {
                datatype->destroyValue(value);
                throw;
            }
            datatype->destroyValue(value);
        }
    } catch (Exceptions::Exception* exception) {
        delete exception;
    }
    return 0;
}
