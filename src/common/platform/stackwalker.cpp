#include "common/platform/stackwalker.h"

#include <backtrace.h>
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>

#include "common/platform/platformmemory.h"

// The C++ runtime's demangler in the form that hands its text out in pieces: unlike
// abi::__cxa_demangle it takes no memory from the heap. 0 on success, as __cxa_demangle's status.
extern "C" int __gcclibcxx_demangle_callback(const char* mangled, void (*sink)(const char*, std::size_t, void*),
                                             void* context);

namespace ZELM::Common::Platform {

namespace {

void ignoreWalkerError(void*, const char*, int)
{
    // Missing debug information only leaves names empty.
}

// The reader state cannot be released again, so one serves the whole process; it reads the
// debug information of each module on first use.
backtrace_state* walkerState()
{
    static backtrace_state* state = backtrace_create_state(nullptr, 1, &ignoreWalkerError, nullptr);
    return state;
}

// The file of the module that holds pc, named as dladdr names it (the main program by the
// name it was started with). dladdr also searches the module's symbol table, which costs
// more than the rest of a frame, so it runs only where the nearest symbol is needed.
const char* moduleFileOf(std::uintptr_t pc)
{
#ifdef DLFO_STRUCT_HAS_EH_DBASE
    dl_find_object found;
    if (_dl_find_object(reinterpret_cast<void*>(pc), &found) == 0 && found.dlfo_link_map) {
        const char* name = found.dlfo_link_map->l_name;
        if (name && name[0])
            return name;
        if (found.dlfo_link_map->l_prev == nullptr)
            return program_invocation_name;
    }
#endif
    Dl_info module{};
    if (dladdr(reinterpret_cast<void*>(pc), &module) != 0 && module.dli_fname)
        return module.dli_fname;
    return nullptr;
}

// Collects demangled text into a buffer; the length counts all of it, also what did not fit.
struct DemangleSink
{
    char* text;
    std::size_t capacity;
    std::size_t length;
};

void collectDemangled(const char* piece, std::size_t size, void* context)
{
    auto* sink = static_cast<DemangleSink*>(context);
    if (sink->length < sink->capacity) {
        const std::size_t room = sink->capacity - sink->length;
        std::memcpy(sink->text + sink->length, piece, size < room ? size : room);
    }
    sink->length += size;
}

// The demangled name of a symbol: in the caller's buffer when it fits, otherwise in a block
// that the caller frees (held in `block`); null when the symbol is not a mangled name.
const char* demangle(const char* symbol, char* buffer, std::size_t capacity, void*& block)
{
    DemangleSink sink{buffer, capacity, 0};
    if (__gcclibcxx_demangle_callback(symbol, &collectDemangled, &sink) != 0)
        return nullptr;
    if (sink.length < capacity) {
        buffer[sink.length] = 0;
        return buffer;
    }
    const std::size_t size = sink.length + 1;
    block = allocPlatformBlock(size);
    if (!block)
        return nullptr;
    sink = DemangleSink{static_cast<char*>(block), size, 0};
    if (__gcclibcxx_demangle_callback(symbol, &collectDemangled, &sink) != 0 || sink.length >= size)
        return nullptr;
    sink.text[sink.length] = 0;
    return sink.text;
}

// The texts of one frame as the walker reports them for pc (file, line and function from the
// debug information, or null), completed with the module and, without debug information, the
// symbol-table name, and handed to sink. Returns what sink returns.
template <typename Sink>
bool describeFrame(std::uintptr_t pc, const char* file, int line, const char* function, Sink&& sink)
{
    const char* moduleFile = moduleFileOf(pc);
    const char* symbol = function;
    Dl_info module{};
    if (!symbol && dladdr(reinterpret_cast<void*>(pc), &module) != 0)
        symbol = module.dli_sname;

    char buffer[1024];
    void* block = nullptr;
    const char* demangled = symbol ? demangle(symbol, buffer, sizeof buffer, block) : nullptr;
    const char* functionName = demangled ? demangled : (symbol ? symbol : "");
    const char* fileName = file ? file : "";
    const char* moduleName = moduleFile ? moduleFile : "";
    const StackFrameInfo frame{pc,
                               functionName,
                               fileName,
                               line > 0 ? static_cast<unsigned int>(line) : 0u,
                               moduleName,
                               static_cast<std::uint32_t>(std::strlen(functionName)),
                               static_cast<std::uint32_t>(std::strlen(fileName)),
                               static_cast<std::uint32_t>(std::strlen(moduleName))};
    const bool goOn = sink(frame);
    freePlatformBlock(block);
    return goOn;
}

// The frames already resolved, by address, so that a stack walked before costs the unwinding
// alone. The store is static: it takes nothing from any allocator, so no host memory outlives
// the library's close and no allocation can fail in it. Records are never changed once
// published; the store is only emptied, when it is full or stale, at a moment when no walk
// reads it, and a walk that finds it being emptied resolves its frames itself. Every module
// removed from the process may leave its addresses to another one, so the loader's count of
// removals is the store's generation: a walk uses the store only when the two agree.
class FrameStore
{
public:
    // One frame reported for an address; the function, file and module texts follow it, each
    // with its zero.
    struct Record
    {
        const Record* next;
        std::uint32_t line;
        std::uint32_t functionLength;
        std::uint32_t fileLength;
        std::uint32_t moduleLength;

