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

#if defined(__SANITIZE_THREAD__)
#define ZELM_RACE_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZELM_RACE_CHECKED 1
#endif
#endif
#ifdef ZELM_RACE_CHECKED
#include <mutex>
#endif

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

// The reader's threaded state guards itself with atomic operations that the race checker does
// not see, since the reader is not built with it: under the checker its lookups take one lock
// of ours instead, recursive because a frame's visitor may walk again (an exception it throws).
int resolveAddress(backtrace_state* state, std::uintptr_t pc, backtrace_full_callback onFrame,
                   backtrace_error_callback onError, void* data)
{
#ifdef ZELM_RACE_CHECKED
    static std::recursive_mutex readerLock;
    const std::lock_guard<std::recursive_mutex> hold(readerLock);
#endif
    return backtrace_pcinfo(state, pc, onFrame, onError, data);
}

// The reader state cannot be released again, so one serves the whole process. It reads the
// modules' debug information once, when it is made: threads that walk for the first time at
// once wait for that reading instead of each making its own (the reader keeps only one of them).
backtrace_state* walkerState()
{
    static backtrace_state* const state = [] {
        backtrace_state* made = backtrace_create_state(nullptr, 1, &ignoreWalkerError, nullptr);
        if (made) {
            resolveAddress(
                made, reinterpret_cast<std::uintptr_t>(&walkerState),
                [](void*, std::uintptr_t, const char*, int, const char*) { return 0; }, &ignoreWalkerError, nullptr);
        }
        return made;
    }();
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
// that the caller frees (held in `block`); null when the symbol is not a mangled name, or when
// no block could be had (`cutShort` then says so).
const char* demangle(const char* symbol, char* buffer, std::size_t capacity, void*& block, bool& cutShort)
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
    if (!block) {
        cutShort = true;
        return nullptr;
    }
    sink = DemangleSink{static_cast<char*>(block), size, 0};
    if (__gcclibcxx_demangle_callback(symbol, &collectDemangled, &sink) != 0 || sink.length >= size)
        return nullptr;
    sink.text[sink.length] = 0;
    return sink.text;
}

// The texts of one frame as the walker reports them for pc (file, line and function from the
// debug information, or null), completed with the module and, without debug information, the
// symbol-table name, and handed to sink with whether they are whole (false when a lack of memory
// cut them short). Returns what sink returns.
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
    bool cutShort = false;
    const char* demangled = symbol ? demangle(symbol, buffer, sizeof buffer, block, cutShort) : nullptr;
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
    const bool goOn = sink(frame, !cutShort);
    freePlatformBlock(block);
    return goOn;
}

// How a frame gives its caller's registers: the canonical frame address (CFA, the stack pointer
// at the call) is the stack or frame pointer plus an offset; the return address and, where the
// frame saved it, the caller's frame pointer lie at fixed offsets from it. Found from the
// frame's call-frame information exactly as the unwinder reads it, for the forms the compilers
// emit at call sites; any other form is NONE, and such stacks are left to the unwinder.
struct UnwindStep
{
    enum Kind : std::uint8_t
    {
        NONE,
        FROM_STACK_POINTER,
        FROM_FRAME_POINTER,
        // The return address is undefined: the outermost frame.
        OUTERMOST
    };
    Kind kind;
    bool framePointerSaved;
    std::int32_t cfaOffset;
    std::int32_t returnAddressOffset;
    std::int32_t framePointerOffset;
};

// The unwinder's own search for the call-frame information of an address (also for code that
// registered its information at run time).
struct UnwindBases
{
    void* tbase;
    void* dbase;
    void* func;
};
extern "C" const void* _Unwind_Find_FDE(void* pc, UnwindBases* bases);

namespace Cfi {

// DWARF register numbers of x86-64.
constexpr std::uint64_t FRAME_POINTER = 6;
constexpr std::uint64_t STACK_POINTER = 7;
constexpr std::uint64_t RETURN_ADDRESS = 16;
constexpr unsigned char ENCODING_OMIT = 0xff;
constexpr unsigned int MAX_REMEMBERED = 8;

struct Cursor
{
    const unsigned char* at;
    const unsigned char* end;
    bool ok = true;

