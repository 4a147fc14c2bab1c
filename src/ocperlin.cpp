// ocperlin.cpp -- two-dimensional value noise for the terrain
#include "ocperlin.h"

#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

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

double Perlin::cosineWeight(double t) const
{
    // t lies in [0, 1); the clamp only keeps a stray weight inside the table.
    int k = int(t * PERLIN_COSINE_STEPS);
    if (k < 0)
        k = 0;
    else if (k >= PERLIN_COSINE_STEPS)
        k = PERLIN_COSINE_STEPS - 1;
    return cosine_table[k];
}

double Perlin::cosineInterpolate(double a, double b, double t) const
{
    double w = cosineWeight(t);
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

namespace {

// Where one axis of a grid falls on the lattice: every coordinate's cell and weight.
struct LatticeAxis {
    std::vector<int> cells;
    std::vector<double> weights;
    int lowest = 0;
    int highest = 0;
};

LatticeAxis placeOnLattice(const Perlin &noise, const double *coordinates, int n, double frequency)
{
    LatticeAxis axis;
    axis.cells.resize(n);
    axis.weights.resize(n);
    for (int k = 0; k < n; k++) {
        // As interpolatedNoise does it, so cells and weights match.
        double v = coordinates[k] * frequency;
        int cell = int(floor(v));
        axis.cells[k] = cell;
        axis.weights[k] = noise.cosineWeight(v - cell);
        if (k == 0 || cell < axis.lowest)
            axis.lowest = cell;
        if (k == 0 || cell > axis.highest)
            axis.highest = cell;
    }
    return axis;
}

// Interpolation reaches one cell past the highest.
int smoothedSpan(const LatticeAxis &axis) { return axis.highest - axis.lowest + 2; }

// The smoothed values of the cells the axes cover (from the lowest to one past
// the highest), row by row, each lattice value hashed once.
std::vector<double> smoothedTable(const Perlin &noise, int octave, const LatticeAxis &ax, const LatticeAxis &ay)
{
    int width = smoothedSpan(ax), height = smoothedSpan(ay);
    // Smoothing reaches one lattice point further on every side.
    int lattice_width = width + 2, lattice_height = height + 2;
    std::vector<double> lattice(size_t(lattice_width) * lattice_height);
    for (int b = 0; b < lattice_height; b++)
        for (int a = 0; a < lattice_width; a++)
            lattice[size_t(b) * lattice_width + a] = noise.latticeNoise(octave, ax.lowest - 1 + a, ay.lowest - 1 + b);

    std::vector<double> smoothed(size_t(width) * height);
    for (int b = 0; b < height; b++) {
        for (int a = 0; a < width; a++) {
            const double *below = &lattice[size_t(b) * lattice_width + a];
            const double *level = below + lattice_width;
            const double *above = level + lattice_width;
            // smoothedNoise's order, though these sums are exact: lattice values are multiples of 2^-30.
            double corners = (below[0] + below[2] + above[0] + above[2]) / 16;
            double sides = (level[0] + level[2] + below[1] + above[1]) / 8;
            double centre = level[1] / 4;
            smoothed[size_t(b) * width + a] = corners + sides + centre;
        }
    }
    return smoothed;
}

} // namespace

void Perlin::addOctaveGrid(int octave, double frequency, double amplitude, const double *xs, int nx,
                           const double *ys, int ny, double *out) const
{
    LatticeAxis ax = placeOnLattice(*this, xs, nx, frequency);
    LatticeAxis ay = placeOnLattice(*this, ys, ny, frequency);
    std::vector<double> smoothed = smoothedTable(*this, octave, ax, ay);
    int width = smoothedSpan(ax), rows = smoothedSpan(ay);

    // Every row of smoothed values interpolated once at each column, not once per point.
    std::vector<double> along_x(size_t(rows) * nx);
    for (int r = 0; r < rows; r++) {
        const double *row = &smoothed[size_t(r) * width];
        for (int j = 0; j < nx; j++) {
            int a = ax.cells[j] - ax.lowest;
            double wx = ax.weights[j];
            // cosineInterpolate, written out.
            along_x[size_t(r) * nx + j] = row[a] * (1 - wx) + row[a + 1] * wx;
        }
    }
    for (int i = 0; i < ny; i++) {
        const double *low = &along_x[size_t(ay.cells[i] - ay.lowest) * nx];
        const double *high = low + nx;
        double wy = ay.weights[i];
        for (int j = 0; j < nx; j++)
            out[size_t(nx) * i + j] += (low[j] * (1 - wy) + high[j] * wy) * amplitude;
    }
}

void Perlin::noiseGrid(const double *xs, int nx, const double *ys, int ny, double *out) const
{
    assert(nx >= 0 && ny >= 0);
    // An empty grid has nothing to add, and its row table would be empty.
    if (nx == 0 || ny == 0)
        return;
    for (int p = 0; p < nx * ny; p++)
        out[p] = 0;
    for (int i = 0; i < PERLIN_OCTAVES_SUMMED; i++)
        addOctaveGrid(i, pow(2.0, i), pow(PERLIN_PERSISTENCE, i), xs, nx, ys, ny, out);
}
