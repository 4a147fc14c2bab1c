// standardworld.cpp -- the frame benchmarks' world: the player on its ground with 20 labelled objects, crowds around it
#include "standardworld.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "benchsupport.h"
#include "occlock.h"
#include "ocdisplay.h"
#include "ocmapquad.h"
#include "ocprotocol.h"

namespace {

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

// Crowds: no bees among them (far ones are dropped).
constexpr float CROWD_SPACING = 40.0f;
constexpr const char *CROWD_MODELS[] = {"tree.ac", "rock.ac", "house.ac", "player.ac"};
constexpr int CROWD_MODEL_COUNT = sizeof CROWD_MODELS / sizeof CROWD_MODELS[0];
// The frames of one figure end after this long (a slow world takes a second a frame).
constexpr double FIGURE_SECONDS = 10.0;
constexpr int FIGURE_MIN_FRAMES = 5;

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
    fprintf(stderr, "bench: the client sent nothing\n");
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

}  // namespace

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
        fprintf(stderr, "bench: the client asked for no map data\n");
        exit(1);
    }
    bench_peer->sendRaw(block);

    if (collect)
        CALLGRIND_TOGGLE_COLLECT;
    Burst burst = {0, 0, int(requests.size()), 0};
    while (!allApplied(requests) || !scene_ready) {
        if (burst.frames++ >= FRAME_LIMIT) {
            fprintf(stderr, "bench: the map data was not applied\n");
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


double medianFrame(int n)
{
    runFrames(WARM_UP_FRAMES);
    std::vector<double> times;
    const double end = getTime() + FIGURE_SECONDS;
    while (int(times.size()) < n && (int(times.size()) < FIGURE_MIN_FRAMES || getTime() < end))
        times.push_back(timedFrame());
    return quantile(times, MEDIAN);
}

TurnTimes timeInTurns(int n, const std::function<double(bool)> &frame)
{
    TurnTimes times;
    for (int k = 0; k < 2 * n; k++) {
        const bool on = k % 2 == 0;
        (on ? times.on : times.off).push_back(frame(on));
    }
    return times;
}

void dispatchLine(const std::string &line) { protocol->dispatch(line.c_str()); }

void addObject(int id, float x, float y, const char *model, bool labelled)
{
    dispatchLine(formatLine("%d %d %f %f %f %s", CMD_ADD_OBJECT, id, x, y, float(id * OBJECT_HEADING_STEP % FULL_TURN),
                            model));
    if (labelled)
        dispatchLine(formatLine("%d %d Speaker%d hello from object number %d", CMD_SAY, id, id, id));
}

void removeObjects(int first_id, int count)
{
    for (int id = first_id; id < first_id + count; id++)
        dispatchLine(formatLine("%d %d", CMD_REMOVE_OBJECT, id));
}


int addCrowd(int size, bool labelled)
{
    const int extra = size - OBJECT_COUNT;
    const int side = int(ceil(sqrt(double(extra))));
    for (int k = 0; k < extra; k++) {
        float x = PLAYER_X + (k % side - side / 2) * CROWD_SPACING;
        float y = PLAYER_Y + (k / side - side / 2) * CROWD_SPACING;
        addObject(CROWD_FIRST_ID + k, x, y, CROWD_MODELS[k % CROWD_MODEL_COUNT], labelled);
    }
    return extra;
}
