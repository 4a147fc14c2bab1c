// benchsupport.cpp -- the client's world for the benchmarks: globals, a real window, a loopback peer
#include "benchsupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <GL/freeglut.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "occonfig.h"
#include "occonsole.h"
#include "ocdebug.h"
#include "ocdisplay.h"
#include "ocerror.h"
#include "ocinput.h"
#include "ocinstances.h"
#include "ocmapquad.h"
#include "ocprotocol.h"
#include "ocsocket.h"

BenchPeer *bench_peer = nullptr;

namespace {

constexpr const char *CLIENT_MARKER = "-- bench marker --";
constexpr int READ_BLOCK_SIZE = 65536;
constexpr int LISTEN_BACKLOG = 4;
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

}  // namespace

BenchPeer::BenchPeer() : listen_fd(-1), client_fd(-1), listen_port(0), keeping(false), markers_seen(0)
{
    listen_fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (listen_fd < 0 || bind(listen_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listen_fd, LISTEN_BACKLOG) != 0)
        benchFailure("cannot listen on 127.0.0.1");
    socklen_t length = sizeof address;
    getsockname(listen_fd, reinterpret_cast<sockaddr *>(&address), &length);
    listen_port = ntohs(address.sin_port);
}

BenchPeer::~BenchPeer()
{
    close();
    if (listen_fd >= 0)
        ::close(listen_fd);
}

void BenchPeer::accept()
{
    struct pollfd waiting = {listen_fd, POLLIN, 0};
    if (poll(&waiting, 1, BENCH_PEER_TIMEOUT_MS) != 1)
        benchFailure("the client did not connect");
    client_fd = ::accept(listen_fd, nullptr, nullptr);
    if (client_fd < 0)
        benchFailure("accept failed");
    reader = std::thread(&BenchPeer::readLoop, this);
}

void BenchPeer::send(const char *line)
{
    std::string bytes(line);
    bytes += "\r\n";
    sendBlock(bytes);
}

void BenchPeer::sendBlock(const std::string &bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(client_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            benchFailure("sending to the client failed");
        sent += size_t(n);
    }
}

void BenchPeer::keepLines(bool keep)
{
    std::lock_guard<std::mutex> guard(lock);
    keeping = keep;
}

std::vector<std::string> BenchPeer::takeClientLines()
{
    std::unique_lock<std::mutex> guard(lock);
    long wanted = markers_seen + 1;
    guard.unlock();
    // The client's send is synchronous: everything before the marker is on its way.
    sock->send("%s", CLIENT_MARKER);
    guard.lock();
    if (!arrived.wait_for(guard, std::chrono::milliseconds(BENCH_PEER_TIMEOUT_MS),
                          [&] { return markers_seen >= wanted; }))
        benchFailure("the client's marker line did not arrive");
    std::vector<std::string> lines;
    lines.swap(kept);
    return lines;
}

void BenchPeer::close()
{
    if (client_fd >= 0)
        shutdown(client_fd, SHUT_RDWR);
    if (reader.joinable())
        reader.join();
    if (client_fd >= 0)
        ::close(client_fd);
    client_fd = -1;
}

void BenchPeer::readLoop()
{
    std::string pending;
    std::vector<char> block(READ_BLOCK_SIZE);
    for (;;) {
        ssize_t n = recv(client_fd, block.data(), block.size(), 0);
        if (n <= 0)
            return;
        pending.append(block.data(), size_t(n));
        cutLines(&pending);
    }
}

void BenchPeer::cutLines(std::string *pending)
{
    size_t start = 0;
    std::lock_guard<std::mutex> guard(lock);
    for (size_t end = pending->find("\r\n"); end != std::string::npos; end = pending->find("\r\n", start)) {
        std::string line = pending->substr(start, end - start);
        start = end + 2;
        if (line == CLIENT_MARKER) {
            markers_seen++;
            arrived.notify_all();
        } else if (keeping) {
            kept.push_back(std::move(line));
        }
    }
    pending->erase(0, start);
}

void openBenchWorld(int *argc, char **argv, int width, int height)
{
    if (getenv("DISPLAY") == nullptr)
        benchFailure("no X display: run under xvfb-run -a");
    makeWorkDirectory();
    error = new Error();
    config = new Config();
    createInstances();

    bench_peer = new BenchPeer();
    // The constructor returns once connected; the listener's backlog takes the connect.
    sock = new Socket("127.0.0.1", bench_peer->port());
    bench_peer->accept();

    glutInit(argc, argv);
    display->width = width;
    display->height = height;
    // A benchmark must not grab the pointer of whoever runs it.
    config->nomousetrap = 1;
    display->openScreen();
    glutMainLoopEvent();
}

void closeBenchWorld()
{
    // The client first: a peer closing under it would be a fatal receive error.
    delete sock;
    sock = nullptr;
    delete bench_peer;
    bench_peer = nullptr;
    display->closeScreen();
    deleteInstances();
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
    double start = benchNow();
    drawFrame();
    glFinish();
    return benchNow() - start;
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

double benchNow()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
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
