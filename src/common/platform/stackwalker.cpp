#include "common/platform/stackwalker.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>

#include <cerrno>
#include <cstdlib>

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

    char* demangled = nullptr;
    if (symbol) {
        int status = 0;
        demangled = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
        if (status != 0)
            demangled = nullptr;
    }
    StackFrameInfo frame{pc, demangled ? demangled : (symbol ? symbol : ""), file ? file : "",
                         line > 0 ? static_cast<unsigned int>(line) : 0u, moduleFile ? moduleFile : ""};
    const bool goOn = walk->visitor(walk->context, frame);
    std::free(demangled);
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
