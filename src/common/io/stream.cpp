#include "common/io/stream.h"

#include <cstring>
#include <typeinfo>

#include "common/debug/assert.h"
#include "common/memory/memorystream.h"
#include "common/memory/ownallocator.h"

namespace ZELM::Common::IO {

namespace {

// The copy buffer of one copy, freed through the allocator it came from however the copy ends.
class CopyBuffer
{
public:
    explicit CopyBuffer(const SharedPtr<Memory::Allocator>& allocator) : mAllocator(allocator)
    {
        mBytes = static_cast<unsigned char*>(mAllocator->alloc(STREAM_COPY_BUFFER));
        if (!mBytes)
            Memory::throwOutOfMemory();
    }
    ~CopyBuffer() { mAllocator->free(mBytes); }
    CopyBuffer(const CopyBuffer&) = delete;
    CopyBuffer& operator=(const CopyBuffer&) = delete;

    unsigned char* bytes() { return mBytes; }

private:
    SharedPtr<Memory::Allocator> mAllocator;
    unsigned char* mBytes = nullptr;
};

// Reads want bytes; what the source did not deliver is zeroed so the destination never
// receives bytes of an earlier chunk. Returns what the source delivered.
std::uint64_t readChunk(Stream* source, unsigned char* buffer, std::uint64_t want)
{
    std::uint64_t done = source->read(buffer, want);
    if (done < want)
        std::memset(buffer + done, 0, static_cast<std::size_t>(want - done));
    return done;
}

// A plain memory stream that holds all count bytes (sourceLeft, behind its position, as the caller
// has measured) gives them to target straight from its blocks, without the copy buffer. False,
// moving nothing, for any other source.
bool copyFromMemory(Stream* source, Stream* target, std::uint64_t count, std::uint64_t sourceLeft)
{
    if (source == target || typeid(*source) != typeid(Memory::MemoryStream) || sourceLeft < count)
        return false;
    auto* memory = static_cast<Memory::MemoryStream*>(source);
    while (count > 0) {
        std::uint32_t available;
        const std::uint8_t* at = memory->inBlock(available);
        if (available == 0) {
            // At the end of a full block: the seek steps into the next one.
            memory->seek(0, Stream::SEEKORIGIN_CURRENT);
            at = memory->inBlock(available);
        }
        const std::uint32_t taken = count < available ? static_cast<std::uint32_t>(count) : available;
        target->write(at, taken);
        memory->skipInBlock(taken);
        count -= taken;
    }
    return true;
}

} // namespace

Stream::~Stream() = default;

const SharedPtr<Memory::Allocator>& Stream::getStorageAllocator() const
{
    return Memory::ownOrGlobal(mAllocator);
}

void* Stream::allocStorage(std::uint32_t size) const
{
    void* memory = getStorageAllocator()->alloc(size);
    if (!memory)
        Memory::throwOutOfMemory();
    return memory;
}

void Stream::freeStorage(void* memory) const
{
    if (memory)
        getStorageAllocator()->free(memory);
}

void Stream::writeFromStream(Stream* source, std::uint64_t numBytes)
{
    const std::uint64_t sourcePosition = source->getPosition();
    const std::uint64_t bytesAvailable = source->getLength() - sourcePosition;
    Z_ASSERT(bytesAvailable >= numBytes, "Tried to read more bytes (", numBytes,
             ") out of source stream than left from pos (", sourcePosition, ") to end (",
             sourcePosition + bytesAvailable, ")");
    if (copyFromMemory(source, this, numBytes, bytesAvailable))
        return;

    CopyBuffer buffer(getStorageAllocator());
    std::uint64_t remaining = numBytes;
    while (remaining > STREAM_COPY_BUFFER) {
        std::uint64_t bytesDone = readChunk(source, buffer.bytes(), STREAM_COPY_BUFFER);
        Z_ASSERT(bytesDone == STREAM_COPY_BUFFER, "Error reading bytes from source stream");
        write(buffer.bytes(), STREAM_COPY_BUFFER);
        remaining -= STREAM_COPY_BUFFER;
    }
    const std::uint64_t bytesToWrite = remaining;
    std::uint64_t bytesDone = readChunk(source, buffer.bytes(), bytesToWrite);
    Z_ASSERT(bytesDone == bytesToWrite, "Error reading bytes from source stream");
    write(buffer.bytes(), bytesToWrite);
}

void Stream::writeFromStream(Stream* source)
{
    source->seek(0, SEEKORIGIN_BEGIN);
    writeFromStream(source, source->getLength());
}

void Stream::readToStream(Stream* target, std::uint64_t numBytes)
{
    const std::uint64_t ownPosition = getPosition();
    const std::uint64_t bytesAvailable = getLength() - ownPosition;
    Z_ASSERT(bytesAvailable >= numBytes, "Tried to write more bytes (", numBytes,
             ") to destination stream than left from own pos (", ownPosition, ") to own end (",
             ownPosition + bytesAvailable, ")");
    if (copyFromMemory(this, target, numBytes, bytesAvailable))
        return;

    CopyBuffer buffer(getStorageAllocator());
    std::uint64_t remaining = numBytes;
    while (remaining > STREAM_COPY_BUFFER) {
        std::uint64_t bytesDone = readChunk(this, buffer.bytes(), STREAM_COPY_BUFFER);
        Z_ASSERT(bytesDone == STREAM_COPY_BUFFER, "Error reading bytes from own stream");
        target->write(buffer.bytes(), STREAM_COPY_BUFFER);
        remaining -= STREAM_COPY_BUFFER;
    }
    const std::uint64_t bytesToRead = remaining;
    std::uint64_t bytesDone = readChunk(this, buffer.bytes(), bytesToRead);
    Z_ASSERT(bytesDone == bytesToRead, "Error reading bytes from own stream");
    target->write(buffer.bytes(), bytesToRead);
}

void Stream::readToStream(Stream* target)
{
    seek(0, SEEKORIGIN_BEGIN);
    readToStream(target, getLength());
}

} // namespace ZELM::Common::IO
