/*
 * Ties an accessor to an object instance, which it doesn't delete, and to a function registrar,
 * which it owns.
 */
#include "common/debugger/debuggervariableaccessor.h"

#include "common/debug/assert.h"
#include "common/reflection/function/functionregistrar.h"

namespace ZELM::Common::Debugger {

DebuggerVariableAccessor::DebuggerVariableAccessor(ObjectInstance* objectInstance)
    : mObjectInstance(objectInstance), mFunctionRegistrar(nullptr)
{
}

DebuggerVariableAccessor::~DebuggerVariableAccessor()
{
    // The constructor sets the registrar to null, so an accessor that never got one has nothing to
    // free.
    if (mFunctionRegistrar) {
        delete mFunctionRegistrar;
        mFunctionRegistrar = nullptr;
    }
}

Reflection::Function::FunctionRegistrar* DebuggerVariableAccessor::getFunctionRegistrar() const
{
    Z_REPORT("not needed - not implemented");
    return mFunctionRegistrar;
}

} // namespace ZELM::Common::Debugger
