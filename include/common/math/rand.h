// Random numbers: a small per-thread generator with draws in [0, 32767], and the kernel's
// secure source.
#pragma once

#include "common/export.h"

namespace ZELM::Common::Math {

// Every thread has its own generator, seeded with 1 until setSeed is called on that thread,
// so a seed set on one thread never changes the values drawn on another. The defaults of
// Callback::MathCallback seed and draw from the same generator.
class ZELM_COMMON_API Rand
{
public:
    // Seeds the calling thread's generator; the same seed gives the same sequence of draws.
    static void setSeed(unsigned int seed);
    // min + (r mod (max - min + 1)) for one draw r in [0, 32767]; a range of more than 32768
    // values yields only its lowest 32768. Bounds given in the wrong order are swapped.
    static int getRandInt32(int min, int max);
    // r / 32768, in [0, 1).
    static float getRandFloat();
    // min + (max - min) * (r / 32768), in [min, max) for min < max.
    static float getRandFloat(float min, float max);
    // True when the draw is odd.
    static bool getRandBool();
    // r1 / 32768 - r2 / 32768, in (-1, 1); r1 is drawn first.
    static float getRandClamped();
    // A value over the whole unsigned 32-bit range from the kernel's secure source. When the
    // source keeps failing, reports and aborts: an unset value is never returned.
    static unsigned int getRandSecureUIntMax();
};

} // namespace ZELM::Common::Math
