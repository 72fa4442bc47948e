// MD5 digests (RFC 1321) of data fed in pieces: memory buffers and stretches of a stream.
#pragma once

#include <cstdint>

#include "common/export.h"
#include "common/memory/allocator.h"
#include "common/sharedptr.h"

namespace ZELM::Common {

namespace IO {
class Stream;
}

namespace Crypto {

// A finished digest, in the byte order in which MD5 emits it.
struct MD5Sum
{
    unsigned char mBytes[16];

    bool operator==(const MD5Sum& other) const = default;
};

class ZELM_COMMON_API MD5Builder
{
public:
    // Starts a new digest; the running context and the buffers of addStream come from allocator.
    explicit MD5Builder(const SharedPtr<Memory::Allocator>& allocator);
    // Continues independently from the other builder's current state.
    MD5Builder(const MD5Builder& other);
    MD5Builder& operator=(const MD5Builder&) = delete;
    ~MD5Builder();

    // Starts a new digest (also after computeSum).
    void reset();
    void add(const void* data, unsigned int size);
    // Adds bytes read from the stream's current position: the whole rest when size is negative,
    // otherwise at most size bytes. Returns false when the stream ended before size bytes; what
    // was read is in the digest all the same. The stream is neither sought nor closed.
    bool addStream(IO::Stream* stream, std::int64_t size);
    // Finishes the running digest; the next one starts with reset.
    MD5Sum computeSum();

private:
    void* mContext;
    SharedPtr<Memory::Allocator> mAllocator;
};

} // namespace Crypto
} // namespace ZELM::Common
