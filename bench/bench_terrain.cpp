// bench_terrain.cpp -- the terrain noise beside libnoise's, and the tile builder beside its plain evaluation
#include <benchmark/benchmark.h>
#include <noise.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "oclandscape.h"
#include "ocperlin.h"
#include "octilemesh.h"
#include "tilereference.h"

namespace {

// The tiles need the client's world; its window size does not enter the figures.
constexpr int BENCH_WINDOW_WIDTH = 640;
constexpr int BENCH_WINDOW_HEIGHT = 480;

// Noise samples per iteration, on a slanted line so that neither axis stays in one cell.
constexpr int NOISE_SAMPLES = 4096;
constexpr double NOISE_START_X = 1234.5;
constexpr double NOISE_START_Y = 876.25;
constexpr double NOISE_STEP_X = 0.0371;
constexpr double NOISE_STEP_Y = 0.0213;

// Tiles are built in turn over a square of this many tiles per side, somewhere inside the ground.
constexpr int TILE_RUN_SIDE = 8;
constexpr int TILE_RUN_X = 1048576;
constexpr int TILE_RUN_Y = 524288;
// Built meshes are freed in batches, so the paused timer costs little per tile.
constexpr int TILE_BATCH = 32;

constexpr int RESOLUTIONS[] = {16, 8, 4, 2, 1};

struct NoisePoints {
    std::vector<double> xs, ys;
    NoisePoints()
    {
        for (int k = 0; k < NOISE_SAMPLES; k++) {
            xs.push_back(NOISE_START_X + k * NOISE_STEP_X);
            ys.push_back(NOISE_START_Y + k * NOISE_STEP_Y);
        }
    }
};

const NoisePoints &noisePoints()
{
    static const NoisePoints points;
    return points;
}

void noiseSamples(benchmark::State &state)
{
    const NoisePoints &points = noisePoints();
    for (auto _ : state)
        for (int k = 0; k < NOISE_SAMPLES; k++)
            benchmark::DoNotOptimize(perlin->noise2d(points.xs[k], points.ys[k]));
    state.SetItemsProcessed(state.iterations() * NOISE_SAMPLES);
}

void libnoiseSamples(benchmark::State &state)
{
    const NoisePoints &points = noisePoints();
    for (auto _ : state)
        for (int k = 0; k < NOISE_SAMPLES; k++)
            benchmark::DoNotOptimize(noise::ValueCoherentNoise3D(points.xs[k], points.ys[k], 0.0));
    state.SetItemsProcessed(state.iterations() * NOISE_SAMPLES);
}

// The heights of the finest tile: the grid lines of 16 cells and one beyond, in noise units.
void noiseGridSamples(benchmark::State &state)
{
    const int lines = TILE_MAX_CELLS + 2;
    double xs[lines], ys[lines], out[lines * lines];
    for (int k = 0; k < lines; k++) {
        xs[k] = (TILE_RUN_X + k * double(TILE_SIZE) / TILE_MAX_CELLS) / TERRAIN_NOISE_SPACING;
        ys[k] = (TILE_RUN_Y + k * double(TILE_SIZE) / TILE_MAX_CELLS) / TERRAIN_NOISE_SPACING;
    }
    for (auto _ : state) {
        perlin->noiseGrid(xs, lines, ys, lines, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * lines * lines);
}

using TileBuilder = TileMesh *(*)(int x, int y, int c);

void buildTiles(benchmark::State &state, TileBuilder build)
{
    int c = int(state.range(0));
    std::vector<TileMesh *> built;
    built.reserve(TILE_BATCH);
    int next = 0;
    for (auto _ : state) {
        int x = TILE_RUN_X + TILE_SIZE * (next % TILE_RUN_SIDE);
        int y = TILE_RUN_Y + TILE_SIZE * (next / TILE_RUN_SIDE % TILE_RUN_SIDE);
        next++;
        built.push_back(build(x, y, c));
        if (int(built.size()) == TILE_BATCH) {
            state.PauseTiming();
            for (TileMesh *mesh : built)
                delete mesh;
            built.clear();
            state.ResumeTiming();
        }
    }
    for (TileMesh *mesh : built)
        delete mesh;
    int vertices = (c + 1) * (c + 1);
    state.SetItemsProcessed(state.iterations() * vertices);
    state.counters["per_vertex"] = benchmark::Counter(vertices, benchmark::Counter::kIsIterationInvariantRate |
                                                                    benchmark::Counter::kInvert);
}

// The map grid must be present; its characters are not read.
TileMesh *buildTileOfLandscape(int x, int y, int c) { return landscape->buildTile(x, y, c, "0"); }

void buildTileShared(benchmark::State &state) { buildTiles(state, buildTileOfLandscape); }
void buildTileAsReference(benchmark::State &state) { buildTiles(state, buildTileReference); }

void tileArguments(benchmark::internal::Benchmark *bench)
{
    bench->ArgName("c");
    for (int c : RESOLUTIONS)
        bench->Arg(c);
}

BENCHMARK(noiseSamples)->Name("noise2d");
BENCHMARK(noiseGridSamples)->Name("noiseGrid");
BENCHMARK(libnoiseSamples)->Name("libnoise_ValueCoherentNoise3D");
BENCHMARK(buildTileShared)->Name("buildTile")->Apply(tileArguments);
BENCHMARK(buildTileAsReference)->Name("buildTileReference")->Apply(tileArguments);

// The console table, and afterwards the figures that compare two rows: CPU
// seconds per item, the median of the repetitions when there are several.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    FigureReporter() : benchmark::ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run> &reports) override
    {
        ConsoleReporter::ReportRuns(reports);
        for (const Run &run : reports) {
            if (run.error_occurred)
                continue;
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median)
                continue;
            std::string name = run.run_name.str();
            // A median outranks the single runs it summarises.
            if (!median && medians.count(name) != 0)
                continue;
            if (median)
                medians.insert(name);
            seconds[name] = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }

    void printFigures() const
    {
        double libnoise = perItem("libnoise_ValueCoherentNoise3D", NOISE_SAMPLES);
        double ours = perItem("noise2d", NOISE_SAMPLES);
        double grid = perItem("noiseGrid", (TILE_MAX_CELLS + 2) * (TILE_MAX_CELLS + 2));
        if (libnoise > 0 && ours > 0)
            printf("noise2d sample: %.2f libnoise samples\n", ours / libnoise);
        if (libnoise > 0 && grid > 0)
            printf("noiseGrid sample: %.2f libnoise samples\n", grid / libnoise);
        for (int c : RESOLUTIONS) {
            std::string arguments = "/c:" + std::to_string(c);
            int vertices = (c + 1) * (c + 1);
            double shared = perItem("buildTile" + arguments, vertices);
            double reference = perItem("buildTileReference" + arguments, vertices);
            if (shared <= 0 || reference <= 0)
                continue;
            printf("buildTile c = %2d: reference / shared = %6.2f", c, reference / shared);
            if (libnoise > 0)
                printf("; per vertex %7.2f (shared) and %7.2f (reference) libnoise samples", shared / libnoise,
                       reference / libnoise);
            printf("\n");
        }
    }

private:
    // Seconds per item of the named run, 0 when it did not run.
    double perItem(const std::string &name, int items) const
    {
        auto found = seconds.find(name);
        return found == seconds.end() ? 0 : found->second / items;
    }

    std::map<std::string, double> seconds;
    std::set<std::string> medians;
};

}  // namespace

int main(int argc, char **argv)
{
    // Benchmark flags first, so that GLUT sees only its own.
    benchmark::Initialize(&argc, argv);
    openBenchWorld(&argc, argv, BENCH_WINDOW_WIDTH, BENCH_WINDOW_HEIGHT);
    bool unrecognised = benchmark::ReportUnrecognizedArguments(argc, argv);
    if (!unrecognised) {
        // Our reporter prints the console table itself, whatever --benchmark_format says.
        FigureReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        reporter.printFigures();
    }
    benchmark::Shutdown();
    closeBenchWorld();
    return unrecognised ? 1 : 0;
}
