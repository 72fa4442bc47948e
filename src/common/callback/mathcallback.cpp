#include "common/callback/mathcallback.h"

#include "common/math/rand.h"

namespace ZELM::Common::Callback {

MathCallback::~MathCallback() = default;

void MathCallback::initalizeRandomGenerator(unsigned int seed)
{
    Math::Rand::setSeed(seed);
}

unsigned int MathCallback::getRandomNumber()
{
    // A span of 32768 values takes the draw unchanged.
    return static_cast<unsigned int>(Math::Rand::getRandInt32(0, 32767));
}

} // namespace ZELM::Common::Callback
