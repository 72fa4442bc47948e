// The library allocator ("FreeList" in its thread-safe wrapper) beside glibc and mimalloc, and
// SharedPtr copies per count policy beside std::shared_ptr.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "common/interface.h"
#include "common/library.h"
#include "common/memory/defaultallocator.h"

#if defined(ZELM_HAVE_MIMALLOC)
#include <mimalloc.h>
#endif

// glibc's own entry points: linking mimalloc replaces malloc itself in this program.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void __libc_free(void*);

using namespace ZELM::Common;

namespace {

constexpr int BATCH = 64;

template <typename Alloc, typename Free> void allocFreeBatches(benchmark::State& state, Alloc alloc, Free release)
{
    const auto size = static_cast<std::uint32_t>(state.range(0));
    void* blocks[BATCH];
    for (auto _ : state) {
        for (void*& block : blocks)
            block = alloc(size);
        benchmark::DoNotOptimize(blocks);
        for (void* block : blocks)
            release(block);
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}

void BM_Library_AllocFree(benchmark::State& state)
{
    Memory::Allocator* allocator = Library::getTempAlloc().get();
    allocFreeBatches(
        state, [allocator](std::uint32_t size) { return allocator->alloc(size); },
        [allocator](void* p) { allocator->free(p); });
}

void BM_Glibc_AllocFree(benchmark::State& state)
{
    allocFreeBatches(
        state, [](std::uint32_t size) { return __libc_malloc(size); }, [](void* p) { __libc_free(p); });
}

#if defined(ZELM_HAVE_MIMALLOC)
void BM_Mimalloc_AllocFree(benchmark::State& state)
{
    allocFreeBatches(
        state, [](std::uint32_t size) { return mi_malloc(size); }, [](void* p) { mi_free(p); });
}
#endif

void sizes(benchmark::internal::Benchmark* b)
{
    for (int size : {8, 16, 32, 64, 128, 256})
        b->Arg(size);
}

BENCHMARK(BM_Library_AllocFree)->Apply(sizes);
BENCHMARK(BM_Glibc_AllocFree)->Apply(sizes);
#if defined(ZELM_HAVE_MIMALLOC)
BENCHMARK(BM_Mimalloc_AllocFree)->Apply(sizes);
#endif
BENCHMARK(BM_Library_AllocFree)->Arg(64)->Threads(8)->UseRealTime();
BENCHMARK(BM_Glibc_AllocFree)->Arg(64)->Threads(8)->UseRealTime();
#if defined(ZELM_HAVE_MIMALLOC)
BENCHMARK(BM_Mimalloc_AllocFree)->Arg(64)->Threads(8)->UseRealTime();
#endif

struct Plain
{
    virtual ~Plain() = default;
};
struct Counted : ReferenceCounted
{
};

template <typename Pointer> void copyRelease(benchmark::State& state, const Pointer& source)
{
    for (auto _ : state) {
        Pointer copy(source);
        benchmark::DoNotOptimize(copy);
    }
}

void BM_SharedPtr_Simple(benchmark::State& state)
{
    copyRelease(state, SharedPtr<Plain>(new Plain));
}
void BM_SharedPtr_Member(benchmark::State& state)
{
    copyRelease(state, SharedPtr<Counted>(new Counted));
}
void BM_SharedPtr_LockedMember(benchmark::State& state)
{
    copyRelease(state, SharedPtr<Memory::Allocator>(new Memory::DefaultAllocator("Bench")));
}
void BM_StdSharedPtr(benchmark::State& state)
{
    copyRelease(state, std::make_shared<Plain>());
}
BENCHMARK(BM_SharedPtr_Simple);
BENCHMARK(BM_SharedPtr_Member);
BENCHMARK(BM_SharedPtr_LockedMember);
BENCHMARK(BM_StdSharedPtr);

} // namespace
