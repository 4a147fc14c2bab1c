// fuzz_dispatch.cpp -- Protocol::dispatch with the real objects, terrain and widgets behind it
//
// The client's globals are built as the program builds them, with a real GLUT
// window, and `sock` is connected to a peer on 127.0.0.1 whose thread reads
// everything the client sends. The input is cut into lines at CR, LF (and
// NUL, which no line can hold), at most DISPATCH_LINES of them; each is
// dispatched, then one frame is drawn. Afterwards the harness checks what is
// cheap to check: only the known warnings, a consistent object list and scene
// graph, well-formed lines to the server, nothing written outside cache/.
//
// Inputs must not depend on each other: so after each input every object is
// deleted, the player, its id and the time of day (the fold, fog and clear
// colour, the sun) are forgotten, the console is reset, and map_root is
// rebuilt, when the input made it grow, with its cache files removed. One
// input can then hold only what its lines build: a player move makes the
// rings of tiles around it (and frees what lies far from them), a map line
// builds one node's meshes near the player and only writes its file
// elsewhere. The window, the widgets, PLIB and the connection stay from one
// input to the next, as they do in a running client (tests/fuzz/README.md
// lists what carries over).
#include <GL/freeglut.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <plib/puGLUT.h>
#include <plib/ssg.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "occonfig.h"
#include "occonsole.h"
#include "ocdisplay.h"
#include "ocerror.h"
#include "ocinstances.h"
#include "oclandscape.h"
#include "ocmapcache.h"
#include "ocmapquad.h"
#include "ocobject.h"
#include "ocprotocol.h"
#include "ocscene.h"
#include "ocsocket.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// Lines of one input that are dispatched; the rest are not used.
constexpr size_t DISPATCH_LINES = 16;
// A small window keeps the pixel work of each frame low.
constexpr int WINDOW_WIDTH = 160;
constexpr int WINDOW_HEIGHT = 120;
// X events are read every so many inputs, so that none pile up.
constexpr int EVENTS_EVERY = 256;
constexpr int PEER_TIMEOUT_MS = 60000;
constexpr int WORLD_SIZE = 1 << MAP_WORLD_SHIFT;

// What the console's status line shows between inputs.
const char FUZZ_STATUS[] = "fuzz";
// The console's frame-rate clock moves on this much a reading, so every
// frame shows the same rate whatever the machine's speed.
constexpr double FRAME_CLOCK_STEP = 1.0 / 64;

TestServer *peer = nullptr;
// What CMD_TIME changes outside the dispatcher's own state, as start-up left it.
struct Sky {
    GLfloat fog[4];
    GLfloat clear[4];
    sgVec3 sun;
};
Sky start_sky;
std::string work_folder;
std::set<std::string> model_links;
long inputs_run = 0;

// "50 x y heading" exactly as the client's "%d %f %f %f" writes it, with coordinates dispatch accepts.
bool isMove(const std::string &line)
{
    int command = 0, used = 0;
    float x, y, heading;
    if (sscanf(line.c_str(), "%d %f %f %f%n", &command, &x, &y, &heading, &used) != 4 || command != CMD_MOVE)
        return false;
    for (float value : {x, y, heading})
        if (!std::isfinite(value) || fabsf(value) > PROTOCOL_COORDINATE_LIMIT)
            return false;
    char again[SOCKET_BLOCK_SIZE];
    snprintf(again, sizeof again, "%d %f %f %f", CMD_MOVE, x, y, heading);
    return line == again;
}

// "189 level x y" for a tile of the world: levels 8 to 12, a tile's corner.
bool isMapRequest(const std::string &line)
{
    int command = 0, level = 0, x = 0, y = 0, used = 0;
    if (sscanf(line.c_str(), "%d %d %d %d%n", &command, &level, &x, &y, &used) != 4 || command != CMD_MAP)
        return false;
    if (level < MAP_LOWEST_DATA_LEVEL || level > TILE_LEVEL)
        return false;
    for (int corner : {x, y})
        if (corner < 0 || corner >= WORLD_SIZE || corner % TILE_SIZE != 0)
            return false;
    char again[SOCKET_BLOCK_SIZE];
    snprintf(again, sizeof again, "%d %d %d %d", CMD_MAP, level, x, y);
    return line == again;
}

// The first line the client sent that is neither a move nor a map request as the client may send them, or "".
std::string firstMalformed(const std::vector<std::string> &lines)
{
    for (const std::string &line : lines)
        if (!isMove(line) && !isMapRequest(line))
            return line.empty() ? "(an empty line)" : line;
    return "";
}

