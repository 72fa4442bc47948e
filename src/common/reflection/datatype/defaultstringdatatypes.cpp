// The two string datatypes and their member, empty by default on the manager's allocator.
#include "common/reflection/datatype/defaultdatatypesparts.h"
#include "common/reflection/datatype/stringconversionfunctions.h"

namespace ZELM::Common::Reflection::Datatype::DefaultDatatypes {

void registerStringDatatypes(DatatypeManager& m)
{
    const SharedPtr<Memory::Allocator>& allocator = m.getMemoryAllocator();
    DatatypeMembers::registerStringMembers(m.registerNFDatatype<BasicString<char>>(
        "String", BasicString<char>(allocator), &stringToString, stringOperators<BasicString<char>>()));
    DatatypeMembers::registerStringMembers(m.registerNFDatatype<BasicString<wchar_t>>(
        "WString", BasicString<wchar_t>(allocator), &stringToWString, stringOperators<BasicString<wchar_t>>()));
}

} // namespace ZELM::Common::Reflection::Datatype::DefaultDatatypes
