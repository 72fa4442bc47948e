// A module that the call-stack tests load and unload: it captures a stack in its own code and
// tells the module that its innermost frame was named after.
#include <cstring>

#include "common/debug/exceptions.h"

extern "C" __attribute__((visibility("default"), noinline)) void captureInModule(char* moduleName, unsigned int size)
{
    using namespace ZELM::Common;
    Exceptions::Exception* e = new Exceptions::InvalidStateException(BasicString<char>("in module"));
    // The frames of the exception's constructors come first; the third is this function's.
    auto frame = e->getCallStack().begin();
    for (int i = 0; i < 2 && frame != e->getCallStack().end(); ++i)
        ++frame;
    const char* name = frame != e->getCallStack().end() ? frame->mModuleName.c_str() : "";
    std::strncpy(moduleName, name, size - 1);
    moduleName[size - 1] = 0;
    delete e;
}
