// wsrandom.cpp -- the server's small deterministic pseudo-random generator
#include "wsrandom.h"

namespace {

constexpr uint64_t RANDOM_GOLDEN_GAMMA = 0x9E3779B97F4A7C15ull;
// 53 bits fill a double's mantissa exactly.
constexpr int RANDOM_MANTISSA_BITS = 53;

}  // namespace

uint64_t mixBits(uint64_t value)
{
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

Random::Random(uint64_t seed) : state(seed) {}

uint64_t Random::next()
{
    // The step comes before the mixing, so seed 0 starts with mixBits(gamma) and not with
    // mixBits(0), which is 0. The unsigned sum wraps at 2^64.
    state += RANDOM_GOLDEN_GAMMA;
    return mixBits(state);
}

double Random::uniform(double low, double high)
{
    // If only the top bit of next() is set, unit is 2^52 / 2^53 = 0.5, and uniform(0, 360) gives
    // 180.
    double unit = static_cast<double>(next() >> (64 - RANDOM_MANTISSA_BITS)) /
                  static_cast<double>(uint64_t{1} << RANDOM_MANTISSA_BITS);
    return low + (high - low) * unit;
}
