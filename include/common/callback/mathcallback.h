// Random numbers for the host's components; the defaults use the generator of Math::Rand.
#pragma once

#include "common/export.h"

namespace ZELM::Common::Callback {

class ZELM_COMMON_API MathCallback
{
public:
    virtual ~MathCallback();
    // Default: seeds the calling thread's generator of Math::Rand, as Math::Rand::setSeed does,
    // so the same seed repeats the library's own draws on that thread.
    virtual void initalizeRandomGenerator(unsigned int seed);
    // Default: the next draw of the calling thread's Math::Rand generator, in [0, 32767].
    virtual unsigned int getRandomNumber();
};

} // namespace ZELM::Common::Callback
