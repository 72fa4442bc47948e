/*
 * Computes MD5 sums with OpenSSL over data that arrives in pieces, from memory or from a stream.
 * The builder owns one context, which the constructor initialises and which add and addStream both
 * update, so their calls can be mixed. computeSum finishes that context, so reset has to come
 * before data for another sum is added.
 */
#include "common/crypto/md5builder.h"

#include <algorithm>
#include <cstring>

// The MD5_CTX calls are deprecated in OpenSSL 3, but they are the ones that leave the context's
// memory to the caller, so that it comes from the builder's allocator like every other byte.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include "common/io/stream.h"

namespace ZELM::Common::Crypto {

namespace {

constexpr std::uint32_t MD5_STREAM_CHUNK = 0xFFFF;

MD5_CTX* contextOf(void* context)
{
    return static_cast<MD5_CTX*>(context);
}

MD5_CTX* newContext(const SharedPtr<Memory::Allocator>& allocator)
{
    void* context = allocator->alloc(sizeof(MD5_CTX));
    if (!context)
        Memory::throwOutOfMemory();
    return static_cast<MD5_CTX*>(context);
}

// The buffer of one addStream, given back on every way out.
class ChunkBuffer
{
public:
    explicit ChunkBuffer(const SharedPtr<Memory::Allocator>& allocator)
        : mAllocator(allocator), mBytes(static_cast<unsigned char*>(allocator->alloc(MD5_STREAM_CHUNK)))
    {
        if (!mBytes)
            Memory::throwOutOfMemory();
    }
    ~ChunkBuffer() { mAllocator->free(mBytes); }
    ChunkBuffer(const ChunkBuffer&) = delete;
    ChunkBuffer& operator=(const ChunkBuffer&) = delete;

    unsigned char* get() const { return mBytes; }

private:
    // A reference, not a copy: the buffer must not outlive the pointer it was given, which in
    // addStream is the builder's own member.
    const SharedPtr<Memory::Allocator>& mAllocator;
    unsigned char* mBytes;
};

} // namespace

MD5Builder::MD5Builder(const SharedPtr<Memory::Allocator>& allocator)
    : mContext(newContext(allocator)), mAllocator(allocator)
{
    reset();
}

MD5Builder::MD5Builder(const MD5Builder& other) : mContext(newContext(other.mAllocator)), mAllocator(other.mAllocator)
{
    // The context is plain data without pointers, so a byte copy is independent: data added so far
    // counts for both builders, later data only for the one it is added to.
    std::memcpy(mContext, other.mContext, sizeof(MD5_CTX));
}

MD5Builder::~MD5Builder()
{
    mAllocator->free(mContext);
}

void MD5Builder::reset()
{
    MD5_Init(contextOf(mContext));
}

void MD5Builder::add(const void* data, unsigned int size)
{
    MD5_Update(contextOf(mContext), data, size);
}

bool MD5Builder::addStream(IO::Stream* stream, std::int64_t size)
{
    ChunkBuffer buffer(mAllocator);
    // A negative size means everything up to the end of the stream.
    const bool wholeRest = size < 0;
    const std::uint64_t wanted = wholeRest ? 0 : static_cast<std::uint64_t>(size);
    std::uint64_t done = 0;
    while (wholeRest || done < wanted) {
        const std::uint64_t ask =
            wholeRest ? MD5_STREAM_CHUNK : std::min<std::uint64_t>(MD5_STREAM_CHUNK, wanted - done);
        // With a size of 100000 and full reads, the calls ask for 65535 and then 34465 bytes. A
        // short read just leads to another call; only 0 ends the loop early.
        const std::uint64_t got = stream->read(buffer.get(), ask);
        if (got == 0)
            break;
        MD5_Update(contextOf(mContext), buffer.get(), static_cast<std::size_t>(got));
        done += got;
    }
    // False means the stream ended before the given size; the bytes read until then are already
    // part of the sum.
    return wholeRest || done == wanted;
}

MD5Sum MD5Builder::computeSum()
{
    MD5Sum sum{};
    MD5_Final(sum.mBytes, contextOf(mContext));
    return sum;
}

} // namespace ZELM::Common::Crypto
