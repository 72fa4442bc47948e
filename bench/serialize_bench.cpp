// Stored formats beside well-known peers on the same data: the binary serialisation against
// cereal's binary archive (left out when cereal is not installed), MD5Builder over a memory
// stream against libcrypto's one-shot digest, and the packed stream dictionary against a
// std::map of copies. Every side runs once before its timed loop and reuses its buffers, so no
// loop pays for first-touch page faults.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#if __has_include(<cereal/archives/binary.hpp>)
#define ZELM_HAVE_CEREAL 1
#include <cereal/archives/binary.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>
#endif

#include "common/container/vector.h"
#include "common/crypto/md5builder.h"
#include "common/interface.h"
#include "common/io/packedstreamdictionary.h"
#include "common/memory/memorystream.h"
#include "common/serialize/binaryserializestorage.h"

using namespace ZELM::Common;
using Serialize::SerializeStorage;

namespace {

struct Library
{
    Library() { Interface::initLibrary(); }
    ~Library() { Interface::closeLibrary(); }
};
const Library library;

std::unique_ptr<Memory::MemoryStream> memoryStream(std::uint32_t blockSize = 65535)
{
    return std::unique_ptr<Memory::MemoryStream>(new (Interface::getGlobalAllocator())
                                                     Memory::MemoryStream(BasicString<char>("bench"), blockSize));
}

// --- one million mixed items ------------------------------------------------------------------

struct Inner
{
    int mA;
    template <typename Archive> void serialize(Archive& archive) { archive(mA); }
};

// Ten items per record: an object holding integers, floats, a short string and a nested object.
struct Record
{
    int mId;
    unsigned long long mStamp;
    float mX;
    double mY;
    std::string mName;
    Inner mInner;
    template <typename Archive> void serialize(Archive& archive) { archive(mId, mStamp, mX, mY, mName, mInner); }
};
constexpr int RECORDS = 100000;

const std::vector<Record>& records()
{
    static const std::vector<Record> data = [] {
        std::vector<Record> result;
        for (int i = 0; i < RECORDS; ++i)
            result.push_back({i,
                              1000000007ull * static_cast<unsigned long long>(i),
                              i * 0.5f,
                              i / 3.0,
                              "agent" + std::to_string(i % 1000),
                              {-i}});
        return result;
    }();
    return data;
}

// Each side serialises its own string type: ours gets BasicStrings built before timing, as
// cereal gets std::strings.
const std::vector<BasicString<char>>& recordNames()
{
    static const std::vector<BasicString<char>> names = [] {
        std::vector<BasicString<char>> result;
        for (const Record& record : records())
            result.emplace_back(record.mName.c_str());
        return result;
    }();
    return names;
}

void BM_Serialize1MItems_Ours(benchmark::State& state)
{
    const std::vector<Record>& data = records();
    const std::vector<BasicString<char>>& names = recordNames();
    // The stream keeps its blocks from one pass to the next.
    auto stream = memoryStream();
    std::uint64_t checksum = 0;
    Record record;
    BasicString<char> text;
    auto roundTrip = [&] {
        stream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        {
            Serialize::BinarySerializeStorage out(SerializeStorage::SERIALIZEMODE_OUTPUT,
                                                  Platform::Endian::ENDIAN_LITTLE);
            out.open(stream.get());
            for (int i = 0; i < RECORDS; ++i) {
                const Record& written = data[static_cast<std::size_t>(i)];
                out.writeClassEnter("record", "Record", "", 0);
                out.write("id", written.mId);
                out.write("stamp", written.mStamp);
                out.write("x", written.mX);
                out.write("y", written.mY);
                out.write("name", names[static_cast<std::size_t>(i)]);
                out.writeClassEnter("inner", "Inner", "", 0);
                out.write("a", written.mInner.mA);
                out.writeClassExit();
                out.writeClassExit();
            }
            out.close();
        }
        stream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        Serialize::BinarySerializeStorage in(SerializeStorage::SERIALIZEMODE_INPUT, Platform::Endian::ENDIAN_LITTLE);
        in.open(stream.get());
        const char* itemName;
        const char* first;
        const char* second;
        std::uint32_t value;
        for (int i = 0; i < RECORDS; ++i) {
            in.readClassEnter(itemName, first, second, value);
            in.read(itemName, record.mId);
            in.read(itemName, record.mStamp);
            in.read(itemName, record.mX);
            in.read(itemName, record.mY);
            in.read(itemName, text);
            in.readClassEnter(itemName, first, second, value);
            in.read(itemName, record.mInner.mA);
            in.readClassExit();
            in.readClassExit();
            checksum += static_cast<std::uint64_t>(record.mId) + text.getLength();
        }
    };
    roundTrip();
    for (auto _ : state)
        roundTrip();
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(state.iterations() * RECORDS * 10);
    state.counters["bytes"] = static_cast<double>(stream->getLength());
}
BENCHMARK(BM_Serialize1MItems_Ours)->Unit(benchmark::kMillisecond);

#ifdef ZELM_HAVE_CEREAL
void BM_Serialize1MItems_Cereal(benchmark::State& state)
{
    const std::vector<Record>& data = records();
    std::uint64_t checksum = 0;
    std::size_t bytes = 0;
    // The string stream keeps its buffer from one pass to the next.
    std::stringstream stream;
    Record record;
    auto roundTrip = [&] {
        stream.clear();
        stream.seekp(0);
        stream.seekg(0);
        {
            cereal::BinaryOutputArchive out(stream);
            for (const Record& written : data)
                out(written);
        }
        bytes = static_cast<std::size_t>(stream.tellp());
        cereal::BinaryInputArchive in(stream);
        for (int i = 0; i < RECORDS; ++i) {
            in(record);
            checksum += static_cast<std::uint64_t>(record.mId) + record.mName.size();
        }
    };
    roundTrip();
    for (auto _ : state)
        roundTrip();
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(state.iterations() * RECORDS * 10);
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Serialize1MItems_Cereal)->Unit(benchmark::kMillisecond);
#endif

// --- MD5 of 256 MiB -----------------------------------------------------------------------------

constexpr std::uint32_t MD5_BYTES = 256u << 20;

const std::vector<unsigned char>& md5Bytes()
{
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> result(MD5_BYTES);
        std::uint32_t state = 12345;
        for (unsigned char& byte : result) {
            state = state * 1103515245u + 12345u;
            byte = static_cast<unsigned char>(state >> 24);
        }
        return result;
    }();
    return bytes;
}

