// The datatype interface's out-of-line parts: its destructor, which anchors its type
// information in the library, and readable type names.
#include "common/reflection/datatype/datatypebase.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <string>

namespace ZELM::Common::Reflection::Datatype {

DatatypeBase::~DatatypeBase() = default;

std::string getRunTimeTypeName(const std::type_info& type)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                    &std::free);
    if (status != 0 || !readable)
        return type.name();
    return readable.get();
}

} // namespace ZELM::Common::Reflection::Datatype
