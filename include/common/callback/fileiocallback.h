// The host's file operations behind CallbackFileStream: the host decides what a file, a handle
// and an error are.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/io/filestream.h"
#include "common/io/stream.h"
#include "common/memory/allocatorcaptured.h"
#include "common/string.h"
#include "common/utility/referencecounted.h"

namespace ZELM::Common::Callback {

class ZELM_COMMON_API FileIOCallback : public Memory::AllocatorCaptured, public ReferenceCounted
{
public:
    // An opaque value that the callback hands out and gets back.
    using FileHandle = std::uint32_t;

    FileIOCallback() = default;
    explicit FileIOCallback(FreeFunction freeFunction) : Memory::AllocatorCaptured(freeFunction) {}
    ~FileIOCallback() override;

    // Whether handle stands for an open file.
    virtual bool isOpen(FileHandle handle) = 0;
    // The handle a stream holds while closed.
    virtual FileHandle getInvalidHandle() = 0;
    // Writes the new handle. 0 or more: success; -1: file or path not found; -2: a directory,
    // or a read-only file opened for writing; other negative values: other failures.
    virtual std::int32_t openFile(FileHandle& handle, const BasicString<char>& fileName,
                                  IO::FileStream::FileAccess access) = 0;
    // The result is not used.
    virtual std::int32_t closeFile(FileHandle handle) = 0;
    virtual std::uint64_t getFileLength(FileHandle handle) = 0;
    // The number of bytes read, 0 at the end of the file; never more than count.
    virtual std::int32_t readFile(void* buffer, std::uint32_t count, FileHandle handle) = 0;
    // The number of bytes written; -5 when the medium is full.
    virtual std::int32_t writeFile(const void* buffer, std::uint32_t count, FileHandle handle) = 0;
    virtual std::uint64_t getFilePosition(FileHandle handle) = 0;
    // The new position; -4 when the target lies outside the file, other negative values for
    // other failures. The origin is passed unchanged.
    virtual std::int64_t seekFile(std::int64_t offset, IO::Stream::SeekOrigin origin, FileHandle handle) = 0;
    // The file's full name; used only in exception reports.
    virtual BasicString<char> getFullFileName(const BasicString<char>& fileName) = 0;
};

} // namespace ZELM::Common::Callback
