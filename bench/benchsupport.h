// benchsupport.h -- the client's world for the benchmarks: globals, a real window, a loopback peer
#pragma once

#include <string>
#include <vector>

#include "testsupport.h"

class Replay;

// The server end of the client's connection; its reader throws the client's
// lines away unless told to keep them.
extern TestServer *bench_peer;

// Moves into a fresh working directory with `cache/` and links to the
// build's `gfx` and `data`, then starts the client as the program does
// (without reading any rc file, so the figures do not depend on the user's
// settings, and with fps_max 0) with `sock` connected to `bench_peer` and the
// window at the size given.
void openBenchWorld(int *argc, char **argv, int width, int height);
// The same, with `sock` the replay of the recording at the speed given (it
// stays when the recording ends) in place of a connection.
Replay *openReplayWorld(int *argc, char **argv, int width, int height, const char *recording, double speed);
// Closes the connection, frees the globals and removes the working directory.
void closeBenchWorld();

// n frames, each exactly what GLUT's display callback runs.
void runFrames(int n);
// One frame as runFrames runs it, with glFinish so the GPU work counts; its time in seconds.
double timedFrame();

// A deterministic map token for the node: 256 printable characters
// ('!'..'~', no blanks), different for different nodes.
std::string mapGridFor(int level, int x, int y);
// The map line the server sends for a "189 L X Y" request, CR LF included;
// empty when the line is no map request.
std::string mapAnswerFor(const std::string &request);

// Server lines the benchmarks build are cut at this size.
constexpr int BENCH_LINE_SIZE = 1024;
// A line formatted printf-style (without CR LF).
std::string formatLine(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The resident set of the process now, in kilobytes.
long residentKilobytes();

// What map_root holds: its nodes, the tiles with a mesh, their meshes, and the tiles showing one.
struct TreeCount {
    long nodes = 0;
    long tiles = 0;
    long meshes = 0;
    long shown = 0;
};
TreeCount countTree();

// The q-quantile (0..1) of the values, nearest rank; 0 for none.
double quantile(std::vector<double> values, double q);
