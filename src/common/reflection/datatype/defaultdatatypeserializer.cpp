// The serialisers of the built-in value types, instantiated once in the library for every module.
#include "common/reflection/datatype/defaultdatatypeserializer.h"

namespace ZELM::Common::Reflection::Datatype {

// Emits the serialisers' code and defines the one for a container of bool: the element count
// first, then each element through the bool serialiser. Reading follows the same order, so a
// change on one side needs the same change on the other.
template class DatatypeSerializer<bool>;
// Instantiates a type and its container together. bool has its own line above because the members
// of its container are the ones defined below.
#define Z_DEFINE_BUILTIN_SERIALIZER(T)                                                                                 \
    template class DatatypeSerializer<T>;                                                                              \
    template class DatatypeSerializer<Container::Vector<T>>;
Z_BUILTIN_SERIALIZER_TYPES(Z_DEFINE_BUILTIN_SERIALIZER)
#undef Z_DEFINE_BUILTIN_SERIALIZER

void DatatypeSerializer<Container::Vector<bool>>::writeValue(Serialize::SerializeStorage* storage,
                                                             const Container::Vector<bool>& value)
{
    storage->write("count", static_cast<unsigned int>(value.size()));
    for (const bool element : value)
        DatatypeSerializer<bool>::writeValue(storage, element);
}

void DatatypeSerializer<Container::Vector<bool>>::readValue(Serialize::SerializeStorage* storage,
                                                            Container::Vector<bool>& value)
{
    const char* name = nullptr;
    unsigned int count = 0;
    storage->read(name, count);
    Z_CHECK_ITEM_NAME(name, "count", "Vector");
    // The count comes from the storage, so it goes through checkedCount before it sizes the
    // vector. Old content needs no clearing, since the loop overwrites each element.
    value.resize(SerializerDetail::checkedCount(storage, count));
    for (std::size_t index = 0; index < value.size(); ++index) {
        bool element = false;
        DatatypeSerializer<bool>::readValue(storage, element);
        value[index] = element;
    }
}

} // namespace ZELM::Common::Reflection::Datatype
