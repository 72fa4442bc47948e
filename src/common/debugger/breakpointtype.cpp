/*
 * Holds a breakpoint type's name and module, accepts one valid ID in its lifetime, and asks the
 * module whether breakpoints are activated.
 */
#include "common/debugger/breakpointtype.h"

#include "common/debug/assert.h"
#include "common/debugger/module.h"

namespace ZELM::Common::Debugger {

BreakpointType::BreakpointType(Module* module, const BasicString<char>& name)
    : mName(name), mBreakpointTypeID(INVALID_BREAKPOINT_TYPE_ID), mModule(module)
{
}

BreakpointType::~BreakpointType() = default;

void BreakpointType::setBreakpointTypeID(unsigned int id)
{
    if (mBreakpointTypeID != INVALID_BREAKPOINT_TYPE_ID) {
        Z_REPORT("Tried to set BreakpointTypeID for second time");
        return;
    }
    // The invalid ID marks a type without an ID, so storing it would leave the check above open to
    // another call.
    if (id == INVALID_BREAKPOINT_TYPE_ID) {
        Z_REPORT("Tried to set BreakpointTypeID with INVALID_BREAKPOINT_TYPE_ID");
        return;
    }
    mBreakpointTypeID = id;
}

bool BreakpointType::isBreakflagActivated() const
{
    return mModule->isBreakpointActivated();
}

} // namespace ZELM::Common::Debugger
