// The library's Vector and LookUp on the "FreeList" allocator beside std::vector and std::map
// on the program's heap, with the same elements and keys.
#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include "common/container/lookup.h"
#include "common/container/vector.h"
#include "common/interface.h"
#include "common/library.h"

using namespace ZELM::Common;

namespace {

// Both library containers draw their memory from this one allocator, handed on as a reference so
// that asking for it copies no shared pointer. The make functions below differ only in the
// container they return, which lets one template body drive the library's side and the std side
// alike.
const SharedPtr<Memory::Allocator>& freeList()
{
    return Library::getTempAlloc();
}

Container::Vector<int> makeOurVector()
{
    return Container::Vector<int>(freeList());
}
std::vector<int> makeStdVector()
{
    return std::vector<int>();
}
Container::LookUp<int, int> makeOurMap()
{
    return Container::LookUp<int, int>(freeList());
}
std::map<int, int> makeStdMap()
{
    return std::map<int, int>();
}

// Keys in a scattered order, the same for both maps.
std::vector<int> scatteredKeys(int count)
{
    // A fixed start value makes every call give the same sequence, so runs and both maps can be
    // compared.
    std::vector<int> keys;
    unsigned int x = 12345;
    for (int i = 0; i < count; ++i) {
        // Unsigned arithmetic wraps at 32 bits by definition, which a signed int would not. The
        // shift then drops the lowest bit, so the key is never negative and fits an int: the first
        // step gives x = 3554416254 and the key 1777208127. Two different x values that differ
        // only in that bit would give equal keys.
        x = x * 1103515245u + 12345u;
        keys.push_back(static_cast<int>(x >> 1));
    }
    return keys;
}

template <typename Make> void vectorPush(benchmark::State& state, Make make)
{
    const auto count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // The container is built and destroyed inside the timed loop, so the figure includes its
        // growth from empty and the release of its memory, not only the writes.
        auto v = make();
        for (int i = 0; i < count; ++i)
            v.push_back(i);
        benchmark::DoNotOptimize(v.data());
    }
    // Counting each push as an item makes the rates for 16 and 1024 elements comparable.
    state.SetItemsProcessed(state.iterations() * count);
}
void BM_VectorPush_Ours(benchmark::State& state)
{
    vectorPush(state, makeOurVector);
}
void BM_VectorPush_Std(benchmark::State& state)
{
    vectorPush(state, makeStdVector);
}
BENCHMARK(BM_VectorPush_Ours)->Arg(16)->Arg(1024);
BENCHMARK(BM_VectorPush_Std)->Arg(16)->Arg(1024);

template <typename Make> void vectorIterate(benchmark::State& state, Make make)
{
    // Filled once before the loop, so only the walk over the elements is timed.
    auto v = make();
    for (int i = 0; i < 10000; ++i)
        v.push_back(i);
    for (auto _ : state) {
        long long sum = 0;
        for (int value : v)
            sum += value;
        // The sum, 49,995,000 for 0 to 9999, has to be used, or the compiler could drop the loop
        // that computes it.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
void BM_VectorIterate_Ours(benchmark::State& state)
{
    vectorIterate(state, makeOurVector);
}
void BM_VectorIterate_Std(benchmark::State& state)
{
    vectorIterate(state, makeStdVector);
}
BENCHMARK(BM_VectorIterate_Ours);
BENCHMARK(BM_VectorIterate_Std);

// Insert is passed in because the two sides call differently named functions: insert for the
// library's map, emplace for std::map.
template <typename Make, typename Insert> void lookUpInsert(benchmark::State& state, Make make, Insert insert)
{
    // Generated outside the loop, so the cost of making the keys stays out of the figure.
    const std::vector<int> keys = scatteredKeys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto map = make();
        for (int key : keys)
            insert(map, key);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(keys.size()));
}
void BM_LookUpInsert_Ours(benchmark::State& state)
{
    lookUpInsert(state, makeOurMap, [](Container::LookUp<int, int>& m, int key) { m.insert(key, key); });
}
void BM_LookUpInsert_Std(benchmark::State& state)
{
    lookUpInsert(state, makeStdMap, [](std::map<int, int>& m, int key) { m.emplace(key, key); });
}
BENCHMARK(BM_LookUpInsert_Ours)->Arg(64)->Arg(4096);
BENCHMARK(BM_LookUpInsert_Std)->Arg(64)->Arg(4096);

// Every lookup is a hit, since the keys searched for are the ones inserted, in the same order. The
// fill calls emplace on both maps, so a map type used here must offer it.
template <typename Make, typename Find> void lookUpFind(benchmark::State& state, Make make, Find find)
{
    const std::vector<int> keys = scatteredKeys(4096);
    auto map = make();
    for (int key : keys)
        map.emplace(key, key);
    for (auto _ : state) {
        int hits = 0;
        for (int key : keys)
            hits += find(map, key);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(keys.size()));
}
void BM_LookUpFind_Ours(benchmark::State& state)
{
    lookUpFind(state, makeOurMap, [](const Container::LookUp<int, int>& m, int key) {
        int value = 0;
        return m.find(key, value) ? 1 : 0;
    });
}
void BM_LookUpFind_Std(benchmark::State& state)
{
    // Only the iterator is compared with end(); the mapped value is not read, whereas the
    // library's find is also handed an int for it.
    lookUpFind(state, makeStdMap, [](const std::map<int, int>& m, int key) {
        auto found = m.find(key);
        return found != m.end() ? 1 : 0;
    });
}
BENCHMARK(BM_LookUpFind_Ours);
BENCHMARK(BM_LookUpFind_Std);

} // namespace
