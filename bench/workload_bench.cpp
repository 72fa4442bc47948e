// A mixed workload beside the standard library doing the same: 100,000 named items (a string of
// 4 to 60 characters and an integer id) built into a vector, written into a memory buffer, read
// back into a new vector and freed. Ours: BasicString in a Container::Vector, the binary
// serialisation into a MemoryStream. The standard library's: std::string in a std::vector, a
// hand-written length-prefixed encoding into a std::vector<char>. Each phase is timed apart and
// reported in nanoseconds per item; the benchmark's own time is the sum.
//
// Both sides run warm: one round before timing, both keep their output buffer between rounds
// (our stream is rewound, theirs cleared), and the heap keeps what is freed instead of handing
// it back to the system, so no timed loop touches fresh pages.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/container/vector.h"
#include "common/interface.h"
#include "common/library.h"
#include "common/memory/memorystream.h"
#include "common/serialize/binaryserializestorage.h"
#include "common/string.h"

using namespace ZELM::Common;
using Serialize::SerializeStorage;

namespace {

constexpr int ITEMS = 100000;

// The same texts and ids for both sides.
struct Source
{
    std::vector<std::string> texts;
    std::vector<int> ids;
};

const Source& source()
{
    static const Source data = [] {
        Source result;
        std::uint32_t state = 2463534242u;
        for (int i = 0; i < ITEMS; ++i) {
            state = state * 1664525u + 1013904223u;
            const std::size_t length = 4 + (state >> 16) % 57;
            std::string text;
            for (std::size_t c = 0; c < length; ++c) {
                state = state * 1664525u + 1013904223u;
                text += static_cast<char>('a' + (state >> 24) % 26);
            }
            result.texts.push_back(std::move(text));
            result.ids.push_back(static_cast<int>(state ^ static_cast<std::uint32_t>(i)));
        }
        return result;
    }();
    return data;
}

// The vectors' blocks of several MiB would otherwise be mapped and unmapped (or trimmed) every
// round, for both sides alike, and each round would pay for the fresh pages.
const bool heapKeepsFreedMemory = [] {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
}();

using Clock = std::chrono::steady_clock;

struct PhaseTimes
{
    double build = 0, write = 0, read = 0, free = 0;
    void report(benchmark::State& state, std::uint64_t bytes) const
    {
        const double perItem = static_cast<double>(state.iterations()) * ITEMS;
        state.counters["build_ns"] = build / perItem;
        state.counters["write_ns"] = write / perItem;
        state.counters["read_ns"] = read / perItem;
        state.counters["free_ns"] = free / perItem;
        state.counters["bytes"] = static_cast<double>(bytes);
        state.SetItemsProcessed(state.iterations() * ITEMS);
    }
};

double since(Clock::time_point& mark)
{
    const Clock::time_point now = Clock::now();
    const double elapsed = std::chrono::duration<double, std::nano>(now - mark).count();
    mark = now;
    return elapsed;
}

// --- ours -----------------------------------------------------------------------------------------

// Built in place from the text, or empty on an allocator for the reader to fill.
struct Item
{
    Item(const char* name, int id) : mName(name), mId(id) {}
    Item(const SharedPtr<Memory::Allocator>& allocator, int id) : mName(allocator), mId(id) {}
    BasicString<char> mName;
    int mId;
};
using Items = Container::Vector<Item>;

struct OursRound
{
    Memory::MemoryStream& stream;
    std::uint64_t checksum = 0;

