// wsrandom.h -- the server's small deterministic pseudo-random generator
#pragma once

#include <cstdint>

// splitmix64's finaliser: spreads every input bit over the whole result.
uint64_t mixBits(uint64_t value);

// The same seed gives the same sequence in every run and on every machine,
// which is what keeps the fixed objects in their places.
class Random {
public:
    explicit Random(uint64_t seed);

    uint64_t next();
    // Uniform in [low, high).
    double uniform(double low, double high);

private:
    uint64_t state;
};
