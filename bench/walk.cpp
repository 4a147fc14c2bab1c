// walk.cpp -- the long walk: tiles, memory, ground height, moves and the world frame, at the start and far away
//
// ormel_walk [--squares N] [--frames N]
// The player walks east in steps of 10 units across N level-8 squares (30 by
// default) and back to where it started, every map request answered as it is
// made. At the start, at the far end and back at the start the same figures
// are taken: the tiles held, resident memory, the ground-height search, the
// player's CMD_MOVE and the world frame. Prints one line per figure, the
// last column the ratio of the figure back at the start to the first one.
#include <plib/ssg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "occlock.h"
#include "occonfig.h"
#include "ocdisplay.h"
#include "oclandscape.h"
#include "ocmapquad.h"
#include "ocprotocol.h"
#include "ocscene.h"

namespace {

constexpr int WINDOW_WIDTH = 640;
constexpr int WINDOW_HEIGHT = 480;
// The default ring reach; the figures are for it whatever the user's rc file says.
constexpr int WORLD_LOD = 7;
constexpr int DEFAULT_SQUARES = 30;
constexpr int DEFAULT_FRAMES = 200;
constexpr int WARM_UP_FRAMES = 30;
// Frames the client may take to draw the world once its data is there.
constexpr int FRAME_LIMIT = 2000;
constexpr int USAGE_STATUS = 2;

constexpr int PLAYER_ID = 1;
constexpr float START_X = 24300.5f;
constexpr float START_Y = 24300.25f;
// Heading 270 faces +x: the walk goes east, and the camera looks along it.
constexpr float HEADING = 270.0f;
constexpr float STEP = 10.0f;
constexpr int LEVEL_8_SIZE = 8192;
// The tiles held are counted along the way every this many steps.
constexpr int HELD_SAMPLE_STEPS = 256;

// The ground-height search: points around the player, in batches.
constexpr int HEIGHT_POINTS = 10000;
constexpr int HEIGHT_POINT_STRIDE = 37;
constexpr int HEIGHT_BATCHES = 5;
// The player's move: steps to and fro, each timed.
constexpr int MOVES = 2000;

constexpr double MICROSECONDS = 1e6;
constexpr double MEDIAN = 0.5;

struct Options {
    int squares = DEFAULT_SQUARES;
    int frames = DEFAULT_FRAMES;
};

bool readOptions(int argc, char **argv, Options *options)
{
    for (int a = 1; a < argc; a++) {
        bool squares = strcmp(argv[a], "--squares") == 0;
        bool frames = strcmp(argv[a], "--frames") == 0;
        if ((!squares && !frames) || a + 1 >= argc)
            return false;
        int value = atoi(argv[++a]);
        if (value <= 0)
            return false;
        (squares ? options->squares : options->frames) = value;
    }
    return true;
}

// Answers the map requests the client made since the last call, through the dispatcher; their number.
int answerRequests()
{
    int requests = 0;
    for (const std::string &line : bench_peer->takeClientLines()) {
        std::string answer = mapAnswerFor(line);
        if (answer.empty())
            continue;
        protocol->dispatch(answer.substr(0, answer.size() - 2).c_str());
        requests++;
    }
    return requests;
}

std::string moveLine(float x, float y) { return formatLine("%d %d %f %f %f", CMD_MOVE, PLAYER_ID, x, y, HEADING); }

int movePlayer(float x, float y)
{
    protocol->dispatch(moveLine(x, y).c_str());
    return answerRequests();
}

// Mean microseconds of a getHeight over points on and around the tile under (x, y), the median of the batches.
double heightMicroseconds(float x, float y)
{
    std::vector<float> xs, ys;
    for (int k = 0; k < HEIGHT_POINTS; k++) {
        xs.push_back(x - TILE_SIZE + float(k * HEIGHT_POINT_STRIDE % (3 * TILE_SIZE)));
        ys.push_back(y - TILE_SIZE + float(k * HEIGHT_POINT_STRIDE / 7 % (3 * TILE_SIZE)));
    }
    for (int k = 0; k < HEIGHT_POINTS; k++) {
        if (scene->getHeight(xs[k], ys[k]) == SCENE_NO_SURFACE) {
            fprintf(stderr, "walk: no ground at (%.1f, %.1f)\n", double(xs[k]), double(ys[k]));
            exit(1);
        }
    }
    std::vector<double> batches;
    float sum = 0;
    for (int batch = 0; batch < HEIGHT_BATCHES; batch++) {
        double start = getTime();
        for (int k = 0; k < HEIGHT_POINTS; k++)
            sum += scene->getHeight(xs[k], ys[k]);
        batches.push_back((getTime() - start) / HEIGHT_POINTS);
    }
    // The sum keeps the searches from being optimised away.
    if (sum == 0)
        printf("walk: the ground is flat\n");
    return quantile(batches, MEDIAN) * MICROSECONDS;
}

// The median microseconds of a player's CMD_MOVE to and fro by one step, every mesh there already.
double moveMicroseconds(float x, float y)
{
    movePlayer(x + STEP, y);
    movePlayer(x, y);
    const std::string lines[2] = {moveLine(x + STEP, y), moveLine(x, y)};
    std::vector<double> times;
    for (int move = 0; move < MOVES; move++) {
        double start = getTime();
        protocol->dispatch(lines[move & 1].c_str());
        times.push_back(getTime() - start);
    }
    if (answerRequests() > 0) {
        fprintf(stderr, "walk: a move to and fro asked for map data\n");
        exit(1);
    }
    return quantile(times, MEDIAN) * MICROSECONDS;
}

double frameMilliseconds(int frames)
{
    for (int frame = 0; frame < FRAME_LIMIT && !scene_ready; frame++)
        runFrames(1);
    if (!scene_ready) {
        fprintf(stderr, "walk: the world is not drawn\n");
        exit(1);
    }
    runFrames(WARM_UP_FRAMES);
    std::vector<double> times;
    for (int frame = 0; frame < frames; frame++)
        times.push_back(timedFrame());
    return quantile(times, MEDIAN) * MILLISECONDS_PER_SECOND;
}

struct Figures {
    TreeCount held;
    long resident_kb;
    double height_us;
    double move_us;
    double frame_ms;
};

Figures measure(float x, float y, int frames)
{
    Figures figures;
    figures.move_us = moveMicroseconds(x, y);
    figures.held = countTree();
    figures.height_us = heightMicroseconds(x, y);
    figures.frame_ms = frameMilliseconds(frames);
    figures.resident_kb = residentKilobytes();
    return figures;
}

struct Walk {
    float x;
    long requests = 0;
    long most_tiles = 0;
    double seconds;
};

// `steps` steps of `step` units along x from (x, y), every map request answered.
Walk walk(float x, float y, long steps, float step)
{
    Walk done;
    double start = getTime();
    for (long k = 0; k < steps; k++) {
        x += step;
        done.requests += movePlayer(x, y);
        if (k % HELD_SAMPLE_STEPS == 0)
            done.most_tiles = std::max(done.most_tiles, countTree().tiles);
    }
    done.seconds = getTime() - start;
    done.x = x;
    return done;
}

void printFigures(const char *name, double start, double far, double back)
{
    printf("%-16s %12.3f %12.3f %12.3f %10.3f\n", name, start, far, back, start != 0 ? back / start : 0);
}

}  // namespace

