// The exceptions of the serialisation storage: a stream it cannot read, and an item of
// another type than the one asked for.
#pragma once

#include "common/debug/exception.h"
#include "common/export.h"
#include "common/string.h"

namespace ZELM::Common::Serialize {

// A stream that the storage cannot read: damaged, of another kind or without its tables.
class ZELM_COMMON_API SerializeException : public Exceptions::Exception
{
public:
    explicit SerializeException(const BasicString<char>& message);
    ~SerializeException() override;
    BasicString<char> getExceptionTypeName() const override;
};

// A read that found an item of another type; the words are the item types' type words.
class ZELM_COMMON_API TypeMismatchException : public SerializeException
{
public:
    TypeMismatchException(const BasicString<char>& message, const BasicString<char>& expectedType,
                          const BasicString<char>& foundType);
    ~TypeMismatchException() override;
    BasicString<char> getExceptionTypeName() const override;

    const BasicString<char>& getExpectedType() const { return mExpectedType; }
    const BasicString<char>& getFoundType() const { return mFoundType; }

protected:
    // ("FoundType", found word), then ("ExpectedType", expected word).
    void getExceptionParameter(ParameterList& parameters) const override;

private:
    BasicString<char> mExpectedType;
    BasicString<char> mFoundType;
};

} // namespace ZELM::Common::Serialize