    void run(PhaseTimes* times)
    {
        const Source& data = source();
        const SharedPtr<Memory::Allocator>& allocator = Library::getStringAlloc();
        Clock::time_point mark = Clock::now();
        {
            Items items(allocator);
            for (int i = 0; i < ITEMS; ++i)
                items.emplace_back(data.texts[i].c_str(), data.ids[i]);
            const double build = since(mark);

            stream.seek(0, IO::Stream::SEEKORIGIN_BEGIN);
            {
                Serialize::BinarySerializeStorage out(SerializeStorage::SERIALIZEMODE_OUTPUT,
                                                      Platform::Endian::ENDIAN_LITTLE);
                out.open(&stream);
                out.write("count", static_cast<unsigned int>(items.size()));
                for (const Item& item : items) {
                    out.write("name", item.mName);
                    out.write("id", item.mId);
                }
                out.close();
            }
            const double write = since(mark);

            stream.seek(0, IO::Stream::SEEKORIGIN_BEGIN);
            Items back(allocator);
            {
                Serialize::BinarySerializeStorage in(SerializeStorage::SERIALIZEMODE_INPUT,
                                                     Platform::Endian::ENDIAN_LITTLE);
                in.open(&stream);
                const char* name;
                unsigned int count = 0;
                in.read(name, count);
                for (unsigned int i = 0; i < count; ++i) {
                    Item& item = back.emplace_back(allocator, 0);
                    in.read(name, item.mName);
                    in.read(name, item.mId);
                }
            }
            const double read = since(mark);
            checksum += back.size() + back.back().mName.getLength() + static_cast<std::uint64_t>(back.back().mId);
            if (times) {
                times->build += build;
                times->write += write;
                times->read += read;
            }
        }
        const double freed = since(mark);
        if (times)
            times->free += freed;
    }
};

void BM_Workload_Ours(benchmark::State& state)
{
    Memory::MemoryStream stream(BasicString<char>("workload"), 65536);
    OursRound round{stream};
    round.run(nullptr);
    PhaseTimes times;
    for (auto _ : state)
        round.run(&times);
    benchmark::DoNotOptimize(round.checksum);
    times.report(state, stream.getLength());
}
BENCHMARK(BM_Workload_Ours)->Unit(benchmark::kMillisecond);

// --- the standard library ---------------------------------------------------------------------------

struct StdItem
{
    StdItem(const char* name, int id) : mName(name), mId(id) {}
    StdItem(const char* name, std::size_t length, int id) : mName(name, length), mId(id) {}
    std::string mName;
    int mId;
};

template <typename T> void put(std::vector<char>& buffer, const T& value)
{
    const std::size_t at = buffer.size();
    buffer.resize(at + sizeof value);
    std::memcpy(buffer.data() + at, &value, sizeof value);
}

template <typename T> T take(const char*& at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    return value;
}

struct StdRound
{
    std::vector<char>& buffer;
    std::uint64_t checksum = 0;

    void run(PhaseTimes* times)
    {
        const Source& data = source();
        Clock::time_point mark = Clock::now();
        {
            std::vector<StdItem> items;
            for (int i = 0; i < ITEMS; ++i)
                items.emplace_back(data.texts[i].c_str(), data.ids[i]);
            const double build = since(mark);

            buffer.clear();
            put(buffer, static_cast<std::uint32_t>(items.size()));
            for (const StdItem& item : items) {
                put(buffer, static_cast<std::uint16_t>(item.mName.size()));
                const std::size_t at = buffer.size();
                buffer.resize(at + item.mName.size());
                std::memcpy(buffer.data() + at, item.mName.data(), item.mName.size());
                put(buffer, static_cast<std::int32_t>(item.mId));
            }
            const double write = since(mark);

            std::vector<StdItem> back;
            const char* at = buffer.data();
            const std::uint32_t count = take<std::uint32_t>(at);
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint16_t length = take<std::uint16_t>(at);
                const char* text = at;
                at += length;
                back.emplace_back(text, length, take<std::int32_t>(at));
            }
            const double read = since(mark);
            checksum += back.size() + back.back().mName.size() + static_cast<std::uint64_t>(back.back().mId);
            if (times) {
                times->build += build;
                times->write += write;
                times->read += read;
            }
        }
        const double freed = since(mark);
        if (times)
            times->free += freed;
    }
};

void BM_Workload_Std(benchmark::State& state)
{
    std::vector<char> buffer;
    StdRound round{buffer};
    round.run(nullptr);
    PhaseTimes times;
    for (auto _ : state)
        round.run(&times);
    benchmark::DoNotOptimize(round.checksum);
    times.report(state, buffer.size());
}
BENCHMARK(BM_Workload_Std)->Unit(benchmark::kMillisecond);

} // namespace
