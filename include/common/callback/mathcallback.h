// Random numbers for the host's components; the defaults use the C runtime's generator.
#pragma once

#include "common/export.h"

namespace ZELM::Common::Callback {

class ZELM_COMMON_API MathCallback
{
public:
    virtual ~MathCallback();
    virtual void initalizeRandomGenerator(unsigned int seed);
    virtual unsigned int getRandomNumber();
};

} // namespace ZELM::Common::Callback
