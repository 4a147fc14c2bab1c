// ocperlin.cpp -- two-dimensional value noise for the terrain
#include "ocperlin.h"

#include <cmath>
#include <cstdint>

#include "ocdebug.h"
#include "ocerror.h"

Perlin *perlin = nullptr;

namespace {

struct HashRow {
    uint32_t a, b, c;
};

const HashRow HASH_ROWS[PERLIN_NUM_OCTAVES] = {
    {15731, 789221, 1376312589},
    {16097, 788089, 1370008667},
    {16921, 783131, 1379991103},
    {15373, 784411, 1379991589},
    {15661, 787939, 1378991399},
};

// The table is built with this rounded pi, and the heights depend on it.
constexpr double TABLE_PI = 3.1415927;

} // namespace

Perlin::Perlin() : cosine_table(new double[PERLIN_COSINE_STEPS])
{
    debug->print("Perlin constructor");
    for (int k = 0; k < PERLIN_COSINE_STEPS; k++)
        cosine_table[k] = (1.0 - cos(k / double(PERLIN_COSINE_STEPS) * TABLE_PI)) * 0.5;
}

Perlin::~Perlin()
{
    debug->print("Perlin destructor");
    delete[] cosine_table;
}

double Perlin::latticeNoise(int octave, int x, int y) const
{
    if (octave < 0 || octave >= PERLIN_NUM_OCTAVES) {
        error->report(ERROR_WARNING, "Noise-function for octave %d not defined", octave);
        return 0.0;
    }
    const HashRow &row = HASH_ROWS[octave];
    // Two's-complement wrap-around, done unsigned so the optimiser cannot assume otherwise.
    uint32_t n = uint32_t(x) + uint32_t(y) * 57u;
    n = (n << 13) ^ n;
    uint32_t m = (n * (n * n * row.a + row.b) + row.c) & 0x7FFFFFFFu;
    return 1.0 - m / 1073741824.0;
}

double Perlin::smoothedNoise(int octave, double x, double y) const
{
    int ix = int(x);
    int iy = int(y);
    double corners = (latticeNoise(octave, ix - 1, iy - 1) + latticeNoise(octave, ix + 1, iy - 1) +
                      latticeNoise(octave, ix - 1, iy + 1) + latticeNoise(octave, ix + 1, iy + 1)) /
                     16;
    double sides = (latticeNoise(octave, ix - 1, iy) + latticeNoise(octave, ix + 1, iy) +
                    latticeNoise(octave, ix, iy - 1) + latticeNoise(octave, ix, iy + 1)) /
                   8;
    double centre = latticeNoise(octave, ix, iy) / 4;
    return corners + sides + centre;
}

double Perlin::cosineInterpolate(double a, double b, double t) const
{
    // t lies in [0, 1); the clamp only keeps a stray weight inside the table.
    int k = int(t * PERLIN_COSINE_STEPS);
    if (k < 0)
        k = 0;
    else if (k >= PERLIN_COSINE_STEPS)
        k = PERLIN_COSINE_STEPS - 1;
    double w = cosine_table[k];
    return a * (1 - w) + b * w;
}

double Perlin::interpolatedNoise(int octave, double x, double y) const
{
    // The floor equals truncation for the terrain's coordinates, which are never
    // negative, and keeps the fraction in [0, 1) for any others.
    int ix = int(floor(x));
    double fx = x - ix;
    int iy = int(floor(y));
    double fy = y - iy;
    double s00 = smoothedNoise(octave, ix, iy);
    double s10 = smoothedNoise(octave, ix + 1, iy);
    double s01 = smoothedNoise(octave, ix, iy + 1);
    double s11 = smoothedNoise(octave, ix + 1, iy + 1);
    double low = cosineInterpolate(s00, s10, fx);
    double high = cosineInterpolate(s01, s11, fx);
    return cosineInterpolate(low, high, fy);
}

double Perlin::noise2d(double x, double y) const
{
    double total = 0;
    for (int i = 0; i < PERLIN_OCTAVES_SUMMED; i++) {
        double frequency = pow(2.0, i);
        double amplitude = pow(PERLIN_PERSISTENCE, i);
        total += interpolatedNoise(i, x * frequency, y * frequency) * amplitude;
    }
    return total;
}
