// A stream over another stream that gathers small reads and writes into one buffer, so the
// stream beneath sees few, large calls.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/io/stream.h"
#include "common/sharedptr.h"

namespace ZELM::Common::IO {

// The buffer serves one direction at a time: read-ahead in read mode (the start), bytes not yet
// written in write mode. Nobody else may move the stream beneath while this one is attached.
// close (and so the destructor) closes the stream beneath; releaseAndClose leaves it open.
class ZELM_COMMON_API BufferedStream : public Stream
{
public:
    using StreamOwner = SharedPtr<Stream, SimpleReferenceCount, StandartObjectPolicy>;

    // Uses stream without owning it. A buffer size of 0 is reported and throws
    // ArgumentOutOfRangeException.
    BufferedStream(Stream* stream, std::uint32_t bufferSize);
    // Keeps a reference on stream for its life.
    BufferedStream(const StreamOwner& stream, std::uint32_t bufferSize);
    // Closes (writing what waits), then lets the stream beneath go. A failure of that last
    // write cannot leave a destructor; it is reported instead.
    ~BufferedStream() override;

    BufferedStream(const BufferedStream&) = delete;
    BufferedStream& operator=(const BufferedStream&) = delete;

    // Once detached (after close or releaseAndClose): isClosed is true, the capabilities are
    // false and every other operation throws InvalidStateException.
    bool canRead() const override;
    bool canWrite() const override;
    bool canSeek() const override;
    bool isClosed() const override;
    // In write mode the bytes waiting in the buffer count as well.
    std::uint64_t getLength() const override;
    std::uint64_t getPosition() const override;
    const BasicString<char>& getName() const override;

    // A null buffer with a count above 0 throws ArgumentNullException.
    std::uint64_t read(void* buffer, std::uint64_t count) override;
    void write(const void* buffer, std::uint64_t count) override;
    // A target inside the buffered bytes moves only the cursor; anything else, an unknown origin
    // included, settles the buffer and is handed to the stream beneath.
    std::uint64_t seek(std::int64_t offset, SeekOrigin origin) override;
    void flush() override;
    void close() override;

    // Settles the buffer: read-ahead is given back (the stream beneath returns to the logical
    // position); waiting bytes are written and the stream beneath stands at the logical position.
    void clearBuffer();
    // Settles the buffer and detaches without closing the stream beneath.
    void releaseAndClose();

private:
    void checkAttached() const;
    // Offset in the stream beneath of the first byte the buffer stands for.
    std::uint64_t bufferStart() const;

    Stream* mStream;
    StreamOwner mStreamOwner;
    std::uint8_t* mBuffer = nullptr;
    std::uint32_t mBufferSize;
    std::uint32_t mBufferPos = 0;
    std::uint32_t mBufferFill = 0;
    bool mReadMode = true;
};

} // namespace ZELM::Common::IO
