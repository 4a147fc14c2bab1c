// benchsupport.h -- the client's world for the benchmarks: globals, a real window, a loopback peer
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// How long a benchmark waits on its peer before it gives up (a stuck run must end).
constexpr int BENCH_PEER_TIMEOUT_MS = 60000;

// The server end of the client's connection: a listener on 127.0.0.1 with an
// ephemeral port, then the one accepted connection. A thread reads whatever
// the client sends, so the client never blocks on a full socket; it throws
// the lines away unless asked to keep them.
class BenchPeer {
public:
    BenchPeer();
    ~BenchPeer();
    BenchPeer(const BenchPeer &) = delete;
    BenchPeer &operator=(const BenchPeer &) = delete;

    int port() const { return listen_port; }
    // Takes the client's connection (it must already be connecting) and starts the reader.
    void accept();

    // One server line; CR LF is added.
    void send(const char *line);
    void send(const std::string &line) { send(line.c_str()); }
    // Bytes as given, in as few writes as the socket allows: lines ready-made with their CR LF.
    void sendBlock(const std::string &bytes);

    // From now on the client's lines are kept (true) or thrown away (false).
    void keepLines(bool keep);
    // Every line the client sent before this call and after the last one
    // (kept lines only): the client sends a marker, which the reader waits for.
    std::vector<std::string> takeClientLines();

    // Closes the connection; the reader ends.
    void close();

private:
    void readLoop();
    void cutLines(std::string *pending);

    int listen_fd;
    int client_fd;
    int listen_port;
    std::thread reader;
    std::mutex lock;
    std::condition_variable arrived;
    bool keeping;
    std::vector<std::string> kept;
    long markers_seen;
};

extern BenchPeer *bench_peer;

// Builds the client's globals as the program's start does (without reading
// any rc file, so the figures do not depend on the user's settings),
// connects `sock` to `bench_peer`, moves into a fresh working directory with
// `cache/` and links to the build's `gfx` and `data`, opens the window at
// the size given and runs the first reshape.
void openBenchWorld(int *argc, char **argv, int width, int height);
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

// Seconds from a monotonic clock.
double benchNow();
// The q-quantile (0..1) of the values, nearest rank; 0 for none.
double quantile(std::vector<double> values, double q);
