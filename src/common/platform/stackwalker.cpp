#include "common/platform/stackwalker.h"

#include <backtrace.h>
#include <dlfcn.h>
#include <link.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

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

struct Walk
{
    StackFrameVisitor visitor;
    void* context;
};

int reportFrame(void* data, std::uintptr_t pc, const char* file, int line, const char* function)
{
    // The unwinder closes the walk with an entry that has no address.
    if (pc == 0 || pc == static_cast<std::uintptr_t>(-1))
        return 0;
    auto* walk = static_cast<Walk*>(data);

    const char* moduleFile = moduleFileOf(pc);
    const char* symbol = function;
    Dl_info module{};
    if (!symbol && dladdr(reinterpret_cast<void*>(pc), &module) != 0)
        symbol = module.dli_sname;

    char buffer[1024];
    void* block = nullptr;
    const char* demangled = symbol ? demangle(symbol, buffer, sizeof buffer, block) : nullptr;
    StackFrameInfo frame{pc, demangled ? demangled : (symbol ? symbol : ""), file ? file : "",
                         line > 0 ? static_cast<unsigned int>(line) : 0u, moduleFile ? moduleFile : ""};
    const bool goOn = walk->visitor(walk->context, frame);
    freePlatformBlock(block);
    return goOn ? 0 : 1;
}

} // namespace

__attribute__((noinline)) void walkCallStack(StackFrameVisitor visitor, void* context)
{
    backtrace_state* state = walkerState();
    if (!state)
        return;
    Walk walk{visitor, context};
    // Skip 0: the first frame reported is this function's.
    backtrace_full(state, 0, &reportFrame, &ignoreWalkerError, &walk);
    // Keeps the call above from becoming a jump that would drop this frame.
    asm volatile("" ::: "memory");
}

} // namespace ZELM::Common::Platform