    unsigned char byte()
    {
        if (at >= end) {
            ok = false;
            return 0;
        }
        return *at++;
    }
    template <typename T> T fixed()
    {
        T value{};
        if (static_cast<std::size_t>(end - at) < sizeof value) {
            ok = false;
            at = end;
            return value;
        }
        std::memcpy(&value, at, sizeof value);
        at += sizeof value;
        return value;
    }
    std::uint64_t uleb()
    {
        std::uint64_t value = 0;
        for (unsigned int shift = 0;; shift += 7) {
            const unsigned char piece = byte();
            if (!ok || shift > 63) {
                ok = false;
                return 0;
            }
            value |= static_cast<std::uint64_t>(piece & 0x7f) << shift;
            if (!(piece & 0x80))
                return value;
        }
    }
    std::int64_t sleb()
    {
        std::uint64_t value = 0;
        unsigned int shift = 0;
        unsigned char piece;
        do {
            piece = byte();
            if (!ok || shift > 63) {
                ok = false;
                return 0;
            }
            value |= static_cast<std::uint64_t>(piece & 0x7f) << shift;
            shift += 7;
        } while (piece & 0x80);
        if (shift < 64 && (piece & 0x40))
            value |= ~std::uint64_t{0} << shift;
        return static_cast<std::int64_t>(value);
    }
    void skip(std::uint64_t count)
    {
        if (count > static_cast<std::uint64_t>(end - at)) {
            ok = false;
            at = end;
            return;
        }
        at += count;
    }
    // Passes over a pointer in encoding.
    void skipEncoded(unsigned char encoding)
    {
        if (encoding == ENCODING_OMIT)
            return;
        if (encoding == 0x50) {
            // Aligned to a pointer.
            const auto address = reinterpret_cast<std::uintptr_t>(at);
            skip(((address + 7) & ~std::uintptr_t{7}) - address + 8);
            return;
        }
        switch (encoding & 0x0f) {
        case 0x00:
        case 0x04:
        case 0x0c:
            skip(8);
            return;
        case 0x01:
            uleb();
            return;
        case 0x09:
            sleb();
            return;
        case 0x02:
        case 0x0a:
            skip(2);
            return;
        case 0x03:
        case 0x0b:
            skip(4);
            return;
        default:
            ok = false;
        }
    }
};

// A register's rule as far as the step needs it.
struct Rule
{
    enum How : std::uint8_t
    {
        UNSAVED,
        UNDEFINED,
        OFFSET,
        OTHER
    };
    How how = UNSAVED;
    std::int64_t offset = 0;
};

struct Row
{
    bool cfaByRegister = false;
    bool cfaSet = false;
    std::uint64_t cfaRegister = 0;
    std::int64_t cfaOffset = 0;
    Rule framePointer;
    Rule stackPointer;
    Rule returnAddress;

