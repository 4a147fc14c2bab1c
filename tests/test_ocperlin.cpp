// test_ocperlin.cpp -- the noise against golden values, the octave warning and the weight table
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "ocperlin.h"
#include "testsupport.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Exercises the noise in layers: raw lattice values for one octave, the smoothed lattice, the
// weighting between two values, and the finished two-dimensional noise, point by point or as a
// grid. Golden values tie the lowest layers to fixed numbers. The later tests mostly compare the
// class with itself, so they show that the layers agree and rely on the golden values for the
// numbers. In each test a TestGlobals is built before the Perlin.
TEST(PerlinNoise, GoldenValues)
{
    TestGlobals globals;
    Perlin noise;
    struct Case {
        const char *what;
        double value;
        double expected;
    };
    // The lattice arguments are octave, x, y. The last row spells out the formula, 1 - n / 2^30: n
    // = 2004110885 gives about -0.866474.
    const Case cases[] = {
        {"lattice(0, 0, 0)", noise.latticeNoise(0, 0, 0), -0.2817910},
        {"lattice(0, 1, 0)", noise.latticeNoise(0, 1, 0), -0.2263731},
        {"lattice(0, 0, 1)", noise.latticeNoise(0, 0, 1), 0.2043440},
        {"lattice(1, 0, 0)", noise.latticeNoise(1, 0, 0), -0.2759200},
        {"lattice(4, 0, 0)", noise.latticeNoise(4, 0, 0), -0.2842858},
        {"smoothed(0, 0, 0)", noise.smoothedNoise(0, 0, 0), 0.0074298},
        {"noise2d(0, 0)", noise.noise2d(0, 0), 0.0074298},
        {"noise2d(0.5, 0.25)", noise.noise2d(0.5, 0.25), -0.0298821},
        // The hash wraps around in 32 bits well before these coordinates.
        {"lattice(0, 1000, 2000) wraps", noise.latticeNoise(0, 1000, 2000), 1.0 - 2004110885 / 1073741824.0},
    };
    // The golden values carry seven decimals, so the tolerance is half a unit of the last one.
    for (const Case &c : cases)
        EXPECT_NEAR(c.value, c.expected, 5e-8) << c.what;
}

TEST(PerlinNoise, UndefinedOctaveWarnsAndGivesZero)
{
    TestGlobals globals;
    Perlin noise;
    // One value just past each end: octave 4 still has a golden value above, and 0 is the lowest.
    for (int octave : {5, -1}) {
        CaptureStderr();
        double value = noise.latticeNoise(octave, 3, 4);
        std::string output = GetCapturedStderr();
        EXPECT_EQ(value, 0.0);
        // Comparing the whole output also rules out a second warning for the same call.
        EXPECT_EQ(output, "WARNING: Noise-function for octave " + std::to_string(octave) + " not defined\n");
    }
}

TEST(PerlinNoise, WeightsComeFromTheQuantisedTable)
{
    TestGlobals globals;
    Perlin noise;
    // Entry 128 is 0.5000000116 because the table uses pi rounded to 3.1415927.
    EXPECT_NEAR(noise.cosineInterpolate(0, 1, 0.5), 0.5000000116, 1e-10);
    // Entry 0 is exactly 0, so the near value comes back without rounding and an exact comparison
    // holds.
    EXPECT_EQ(noise.cosineInterpolate(0, 1, 0.0), 0.0);
    // Just below 1 the weight is entry 255, never the far value itself.
    EXPECT_NEAR(noise.cosineInterpolate(0, 1, 0.99999), 0.9999623512, 1e-10);
    // 0.99999 * 256 is 255.997, cut to entry 255. The weight scales the distance between the
    // values, giving about 3.9999247 instead of 4.
    EXPECT_NEAR(noise.cosineInterpolate(2, 4, 0.99999), 2 + 2 * 0.9999623512, 1e-9);
    // Steps of 1/256 share one weight.
    EXPECT_EQ(noise.cosineInterpolate(0, 1, 0.501), noise.cosineInterpolate(0, 1, 0.5));
}

TEST(PerlinNoise, InterpolatesBetweenSmoothedLatticeValues)
{
    TestGlobals globals;
    Perlin noise;
    // At lattice points the noise is the smoothed value; between them it stays inside their range.
    for (int x = 0; x < 4; x++)
        EXPECT_DOUBLE_EQ(noise.noise2d(x, 7), noise.smoothedNoise(0, x, 7)) << x;
    // With y on a lattice line, only these two neighbours in x contribute.
    double a = noise.smoothedNoise(0, 12, 30);
    double b = noise.smoothedNoise(0, 13, 30);
    double middle = noise.noise2d(12.5, 30);
    EXPECT_GE(middle, std::min(a, b));
    EXPECT_LE(middle, std::max(a, b));
    // The middle weight is 0.5000000116, so even values 2 apart miss the true mean by only about
    // 2.3e-8.
    EXPECT_NEAR(middle, (a + b) / 2, 1e-7);
}

TEST(PerlinNoise, GridGivesThePointNoiseBitForBit)
{
    TestGlobals globals;
    Perlin noise;
    struct Grid {
        const char *what;
        std::vector<double> xs, ys;
    };
    const Grid grids[] = {
        {"lattice points and fractions just below them", {0, 0.99999, 1, 1.5, 2.99999, 3}, {7, 7.25, 7.99999}},
        {"unsorted, with a gap of several cells", {12.75, 4.5, 9.125, 4.0}, {30, 28.5}},
        {"far from the origin, one column", {2096.64}, {10483.2, 10485.76, 10484.0, 10484.5}},
        {"an empty row", {}, {1.5, 2.5}},
    };
    for (const Grid &grid : grids) {
        int nx = int(grid.xs.size()), ny = int(grid.ys.size());
        // Guard cells on either side catch a write past the grid.
        const double guard = 12345.0;
        // The first grid has 6 columns and 3 rows: 18 results and 2 guards.
        std::vector<double> out(nx * ny + 2, guard);
        noise.noiseGrid(grid.xs.data(), nx, grid.ys.data(), ny, out.data() + 1);
        EXPECT_EQ(out.front(), guard) << grid.what;
        EXPECT_EQ(out.back(), guard) << grid.what;
        // The results lie row by row with x running fastest: row 1, column 2 of the first grid is
        // at 1 + 6 + 2 = 9. The empty row has no points, so there only the guards are checked.
        for (int i = 0; i < ny; i++) {
            for (int j = 0; j < nx; j++) {
                double point = noise.noise2d(grid.xs[j], grid.ys[i]);
                // Comparing bits also tells 0.0 from -0.0, which == treats as equal.
                EXPECT_EQ(std::bit_cast<uint64_t>(out[1 + nx * i + j]), std::bit_cast<uint64_t>(point))
                    << grid.what << ": (" << grid.xs[j] << ", " << grid.ys[i] << ")";
            }
        }
    }
}
