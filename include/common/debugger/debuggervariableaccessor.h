// The evaluation context of a breakpoint condition: the object instance whose variables the
// condition's variable nodes read.
#pragma once

#include "common/export.h"
#include "common/parser/formula/mathvalue.h"

namespace ZELM::Common::Reflection::Function {
class FunctionRegistrar;
}

namespace ZELM::Common::Debugger {

class ObjectInstance;

// One per attached instance, created by ObjectInstance::attach from the instance's allocator and
// destroyed with the instance.
class ZELM_COMMON_API DebuggerVariableAccessor final : public Parser::Formula::VariableAccessor
{
public:
    explicit DebuggerVariableAccessor(ObjectInstance* objectInstance);
    ~DebuggerVariableAccessor() override;
    DebuggerVariableAccessor(const DebuggerVariableAccessor&) = delete;
    DebuggerVariableAccessor& operator=(const DebuggerVariableAccessor&) = delete;

    // Conditions call no functions: reports and returns null.
    Reflection::Function::FunctionRegistrar* getFunctionRegistrar() const override;

    // The instance whose variables are read; not owned.
    ObjectInstance* getObjectInstance() const { return mObjectInstance; }

private:
    ObjectInstance* mObjectInstance;
    // Owned; stays null.
    Reflection::Function::FunctionRegistrar* mFunctionRegistrar;
};

} // namespace ZELM::Common::Debugger
