// frametime.cpp -- frame times of the real frame loop: the empty frame, the standard world, the map burst
//
// ormel_frametime [--frames N] [--profile N | --profile-burst]
// Prints one "name value" line per figure. With --profile it only builds the
// standard world and draws N frames with callgrind's collection switched on
// around them; with --profile-burst the collection covers the frames that take
// the map burst instead (run either under valgrind --tool=callgrind
// --collect-atstart=no).
#include <GL/freeglut.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benchsupport.h"
#include "ocdisplay.h"
#include "ocmapquad.h"
#include "ocobject.h"
#include "ocprotocol.h"

namespace {

constexpr int WINDOW_WIDTH = 640;
constexpr int WINDOW_HEIGHT = 480;
constexpr int DEFAULT_FRAMES = 500;
// Frames after the world is complete and before it is timed: textures and
// the driver's shader variants settle in these.
constexpr int WARM_UP_FRAMES = 30;
// Frames the client may take to answer a line; a run that needs more is broken.
constexpr int FRAME_LIMIT = 2000;

constexpr int PLAYER_ID = 1;
constexpr float PLAYER_X = 24300.0f;
constexpr float PLAYER_Y = 24300.0f;
constexpr float PLAYER_HEADING = 180.0f;
constexpr int OBJECT_COUNT = 20;
constexpr int FIRST_OBJECT_ID = 2;
// The objects stand in rows ahead of the player (heading 180 looks along -y, downhill here).
constexpr int OBJECTS_PER_ROW = 5;
constexpr float OBJECT_SPACING = 12.0f;
constexpr float OBJECT_FIRST_ROW = 15.0f;
// Headings step by this many degrees from one object to the next.
constexpr int OBJECT_HEADING_STEP = 17;
constexpr int FULL_TURN = 360;
constexpr const char *OBJECT_MODELS[] = {"tree.ac", "rock.ac", "house.ac", "player.ac", "bee.ac"};
constexpr int MODEL_COUNT = sizeof OBJECT_MODELS / sizeof OBJECT_MODELS[0];

constexpr double MILLISECONDS = 1000.0;
constexpr double MEDIAN = 0.5;
constexpr double PERCENTILE_99 = 0.99;

struct Options {
    int frames = DEFAULT_FRAMES;
    int profile_frames = 0;
    bool profile_burst = false;
};

constexpr int USAGE_STATUS = 2;

// False on anything it does not understand.
bool readOptions(int argc, char **argv, Options *options)
{
    for (int a = 1; a < argc; a++) {
        if (strcmp(argv[a], "--profile-burst") == 0) {
            options->profile_burst = true;
            continue;
        }
        bool frames = strcmp(argv[a], "--frames") == 0;
        bool profile = strcmp(argv[a], "--profile") == 0;
        if ((!frames && !profile) || a + 1 >= argc)
            return false;
        int value = atoi(argv[++a]);
        if (value <= 0)
            return false;
        (frames ? options->frames : options->profile_frames) = value;
    }
    return !(options->profile_burst && options->profile_frames > 0);
}

// The player's object, then the others with their speech.
void sendPlayerAndObjects()
{
    bench_peer->send(formatLine("%d %d", CMD_PLAYER_ID, PLAYER_ID));
    bench_peer->send(
        formatLine("%d %d %f %f %f player.ac", CMD_ADD_OBJECT, PLAYER_ID, PLAYER_X, PLAYER_Y, PLAYER_HEADING));
    for (int k = 0; k < OBJECT_COUNT; k++) {
        int id = FIRST_OBJECT_ID + k;
        float x = PLAYER_X + (k % OBJECTS_PER_ROW - OBJECTS_PER_ROW / 2) * OBJECT_SPACING;
        float y = PLAYER_Y - OBJECT_FIRST_ROW - (k / OBJECTS_PER_ROW) * OBJECT_SPACING;
        float heading = float(k * OBJECT_HEADING_STEP % FULL_TURN);
        bench_peer->send(formatLine("%d %d %f %f %f %s", CMD_ADD_OBJECT, id, x, y, heading, OBJECT_MODELS[k % MODEL_COUNT]));
        bench_peer->send(formatLine("%d %d Speaker%d hello from object number %d, standing in row %d", CMD_SAY,
                                    id, id, id, k / OBJECTS_PER_ROW));
    }
}

// Frames until the client has sent something; its lines (all kept).
std::vector<std::string> framesUntilClientSends()
{
    for (int frame = 0; frame < FRAME_LIMIT; frame++) {
        runFrames(1);
        std::vector<std::string> lines = bench_peer->takeClientLines();
        if (!lines.empty())
            return lines;
    }
    fprintf(stderr, "frametime: the client sent nothing\n");
    exit(1);
}

struct MapRequest {
    int level, x, y;
};

// The answers to every map request among the lines, in one block.
std::string answersFor(const std::vector<std::string> &lines, std::vector<MapRequest> *requests)
{
    std::string block;
    for (const std::string &line : lines) {
        std::string answer = mapAnswerFor(line);
        if (answer.empty())
            continue;
        MapRequest request;
        sscanf(line.c_str(), "%*d %d %d %d", &request.level, &request.x, &request.y);
        requests->push_back(request);
        block += answer;
    }
    return block;
}

bool allApplied(const std::vector<MapRequest> &requests)
{
    for (const MapRequest &r : requests) {
        MapQuad *node = map_root->findQuad(r.level, r.x, r.y);
        if (node == nullptr || !node->hasData())
            return false;
    }
    return true;
}

struct Burst {
    double longest;
    int frames;
    int lines;
    double first_world;  // the frame after: the new meshes are drawn for the first time
};

// The player appears and is moved; the rings ask for their data, which
// arrives in one block; the burst lasts until every answer is applied.
Burst loadStandardWorld(bool collect)
{
    bench_peer->keepLines(true);
    sendPlayerAndObjects();
    // The client asks to stand where it was put; the server's move starts the rings.
    framesUntilClientSends();
    bench_peer->send(formatLine("%d %d %f %f %f", CMD_MOVE, PLAYER_ID, PLAYER_X, PLAYER_Y, PLAYER_HEADING));
    std::vector<MapRequest> requests;
    std::string block = answersFor(framesUntilClientSends(), &requests);
    bench_peer->keepLines(false);
    if (requests.empty()) {
        fprintf(stderr, "frametime: the client asked for no map data\n");
        exit(1);
    }
    bench_peer->sendRaw(block);

    if (collect)
        CALLGRIND_TOGGLE_COLLECT;
    Burst burst = {0, 0, int(requests.size()), 0};
    while (!allApplied(requests) || !scene_ready) {
        if (burst.frames++ >= FRAME_LIMIT) {
            fprintf(stderr, "frametime: the map data was not applied\n");
            exit(1);
        }
        double seconds = timedFrame();
        if (seconds > burst.longest)
            burst.longest = seconds;
    }
    if (collect)
        CALLGRIND_TOGGLE_COLLECT;
    burst.first_world = timedFrame();
    return burst;
}

std::vector<double> timeFrames(int n)
{
    std::vector<double> times;
    times.reserve(size_t(n));
    for (int frame = 0; frame < n; frame++)
        times.push_back(timedFrame());
    return times;
}

void printTimes(const char *name, const std::vector<double> &times)
{
    printf("%s_median_ms %.3f\n", name, quantile(times, MEDIAN) * MILLISECONDS);
    printf("%s_p99_ms %.3f\n", name, quantile(times, PERCENTILE_99) * MILLISECONDS);
}

int profileWorld(int frames)
{
    loadStandardWorld(false);
    runFrames(WARM_UP_FRAMES);
    CALLGRIND_TOGGLE_COLLECT;
    runFrames(frames);
    CALLGRIND_TOGGLE_COLLECT;
    printf("profiled_frames %d\n", frames);
    return 0;
}

int profileBurst()
{
    Burst burst = loadStandardWorld(true);
    printf("profiled_frames %d\n", burst.frames);
    return 0;
}

int measure(int frames)
{
    std::vector<double> empty = timeFrames(frames);
    Burst burst = loadStandardWorld(false);
    runFrames(WARM_UP_FRAMES);
    std::vector<double> world = timeFrames(frames);

    printTimes("empty_frame", empty);
    printTimes("world_frame", world);
    printf("burst_longest_frame_ms %.3f\n", burst.longest * MILLISECONDS);
    printf("burst_frames %d\n", burst.frames);
    printf("first_world_frame_ms %.3f\n", burst.first_world * MILLISECONDS);
    printf("burst_map_lines %d\n", burst.lines);
    printf("burst_over_world_median %.2f\n", burst.longest / quantile(world, MEDIAN));
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // glutInit may take its own options out of argv first.
    openBenchWorld(&argc, argv, WINDOW_WIDTH, WINDOW_HEIGHT);
    Options options;
    int status = USAGE_STATUS;
    if (!readOptions(argc, argv, &options))
        fprintf(stderr, "usage: ormel_frametime [--frames N] [--profile N | --profile-burst]\n");
    else if (options.profile_burst)
        status = profileBurst();
    else if (options.profile_frames > 0)
        status = profileWorld(options.profile_frames);
    else
        status = measure(options.frames);
    fflush(stdout);
    closeBenchWorld();
    return status;
}
