/*
 * Supplies the default answers of a module's link: no breakpoint holds, no step is requested and
 * every hit passes the step filter.
 */
#include "common/debugger/modulelink.h"

namespace ZELM::Common::Debugger {

ModuleLink::~ModuleLink() = default;

// Leaves the server mutex locked on return, so each call needs a leaveBreakpointHit() on the same
// thread.
void ModuleLink::enterBreakpointHit()
{
    getServerMutex().lock();
}

void ModuleLink::leaveBreakpointHit()
{
    getServerMutex().unlock();
}

bool ModuleLink::holdBreakpoint(Module*, BreakpointInstance*, ObjectInstance*)
{
    return false;
}

bool ModuleLink::isBreakpointHolding() const
{
    return false;
}

bool ModuleLink::isObjectInstanceHolding(const ObjectInstance*) const
{
    return false;
}

bool ModuleLink::isStepRequested() const
{
    return false;
}

bool ModuleLink::matchesMakeStepFilter(Module*, std::uint32_t, std::uint32_t)
{
    return true;
}

bool ModuleLink::isClientBreakflagSet(const ClientInfo*) const
{
    return false;
}

Threading::Mutex& ModuleLink::getBreakAreaMutex()
{
    // One mutex for all links that don't override this function, created on the first call.
    static Threading::Mutex breakAreaMutex;
    return breakAreaMutex;
}

} // namespace ZELM::Common::Debugger