        const char* function() const { return reinterpret_cast<const char*>(this + 1); }
        const char* file() const { return function() + functionLength + 1; }
        const char* module() const { return file() + fileLength + 1; }
    };
    // All frames of one address, innermost first; none when the walker reports none.
    struct Entry
    {
        std::uintptr_t pc;
        const Record* first;
    };

    // Makes the calling walk a reader of generation's store; false (not a reader) when the
    // store is being emptied or belongs to another generation and cannot be emptied now.
    bool enter(unsigned long long generation)
    {
        if (mWantsEmptying.load(std::memory_order_relaxed) || !holds(generation))
            tryEmpty(generation);
        if (mReaders.fetch_add(1, std::memory_order_acquire) & EMPTYING) {
            mReaders.fetch_sub(1, std::memory_order_release);
            return false;
        }
        if (!holds(generation)) {
            leave();
            return false;
        }
        return true;
    }
    void leave() { mReaders.fetch_sub(1, std::memory_order_release); }

    // The entry for pc, or null; only for a reader.
    const Entry* find(std::uintptr_t pc) const
    {
        // The store never fills all its slots, so every probe ends at an empty one.
        for (std::uint32_t slot = slotOf(pc);; slot = (slot + 1) & (SLOT_COUNT - 1)) {
            const Entry* entry = mSlots[slot].load(std::memory_order_acquire);
            if (!entry || entry->pc == pc)
                return entry;
        }
    }

    // size bytes of the store for a record or entry that only the caller sees until it is
    // published; null when the store has no room (it is then emptied at a later walk) or
    // size is more than one address may take.
    void* claim(std::size_t size)
    {
        if (size > MAX_CLAIM)
            return nullptr;
        const auto rounded = static_cast<std::uint32_t>((size + ALIGNMENT - 1) & ~std::size_t{ALIGNMENT - 1});
        std::uint32_t used = mUsed.load(std::memory_order_relaxed);
        do {
            if (rounded > STORE_SIZE - used) {
                mWantsEmptying.store(true, std::memory_order_relaxed);
                return nullptr;
            }
        } while (!mUsed.compare_exchange_weak(used, used + rounded, std::memory_order_relaxed));
        return mBytes + used;
    }

    // Makes entry visible to every reader; an entry for the same address that another walk
    // published first is kept instead. Returns the entry that stands.
    const Entry* publish(const Entry* entry)
    {
        if (mEntries.fetch_add(1, std::memory_order_relaxed) >= MAX_ENTRIES) {
            mWantsEmptying.store(true, std::memory_order_relaxed);
            return entry;
        }
        for (std::uint32_t slot = slotOf(entry->pc);; slot = (slot + 1) & (SLOT_COUNT - 1)) {
            const Entry* seen = nullptr;
            if (mSlots[slot].compare_exchange_strong(seen, entry, std::memory_order_release, std::memory_order_acquire))
                return entry;
            if (seen->pc == entry->pc)
                return seen;
        }
    }

private:
    static constexpr std::uint32_t STORE_SIZE = 256 * 1024;
    static constexpr std::uint32_t MAX_CLAIM = STORE_SIZE / 16;
    static constexpr std::uint32_t SLOT_BITS = 11;
    static constexpr std::uint32_t SLOT_COUNT = 1u << SLOT_BITS;
    static constexpr std::uint32_t MAX_ENTRIES = SLOT_COUNT / 4 * 3;
    static constexpr std::uint32_t ALIGNMENT = alignof(Record);
    static constexpr std::uint32_t EMPTYING = 0x80000000u;

    // Kept one above the count, so that the store starts (zero) with no generation.
    bool holds(unsigned long long generation) const
    {
        return mGeneration.load(std::memory_order_relaxed) == generation + 1;
    }

    static std::uint32_t slotOf(std::uintptr_t pc)
    {
        return static_cast<std::uint32_t>((static_cast<std::uint64_t>(pc) * 0x9E3779B97F4A7C15ull) >> (64 - SLOT_BITS));
    }

