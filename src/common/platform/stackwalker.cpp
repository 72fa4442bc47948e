#include "common/platform/stackwalker.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>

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

    Dl_info module{};
    const bool haveModule = dladdr(reinterpret_cast<void*>(pc), &module) != 0;
    const char* symbol = function ? function : (haveModule ? module.dli_sname : nullptr);

    char* demangled = nullptr;
    if (symbol) {
        int status = 0;
        demangled = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
        if (status != 0)
            demangled = nullptr;
    }
    StackFrameInfo frame{pc, demangled ? demangled : (symbol ? symbol : ""), file ? file : "",
                         line > 0 ? static_cast<unsigned int>(line) : 0u,
                         haveModule && module.dli_fname ? module.dli_fname : ""};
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