    Rule* ruleOf(std::uint64_t reg)
    {
        if (reg == FRAME_POINTER)
            return &framePointer;
        if (reg == STACK_POINTER)
            return &stackPointer;
        if (reg == RETURN_ADDRESS)
            return &returnAddress;
        return nullptr;
    }
    void set(std::uint64_t reg, Rule::How how, std::int64_t offset = 0)
    {
        if (Rule* rule = ruleOf(reg))
            *rule = Rule{how, offset};
    }
};

struct Cie
{
    std::uint64_t codeAlign = 0;
    std::int64_t dataAlign = 0;
    unsigned char fdeEncoding = 0;
    unsigned char lsdaEncoding = ENCODING_OMIT;
    bool sawZ = false;
    const unsigned char* instructions = nullptr;
    const unsigned char* end = nullptr;
};

// The common information entry at cie, read as the unwinder reads it; false for what the
// step does not cover (signal frames among them).
bool readCie(const unsigned char* cie, Cie& out)
{
    Cursor head{cie, cie + 8};
    const auto length = head.fixed<std::uint32_t>();
    const auto id = head.fixed<std::uint32_t>();
    if (!head.ok || length == 0 || length == 0xffffffffu || id != 0)
        return false;
    Cursor p{cie + 8, cie + 4 + length};
    const unsigned char version = p.byte();
    if (version != 1 && version != 3 && version != 4)
        return false;
    const auto* augmentation = reinterpret_cast<const char*>(p.at);
    const std::size_t augmentationLength = strnlen(augmentation, static_cast<std::size_t>(p.end - p.at));
    p.skip(augmentationLength + 1);
    if (augmentation[0] == 'e' && augmentation[1] == 'h')
        return false;
    if (version >= 4) {
        if (p.byte() != sizeof(void*) || p.byte() != 0)
            return false;
    }
    out.codeAlign = p.uleb();
    out.dataAlign = p.sleb();
    const std::uint64_t returnColumn = version == 1 ? p.byte() : p.uleb();
    if (returnColumn != RETURN_ADDRESS)
        return false;
    const char* letter = augmentation;
    const unsigned char* afterAugmentation = nullptr;
    if (*letter == 'z') {
        const std::uint64_t size = p.uleb();
        Cursor rest = p;
        rest.skip(size);
        if (!rest.ok)
            return false;
        afterAugmentation = rest.at;
        out.sawZ = true;
        ++letter;
    }
    for (; *letter && p.ok; ++letter) {
        if (*letter == 'L') {
            out.lsdaEncoding = p.byte();
        } else if (*letter == 'R') {
            out.fdeEncoding = p.byte();
        } else if (*letter == 'P') {
            p.skipEncoded(p.byte());
        } else if (*letter == 'S') {
            return false;
        } else if (*letter != 'B') {
            if (!out.sawZ)
                return false;
            break;
        }
    }
    if (!p.ok)
        return false;
    out.instructions = out.sawZ ? afterAugmentation : p.at;
    out.end = p.end;
    return true;
}

// The size of an FDE's address fields, as the unwinder takes it.
bool addressSize(unsigned char encoding, std::size_t& size)
{
    if (encoding == ENCODING_OMIT) {
        size = 0;
        return true;
    }
    switch (encoding & 0x07) {
    case 0x00:
        size = sizeof(void*);
        return true;
    case 0x02:
        size = 2;
        return true;
    case 0x03:
        size = 4;
        return true;
    case 0x04:
        size = 8;
        return true;
    }
    return false;
}

// Runs call-frame instructions for the rows up to pc, as the unwinder does; false for an
// instruction the step does not cover.
bool execute(Cursor p, const Cie& cie, std::uintptr_t& location, std::uintptr_t pc, Row& row, Row* remembered,
             unsigned int& depth)
{
    while (p.at < p.end && location <= pc) {
        const unsigned char instruction = p.byte();
        const unsigned char operand = instruction & 0x3f;
        switch (instruction & 0xc0) {
        case 0x40:
            location += operand * cie.codeAlign;
            continue;
        case 0x80:
            row.set(operand, Rule::OFFSET, static_cast<std::int64_t>(p.uleb()) * cie.dataAlign);
            continue;
        case 0xc0:
            // As the unwinder does: the register becomes unsaved, whatever the CIE said.
            row.set(operand, Rule::UNSAVED);
            continue;
        }
        switch (instruction) {
        case 0x00: // nop
            break;
        case 0x02: // advance_loc1
            location += p.byte() * cie.codeAlign;
            break;
        case 0x03: // advance_loc2
            location += p.fixed<std::uint16_t>() * cie.codeAlign;
            break;
        case 0x04: // advance_loc4
            location += p.fixed<std::uint32_t>() * cie.codeAlign;
            break;
        case 0x05: { // offset_extended
            const std::uint64_t reg = p.uleb();
            row.set(reg, Rule::OFFSET, static_cast<std::int64_t>(p.uleb()) * cie.dataAlign);
            break;
        }
        case 0x06: // restore_extended
        case 0x08: // same_value
            row.set(p.uleb(), Rule::UNSAVED);
            break;
        case 0x07: // undefined
            row.set(p.uleb(), Rule::UNDEFINED);
            break;
        case 0x09: { // register
            const std::uint64_t reg = p.uleb();
            p.uleb();
            row.set(reg, Rule::OTHER);
            break;
        }
        case 0x0a: // remember_state
            if (depth == MAX_REMEMBERED)
                return false;
            remembered[depth++] = row;
            break;
        case 0x0b: // restore_state
            if (depth == 0)
                return false;
            row = remembered[--depth];
            break;
        case 0x0c: // def_cfa
            row.cfaRegister = p.uleb();
            row.cfaOffset = static_cast<std::int64_t>(p.uleb());
            row.cfaByRegister = row.cfaSet = true;
            break;
        case 0x0d: // def_cfa_register
            row.cfaRegister = p.uleb();
            row.cfaByRegister = row.cfaSet = true;
            break;
        case 0x0e: // def_cfa_offset
            row.cfaOffset = static_cast<std::int64_t>(p.uleb());
            break;
        case 0x0f: // def_cfa_expression
            row.cfaByRegister = false;
            row.cfaSet = true;
            p.skip(p.uleb());
            break;
        case 0x10:   // expression
        case 0x16: { // val_expression
            const std::uint64_t reg = p.uleb();
            p.skip(p.uleb());
            row.set(reg, Rule::OTHER);
            break;
        }
        case 0x11: { // offset_extended_sf
            const std::uint64_t reg = p.uleb();
            row.set(reg, Rule::OFFSET, p.sleb() * cie.dataAlign);
            break;
        }
        case 0x12: // def_cfa_sf
            row.cfaRegister = p.uleb();
            row.cfaOffset = p.sleb() * cie.dataAlign;
            row.cfaByRegister = row.cfaSet = true;
            break;
        case 0x13: // def_cfa_offset_sf
            row.cfaOffset = p.sleb() * cie.dataAlign;
            break;
        case 0x14:   // val_offset
        case 0x15: { // val_offset_sf
            const std::uint64_t reg = p.uleb();
            if (instruction == 0x14)
                p.uleb();
            else
                p.sleb();
            row.set(reg, Rule::OTHER);
            break;
        }
        case 0x2e: // GNU_args_size
            p.uleb();
            break;
        case 0x2f: { // GNU_negative_offset_extended
            const std::uint64_t reg = p.uleb();
            row.set(reg, Rule::OFFSET, -static_cast<std::int64_t>(p.uleb()) * cie.dataAlign);
            break;
        }
        default:
            // set_loc, window_save and anything unknown.
            return false;
        }
        if (!p.ok)
            return false;
    }
    return p.ok;
}

bool fitsOffset(std::int64_t value)
{
    return value >= INT32_MIN && value <= INT32_MAX;
}

} // namespace Cfi

