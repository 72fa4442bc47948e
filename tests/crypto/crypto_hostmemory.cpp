// The MD5 part of the host-memory workload: a sum built, copied and fed from a stream.
#include "common/crypto/md5builder.h"
#include "common/library.h"
#include "common/memory/memorystream.h"
#include "memory/hostmemory.h"

using namespace ZELM::Common;

namespace ZelmTest::HostMemory {

void workMD5(Outcome& outcome)
{
    Crypto::MD5Builder builder(Library::getTempAlloc());
    builder.add("abc", 3);
    Crypto::MD5Builder copy(builder);
    auto* stream = new (Library::getTempAlloc()) Memory::MemoryStream("md5", 64);
    stream->open();
    stream->write("def", 3);
    stream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
    copy.addStream(stream, -1);
    delete stream;
    const Crypto::MD5Sum sum = builder.computeSum();
    const Crypto::MD5Sum other = copy.computeSum();
    outcome.md5 = sum.mBytes[0] == 0x90 && sum.mBytes[15] == 0x72 && !(sum == other);
}

} // namespace ZelmTest::HostMemory
