// A module that the call-stack tests load and unload, built without debug information so that
// its frames are named from its symbol table.
#include <cstring>
#include <utility>

#include "common/debug/exceptions.h"
#include "common/library.h"

using namespace ZELM::Common;

namespace {

void copyOut(const char* text, char* out, unsigned int size)
{
    std::strncpy(out, text, size - 1);
    out[size - 1] = 0;
}

// A type whose name doubles with each level: 2^levels times "int".
template <int Levels> struct Nested
{
    using Type = std::pair<typename Nested<Levels - 1>::Type, typename Nested<Levels - 1>::Type>;
};
template <> struct Nested<0>
{
    using Type = int;
};

} // namespace

// Named in the symbol table by a short mangled name that demangles to some kilobytes.
template <typename T>
__attribute__((visibility("default"), noinline)) void captureInLongNamed(char* functionName, unsigned int size)
{
    Exceptions::Exception::CallStack frames(Library::getDebugAlloc());
    Exceptions::Exception::captureCallStack(frames);
    copyOut(frames.empty() ? "" : frames.front().mFunctionName.c_str(), functionName, size);
}

// The module named by the innermost frame of a stack captured here.
extern "C" __attribute__((visibility("default"), noinline)) void captureInModule(char* moduleName, unsigned int size)
{
    Exceptions::Exception* e = new Exceptions::InvalidStateException(BasicString<char>("in module"));
    // The frames of the exception's constructors come first; the third is this function's.
    auto frame = e->getCallStack().begin();
    for (int i = 0; i < 2 && frame != e->getCallStack().end(); ++i)
        ++frame;
    copyOut(frame != e->getCallStack().end() ? frame->mModuleName.c_str() : "", moduleName, size);
    delete e;
}

// The function name of the innermost frame of a stack captured in a function with a long name.
extern "C" __attribute__((visibility("default"), noinline)) void captureWithLongName(char* functionName,
                                                                                     unsigned int size)
{
    captureInLongNamed<Nested<8>::Type>(functionName, size);
}