// The step of the frame whose return address is pc + 1.
UnwindStep unwindStepAt(std::uintptr_t pc)
{
    const UnwindStep none{UnwindStep::NONE, false, 0, 0, 0};
    UnwindBases bases{};
    const auto* fde = static_cast<const unsigned char*>(_Unwind_Find_FDE(reinterpret_cast<void*>(pc), &bases));
    if (!fde)
        return none;
    Cfi::Cursor head{fde, fde + 8};
    const auto length = head.fixed<std::uint32_t>();
    const auto cieOffset = head.fixed<std::int32_t>();
    if (!head.ok || length == 0xffffffffu || length < 4 || cieOffset == 0)
        return none;
    Cfi::Cie cie;
    if (!Cfi::readCie(fde + 4 - cieOffset, cie))
        return none;
    std::size_t fieldSize;
    if (!Cfi::addressSize(cie.fdeEncoding, fieldSize))
        return none;
    Cfi::Cursor p{fde + 8, fde + 4 + length};
    p.skip(2 * fieldSize);
    const unsigned char* instructions;
    if (cie.sawZ) {
        const std::uint64_t size = p.uleb();
        p.skip(size);
        instructions = p.at;
    } else {
        p.skipEncoded(cie.lsdaEncoding);
        instructions = p.at;
    }
    if (!p.ok)
        return none;

    Cfi::Row row;
    Cfi::Row remembered[Cfi::MAX_REMEMBERED];
    unsigned int depth = 0;
    auto location = reinterpret_cast<std::uintptr_t>(bases.func);
    if (!Cfi::execute(Cfi::Cursor{cie.instructions, cie.end}, cie, location, pc, row, remembered, depth) ||
        !Cfi::execute(Cfi::Cursor{instructions, p.end}, cie, location, pc, row, remembered, depth))
        return none;

    if (!row.cfaSet || !row.cfaByRegister ||
        (row.cfaRegister != Cfi::FRAME_POINTER && row.cfaRegister != Cfi::STACK_POINTER) ||
        !Cfi::fitsOffset(row.cfaOffset))
        return none;
    // The caller's stack pointer is the CFA only while no rule of its own says otherwise.
    if (row.stackPointer.how != Cfi::Rule::UNSAVED && row.stackPointer.how != Cfi::Rule::UNDEFINED)
        return none;
    UnwindStep step{row.cfaRegister == Cfi::STACK_POINTER ? UnwindStep::FROM_STACK_POINTER
                                                          : UnwindStep::FROM_FRAME_POINTER,
                    false, static_cast<std::int32_t>(row.cfaOffset), 0, 0};
    if (row.returnAddress.how == Cfi::Rule::UNDEFINED) {
        step.kind = UnwindStep::OUTERMOST;
        return step;
    }
    if (row.returnAddress.how != Cfi::Rule::OFFSET || !Cfi::fitsOffset(row.returnAddress.offset))
        return none;
    step.returnAddressOffset = static_cast<std::int32_t>(row.returnAddress.offset);
    switch (row.framePointer.how) {
    case Cfi::Rule::UNSAVED:
    case Cfi::Rule::UNDEFINED:
        break;
    case Cfi::Rule::OFFSET:
        if (!Cfi::fitsOffset(row.framePointer.offset))
            return none;
        step.framePointerSaved = true;
        step.framePointerOffset = static_cast<std::int32_t>(row.framePointer.offset);
        break;
    default:
        return none;
    }
    return step;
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
    // All frames of one address, innermost first (none when the walker reports none), and
    // how the frame with that address finds its caller.
    struct Entry
    {
        std::uintptr_t pc;
        const Record* first;
        UnwindStep step;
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
                         [walk](const StackFrameInfo& frame, bool) { return walk->visitor(walk->context, frame); })
               ? 0
               : 1;
}