// A warning the dispatcher, the objects or the terrain may give: a fixed
// start and end around an argument.
struct KnownWarning {
    const char *start;
    const char *end;
    enum Kind { NONE, HEX, INT, TEXT } argument;
};
const KnownWarning KNOWN_WARNINGS[] = {
    {"Unknown protocol command received: 0x", "", KnownWarning::HEX},
    {"Invalid parameters to protocol command CMD_MOVE.", "", KnownWarning::NONE},
    {"Object ", " not found!", KnownWarning::INT},
    {"Invalid parameters to protocol command CMD_ADD_OBJECT.", "", KnownWarning::NONE},
    {"Model file name too long in CMD_ADD_OBJECT; the object has no model.", "", KnownWarning::NONE},
    {"Model file name '", "' refused: it leaves the model folder.", KnownWarning::TEXT},
    {"Invalid parameters to protocol command CMD_MAP.", "", KnownWarning::NONE},
    // PLIB's loader, for model names that name no model file.
    {"ssgLoadAC: Failed to open '", "' for reading", KnownWarning::TEXT},
    {"ssgLoadAC: '", "' is not in AC3D format.", KnownWarning::TEXT},
};

bool isArgument(const std::string &text, KnownWarning::Kind kind)
{
    const char *digits = kind == KnownWarning::HEX ? "0123456789ABCDEF" : "0123456789";
    switch (kind) {
    case KnownWarning::NONE: return text.empty();
    case KnownWarning::TEXT: return true;
    case KnownWarning::INT:
        if (!text.empty() && text[0] == '-')
            return text.size() > 1 && text.find_first_not_of(digits, 1) == std::string::npos;
        [[fallthrough]];
    case KnownWarning::HEX: return !text.empty() && text.find_first_not_of(digits) == std::string::npos;
    }
    return false;
}

bool isKnownWarning(const std::string &text)
{
    for (const KnownWarning &known : KNOWN_WARNINGS) {
        size_t start = strlen(known.start);
        size_t end = strlen(known.end);
        if (text.size() >= start + end && text.compare(0, start, known.start) == 0 &&
            text.compare(text.size() - end, end, known.end) == 0 &&
            isArgument(text.substr(start, text.size() - start - end), known.argument))
            return true;
    }
    return false;
}

// Every line on stderr is one of the known warnings.
void checkWarnings(const std::string &written)
{
    static const std::string PREFIX = "WARNING: ";
    size_t start = 0;
    while (start < written.size()) {
        size_t end = written.find('\n', start);
        if (end == std::string::npos)
            fuzzFailure("stderr ends in an unfinished line: \"%s\"", printable(written.substr(start)).c_str());
        std::string line = written.substr(start, end - start);
        if (line.compare(0, PREFIX.size(), PREFIX) != 0 || !isKnownWarning(line.substr(PREFIX.size())))
            fuzzFailure("unexpected text on stderr: \"%s\"", printable(line).c_str());
        start = end + 1;
    }
}

// Oldest to newest and back, every object once, the player among them, and
// one transform under the scene root for each.
void checkObjects(size_t most)
{
    size_t count = 0;
    bool player_seen = false;
    Object *previous = nullptr;
    for (Object *o = first_object; o != nullptr; o = o->getNewer()) {
        if (o->getOlder() != previous)
            fuzzFailure("object %zu of the list does not lead back to the one before it", count);
        if (o->getId() <= 0)
            fuzzFailure("object %zu has the id %d", count, o->getId());
        if (++count > most)
            fuzzFailure("more than %zu objects from %zu lines: the list loops", most, most);
        player_seen = player_seen || o == player;
        previous = o;
    }
    if (last_object != previous)
        fuzzFailure("last_object is not the newest object of the list");
    if (player != nullptr && !player_seen)
        fuzzFailure("player is no object of the list");
    int kids = scene->scene_root->getNumKids();
    if (size_t(kids) != count + 1)
        fuzzFailure("the scene root holds %d kids for %zu objects and the terrain", kids, count);
}

void deleteObjects()
{
    while (first_object != nullptr) {
        Object *oldest = first_object;
        delete oldest;
        if (first_object == oldest)
            fuzzFailure("deleting the oldest object left it first in the list");
    }
    if (last_object != nullptr || player != nullptr)
        fuzzFailure("the list is empty, but last_object or player is not");
    if (scene->scene_root->getNumKids() != 1)
        fuzzFailure("with every object gone the scene root holds %d kids", scene->scene_root->getNumKids());
}

