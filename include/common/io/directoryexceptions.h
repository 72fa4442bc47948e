// The exceptions of directory operations; each names the directory as its parameter "Directory".
#pragma once

#include "common/debug/exceptions.h"
#include "common/export.h"
#include "common/string.h"

namespace ZELM::Common::IO {

// Carries the directory of a failed operation up to a handler. The three derived types add no
// state and inherit the constructor, so a DirectoryException handler catches them too and must
// stand after any narrower one.
class ZELM_COMMON_API DirectoryException : public IOException
{
public:
    DirectoryException(const BasicString<char>& directory, const BasicString<char>& message);
    ~DirectoryException() override;

    BasicString<char> getExceptionTypeName() const override;
    // The reference is valid only as long as the exception object lives.
    const BasicString<char>& getDirectory() const { return mDirectory; }

protected:
    // Appends ("Directory", the directory) and nothing of the bases.
    void getExceptionParameter(ParameterList& parameters) const override;

private:
    // Held by value, since unwinding may destroy the caller's string before a handler reads it.
    BasicString<char> mDirectory;
};

class ZELM_COMMON_API DirectoryExistsException : public DirectoryException
{
public:
    using DirectoryException::DirectoryException;
    // Without this override the inherited one would answer for DirectoryException.
    BasicString<char> getExceptionTypeName() const override;
};

class ZELM_COMMON_API DirectoryNotEmptyException : public DirectoryException
{
public:
    using DirectoryException::DirectoryException;
    BasicString<char> getExceptionTypeName() const override;
};

// FileSystem::setCurrentWorkingDir throws this for a bad path, but deleteDirectory answers a
// missing directory with ArgumentException.
class ZELM_COMMON_API DirectoryNotFoundException : public DirectoryException
{
public:
    using DirectoryException::DirectoryException;
    BasicString<char> getExceptionTypeName() const override;
};

} // namespace ZELM::Common::IO
