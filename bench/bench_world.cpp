// bench_world.cpp -- benchmarks of the world: map delivery, the initial rings from the cache, objects, moves, memory
//
// Runs in the real client globals with a window (ssg needs a GL context);
// nothing is drawn.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <plib/ssg.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "occonfig.h"
#include "oclandscape.h"
#include "ocmapquad.h"
#include "ocmaprings.h"
#include "ocobject.h"
#include "ocprotocol.h"
#include "ocscene.h"

namespace {

constexpr int WINDOW_WIDTH = 640;
constexpr int WINDOW_HEIGHT = 480;
// The default ring reach; the figures are for it whatever the user's rc file says
// (the initial world is measured at the largest reach as well).
constexpr int WORLD_LOD = 7;

// Rings are sampled at trunc(p) + 256 + 512 j, so they shift by a column when
// x crosses 512 k + 256: the two places straddle such a line, one step apart.
// They lie in the middle of the world, so that even the largest reach's rings
// are whole, in the last tile column and row of a level-8 node (as the 47th
// tile, where they were first, is), so that the rings span as many level-8
// nodes as any place gives them: 2 x 2 at the default reach, 10 x 10 at 72.
constexpr float PLACE_A_X = 1048315.0f;
constexpr float PLACE_B_X = 1048325.0f;
constexpr float PLACE_Y = 1048300.0f;
constexpr float PLACE_HEADING = 0.0f;

constexpr int PLAYER_ID = 1;
constexpr int FIRST_OBJECT_ID = 2;
constexpr float OBJECT_SPACING = 10.0f;
constexpr float OBJECT_STEP = 10.0f;
constexpr const char *OBJECT_MODEL = "tree.ac";
constexpr const char *PLAYER_MODEL = "player.ac";

// The ground-height benchmark cycles through this many points.
constexpr int HEIGHT_POINTS = 1000;
constexpr int HEIGHT_POINT_STRIDE = 37;

// A level-8 delivery builds a one-cell mesh in each of its 16 x 16 tiles.
constexpr int LEVEL_8_TILES = 256;
std::string moveLine(int id, float x, float y) { return formatLine("%d %d %f %f %f", CMD_MOVE, id, x, y, PLACE_HEADING); }

void freshTree()
{
    delete map_root;
    map_root = new MapQuad(nullptr, MAP_ROOT_LEVEL, 0, 0);
}

// The map requests among the client's lines since the last call.
int takeMapRequests(std::vector<std::string> *answers)
{
    int requests = 0;
    for (const std::string &line : bench_peer->takeClientLines()) {
        std::string answer = mapAnswerFor(line);
        if (answer.empty())
            continue;
        requests++;
        if (answers != nullptr)
            answers->push_back(answer.substr(0, answer.size() - 2));
    }
    return requests;
}

// The rings of the reach around both places on a scratch tree, every
// request answered through the dispatcher, which writes the cache files. A
// later tree that walks the same places in the same order asks the same
// tiles, so it finds them.
void warmCache(int lod = WORLD_LOD)
{
    static std::set<int> warm;
    if (!warm.insert(lod).second)
        return;
    freshTree();
    config->lod = lod;
    bench_peer->keepLines(true);
    for (float place_x : {PLACE_A_X, PLACE_B_X}) {
        map_root->updateLods(place_x, PLACE_Y);
        std::vector<std::string> answers;
        takeMapRequests(&answers);
        for (const std::string &answer : answers)
            protocol->dispatch(answer.c_str());
    }
    bench_peer->keepLines(false);
    config->lod = WORLD_LOD;
    freshTree();
}

// The tile just right of place A's square: hidden at A, at lod 4 from B.
int ringEdgeLod()
{
    const int sample_x = int(PLACE_A_X) + TILE_SIZE / 2 + TILE_SIZE * WORLD_LOD;
    const int sample_y = int(PLACE_Y) + TILE_SIZE / 2;
    MapQuad *tile = map_root->findQuad(TILE_LEVEL, sample_x, sample_y);
    return tile == nullptr ? MAP_NO_MESH : tile->current_lod;
}

void deleteObjects()
{
    while (first_object != nullptr)
        delete first_object;
    player = nullptr;
    player_id = -1;
}

void BM_ApplyMapLevel8(benchmark::State &state)
{
    const int x = int(PLACE_A_X);
    const int y = int(PLACE_Y);
    const std::string grid = mapGridFor(MAP_LOWEST_DATA_LEVEL, x, y);
    for (auto _ : state) {
        state.PauseTiming();
        freshTree();
        // As around a player: the whole node lies within the kept area.
        map_root->keepArea(MAP_WHOLE_WORLD);
        MapQuad *node = map_root->getQuad(MAP_LOWEST_DATA_LEVEL, x, y);
        state.ResumeTiming();
        node->applyMap(grid.c_str());
    }
    TreeCount count = countTree();
    if (count.meshes != LEVEL_8_TILES) {
        state.SkipWithError("the delivery did not build one mesh per tile");
        return;
    }
    state.counters["tiles"] = double(count.tiles);
    state.SetItemsProcessed(state.iterations() * count.tiles);
}
BENCHMARK(BM_ApplyMapLevel8)->Unit(benchmark::kMillisecond);

// Start-up's first move: every ring built from the cache, at the default
// reach and at the largest the rc file may ask for (the one whose build was
// measured to stay under about 100 ms). Memory is the resident growth over a
// tree freshly emptied (freed pages given back first).
void BM_InitialWorld(benchmark::State &state)
{
    const int lod = int(state.range(0));
    warmCache(lod);
    config->lod = lod;
    bench_peer->keepLines(true);
    double grown_kilobytes = 0;
    long resident_after = 0;
    for (auto _ : state) {
        state.PauseTiming();
        freshTree();
        malloc_trim(0);
        long resident_before = residentKilobytes();
        state.ResumeTiming();
        map_root->updateLods(PLACE_A_X, PLACE_Y);
        state.PauseTiming();
        resident_after = residentKilobytes();
        grown_kilobytes += double(resident_after - resident_before);
        state.ResumeTiming();
    }
    int requests = takeMapRequests(nullptr);
    bench_peer->keepLines(false);
    config->lod = WORLD_LOD;
    if (requests > 0) {
        state.SkipWithError("the cache was not warm: the rings asked the server");
        return;
    }
    TreeCount count = countTree();
    double world_kilobytes = grown_kilobytes / double(state.iterations());
    state.counters["tiles"] = double(count.tiles);
    state.counters["meshes"] = double(count.meshes);
    state.counters["resident_kb"] = double(resident_after);
    state.counters["world_kb"] = world_kilobytes;
    state.counters["kb_per_tile"] = count.tiles > 0 ? world_kilobytes / double(count.tiles) : 0;
}
BENCHMARK(BM_InitialWorld)->Arg(WORLD_LOD)->Arg(CONFIG_LOD_MOST)->Unit(benchmark::kMillisecond);

// `count` ordinary objects of one model, ids from `first_id` on, on a grid on the initial world's ground.
void addObjects(int first_id, int count)
{
    const int side = int(ceil(sqrt(double(count))));
    for (int k = 0; k < count; k++) {
        float x = PLACE_A_X + float(k % side) * OBJECT_SPACING;
        float y = PLACE_Y + float(k / side) * OBJECT_SPACING;
        std::string add = formatLine("%d %d %f %f %f %s", CMD_ADD_OBJECT, first_id + k, x, y, PLACE_HEADING,
                                     OBJECT_MODEL);
        protocol->dispatch(add.c_str());
    }
}

Object *objectWithId(int id)
{
    for (Object *o = first_object; o != nullptr; o = o->getNewer())
        if (o->getId() == id)
            return o;
    return nullptr;
}

// A server move of an ordinary object among `count`: parsing, the look-up and
// standing it on the ground. The moved one is the middle one by age, and it
// steps at place A whatever the count, so the ground under it is the same.
void BM_MoveObject(benchmark::State &state)
{
    const int count = int(state.range(0));
    warmCache();
    freshTree();
    map_root->updateLods(PLACE_A_X, PLACE_Y);
    addObjects(FIRST_OBJECT_ID, count);
    const int moved_id = FIRST_OBJECT_ID + count / 2;
    Object *moved = objectWithId(moved_id);
    if (moved == nullptr) {
        deleteObjects();
        state.SkipWithError("the objects were not added");
        return;
    }
    const std::string steps[2] = {moveLine(moved_id, PLACE_A_X + OBJECT_STEP, PLACE_Y),
                                  moveLine(moved_id, PLACE_A_X, PLACE_Y)};
    const int moves_before = moved->getMoveCount();
    long step = 0;
    for (auto _ : state)
        protocol->dispatch(steps[step++ & 1].c_str());
    bool all_moved = moved->getMoveCount() - moves_before == step;
    deleteObjects();
    if (!all_moved)
        state.SkipWithError("a move was not carried out");
}
BENCHMARK(BM_MoveObject)->Arg(20)->Arg(200)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The id look-up alone, among `count` objects, for the middle one by age.
void BM_FindObject(benchmark::State &state)
{
    const int count = int(state.range(0));
    warmCache();
    freshTree();
    map_root->updateLods(PLACE_A_X, PLACE_Y);
    addObjects(FIRST_OBJECT_ID, count);
    const int wanted = FIRST_OBJECT_ID + count / 2;
    Object *found = nullptr;
    for (auto _ : state) {
        found = findObject(wanted);
        benchmark::DoNotOptimize(found);
    }
    bool right = found == objectWithId(wanted);
    deleteObjects();
    if (!right)
        state.SkipWithError("the look-up found another object");
}
BENCHMARK(BM_FindObject)->Arg(20)->Arg(200)->Arg(1000)->Arg(5000)->Unit(benchmark::kNanosecond);

// Adding `count` objects of a model already loaded: the time, and the resident
// memory each adds (freed pages given back before, as for the initial world).
void BM_AddObjects(benchmark::State &state)
{
    const int count = int(state.range(0));
    warmCache();
    freshTree();
    map_root->updateLods(PLACE_A_X, PLACE_Y);
    double grown_kilobytes = 0;
    bool all_added = true;
    for (auto _ : state) {
        state.PauseTiming();
        deleteObjects();
        // The model's first object loads it; the figures are for the others.
        addObjects(FIRST_OBJECT_ID, 1);
        malloc_trim(0);
        long resident_before = residentKilobytes();
        state.ResumeTiming();
        addObjects(FIRST_OBJECT_ID + 1, count);
        state.PauseTiming();
        grown_kilobytes += double(residentKilobytes() - resident_before);
        all_added = all_added && last_object != nullptr && last_object->getId() == FIRST_OBJECT_ID + count;
        state.ResumeTiming();
    }
    deleteObjects();
    if (!all_added) {
        state.SkipWithError("the objects were not added");
        return;
    }
    state.counters["kb_per_object"] = grown_kilobytes / double(state.iterations()) / count;
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_AddObjects)->Arg(1000)->Arg(5000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The ground height under points spread over the tile under place A and its
// neighbours, with the initial world and state.range(0) objects standing on it.
void BM_GroundHeight(benchmark::State &state)
{
    warmCache();
    freshTree();
    map_root->updateLods(PLACE_A_X, PLACE_Y);
    addObjects(FIRST_OBJECT_ID, int(state.range(0)));
    std::vector<float> xs, ys;
    for (int k = 0; k < HEIGHT_POINTS; k++) {
        // A stride that is no divisor of the tile: the points fall on cells, edges and corners alike.
        xs.push_back(PLACE_A_X - TILE_SIZE + float(k * HEIGHT_POINT_STRIDE % (3 * TILE_SIZE)));
        ys.push_back(PLACE_Y - TILE_SIZE + float(k * HEIGHT_POINT_STRIDE / 7 % (3 * TILE_SIZE)));
    }
    bool everywhere_ground = true;
    for (int k = 0; k < HEIGHT_POINTS; k++)
        everywhere_ground = everywhere_ground && scene->getHeight(xs[k], ys[k]) != SCENE_NO_SURFACE;
    long point = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scene->getHeight(xs[point % HEIGHT_POINTS], ys[point % HEIGHT_POINTS]));
        point++;
    }
    deleteObjects();
    if (!everywhere_ground)
        state.SkipWithError("a point found no ground");
}
BENCHMARK(BM_GroundHeight)->Arg(0)->Arg(10000)->ArgName("objects")->Unit(benchmark::kMicrosecond);