bool isCacheName(const std::string &name)
{
    MapCacheName readings[2];
    return readMapCacheName(name.c_str(), readings) > 0;
}

// Told of every name made, removed or moved in the working directory, cache/
// and data/, so that the folders are listed only after an input that did so.
int folder_watch = -1;

void watchFolders()
{
    folder_watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (folder_watch < 0)
        fuzzFailure("inotify_init1 failed");
    for (const char *folder : {".", "cache", "data"})
        if (inotify_add_watch(folder_watch, folder, IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) < 0)
            fuzzFailure("cannot watch %s", folder);
}

// Whether a name changed since the last call (an overflow of the event queue
// counts as one); the events are taken.
bool foldersChanged()
{
    alignas(inotify_event) char events[4096];
    bool changed = false;
    while (read(folder_watch, events, sizeof events) > 0)
        changed = true;
    return changed;
}

// Only cache files were written, and only into cache/; they are removed.
void checkAndClearFolder()
{
    if (!foldersChanged())
        return;
    for (const fs::directory_entry &entry : fs::directory_iterator(".")) {
        std::string name = entry.path().filename().string();
        if (name != "cache" && name != "data" && name != "gfx")
            fuzzFailure("the client made \"%s\" in its working directory", printable(name).c_str());
    }
    std::set<std::string> models;
    for (const fs::directory_entry &entry : fs::directory_iterator("data"))
        models.insert(entry.path().filename().string());
    if (models != model_links)
        fuzzFailure("the data folder changed");
    std::vector<fs::path> written;
    for (const fs::directory_entry &entry : fs::directory_iterator("cache")) {
        std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || !isCacheName(name))
            fuzzFailure("the cache holds \"%s\", which is no cache file", printable(name).c_str());
        written.push_back(entry.path());
    }
    for (const fs::path &file : written)
        fs::remove(file);
    // The removals' own events.
    foldersChanged();
}

// A new empty tree; the old one must take all its tiles out of the terrain branch.
void renewMapTree()
{
    delete map_root;
    if (landscape->terrain_root->getNumKids() != 0)
        fuzzFailure("the freed map tree left %d tiles in the terrain branch", landscape->terrain_root->getNumKids());
    map_root = new MapQuad(nullptr, MAP_ROOT_LEVEL, 0, 0);
}

// A tree no line has grown: no node below the root, no data.
bool isMapTreeNew()
{
    for (MapQuad *kid : map_root->kids)
        if (kid != nullptr)
            return false;
    return !map_root->hasData();
}


double frameClock()
{
    static double now = 0;
    return now += FRAME_CLOCK_STEP;
}

void keepSky(Sky *sky)
{
    glGetFloatv(GL_FOG_COLOR, sky->fog);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, sky->clear);
    ssgGetLight(0)->getPosition(sky->sun);
}

void restoreSky(const Sky &sky)
{
    glFogfv(GL_FOG_COLOR, sky.fog);
    glClearColor(sky.clear[0], sky.clear[1], sky.clear[2], sky.clear[3]);
    ssgGetLight(0)->setPosition(sky.sun);
}

// Each model of data/ loaded once, as objects of it load it, and held by
// the harness for the whole run: every input finds them on the shelf, as a
// running client does the models of the objects around it, and no input
// pays for checking and loading them again.
void holdModels()
{
    int id = 1;
    for (const std::string &name : model_links) {
        const std::string line = std::to_string(CMD_ADD_OBJECT) + " " + std::to_string(id++) + " 0 0 0 " + name;
        protocol->dispatch(line.c_str());
        if (last_object == nullptr || last_object->getModel() == nullptr)
            fuzzFailure("the model %s did not load", name.c_str());
        last_object->getModel()->ref();
    }
    deleteObjects();
}

// PUI's window size, as the reshapes left it in display: PUI's GLUT
// function asks the X server for each side (two round trips each) several
// times a frame, and the harness's window never changes size.
void windowSize(int *width, int *height)
{
    *width = display->width;
    *height = display->height;
}

void resetWorld()
{
    deleteObjects();
    player_id = -1;
    time_folding = false;
    restoreSky(start_sky);
    console->prompt = 0;
    console->clearInputLine();
    console->status_text->setLabel(FUZZ_STATUS);
    if (!isMapTreeNew())
        renewMapTree();
    checkAndClearFolder();
}

