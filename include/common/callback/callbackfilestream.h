// A file stream whose every file operation goes to the host's FileIOCallback.
#pragma once

#include <cstdint>

#include "common/callback/fileiocallback.h"
#include "common/export.h"
#include "common/io/filestream.h"
#include "common/io/stream.h"
#include "common/sharedptr.h"
#include "common/string.h"

namespace ZELM::Common::Callback {

// Keeps the checks, states and exceptions of IO::FileStream. Open exactly while the callback
// says the handle is open. Unlike the file stream it reports canRead for write-only access.
class ZELM_COMMON_API CallbackFileStream : public IO::Stream
{
public:
    // A null callback is reported; such a stream stays closed and its open throws
    // InvalidStateException.
    explicit CallbackFileStream(const SharedPtr<FileIOCallback>& fileIO);
    ~CallbackFileStream() override;

    CallbackFileStream(const CallbackFileStream&) = delete;
    CallbackFileStream& operator=(const CallbackFileStream&) = delete;

    bool canRead() const override;
    bool canWrite() const override;
    bool canSeek() const override { return !isClosed(); }
    bool isClosed() const override;
    std::uint64_t getLength() const override;
    std::uint64_t getPosition() const override;
    const BasicString<char>& getName() const override;

    // A negative or oversized result of the callback throws IOException.
    std::uint64_t read(void* buffer, std::uint64_t count) override;
    // Throws OutOfSpaceException for -5 and IOException for any other result but the count.
    void write(const void* buffer, std::uint64_t count) override;
    // Throws ArgumentOutOfRangeException for -4 and IOException for other negative results.
    std::uint64_t seek(std::int64_t offset, SeekOrigin origin) override;
    void flush() override {}
    void close() override;

    // Closes any file held, then asks the callback to open fileName.
    virtual void open(const BasicString<char>& fileName, IO::FileStream::FileAccess access);

private:
    SharedPtr<FileIOCallback> mFileIO;
    BasicString<char> mFileName;
    IO::FileStream::FileAccess mAccess;
    FileIOCallback::FileHandle mFileHandle;
};

} // namespace ZELM::Common::Callback