    // Empties the store for generation when no walk reads it; otherwise leaves that to a
    // later walk.
    void tryEmpty(unsigned long long generation)
    {
        std::uint32_t idle = 0;
        if (!mReaders.compare_exchange_strong(idle, EMPTYING, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        for (auto& slot : mSlots)
            slot.store(nullptr, std::memory_order_relaxed);
        mUsed.store(0, std::memory_order_relaxed);
        mEntries.store(0, std::memory_order_relaxed);
        mGeneration.store(generation + 1, std::memory_order_relaxed);
        mWantsEmptying.store(false, std::memory_order_relaxed);
        mReaders.fetch_sub(EMPTYING, std::memory_order_release);
    }

    alignas(ALIGNMENT) unsigned char mBytes[STORE_SIZE]{};
    std::atomic<const Entry*> mSlots[SLOT_COUNT];
    std::atomic<std::uint32_t> mUsed{0};
    std::atomic<std::uint32_t> mEntries{0};
    // Walks reading the store, and EMPTYING while it is emptied.
    std::atomic<std::uint32_t> mReaders{0};
    std::atomic<unsigned long long> mGeneration{0};
    std::atomic<bool> mWantsEmptying{false};
};

constinit FrameStore gFrameStore;

// The loader's count of modules removed from the process so far, false when it gives none.
bool modulesRemoved(unsigned long long& count)
{
    struct Read
    {
        unsigned long long count;
        bool known;
    } read{0, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t size, void* data) -> int {
            auto* result = static_cast<Read*>(data);
            if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) {
                result->count = info->dlpi_subs;
                result->known = true;
            }
            // The counts are the same in every module's report: the first one is enough.
            return 1;
        },
        &read);
    count = read.count;
    return read.known;
}

struct Walk
{
    StackFrameVisitor visitor;
    void* context;
    backtrace_state* state;
    // Whether this walk reads and fills the store.
    bool stored;
};

// Reports the frames of one address straight from the binary's tables.
int reportFrame(void* data, std::uintptr_t pc, const char* file, int line, const char* function)
{
    auto* walk = static_cast<Walk*>(data);
    return describeFrame(pc, file, line, function,
                         [walk](const StackFrameInfo& frame) { return walk->visitor(walk->context, frame); })
               ? 0
               : 1;
}

// Collects the frames of one address into the store, linked in the order reported.
struct Collect
{
    const FrameStore::Record** tail;
    bool full;
};

int storeFrame(void* data, std::uintptr_t pc, const char* file, int line, const char* function)
{
    auto* collect = static_cast<Collect*>(data);
    return describeFrame(
               pc, file, line, function,
               [collect](const StackFrameInfo& frame) {
                   const std::size_t texts =
                       std::size_t{frame.functionNameLength} + frame.fileNameLength + frame.moduleNameLength + 3;
                   void* room = gFrameStore.claim(sizeof(FrameStore::Record) + texts);
                   if (!room) {
                       collect->full = true;
                       return false;
                   }
                   auto* record = new (room) FrameStore::Record{nullptr, frame.lineNumber, frame.functionNameLength,
                                                                frame.fileNameLength, frame.moduleNameLength};
                   auto* text = const_cast<char*>(record->function());
                   std::memcpy(text, frame.functionName, frame.functionNameLength + 1);
                   std::memcpy(text + frame.functionNameLength + 1, frame.fileName, frame.fileNameLength + 1);
                   std::memcpy(const_cast<char*>(record->module()), frame.moduleName, frame.moduleNameLength + 1);
                   *collect->tail = record;
                   collect->tail = &record->next;
                   return true;
               })
               ? 0
               : 1;
}

// The stored frames of pc, resolved now if they are not stored yet; null when they cannot be
// stored (the store is full, or the walker's tables answered with an error).
const FrameStore::Entry* storedFrames(backtrace_state* state, std::uintptr_t pc)
{
    if (const FrameStore::Entry* entry = gFrameStore.find(pc))
        return entry;
    auto* entry = static_cast<FrameStore::Entry*>(gFrameStore.claim(sizeof(FrameStore::Entry)));
    if (!entry)
        return nullptr;
    entry->pc = pc;
    entry->first = nullptr;
    Collect collect{&entry->first, false};
    if (backtrace_pcinfo(state, pc, &storeFrame, &ignoreWalkerError, &collect) != 0 || collect.full)
        return nullptr;
    return gFrameStore.publish(entry);
}

int visitAddress(void* data, std::uintptr_t pc)
{
    // The unwinder closes the walk with an entry that has no address.
    if (pc == 0 || pc == static_cast<std::uintptr_t>(-1))
        return 0;
    auto* walk = static_cast<Walk*>(data);
    if (walk->stored) {
        if (const FrameStore::Entry* entry = storedFrames(walk->state, pc)) {
            for (const FrameStore::Record* record = entry->first; record; record = record->next) {
                const StackFrameInfo frame{pc,
                                           record->function(),
                                           record->file(),
                                           record->line,
                                           record->module(),
                                           record->functionLength,
                                           record->fileLength,
                                           record->moduleLength};
                if (!walk->visitor(walk->context, frame))
                    return 1;
            }
            return 0;
        }
    }
    // Resolved as backtrace_full resolves each address: one report per frame.
    return backtrace_pcinfo(walk->state, pc, &reportFrame, &ignoreWalkerError, walk);
}

} // namespace

__attribute__((noinline)) void walkCallStack(StackFrameVisitor visitor, void* context)
{
    backtrace_state* state = walkerState();
    if (!state)
        return;
    unsigned long long generation = 0;
    Walk walk{visitor, context, state, modulesRemoved(generation) && gFrameStore.enter(generation)};
    // Skip 0: the first frame reported is this function's.
    backtrace_simple(state, 0, &visitAddress, &ignoreWalkerError, &walk);
    if (walk.stored)
        gFrameStore.leave();
    // Keeps the call above from becoming a jump that would drop this frame.
    asm volatile("" ::: "memory");
}

} // namespace ZELM::Common::Platform