std::vector<std::string> linesOf(const uint8_t *data, size_t size)
{
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < size; i++) {
        char c = char(data[i]);
        if (c == '\r' || c == '\n' || c == '\0') {
            if (lines.size() == DISPATCH_LINES)
                return lines;
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

// cache/ for the map files, data/ with links to the build's models, gfx/ with its texture.
void makeWorkingDirectory()
{
    work_folder = makeWorkFolder();
    const fs::path build = ORMEL_FUZZ_BUILD_DIR;
    fs::create_directory(fs::path(work_folder) / "cache");
    fs::create_directory(fs::path(work_folder) / "data");
    fs::create_directory(fs::path(work_folder) / "gfx");
    fs::create_symlink(build / TERRAIN_TEXTURE, fs::path(work_folder) / TERRAIN_TEXTURE);
    for (const fs::directory_entry &model : fs::directory_iterator(build / "data")) {
        if (model.is_regular_file() && model.path().extension() == ".ac") {
            fs::create_symlink(model.path(), fs::path(work_folder) / "data" / model.path().filename());
            model_links.insert(model.path().filename().string());
        }
    }
    if (model_links.empty())
        fuzzFailure("no models in %s/data: build the ormel_data target", ORMEL_FUZZ_BUILD_DIR);
    fs::current_path(work_folder);
    watchFolders();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    if (getenv("DISPLAY") == nullptr)
        fuzzFailure("fuzz_dispatch needs an X server: run it through run_in_xvfb.py");
    // Mesa draws on this thread: the harness keeps to one core, and a frame
    // costs no hand-over to Mesa's threads and back.
    setenv("LP_NUM_THREADS", "0", 1);
    // With the peer's reader thread, which takes the client's lines after each input.
    pinToCurrentCore();
    anchorFuzzerPaths(argc, argv);
    makeWorkingDirectory();

    peer = new TestServer();
    StartUp how;
    how.read_rc_file = false;
    // The pointer stays where it is; the shown terrain reaches 7 tiles, as by
    // default; a frame follows the input at once, with the focus or without.
    // The menu bar is hidden: no server line reaches it, and drawing its
    // entries took more than half of each frame.
    how.adjust = [](Config &settings) {
        settings.nomousetrap = 1;
        settings.fps_max = 0;
        settings.fps_max_unfocused = 0;
        settings.nomenu = 1;
    };
    how.server = "127.0.0.1";
    how.port = peer->port();
    how.width = WINDOW_WIDTH;
    how.height = WINDOW_HEIGHT;
    how.enter_main_loop = false;
    // GLUT takes no flag meant for libFuzzer.
    int glut_argc = 1;
    char *glut_argv[] = {(*argv)[0], nullptr};
    startUp(&glut_argc, glut_argv, how);
    // Every warning in a window of its own, so that none is left out for
    // what an earlier input warned; nothing else has warned yet.
    delete error;
    error = new Error(nextWarningWindow);
    if (!peer->accept(PEER_TIMEOUT_MS))
        fuzzFailure("the client did not connect");
    peer->startReader(true);
    console->status_text->setLabel(FUZZ_STATUS);
    console->clock = frameClock;
    if (glutGet(GLUT_WINDOW_WIDTH) != display->width || glutGet(GLUT_WINDOW_HEIGHT) != display->height)
        fuzzFailure("the window is %d x %d, the display holds %d x %d", glutGet(GLUT_WINDOW_WIDTH),
                    glutGet(GLUT_WINDOW_HEIGHT), display->width, display->height);
    puSetWindowFuncs(puGetWindowGLUT, puSetWindowGLUT, windowSize, puSetWindowSizeGLUT);
    // Once ready the client stays so: every frame with a player draws the world.
    scene_ready = true;
    keepSky(&start_sky);
    holdModels();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> lines = linesOf(data, size);
    std::string written;
    {
        StreamCapture err(&stderr);
        for (const std::string &line : lines)
            protocol->dispatch(line.c_str());
        drawFrame();
        written = err.take();
    }
    checkWarnings(written);
    checkObjects(lines.size());
    std::string malformed = firstMalformed(peer->takeClientLines());
    if (!malformed.empty())
        fuzzFailure("the client sent \"%s\"", printable(malformed).c_str());
    resetWorld();
    if (++inputs_run % EVENTS_EVERY == 0)
        glutMainLoopEvent();
    return 0;
}
