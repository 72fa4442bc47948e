// Debug drawing by the host. The library declares the interface and keeps one registered
// instance; it never calls, owns or deletes it.
#pragma once

#include "common/export.h"

namespace ZELM::Common::Debug {

class ZELM_COMMON_API IDebugRenderCallback
{
public:
    virtual ~IDebugRenderCallback();
    virtual void drawLine(const float from[3], const float to[3], unsigned int color) = 0;
    virtual void drawPoint(const float position[3], float size, unsigned int color) = 0;
    virtual void drawSphere(const float center[3], float radius, unsigned int color) = 0;
    virtual void drawBox(const float minimum[3], const float maximum[3], unsigned int color) = 0;
    virtual void drawText(const float position[3], const char* text, unsigned int color) = 0;
};

class ZELM_COMMON_API DebugRenderCallback
{
public:
    // The previous instance is simply forgotten.
    static void registerDebugger(IDebugRenderCallback* callback);
    // Null when none was registered.
    static IDebugRenderCallback* GetInstance();
};

} // namespace ZELM::Common::Debug
