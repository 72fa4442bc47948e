/*
 * Names each serialisation exception by its own type as text, and lets a type mismatch report the
 * expected and found types as named parameters beside the message.
 */
#include "common/serialize/serializeexception.h"

namespace ZELM::Common::Serialize {

SerializeException::SerializeException(const BasicString<char>& message) : Exceptions::Exception(message) {}

SerializeException::~SerializeException() = default;

BasicString<char> SerializeException::getExceptionTypeName() const
{
    return BasicString<char>("SerializeException");
}

TypeMismatchException::TypeMismatchException(const BasicString<char>& message, const BasicString<char>& expectedType,
                                             const BasicString<char>& foundType)
    : SerializeException(message), mExpectedType(expectedType), mFoundType(foundType)
{
}

TypeMismatchException::~TypeMismatchException() = default;

BasicString<char> TypeMismatchException::getExceptionTypeName() const
{
    return BasicString<char>("TypeMismatchException");
}

void TypeMismatchException::getExceptionParameter(ParameterList& parameters) const
{
    // The two keys are built on the list's own allocator, and this handle holds a reference to it
    // meanwhile.
    const SharedPtr<Memory::Allocator> allocator = parameters.getAllocator();
    // The found type is appended before the expected one, the reverse of the constructor's
    // argument order.
    parameters.emplace_back(BasicString<char>("FoundType", allocator), mFoundType);
    parameters.emplace_back(BasicString<char>("ExpectedType", allocator), mExpectedType);
}

} // namespace ZELM::Common::Serialize
