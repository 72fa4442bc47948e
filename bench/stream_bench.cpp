// Streams beside their physical peers on the same bytes: the memory stream against memcpy, the
// file stream against read(2), and the buffered stream over a file stream against stdio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "common/interface.h"
#include "common/io/bufferedstream.h"
#include "common/io/filestream.h"
#include "common/memory/memorystream.h"

using namespace ZELM::Common;

namespace {

// Both piece sizes used below, 256 bytes and 64 KiB, divide this evenly: 262,144 pieces or 1,024.
// The loops step by whole pieces, so a size that does not divide it would take the memcpy peer
// past the end of its store.
constexpr std::size_t kMemoryBytes = 64u << 20;
constexpr std::size_t kFileBytes = 256u << 20;
// Must stay at or below kFileBytes, or the last 16-byte reads would find no data.
constexpr std::size_t kSmallReadBytes = 64u << 20;
constexpr std::size_t kFileChunk = 64u << 10;

// Both names stay empty until createBenchFile() fills them. The file benchmarks read gFile, and
// removeBenchFile() takes an empty name to mean that there is nothing to delete.
std::string gDirectory;
std::string gFile;

// Byte i is the low eight bits of i * 131 + 7, so the bytes start 7, 138, 13. As 131 is odd, all
// 256 values appear before the sequence repeats.
std::vector<char> pattern(std::size_t size)
{
    std::vector<char> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 131 + 7);
    return bytes;
}

// Write 64 MiB in pieces, then read it back in pieces, into a stream that keeps its blocks
// between iterations (as a reused message stream does).
void BM_MemoryStream_WriteRead_Ours(benchmark::State& state)
{
    // 256 or 65536, from the Arg() calls at the registration. The larger piece is one byte more
    // than the 65535 given to the stream below.
    const auto piece = static_cast<std::size_t>(state.range(0));
    const std::vector<char> source = pattern(piece);
    std::vector<char> sink(piece);
    // Comes from the library's global allocator, so main() has to initialise the library before
    // the benchmarks run.
    auto* stream = new (Interface::getGlobalAllocator()) Memory::MemoryStream("stream", 65535);
    // Grown to its full size before timing, as the peer's store is zeroed before timing: both
    // loops then copy into memory that is already mapped.
    for (std::size_t done = 0; done < kMemoryBytes; done += piece)
        stream->write(source.data(), piece);
    for (auto _ : state) {
        // Back to the start, so that each pass writes over the same 64 MiB and does not append
        // another 64 MiB to the stream.
        stream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        for (std::size_t done = 0; done < kMemoryBytes; done += piece)
            stream->write(source.data(), piece);
        // Writing leaves the position at the end of the data; without this seek the reads would
        // start there.
        stream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        for (std::size_t done = 0; done < kMemoryBytes; done += piece)
            stream->read(sink.data(), piece);
        benchmark::DoNotOptimize(sink.data());
        benchmark::ClobberMemory();
    }
    delete stream;
    // Each byte is copied twice, once in and once out, so one iteration counts as 128 MiB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * kMemoryBytes);
}

