// IDVector beside the usual standard form of a slot array: a std::vector of slots with a
// std::vector of free identifiers used as a stack (the same most-recently-freed-first reuse).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "common/container/idvector.h"
#include "common/interface.h"
#include "common/library.h"

using namespace ZELM::Common;

namespace {

struct Object
{
    int mValue;
};

// The standard peer. A free slot holds null, so a null element cannot be stored.
class StdIDVector
{
public:
    std::uint32_t add(Object* element)
    {
        if (mFree.empty()) {
            mSlots.push_back(element);
            return static_cast<std::uint32_t>(mSlots.size() - 1);
        }
        const std::uint32_t id = mFree.back();
        mFree.pop_back();
        mSlots[id] = element;
        return id;
    }
    void remove(std::uint32_t id)
    {
        if (id >= mSlots.size() || !mSlots[id])
            return;
        mSlots[id] = nullptr;
        mFree.push_back(id);
    }
    Object* operator[](std::uint32_t id) const { return mSlots[id]; }

private:
    std::vector<Object*> mSlots;
    std::vector<std::uint32_t> mFree;
};

std::vector<Object> gObjects(4096);

// Identifiers to remove, in an order fixed by the seed, each one re-added right away.
std::vector<std::uint32_t> churnOrder(std::uint32_t count)
{
    std::vector<std::uint32_t> order(count);
    std::mt19937 random(2024);
    for (std::uint32_t& id : order)
        id = static_cast<std::uint32_t>(random() % count);
    return order;
}

// Builds a vector of range(0) elements from nothing (growth included) and drops it.
template <typename Make> void fill(benchmark::State& state, Make make)
{
    const auto count = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        auto vector = make();
        for (std::uint32_t i = 0; i < count; ++i)
            benchmark::DoNotOptimize(vector->add(&gObjects[i & 4095]));
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_IDVectorFill_Ours(benchmark::State& state)
{
    fill(state, [] { return std::make_unique<Container::IDVector<Object*>>(Library::getTempAlloc()); });
}
void BM_IDVectorFill_Std(benchmark::State& state)
{
    fill(state, [] { return std::make_unique<StdIDVector>(); });
}
BENCHMARK(BM_IDVectorFill_Ours)->Arg(16)->Arg(1024);
BENCHMARK(BM_IDVectorFill_Std)->Arg(16)->Arg(1024);

// A full vector of range(0) elements: remove one identifier and add an element back.
template <typename Vector> void churn(benchmark::State& state, Vector& vector)
{
    const auto count = static_cast<std::uint32_t>(state.range(0));
    for (std::uint32_t i = 0; i < count; ++i)
        vector.add(&gObjects[i & 4095]);
    const std::vector<std::uint32_t> order = churnOrder(count);
    std::size_t next = 0;
    for (auto _ : state) {
        const std::uint32_t id = order[next];
        next = next + 1 == order.size() ? 0 : next + 1;
        vector.remove(id);
        benchmark::DoNotOptimize(vector.add(&gObjects[id & 4095]));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_IDVectorRemoveAdd_Ours(benchmark::State& state)
{
    Container::IDVector<Object*> vector(Library::getTempAlloc());
    churn(state, vector);
}
void BM_IDVectorRemoveAdd_Std(benchmark::State& state)
{
    StdIDVector vector;
    churn(state, vector);
}
BENCHMARK(BM_IDVectorRemoveAdd_Ours)->Arg(1024);
BENCHMARK(BM_IDVectorRemoveAdd_Std)->Arg(1024);

// Look every identifier up after half of them were removed (validity test included).
template <typename Vector, typename Valid> void lookUp(benchmark::State& state, Vector& vector, Valid valid)
{
    const std::uint32_t count = 1024;
    for (std::uint32_t i = 0; i < count; ++i)
        vector.add(&gObjects[i]);
    for (std::uint32_t i = 0; i < count; i += 2)
        vector.remove(i);
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (std::uint32_t id = 0; id < count; ++id)
            if (valid(vector, id))
                sum += vector[id]->mValue;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_IDVectorLookUp_Ours(benchmark::State& state)
{
    Container::IDVector<Object*> vector(Library::getTempAlloc());
    lookUp(state, vector, [](const Container::IDVector<Object*>& v, std::uint32_t id) { return v.isValidID(id); });
}
void BM_IDVectorLookUp_Std(benchmark::State& state)
{
    StdIDVector vector;
    lookUp(state, vector, [](const StdIDVector& v, std::uint32_t id) { return v[id] != nullptr; });
}
BENCHMARK(BM_IDVectorLookUp_Ours);
BENCHMARK(BM_IDVectorLookUp_Std);

} // namespace
