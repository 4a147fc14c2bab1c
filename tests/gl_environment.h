// gl_environment.h -- what the GL tests share: the peer of the client's connection, a fresh map tree
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <plib/sg.h>

#include "testsupport.h"

class MapQuad;
class Player;
class Socket;

// The server end of the global `sock`.
extern TestServer *gl_server;
// `sock`: the socket start-up made, whose queue the tests fill.
extern Socket *gl_socket;

// Every line the client sent since the last call (a marker line closes the batch).
std::vector<std::string> linesSentByClient();

// A new empty `map_root` that keeps the whole world, in a temporary working
// directory with a `cache` folder (unless told otherwise) and a `data` folder
// linking the build's models, to which a test may add its own; the old tree
// and directory come back after.
class FreshMapTree {
public:
    explicit FreshMapTree(bool with_cache = true);
    ~FreshMapTree();
    FreshMapTree(const FreshMapTree &) = delete;
    FreshMapTree &operator=(const FreshMapTree &) = delete;

private:
    std::filesystem::path build_dir = std::filesystem::current_path();  // before the directory changes
    TempWorkingDirectory directory;
    MapQuad *previous;
};

// The world-object globals for one test: no objects, no player, no player id
// and no time folding at the start; every object left is deleted at the end,
// and the globals come back.
class FreshObjects {
public:
    FreshObjects();
    ~FreshObjects();
    FreshObjects(const FreshObjects &) = delete;
    FreshObjects &operator=(const FreshObjects &) = delete;

private:
    Player *saved_player;
    int saved_player_id;
    bool saved_folding;
};

// The console for one test: prompt 0 and the entry line empty, hidden and
// accepting, as the console's set-up leaves them; the prompt, the status text
// and that state come back after.
class FreshConsole {
public:
    FreshConsole();
    ~FreshConsole();
    FreshConsole(const FreshConsole &) = delete;
    FreshConsole &operator=(const FreshConsole &) = delete;

private:
    int saved_prompt;
    const char *saved_status;
};

// Deletes every object, oldest first; a deletion that leaves an end of the list on it is a failure.
void deleteAllObjects();

// Frames that draw the world leave ssg's state behind: GL comes back as the
// window set it (ssg forces its own state at the start of every draw, so this
// is safe), with the back buffer cleared, so no frame of a test is left in it.
class KeptGlState {
public:
    KeptGlState();
    ~KeptGlState();
    KeptGlState(const KeptGlState &) = delete;
    KeptGlState &operator=(const KeptGlState &) = delete;
};

// The window's pixels (RGBA, the bottom row first) after clearing the back
// buffer to black and running `draw`; GL's state comes back after.
std::vector<unsigned char> drawnPixels(const std::function<void()> &draw);

// The camera as found: ssg's view is rebuilt from the restored coordinates.
class KeepCamera {
public:
    KeepCamera();
    ~KeepCamera();
    KeepCamera(const KeepCamera &) = delete;
    KeepCamera &operator=(const KeepCamera &) = delete;

private:
    sgCoord saved;
};

// An object's coordinates as placed on the ground: x, y, z (to a thousandth)
// and heading as given, pitch and roll 0.
void expectCoord(const sgCoord &c, float x, float y, float z, float h, const std::string &label);

class ssgBranch;
// The height test of a whole scene graph below `root` (scene_root, or one
// node): the highest plane over (x, y) among ssgHOT's hits, SCENE_NO_SURFACE
// for none. Scene::getHeight must give what it gives for scene_root.
float searchedHeight(ssgBranch *root, float x, float y);

// A 16 x 16 map grid in which no two quarters (nor their quarters) are alike.
std::string patternGrid();

// Level 0 of a GL texture as GL holds it, as RGBA, and its minifying filter.
struct TexturePixels {
    int width = 0;
    int height = 0;
    int min_filter = 0;
    std::vector<unsigned char> rgba;
};
TexturePixels texturePixels(unsigned handle);
