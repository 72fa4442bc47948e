// The two string datatypes and their member, empty by default on the manager's allocator.
#include "common/reflection/datatype/defaultdatatypesparts.h"
#include "common/reflection/datatype/stringconversionfunctions.h"

namespace ZELM::Common::Reflection::Datatype::DefaultDatatypes {

// Registers String and then WString, which gives them 19 and 20 after the scalars and vectors.
// Each datatype passes requireDatatype before its GetLength is added, because the member goes onto
// that datatype's own registrar. Their operators are addition, equality and inequality;
// subtraction is not set.
void registerStringDatatypes(DatatypeManager& m)
{
    const SharedPtr<Memory::Allocator>& allocator = m.getMemoryAllocator();
    DatatypeMembers::registerStringMembers(
        requireDatatype(m.registerNFDatatype<BasicString<char>>("String", BasicString<char>(allocator), &stringToString,
                                                                stringOperators<BasicString<char>>()),
                        m, "String"));
    DatatypeMembers::registerStringMembers(requireDatatype(
        m.registerNFDatatype<BasicString<wchar_t>>("WString", BasicString<wchar_t>(allocator), &stringToWString,
                                                   stringOperators<BasicString<wchar_t>>()),
        m, "WString"));
}

} // namespace ZELM::Common::Reflection::Datatype::DefaultDatatypes
