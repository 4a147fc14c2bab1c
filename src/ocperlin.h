// ocperlin.h -- two-dimensional value noise for the terrain
#pragma once

// Hash rows, one per octave; only octave 0 enters the sum.
constexpr int PERLIN_NUM_OCTAVES = 5;
constexpr int PERLIN_OCTAVES_SUMMED = 1;
constexpr double PERLIN_PERSISTENCE = 0.6;
// Interpolation weights are quantised to this many steps.
constexpr int PERLIN_COSINE_STEPS = 256;

class Perlin {
public:
    Perlin();
    ~Perlin();

    // The terrain's only entry: the noise at (x, y), both not negative; in (-1, 1].
    double noise2d(double x, double y) const;

    double latticeNoise(int octave, int x, int y) const;
    double smoothedNoise(int octave, double x, double y) const;
    double cosineInterpolate(double a, double b, double t) const;
    // The quantised weight cosineInterpolate gives b at the fraction t.
    double cosineWeight(double t) const;
    double interpolatedNoise(int octave, double x, double y) const;

    // out[nx * i + j] = noise2d(xs[j], ys[i]), bit for bit, for every point of the
    // grid; each lattice value the grid touches is hashed once for the whole grid.
    // The scratch tables grow with the lattice area the grid spans, so the grid
    // should be dense.
    void noiseGrid(const double *xs, int nx, const double *ys, int ny, double *out) const;

private:
    void addOctaveGrid(int octave, double frequency, double amplitude, const double *xs, int nx, const double *ys,
                       int ny, double *out) const;

    double *cosine_table;
};

extern Perlin *perlin;
