// The exception family of the foundation: input and output, argument and state, and memory
// exceptions. The class tells the kinds of failure apart; there are no error codes.
#pragma once

#include "common/debug/exception.h"

namespace ZELM::Common {

namespace IO {

class ZELM_COMMON_API IOException : public Exceptions::Exception
{
public:
    explicit IOException(const BasicString<char>& message);
    ~IOException() override;
    BasicString<char> getExceptionTypeName() const override;
};

// A failure on a named file. Parameters: ("Filename", file name), ("FullFilename", full name).
class ZELM_COMMON_API FileException : public IOException
{
public:
    // fullFileName is fileName made a full path by the thrower.
    FileException(const BasicString<char>& fileName, const BasicString<char>& fullFileName,
                  const BasicString<char>& message);
    ~FileException() override;
    BasicString<char> getExceptionTypeName() const override;

    const BasicString<char>& getFileName() const { return mFileName; }
    const BasicString<char>& getFullFileName() const { return mFullFileName; }

protected:
    void getExceptionParameter(ParameterList& parameters) const override;

private:
    BasicString<char> mFileName;
    BasicString<char> mFullFileName;
};

class ZELM_COMMON_API FileNotFoundException : public FileException
{
public:
    FileNotFoundException(const BasicString<char>& fileName, const BasicString<char>& fullFileName,
                          const BasicString<char>& message);
    ~FileNotFoundException() override;
    BasicString<char> getExceptionTypeName() const override;
};

class ZELM_COMMON_API FileExistException : public FileException
{
public:
    FileExistException(const BasicString<char>& fileName, const BasicString<char>& fullFileName,
                       const BasicString<char>& message);
    ~FileExistException() override;
    BasicString<char> getExceptionTypeName() const override;
};

class ZELM_COMMON_API OutOfSpaceException : public IOException
{
public:
    explicit OutOfSpaceException(const BasicString<char>& message);
    ~OutOfSpaceException() override;
    BasicString<char> getExceptionTypeName() const override;
};

} // namespace IO

namespace Exceptions {

class ZELM_COMMON_API NotSupportedException : public Exception
{
public:
    explicit NotSupportedException(const BasicString<char>& message);
    ~NotSupportedException() override;
    BasicString<char> getExceptionTypeName() const override;
};

class ZELM_COMMON_API UnAuthorizedAccessException : public Exception
{
public:
    explicit UnAuthorizedAccessException(const BasicString<char>& message);
    ~UnAuthorizedAccessException() override;
    BasicString<char> getExceptionTypeName() const override;
};

class ZELM_COMMON_API InvalidStateException : public Exception
{
public:
    explicit InvalidStateException(const BasicString<char>& message);
    ~InvalidStateException() override;
    BasicString<char> getExceptionTypeName() const override;
};

// A bad argument. Parameter: ("ArgumentName", the argument's name).
class ZELM_COMMON_API ArgumentException : public Exception
{
public:
    ArgumentException(const BasicString<char>& message, const BasicString<char>& argumentName);
    ~ArgumentException() override;
    BasicString<char> getExceptionTypeName() const override;

    const BasicString<char>& getArgumentName() const { return mArgumentName; }

protected:
    void getExceptionParameter(ParameterList& parameters) const override;

private:
    BasicString<char> mArgumentName;
};

class ZELM_COMMON_API ArgumentOutOfRangeException : public ArgumentException
{
public:
    ArgumentOutOfRangeException(const BasicString<char>& message, const BasicString<char>& argumentName);
    ~ArgumentOutOfRangeException() override;
    BasicString<char> getExceptionTypeName() const override;
};

class ZELM_COMMON_API ArgumentNullException : public ArgumentException
{
public:
    ArgumentNullException(const BasicString<char>& message, const BasicString<char>& argumentName);
    ~ArgumentNullException() override;
    BasicString<char> getExceptionTypeName() const override;
};

} // namespace Exceptions

namespace Memory {

// Only a base: it has no type name of its own and reports its base's.
class ZELM_COMMON_API MemoryException : public Exceptions::Exception
{
public:
    explicit MemoryException(const BasicString<char>& message);
    ~MemoryException() override;
};

// Thrown by allocators when no memory can be had ("No Memory available").
class ZELM_COMMON_API OutOfMemoryException : public MemoryException
{
public:
    explicit OutOfMemoryException(const BasicString<char>& message);
    ~OutOfMemoryException() override;
    BasicString<char> getExceptionTypeName() const override;
};

} // namespace Memory

} // namespace ZELM::Common