void BM_MD5_256MiB_Ours(benchmark::State& state)
{
    auto stream = memoryStream();
    stream->write(md5Bytes().data(), md5Bytes().size());
    Crypto::MD5Builder builder(Interface::getGlobalAllocator());
    for (auto _ : state) {
        stream->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        builder.reset();
        builder.addStream(stream.get(), -1);
        Crypto::MD5Sum sum = builder.computeSum();
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(MD5_BYTES));
}
BENCHMARK(BM_MD5_256MiB_Ours)->Unit(benchmark::kMillisecond);

void BM_MD5_256MiB_OpenSSL(benchmark::State& state)
{
    const std::vector<unsigned char>& bytes = md5Bytes();
    for (auto _ : state) {
        unsigned char sum[16];
        unsigned int size = 0;
        EVP_Digest(bytes.data(), bytes.size(), sum, &size, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(MD5_BYTES));
}
BENCHMARK(BM_MD5_256MiB_OpenSSL)->Unit(benchmark::kMillisecond);

// --- a dictionary of 10,000 small streams --------------------------------------------------------

constexpr int DICTIONARY_STREAMS = 10000;

std::string streamName(int i)
{
    return "streams/agent" + std::to_string(i) + ".bin";
}
std::string streamText(int i)
{
    return std::string(64 + i % 64, static_cast<char>('a' + i % 26));
}
// The longest stream text fits.
constexpr std::uint32_t SOURCE_BLOCK_SIZE = 128;

void BM_Dictionary10000Streams_Ours(benchmark::State& state)
{
    std::vector<std::unique_ptr<Memory::MemoryStream>> sources;
    std::vector<BasicString<char>> names;
    for (int i = 0; i < DICTIONARY_STREAMS; ++i) {
        // Each source in one block that fits it, as each peer source is one string that fits it:
        // sources spread one per 64 KiB block would pay a cache and TLB miss each that the peer does not.
        sources.push_back(memoryStream(SOURCE_BLOCK_SIZE));
        const std::string text = streamText(i);
        sources.back()->write(text.data(), text.size());
        names.emplace_back(streamName(i).c_str());
    }
    // The packed stream keeps its blocks from one pass to the next, as the peer's heap keeps its
    // memory: each pass writes the same bytes over them.
    auto packed = memoryStream();
    std::uint64_t checksum = 0;
    char buffer[256];
    auto pass = [&] {
        packed->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        {
            IO::PackedStreamDictionary dictionary;
            dictionary.open(packed.get(), true);
            for (int i = 0; i < DICTIONARY_STREAMS; ++i)
                dictionary.addStream(sources[i].get(), names[i]);
            dictionary.close();
        }
        packed->seek(0, IO::Stream::SEEKORIGIN_BEGIN);
        IO::PackedStreamDictionary dictionary(false, 0);
        dictionary.open(packed.get(), false);
        for (int i = 0; i < DICTIONARY_STREAMS; ++i) {
            std::unique_ptr<IO::Stream> stream(dictionary.openStream(names[i]));
            checksum += stream->read(buffer, sizeof buffer);
        }
    };
    pass();
    for (auto _ : state)
        pass();
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(state.iterations() * DICTIONARY_STREAMS);
}
BENCHMARK(BM_Dictionary10000Streams_Ours)->Unit(benchmark::kMillisecond);

// The same work with standard containers: each stream copied into a map, then found by name.
void BM_Dictionary10000Streams_StdMap(benchmark::State& state)
{
    std::vector<std::string> sources;
    std::vector<std::string> names;
    for (int i = 0; i < DICTIONARY_STREAMS; ++i) {
        sources.push_back(streamText(i));
        names.push_back(streamName(i));
    }
    std::uint64_t checksum = 0;
    char buffer[256];
    auto pass = [&] {
        std::map<std::string, std::string> dictionary;
        for (int i = 0; i < DICTIONARY_STREAMS; ++i)
            dictionary.emplace(names[i], sources[i]);
        for (int i = 0; i < DICTIONARY_STREAMS; ++i) {
            const std::string& stored = dictionary.find(names[i])->second;
            const std::size_t count = std::min(stored.size(), sizeof buffer);
            std::memcpy(buffer, stored.data(), count);
            checksum += count;
        }
    };
    pass();
    for (auto _ : state)
        pass();
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(state.iterations() * DICTIONARY_STREAMS);
}
BENCHMARK(BM_Dictionary10000Streams_StdMap)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