int main(int argc, char **argv)
{
    openBenchWorld(&argc, argv, WINDOW_WIDTH, WINDOW_HEIGHT);
    Options options;
    if (!readOptions(argc, argv, &options)) {
        fprintf(stderr, "usage: ormel_walk [--squares N] [--frames N]\n");
        closeBenchWorld();
        return USAGE_STATUS;
    }
    config->lod = WORLD_LOD;
    bench_peer->keepLines(true);
    protocol->dispatch(formatLine("%d %d", CMD_PLAYER_ID, PLAYER_ID).c_str());
    protocol->dispatch(
        formatLine("%d %d %f %f %f player.ac", CMD_ADD_OBJECT, PLAYER_ID, START_X, START_Y, HEADING).c_str());
    movePlayer(START_X, START_Y);
    const Figures start = measure(START_X, START_Y, options.frames);

    // Out east and back: the figures at the far end and back at the start, beside the start's.
    const long steps = long(options.squares) * LEVEL_8_SIZE / long(STEP);
    Walk out = walk(START_X, START_Y, steps, STEP);
    const Figures far = measure(out.x, START_Y, options.frames);
    Walk back = walk(out.x, START_Y, steps, -STEP);
    const Figures again = measure(back.x, START_Y, options.frames);

    printf("walk: %d level-8 squares east and back, 2 x %ld steps of %.0f units in %.2f s and %.2f s, "
           "%ld and %ld map requests answered, at most %ld tiles held\n",
           options.squares, steps, double(STEP), out.seconds, back.seconds, out.requests, back.requests,
           std::max(out.most_tiles, back.most_tiles));
    printf("%-16s %12s %12s %12s %10s\n", "figure", "start", "far end", "back", "back/start");
    printFigures("nodes", double(start.held.nodes), double(far.held.nodes), double(again.held.nodes));
    printFigures("tiles", double(start.held.tiles), double(far.held.tiles), double(again.held.tiles));
    printFigures("meshes", double(start.held.meshes), double(far.held.meshes), double(again.held.meshes));
    printFigures("shown", double(start.held.shown), double(far.held.shown), double(again.held.shown));
    printFigures("resident_kb", double(start.resident_kb), double(far.resident_kb), double(again.resident_kb));
    printFigures("height_us", start.height_us, far.height_us, again.height_us);
    printFigures("move_us", start.move_us, far.move_us, again.move_us);
    printFigures("world_frame_ms", start.frame_ms, far.frame_ms, again.frame_ms);
    fflush(stdout);
    bench_peer->keepLines(false);
    closeBenchWorld();
    return 0;
}