// Collects the frames of one address into the store, linked in the order reported. Frames
// that could not all be stored, or whose texts may be wanting, leave the address unstored.
struct Collect
{
    const FrameStore::Record** tail;
    bool refused;
};

// The walker's reader reports errors of its own (a lack of memory among them) while it resolves
// an address, which then may lack texts that a later walk finds; -1 only tells of missing
// debug information.
void refuseOnError(void* data, const char*, int error)
{
    if (error != -1)
        static_cast<Collect*>(data)->refused = true;
}

int storeFrame(void* data, std::uintptr_t pc, const char* file, int line, const char* function)
{
    auto* collect = static_cast<Collect*>(data);
    return describeFrame(
               pc, file, line, function,
               [collect](const StackFrameInfo& frame, bool whole) {
                   if (!whole) {
                       collect->refused = true;
                       return false;
                   }
                   const std::size_t texts =
                       std::size_t{frame.functionNameLength} + frame.fileNameLength + frame.moduleNameLength + 3;
                   void* room = gFrameStore.claim(sizeof(FrameStore::Record) + texts);
                   if (!room) {
                       collect->refused = true;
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
// stored (the store is full, or resolving them met an error or a lack of memory).
const FrameStore::Entry* storedFrames(backtrace_state* state, std::uintptr_t pc)
{
    if (const FrameStore::Entry* entry = gFrameStore.find(pc))
        return entry;
    auto* entry = static_cast<FrameStore::Entry*>(gFrameStore.claim(sizeof(FrameStore::Entry)));
    if (!entry)
        return nullptr;
    entry->pc = pc;
    entry->first = nullptr;
    entry->step = unwindStepAt(pc);
    Collect collect{&entry->first, false};
    if (resolveAddress(state, pc, &storeFrame, &refuseOnError, &collect) != 0 || collect.refused)
        return nullptr;
    return gFrameStore.publish(entry);
}

// Reports the stored frames of an entry; false when the visitor ends the walk.
bool visitStored(const Walk& walk, const FrameStore::Entry& entry)
{
    for (const FrameStore::Record* record = entry.first; record; record = record->next) {
        const StackFrameInfo frame{entry.pc,         record->function(),     record->file(),     record->line,
                                   record->module(), record->functionLength, record->fileLength, record->moduleLength};
        if (!walk.visitor(walk.context, frame))
            return false;
    }
    return true;
}

int visitAddress(void* data, std::uintptr_t pc)
{
    // The unwinder closes the walk with an entry that has no address.
    if (pc == 0 || pc == static_cast<std::uintptr_t>(-1))
        return 0;
    auto* walk = static_cast<Walk*>(data);
    if (walk->stored) {
        if (const FrameStore::Entry* entry = storedFrames(walk->state, pc))
            return visitStored(*walk, *entry) ? 0 : 1;
    }
    // Resolved as backtrace_full resolves each address: one report per frame.
    return resolveAddress(walk->state, pc, &reportFrame, &ignoreWalkerError, walk);
}

#if defined(__x86_64__)

// The registers of the calling frame as they are at the return address: that address, the
// stack pointer and the frame pointer, in this order.
extern "C" __attribute__((visibility("hidden"))) void zelmReadFrameRegisters(std::uintptr_t* registers);
asm(R"(
    .text
    .p2align 4
    .globl zelmReadFrameRegisters
    .hidden zelmReadFrameRegisters
    .type zelmReadFrameRegisters, @function
zelmReadFrameRegisters:
    .cfi_startproc
    movq (%rsp), %rax
    movq %rax, (%rdi)
    leaq 8(%rsp), %rax
    movq %rax, 8(%rdi)
    movq %rbp, 16(%rdi)
    ret
    .cfi_endproc
    .size zelmReadFrameRegisters, .-zelmReadFrameRegisters
)");

// A saved register in a frame further up the stack; those slots lie outside every frame's
// variables.
__attribute__((no_sanitize("address"))) std::uintptr_t savedWord(std::uintptr_t address)
{
    std::uintptr_t value;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
    return value;
}

// Unwinds from registers with the stored steps, frame by frame as the unwinder would, and hands
// each address to onFrame (false from onFrame ends the walk). Returns false when a frame has no
// step that describes it, or a step that would not move up the stack; with resolve, addresses
// not yet stored are resolved and stored first, and one that cannot be stored also gives false.
template <typename OnFrame>
bool unwindStored(backtrace_state* state, const std::uintptr_t* registers, bool resolve, OnFrame&& onFrame)
{
    std::uintptr_t returnAddress = registers[0];
    std::uintptr_t stackPointer = registers[1];
    std::uintptr_t framePointer = registers[2];
    while (returnAddress != 0) {
        const std::uintptr_t pc = returnAddress - 1;
        const FrameStore::Entry* entry = resolve ? storedFrames(state, pc) : gFrameStore.find(pc);
        if (resolve && !entry)
            return false;
        // An address another walk stored first, or one the full store did not keep, has the same step.
        const UnwindStep step = entry ? entry->step : unwindStepAt(pc);
        if (step.kind == UnwindStep::NONE)
            return false;
        if (!onFrame(pc, entry))
            return true;
        if (step.kind == UnwindStep::OUTERMOST)
            break;
        const std::uintptr_t cfa =
            (step.kind == UnwindStep::FROM_STACK_POINTER ? stackPointer : framePointer) + step.cfaOffset;
        if (cfa <= stackPointer)
            return false;
        if (step.framePointerSaved)
            framePointer = savedWord(cfa + step.framePointerOffset);
        returnAddress = savedWord(cfa + step.returnAddressOffset);
        stackPointer = cfa;
    }
    return true;
}

// The walk of a stack whose frames are all stored with their steps: a first pass makes sure of
// every step (storing what is new), a second reports the frames. False, with nothing reported,
// when the unwinder must walk this stack.
bool walkStored(const Walk& walk, const std::uintptr_t* registers)
{
    if (!unwindStored(walk.state, registers, true, [](std::uintptr_t, const FrameStore::Entry*) { return true; }))
        return false;
    unwindStored(walk.state, registers, false, [&walk](std::uintptr_t pc, const FrameStore::Entry* entry) {
        if (entry)
            return visitStored(walk, *entry);
        return resolveAddress(walk.state, pc, &reportFrame, &ignoreWalkerError, const_cast<Walk*>(&walk)) == 0;
    });
    return true;
}

#endif

} // namespace

__attribute__((noinline)) void walkCallStack(StackFrameVisitor visitor, void* context)
{
    backtrace_state* state = walkerState();
    if (!state)
        return;
    unsigned long long generation = 0;
    Walk walk{visitor, context, state, modulesRemoved(generation) && gFrameStore.enter(generation)};
    bool walked = false;
#if defined(__x86_64__)
    if (walk.stored) {
        // Read here, so that the first frame of the walk is this function's.
        std::uintptr_t registers[3];
        zelmReadFrameRegisters(registers);
        walked = walkStored(walk, registers);
    }
#endif
    // Skip 0: the first frame reported is this function's.
    if (!walked)
        backtrace_simple(state, 0, &visitAddress, &ignoreWalkerError, &walk);
    if (walk.stored)
        gFrameStore.leave();
    // Keeps the calls above from becoming jumps that would drop this frame.
    asm volatile("" ::: "memory");
}

} // namespace ZELM::Common::Platform
