/*
 * Defines the library's exception types for file, argument, state and memory errors, which all
 * rest on Exceptions::Exception. Each constructor hands its message up to that base, which copies
 * it and captures the call stack. The types here add a type name and, for file and argument
 * errors, extra values. The base's showException collects both through getExceptionTypeName and
 * getExceptionParameter when it builds the text to display.
 */
#include "common/debug/exceptions.h"

// Type names are built on the exception's own allocator, which exists also for exceptions
// made before the library was initialised and for the out-of-memory exception.

namespace ZELM::Common {
namespace IO {

IOException::IOException(const BasicString<char>& message) : Exceptions::Exception(message) {}

IOException::~IOException() = default;

BasicString<char> IOException::getExceptionTypeName() const
{
    return BasicString<char>("IOException", getAllocator());
}

// All three arguments have the same type, so a wrong order compiles unnoticed. The names come
// before the message here, while ArgumentException takes its message first.
FileException::FileException(const BasicString<char>& fileName, const BasicString<char>& fullFileName,
                             const BasicString<char>& message)
    : IOException(message), mFileName(fileName), mFullFileName(fullFileName)
{
}

FileException::~FileException() = default;

BasicString<char> FileException::getExceptionTypeName() const
{
    return BasicString<char>("FileException", getAllocator());
}

// Gives showException the two names as labelled lines. The types derived from this one below
// inherit it; a type that adds values of its own has to call this version too, or the file names
// disappear from the report.
void FileException::getExceptionParameter(ParameterList& parameters) const
{
    // The labels use the list's allocator, which showException takes from the exception being
    // shown, so they come from the same memory as the rest of the text.
    const SharedPtr<Memory::Allocator> allocator = parameters.getAllocator();
    parameters.emplace_back(BasicString<char>("Filename", allocator), mFileName);
    parameters.emplace_back(BasicString<char>("FullFilename", allocator), mFullFileName);
}

// Adds only its own type name to FileException. CallbackFileStream::open throws it when the
// callback answers -1, with the name as given and the full name the callback makes of it.
FileNotFoundException::FileNotFoundException(const BasicString<char>& fileName, const BasicString<char>& fullFileName,
                                             const BasicString<char>& message)
    : FileException(fileName, fullFileName, message)
{
}

FileNotFoundException::~FileNotFoundException() = default;

BasicString<char> FileNotFoundException::getExceptionTypeName() const
{
    return BasicString<char>("FileNotFoundException", getAllocator());
}

FileExistException::FileExistException(const BasicString<char>& fileName, const BasicString<char>& fullFileName,
                                       const BasicString<char>& message)
    : FileException(fileName, fullFileName, message)
{
}

FileExistException::~FileExistException() = default;

BasicString<char> FileExistException::getExceptionTypeName() const
{
    return BasicString<char>("FileExistException", getAllocator());
}

// Derives from IOException and not from FileException, so it carries no file name; any hint about
// the file has to be in the message.
OutOfSpaceException::OutOfSpaceException(const BasicString<char>& message) : IOException(message) {}

OutOfSpaceException::~OutOfSpaceException() = default;

BasicString<char> OutOfSpaceException::getExceptionTypeName() const
{
    return BasicString<char>("OutOfSpaceException", getAllocator());
}

} // namespace IO

namespace Exceptions {

// In CallbackFileStream this stands for an open stream that lacks the needed access or cannot
// seek; a closed stream gives InvalidStateException instead.
NotSupportedException::NotSupportedException(const BasicString<char>& message) : Exception(message) {}

NotSupportedException::~NotSupportedException() = default;

BasicString<char> NotSupportedException::getExceptionTypeName() const
{
    return BasicString<char>("NotSupportedException", getAllocator());
}

// Not an IOException, although CallbackFileStream::open throws it: a handler for IOException alone
// does not catch a refused open.
UnAuthorizedAccessException::UnAuthorizedAccessException(const BasicString<char>& message) : Exception(message) {}

UnAuthorizedAccessException::~UnAuthorizedAccessException() = default;

BasicString<char> UnAuthorizedAccessException::getExceptionTypeName() const
{
    return BasicString<char>("UnAuthorizedAccessException", getAllocator());
}

InvalidStateException::InvalidStateException(const BasicString<char>& message) : Exception(message) {}

InvalidStateException::~InvalidStateException() = default;

BasicString<char> InvalidStateException::getExceptionTypeName() const
{
    return BasicString<char>("InvalidStateException", getAllocator());
}

// The argument's name is kept apart from the message so that the report can list it on a line of
// its own.
ArgumentException::ArgumentException(const BasicString<char>& message, const BasicString<char>& argumentName)
    : Exception(message), mArgumentName(argumentName)
{
}

ArgumentException::~ArgumentException() = default;

BasicString<char> ArgumentException::getExceptionTypeName() const
{
    return BasicString<char>("ArgumentException", getAllocator());
}

// A seek out of range, for example, shows the line "ArgumentName: offset". Both derived argument
// types below use this version.
void ArgumentException::getExceptionParameter(ParameterList& parameters) const
{
    parameters.emplace_back(BasicString<char>("ArgumentName", parameters.getAllocator()), mArgumentName);
}

// A handler for ArgumentException catches this type as well, so one that treats range errors
// differently has to come first.
ArgumentOutOfRangeException::ArgumentOutOfRangeException(const BasicString<char>& message,
                                                         const BasicString<char>& argumentName)
    : ArgumentException(message, argumentName)
{
}

ArgumentOutOfRangeException::~ArgumentOutOfRangeException() = default;

BasicString<char> ArgumentOutOfRangeException::getExceptionTypeName() const
{
    return BasicString<char>("ArgumentOutOfRangeException", getAllocator());
}

ArgumentNullException::ArgumentNullException(const BasicString<char>& message, const BasicString<char>& argumentName)
    : ArgumentException(message, argumentName)
{
}

ArgumentNullException::~ArgumentNullException() = default;

BasicString<char> ArgumentNullException::getExceptionTypeName() const
{
    return BasicString<char>("ArgumentNullException", getAllocator());
}

} // namespace Exceptions

namespace Memory {

MemoryException::MemoryException(const BasicString<char>& message) : Exceptions::Exception(message) {}

MemoryException::~MemoryException() = default;

// The base copies the message and captures the call stack, so even this exception needs memory to
// be built. With a ReserveScope open on the thread, that memory comes from the reserve instead of
// the exhausted heap.
OutOfMemoryException::OutOfMemoryException(const BasicString<char>& message) : MemoryException(message) {}

OutOfMemoryException::~OutOfMemoryException() = default;

BasicString<char> OutOfMemoryException::getExceptionTypeName() const
{
    return BasicString<char>("OutOfMemoryException", getAllocator());
}

} // namespace Memory

} // namespace ZELM::Common
