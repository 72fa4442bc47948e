/*
 * Implements exceptions for directory operations: DirectoryException keeps the path concerned and
 * reports it as a parameter, and each type supplies its own type name.
 */
#include "common/io/directoryexceptions.h"

namespace ZELM::Common::IO {

// Bases are built before members, so getAllocator() can already be asked when mDirectory is made.
DirectoryException::DirectoryException(const BasicString<char>& directory, const BasicString<char>& message)
    : IOException(message), mDirectory(directory, getAllocator())
{
}

DirectoryException::~DirectoryException() = default;

BasicString<char> DirectoryException::getExceptionTypeName() const
{
    return "DirectoryException";
}

void DirectoryException::getExceptionParameter(ParameterList& parameters) const
{
    // Appended, so entries already in the list stay.
    parameters.push_back(Container::Pair<BasicString<char>, BasicString<char>>("Directory", mDirectory));
}

BasicString<char> DirectoryExistsException::getExceptionTypeName() const
{
    return "DirectoryExistsException";
}

BasicString<char> DirectoryNotEmptyException::getExceptionTypeName() const
{
    return "DirectoryNotEmptyException";
}

BasicString<char> DirectoryNotFoundException::getExceptionTypeName() const
{
    return "DirectoryNotFoundException";
}

} // namespace ZELM::Common::IO
