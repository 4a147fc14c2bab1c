// benchsupport.cpp -- the client's world for the benchmarks: globals, a real window, a loopback peer
#include "benchsupport.h"

#include <unistd.h>

#include <GL/freeglut.h>
#include <plib/ssg.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "occlock.h"
#include "occonfig.h"
#include "ocdisplay.h"
#include "ocinstances.h"
#include "ocmapquad.h"
#include "ocprotocol.h"
#include "ocreplay.h"
#include "ocsocket.h"

TestServer *bench_peer = nullptr;

namespace {

// How long a benchmark waits for the client to connect before it gives up.
constexpr int BENCH_PEER_TIMEOUT_MS = 60000;
constexpr int GRID_FIRST_CHAR = '!';
constexpr int GRID_CHAR_COUNT = '~' - '!' + 1;
constexpr long KILOBYTE = 1024;
// "189 L X Y " with room for any three ints.
constexpr int MAP_LINE_HEAD_SIZE = 64;

std::filesystem::path work_directory;
std::filesystem::path previous_directory;

[[noreturn]] void benchFailure(const char *what)
{
    fprintf(stderr, "bench: %s\n", what);
    exit(1);
}

// The build folder: the benchmarks live in its bench/ folder.
std::filesystem::path buildFolder()
{
    std::error_code failed;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed)
        benchFailure("cannot find the executable's folder");
    return self.parent_path().parent_path();
}

void makeWorkDirectory()
{
    namespace fs = std::filesystem;
    fs::path build = buildFolder();
    char pattern[] = "/tmp/ormel-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        benchFailure("cannot make a temporary folder");
    work_directory = pattern;
    previous_directory = fs::current_path();
    fs::current_path(work_directory);
    std::error_code failed;
    fs::create_directory("cache", failed);
    if (!failed)
        fs::create_directory_symlink(build / "gfx", "gfx", failed);
    if (!failed)
        fs::create_directory_symlink(build / "data", "data", failed);
    if (failed)
        benchFailure("cannot prepare the working directory");
}

// splitmix64: any change of an input bit changes about half the output bits.
unsigned long long mix(unsigned long long value)
{
    value += 0x9e3779b97f4a7c15ULL;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

// The start-up of every benchmark: no rc file, so the figures do not depend
// on the user's settings.
StartUp benchStartUp(int width, int height)
{
    if (getenv("DISPLAY") == nullptr)
        benchFailure("no X display: run under xvfb-run -a");
    makeWorkDirectory();
    StartUp how;
    how.read_rc_file = false;
    // A benchmark must not grab the pointer of whoever runs it, nor wait for
    // its frames, wherever the pointer and the focus are.
    how.adjust = [](Config &settings) {
        settings.nomousetrap = 1;
        settings.fps_max = 0;
        settings.fps_max_unfocused = 0;
    };
    how.width = width;
    how.height = height;
    how.enter_main_loop = false;
    return how;
}

}  // namespace

void openBenchWorld(int *argc, char **argv, int width, int height)
{
    StartUp how = benchStartUp(width, height);
    // The listener's backlog takes the connect: start-up returns before the accept.
    bench_peer = new TestServer();
    how.server = "127.0.0.1";
    how.port = bench_peer->port();
    startUp(argc, argv, how);
    if (!bench_peer->accept(BENCH_PEER_TIMEOUT_MS))
        benchFailure("the client did not connect");
    bench_peer->startReader(false);
}

Replay *openReplayWorld(int *argc, char **argv, int width, int height, const char *recording, double speed)
{
    // Taken before the working directory changes.
    std::error_code failed;
    const std::string path = std::filesystem::absolute(recording, failed).string();
    if (failed)
        benchFailure("cannot find the recording");
    StartUp how = benchStartUp(width, height);
    how.replay = path.c_str();
    how.replay_speed = speed;
    startUp(argc, argv, how);
    return static_cast<Replay *>(sock);
}

void closeBenchWorld()
{
    // The client first: a peer closing under it would be a lost connection.
    shutDown();
    delete bench_peer;
    bench_peer = nullptr;
    std::error_code ignored;
    std::filesystem::current_path(previous_directory, ignored);
    std::filesystem::remove_all(work_directory, ignored);
}

void runFrames(int n)
{
    for (int frame = 0; frame < n; frame++)
        drawFrame();
}

double timedFrame()
{
    double start = getTime();
    drawFrame();
    glFinish();
    return getTime() - start;
}

std::string mapGridFor(int level, int x, int y)
{
    unsigned long long seed = mix((unsigned long long)(unsigned)level << 42 ^
                                  (unsigned long long)(unsigned)x << 21 ^ (unsigned)y);
    std::string grid(MAP_TOKEN_LENGTH, ' ');
    for (int cell = 0; cell < MAP_TOKEN_LENGTH; cell++)
        grid[cell] = char(GRID_FIRST_CHAR + mix(seed + cell) % GRID_CHAR_COUNT);
    return grid;
}

std::string mapAnswerFor(const std::string &request)
{
    int command = 0, level = 0, x = 0, y = 0;
    int used = 0;
    if (sscanf(request.c_str(), "%d %d %d %d%n", &command, &level, &x, &y, &used) != 4 || command != CMD_MAP ||
        size_t(used) != request.size())
        return "";
    char head[MAP_LINE_HEAD_SIZE];
    snprintf(head, sizeof head, "%d %d %d %d ", CMD_MAP, level, x, y);
    return head + mapGridFor(level, x, y) + "\r\n";
}

std::string formatLine(const char *format, ...)
{
    char line[BENCH_LINE_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

long residentKilobytes()
{
    FILE *file = fopen("/proc/self/statm", "r");
    long size = 0, resident = 0;
    if (file == nullptr)
        return 0;
    if (fscanf(file, "%ld %ld", &size, &resident) != 2)
        resident = 0;
    fclose(file);
    return resident * (sysconf(_SC_PAGESIZE) / KILOBYTE);
}

double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t rank = size_t(std::ceil(q * double(values.size())));
    if (rank > 0)
        rank--;
    return values[std::min(rank, values.size() - 1)];
}

namespace {

void countBelow(const MapQuad *node, TreeCount *count)
{
    count->nodes++;
    if (node->level == TILE_LEVEL) {
        int meshes = node->selector->getNumKids();
        count->tiles += meshes > 0;
        count->meshes += meshes;
        count->shown += node->selector->getFirstSelectedKid() != nullptr;
        return;
    }
    for (const MapQuad *child : node->kids)
        if (child != nullptr)
            countBelow(child, count);
}

}  // namespace

TreeCount countTree()
{
    TreeCount count;
    countBelow(map_root, &count);
    return count;
}
