// standardworld.h -- the frame benchmarks' world: the player on its ground with 20 labelled objects, crowds around it
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "occlock.h"

constexpr int WINDOW_WIDTH = 640;
constexpr int WINDOW_HEIGHT = 480;
// Frames after the world is complete and before it is timed: textures and
// the driver's shader variants settle in these.
constexpr int WARM_UP_FRAMES = 30;
// Frames the client may take to answer a line; a run that needs more is broken.
constexpr int FRAME_LIMIT = 2000;

constexpr int PLAYER_ID = 1;
constexpr float PLAYER_X = 24300.0f;
constexpr float PLAYER_Y = 24300.0f;
constexpr float PLAYER_HEADING = 180.0f;
// The standard world's objects, each with a line of speech.
constexpr int OBJECT_COUNT = 20;
// Crowds are numbered from here on.
constexpr int CROWD_FIRST_ID = 1000;

constexpr double MEDIAN = 0.5;

struct Burst {
    double longest;
    int frames;
    int lines;
    double first_world;  // the frame after: the new meshes are drawn for the first time
};

// The player appears and is moved; the rings ask for their data, which
// arrives in one block; the burst lasts until every answer is applied.
// `collect` switches callgrind's collection on around the burst's frames.
Burst loadStandardWorld(bool collect);

// n timed frames.
std::vector<double> timeFrames(int n);
// At most n frames after the warm-up, fewer when they take longer than 10 s
// together (but at least 5); their median.
double medianFrame(int n);

struct TurnTimes {
    std::vector<double> on, off;
};
// 2n frames, `frame(true)` and `frame(false)` by turns (each sets its case and
// returns the frame's time), so that the machine's load falls on both alike.
TurnTimes timeInTurns(int n, const std::function<double(bool)> &frame);

// Straight to the dispatcher: how the lines arrive is not what these figures measure.
void dispatchLine(const std::string &line);
void addObject(int id, float x, float y, const char *model, bool labelled);
void removeObjects(int first_id, int count);
// The standard world's 20 objects and the rest of `size` on a 40-unit grid
// centred on the player (trees, rocks, houses and figures), numbered from
// CROWD_FIRST_ID; the number added.
int addCrowd(int size, bool labelled);
