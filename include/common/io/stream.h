// The library's abstract byte stream, and the copy of bytes from one stream into another.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/memory/memorymanaged.h"
#include "common/string.h"

namespace ZELM::Common::IO {

// Size of the copy buffer and of every full chunk a copy moves (not 65536).
inline constexpr std::uint32_t STREAM_COPY_BUFFER = 0xFFFF;

class ZELM_COMMON_API Stream : public Memory::MemoryManaged
{
public:
    // No value is 0.
    enum SeekOrigin : std::int32_t
    {
        SEEKORIGIN_CURRENT = 1,
        SEEKORIGIN_END = 2,
        SEEKORIGIN_BEGIN = 3
    };

    Stream() = default;
    ~Stream() override;

    // Whether read, write and seek may be called now.
    virtual bool canRead() const = 0;
    virtual bool canWrite() const = 0;
    virtual bool canSeek() const = 0;
    // True while the stream holds no open resource.
    virtual bool isClosed() const = 0;

    virtual std::uint64_t getLength() const = 0;
    // The offset of the next byte to be read or written.
    virtual std::uint64_t getPosition() const = 0;
    virtual const BasicString<char>& getName() const = 0;

    // Copies up to count bytes from the position and moves on by as many; fewer only at the
    // end of the stream (0 there) or when the medium below delivers fewer.
    virtual std::uint64_t read(void* buffer, std::uint64_t count) = 0;
    // Writes count bytes at the position and moves past them; failures are exceptions or reports.
    virtual void write(const void* buffer, std::uint64_t count) = 0;
    // Returns the new position, what getPosition reports afterwards.
    virtual std::uint64_t seek(std::int64_t offset, SeekOrigin origin) = 0;
    // Hands data held in memory to the medium below.
    virtual void flush() = 0;
    virtual void close() = 0;

    // Copies numBytes from the source's position to this stream's position. A shortfall of the
    // source is reported and the gap is written as zeroes: this stream always receives numBytes.
    void writeFromStream(Stream* source, std::uint64_t numBytes);
    // Moves the source to its start, then copies all of it to this stream's position.
    void writeFromStream(Stream* source);
    // Copies numBytes from this stream's position to the target's position (as writeFromStream).
    void readToStream(Stream* target, std::uint64_t numBytes);
    // Moves this stream to its start, then copies all of it to the target's position.
    void readToStream(Stream* target);

protected:
    // The allocator for the stream's own storage: the one it was placed on, or the library's
    // global allocator for a stream that was not placed on one.
    const SharedPtr<Memory::Allocator>& getStorageAllocator() const;
    // size bytes from the storage allocator; throws the out-of-memory exception when none.
    void* allocStorage(std::uint32_t size) const;
    void freeStorage(void* memory) const;
};

} // namespace ZELM::Common::IO