// The player's move: with across:1 the steps cross a column line back and
// forth, so the rings are rebuilt and tiles hidden and shown again; with
// across:0 they stay on the line's one side, where the rings are the same and
// their update is skipped. Every mesh exists (from the cache, on the first
// steps before the timing).
void BM_MovePlayer(benchmark::State &state)
{
    const bool across = state.range(0) != 0;
    warmCache();
    freshTree();
    const float other_x = across ? PLACE_B_X : PLACE_A_X - (PLACE_B_X - PLACE_A_X);
    const std::string steps[2] = {moveLine(PLAYER_ID, other_x, PLACE_Y), moveLine(PLAYER_ID, PLACE_A_X, PLACE_Y)};
    protocol->dispatch(formatLine("%d %d", CMD_PLAYER_ID, PLAYER_ID).c_str());
    protocol->dispatch(
        formatLine("%d %d %f %f %f %s", CMD_ADD_OBJECT, PLAYER_ID, PLACE_A_X, PLACE_Y, PLACE_HEADING, PLAYER_MODEL)
            .c_str());
    bench_peer->keepLines(true);
    protocol->dispatch(steps[1].c_str());
    int lod_at_a = ringEdgeLod();
    protocol->dispatch(steps[0].c_str());
    int lod_at_b = ringEdgeLod();
    protocol->dispatch(steps[1].c_str());
    if (player == nullptr || (lod_at_a != lod_at_b) != across) {
        deleteObjects();
        bench_peer->keepLines(false);
        state.SkipWithError(across ? "the steps do not change the rings" : "the steps change the rings");
        return;
    }

    const int updates = map_root->rings->getFullUpdates();
    long step = 0;
    for (auto _ : state)
        protocol->dispatch(steps[step++ & 1].c_str());
    const int full = map_root->rings->getFullUpdates() - updates;
    int requests = takeMapRequests(nullptr);
    bench_peer->keepLines(false);
    deleteObjects();
    if (requests > 0)
        state.SkipWithError("the cache was not warm: the rings asked the server");
    else if ((full == step) != across)
        state.SkipWithError("the rings were updated in full on the wrong steps");
}
BENCHMARK(BM_MovePlayer)->Arg(0)->Arg(1)->ArgName("across")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    // Benchmark flags first, so a wrong one fails before a window opens.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    openBenchWorld(&argc, argv, WINDOW_WIDTH, WINDOW_HEIGHT);
    config->lod = WORLD_LOD;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    closeBenchWorld();
    return 0;
}