void BM_MemoryStream_WriteRead_Memcpy(benchmark::State& state)
{
    const auto piece = static_cast<std::size_t>(state.range(0));
    const std::vector<char> source = pattern(piece);
    std::vector<char> sink(piece);
    std::vector<char> store(kMemoryBytes);
    for (auto _ : state) {
        for (std::size_t done = 0; done < kMemoryBytes; done += piece)
            std::memcpy(store.data() + done, source.data(), piece);
        // A compiler barrier between the two halves, which keeps filling the store apart from
        // reading it back.
        benchmark::ClobberMemory();
        for (std::size_t done = 0; done < kMemoryBytes; done += piece)
            std::memcpy(sink.data(), store.data() + done, piece);
        benchmark::DoNotOptimize(sink.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * kMemoryBytes);
}

BENCHMARK(BM_MemoryStream_WriteRead_Ours)->Arg(256)->Arg(64 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryStream_WriteRead_Memcpy)->Arg(256)->Arg(64 << 10)->Unit(benchmark::kMillisecond);

void BM_FileStream_Read64K_Ours(benchmark::State& state)
{
    std::vector<char> buffer(kFileChunk);
    for (auto _ : state) {
        // Opened anew in each iteration so that reading starts at the first byte. Opening and
        // closing are therefore timed here and in the POSIX peer alike.
        IO::FileStream stream(gFile.c_str(), IO::FileStream::FACCESS_READ, IO::FileStream::FMODE_OPEN);
        std::uint64_t total = 0;
        // A count of 0 ends the loop. With full chunks that is 4,096 reads of data and one more
        // that finds the end.
        while (std::uint64_t got = stream.read(buffer.data(), kFileChunk))
            total += got;
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFileBytes);
}

void BM_FileStream_Read64K_Posix(benchmark::State& state)
{
    std::vector<char> buffer(kFileChunk);
    for (auto _ : state) {
        const int fd = ::open(gFile.c_str(), O_RDONLY | O_CLOEXEC);
        std::uint64_t total = 0;
        ssize_t got;
        // The result is signed because read(2) gives 0 at the end of the file and -1 on an error.
        // Both stop the loop before the cast, which would turn -1 into a huge count.
        while ((got = ::read(fd, buffer.data(), kFileChunk)) > 0)
            total += static_cast<std::uint64_t>(got);
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFileBytes);
}

BENCHMARK(BM_FileStream_Read64K_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileStream_Read64K_Posix)->Unit(benchmark::kMillisecond);

// 16-byte reads of the first 64 MiB through a 64 KiB buffer on both sides.
void BM_BufferedStream_Read16_Ours(benchmark::State& state)
{
    char piece[16];
    for (auto _ : state) {
        IO::FileStream file(gFile.c_str(), IO::FileStream::FACCESS_READ, IO::FileStream::FMODE_OPEN);
        IO::BufferedStream buffered(&file, 64u << 10);
        std::uint64_t total = 0;
        // 4,194,304 calls per iteration. A 64 KiB buffer serves 4,096 of them before it has to be
        // refilled, so the cost of the call itself dominates.
        for (std::size_t done = 0; done < kSmallReadBytes; done += sizeof piece) {
            total += buffered.read(piece, sizeof piece);
            benchmark::DoNotOptimize(piece);
        }
        // Called while the file stream still exists: buffered holds a pointer to that local and
        // does not own its storage.
        buffered.releaseAndClose();
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSmallReadBytes);
}

void BM_BufferedStream_Read16_Fread(benchmark::State& state)
{
    char piece[16];
    for (auto _ : state) {
        std::FILE* file = std::fopen(gFile.c_str(), "rb");
        // The buffer may only be set between opening the file and the first operation on it.
        std::setvbuf(file, nullptr, _IOFBF, 64u << 10);
        std::uint64_t total = 0;
        for (std::size_t done = 0; done < kSmallReadBytes; done += sizeof piece) {
            total += std::fread(piece, 1, sizeof piece, file);
            benchmark::DoNotOptimize(piece);
        }
        std::fclose(file);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSmallReadBytes);
}

BENCHMARK(BM_BufferedStream_Read16_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BufferedStream_Read16_Fread)->Unit(benchmark::kMillisecond);

bool createBenchFile()
{
    // An unset or empty TMPDIR falls back to /tmp.
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/zelm-stream-bench-XXXXXX";
    // mkdtemp() replaces the X characters in place, so it needs the string's writable data.
    // gDirectory is assigned only after it succeeds; a failure leaves nothing for
    // removeBenchFile() to delete.
    if (!::mkdtemp(templ.data()))
        return false;
    gDirectory = templ;
    gFile = gDirectory + "/data.bin";
    std::FILE* file = std::fopen(gFile.c_str(), "wb");
    if (!file)
        return false;
    // 256 of these 1 MiB chunks make up the file. The pattern repeats every 256 bytes, so it runs
    // on unbroken from one chunk to the next.
    const std::vector<char> chunk = pattern(1u << 20);
    bool ok = true;
    for (std::size_t done = 0; done < kFileBytes && ok; done += chunk.size())
        ok = std::fwrite(chunk.data(), 1, chunk.size(), file) == chunk.size();
    // fclose() stands first so that the file is closed even after a failed write. Its own result
    // counts too, because buffered data may only reach the disk here.
    return std::fclose(file) == 0 && ok;
}

void removeBenchFile()
{
    // The file goes first, as rmdir() removes only an empty directory.
    if (!gFile.empty())
        std::remove(gFile.c_str());
    if (!gDirectory.empty())
        ::rmdir(gDirectory.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    Interface::initLibrary();
    benchmark::Initialize(&argc, argv);
    // Creation can fail halfway, with a directory or a partial file left behind, so this path
    // cleans up as well.
    if (!createBenchFile()) {
        std::fprintf(stderr, "cannot create the benchmark file\n");
        removeBenchFile();
        Interface::closeLibrary();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    removeBenchFile();
    Interface::closeLibrary();
    return 0;
}
