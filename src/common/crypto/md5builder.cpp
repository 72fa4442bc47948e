#include "common/crypto/md5builder.h"

#include <algorithm>

#include <openssl/evp.h>

#include "common/io/stream.h"

namespace ZELM::Common::Crypto {

namespace {

constexpr std::uint32_t MD5_STREAM_CHUNK = 0xFFFF;

EVP_MD_CTX* contextOf(void* context)
{
    return static_cast<EVP_MD_CTX*>(context);
}

// libcrypto owns the layout of its digest context, so it also places it.
EVP_MD_CTX* newContext()
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context)
        Memory::throwOutOfMemory();
    return context;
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
    const SharedPtr<Memory::Allocator>& mAllocator;
    unsigned char* mBytes;
};

} // namespace

MD5Builder::MD5Builder(const SharedPtr<Memory::Allocator>& allocator) : mContext(newContext()), mAllocator(allocator)
{
    reset();
}

MD5Builder::MD5Builder(const MD5Builder& other) : mContext(newContext()), mAllocator(other.mAllocator)
{
    EVP_MD_CTX_copy_ex(contextOf(mContext), contextOf(other.mContext));
}

MD5Builder::~MD5Builder()
{
    EVP_MD_CTX_free(contextOf(mContext));
}

void MD5Builder::reset()
{
    EVP_DigestInit_ex(contextOf(mContext), EVP_md5(), nullptr);
}

void MD5Builder::add(const void* data, unsigned int size)
{
    EVP_DigestUpdate(contextOf(mContext), data, size);
}

bool MD5Builder::addStream(IO::Stream* stream, std::int64_t size)
{
    ChunkBuffer buffer(mAllocator);
    const bool wholeRest = size < 0;
    const std::uint64_t wanted = wholeRest ? 0 : static_cast<std::uint64_t>(size);
    std::uint64_t done = 0;
    while (wholeRest || done < wanted) {
        const std::uint64_t ask =
            wholeRest ? MD5_STREAM_CHUNK : std::min<std::uint64_t>(MD5_STREAM_CHUNK, wanted - done);
        const std::uint64_t got = stream->read(buffer.get(), ask);
        if (got == 0)
            break;
        EVP_DigestUpdate(contextOf(mContext), buffer.get(), static_cast<std::size_t>(got));
        done += got;
    }
    return wholeRest || done == wanted;
}

MD5Sum MD5Builder::computeSum()
{
    MD5Sum sum{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(contextOf(mContext), sum.mBytes, &length);
    return sum;
}

} // namespace ZELM::Common::Crypto
