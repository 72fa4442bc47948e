#include "common/callback/mathcallback.h"

#include <cstdlib>

namespace ZELM::Common::Callback {

MathCallback::~MathCallback() = default;

void MathCallback::initalizeRandomGenerator(unsigned int seed)
{
    std::srand(seed);
}

unsigned int MathCallback::getRandomNumber()
{
    return static_cast<unsigned int>(std::rand());
}

} // namespace ZELM::Common::Callback
