// The datatype interface's out-of-line parts: its destructor, which anchors its type
// information in the library, and readable type names.
#include "common/reflection/datatype/datatypebase.h"

#include <cstddef>
#include <cstring>
#include <string>

// The C++ runtime's demangler in the form that hands its text out in pieces and, unlike
// abi::__cxa_demangle, takes nothing from the heap (linked in for the call stacks). 0 on success.
extern "C" int __gcclibcxx_demangle_callback(const char* mangled, void (*sink)(const char*, std::size_t, void*),
                                             void* context);

namespace ZELM::Common::Reflection::Datatype {

namespace {

// Collects demangled text into a buffer; the length counts all of it, also what did not fit.
struct DemangleSink
{
    char* text;
    std::size_t capacity;
    std::size_t length;
};

void collectDemangled(const char* piece, std::size_t size, void* context)
{
    auto* sink = static_cast<DemangleSink*>(context);
    if (sink->length < sink->capacity) {
        const std::size_t room = sink->capacity - sink->length;
        std::memcpy(sink->text + sink->length, piece, size < room ? size : room);
    }
    sink->length += size;
}

// Demangles mangled into buffer; length receives the whole text's length, also when it did not
// fit. False when mangled is no mangled name.
bool demangleName(const char* mangled, char* buffer, std::size_t capacity, std::size_t& length)
{
    DemangleSink sink{buffer, capacity, 0};
    if (__gcclibcxx_demangle_callback(mangled, &collectDemangled, &sink) != 0)
        return false;
    length = sink.length;
    return true;
}

} // namespace

DatatypeBase::~DatatypeBase() = default;

bool DatatypeBase::changesObject(Function::FunctionID) const
{
    return true;
}

const Function::FunctionRegistrar* DatatypeBase::getMemberFunctionRegistrar() const
{
    return nullptr;
}

// Works before the library is initialised, as hosts and tests call it from static initialisers.
std::string getRunTimeTypeName(const std::type_info& type)
{
    // A name that does not demangle stays as the compiler wrote it.
    const char* mangled = type.name();
    char buffer[256];
    std::size_t length = 0;
    if (!demangleName(mangled, buffer, sizeof buffer, length))
        return mangled;
    if (length <= sizeof buffer)
        return std::string(buffer, length);
    std::string name(length, '\0');
    demangleName(mangled, name.data(), length, length);
    return name;
}

void getRunTimeTypeName(const std::type_info& type, BasicString<char>& name)
{
    const char* mangled = type.name();
    char buffer[256];
    std::size_t length = 0;
    if (!demangleName(mangled, buffer, sizeof buffer, length)) {
        name.assign(mangled, static_cast<std::uint32_t>(std::strlen(mangled)));
        return;
    }
    if (length <= sizeof buffer) {
        name.assign(buffer, static_cast<std::uint32_t>(length));
        return;
    }
    // A longer name is demangled once more into a block of the right size on name's allocator.
    const SharedPtr<Memory::Allocator> allocator = name.getAllocator();
    char* block =
        length < 0xFFFFFFFFu ? static_cast<char*>(allocator->alloc(static_cast<std::uint32_t>(length))) : nullptr;
    if (!block) {
        name.assign(mangled, static_cast<std::uint32_t>(std::strlen(mangled)));
        return;
    }
    demangleName(mangled, block, length, length);
    try {
        name.assign(block, static_cast<std::uint32_t>(length));
    } catch (...) {
        allocator->free(block);
        throw;
    }
    allocator->free(block);
}

} // namespace ZELM::Common::Reflection::Datatype
