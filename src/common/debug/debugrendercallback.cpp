/*
 * Keeps one process-wide pointer to a debug render callback, null until registerDebugger sets it
 * and replaced by each later call.
 */
#include "common/debug/debugrendercallback.h"

namespace ZELM::Common::Debug {

namespace {
// Nothing here deletes the object, so whoever registers it keeps ownership.
IDebugRenderCallback* gDebugRenderCallback = nullptr;
}

IDebugRenderCallback::~IDebugRenderCallback() = default;

void DebugRenderCallback::registerDebugger(IDebugRenderCallback* callback)
{
    gDebugRenderCallback = callback;
}

IDebugRenderCallback* DebugRenderCallback::GetInstance()
{
    return gDebugRenderCallback;
}

} // namespace ZELM::Common::Debug
