// Per-thread linear congruential generator with 15-bit draws, and the secure source.
#include "common/math/rand.h"

#include <cstdint>
#include <cstdlib>

#include "common/debug/assert.h"
#include "common/platform/securerandom.h"

namespace ZELM::Common::Math {

namespace {

// Each thread starts as if seeded with 1, as the C runtime's generator does.
thread_local std::uint32_t tState = 1;

constexpr float kDrawScale = 1.0f / 32768.0f;

// One draw in [0, 32767], whatever the C runtime's RAND_MAX is.
int draw()
{
    tState = tState * 214013u + 2531011u;
    return static_cast<int>((tState >> 16) & 0x7FFFu);
}

float drawFraction()
{
    return static_cast<float>(draw()) * kDrawScale;
}

} // namespace

void Rand::setSeed(unsigned int seed)
{
    tState = seed;
}

int Rand::getRandInt32(int min, int max)
{
    if (max < min) {
        int lower = max;
        max = min;
        min = lower;
    }
    // In 64 bits the span of the full int range (2^32) neither overflows nor becomes 0.
    const std::int64_t span = static_cast<std::int64_t>(max) - min + 1;
    return static_cast<int>(min + draw() % span);
}

float Rand::getRandFloat()
{
    return drawFraction();
}

float Rand::getRandFloat(float min, float max)
{
    return min + (max - min) * drawFraction();
}

bool Rand::getRandBool()
{
    return (draw() & 1) != 0;
}

float Rand::getRandClamped()
{
    const float first = drawFraction();
    const float second = drawFraction();
    return first - second;
}

unsigned int Rand::getRandSecureUIntMax()
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::uint32_t value = 0;
        if (Platform::fillSecureRandom(&value, sizeof value))
            return value;
    }
    Z_REPORT("Cannot read the kernel's secure random source");
    // No value at all is better than a predictable one handed out as secure.
    std::abort();
}

} // namespace ZELM::Common::Math
