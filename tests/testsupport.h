// testsupport.h -- what the unit tests, GL tests, benchmarks and fuzzers share: globals, temporary folders, the loopback peer
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <plib/pu.h>

#include "oclinecutter.h"

// Fresh error, config and debug globals for one test; the previous ones come back after.
class TestGlobals {
public:
    TestGlobals();
    ~TestGlobals();
};

// A new temporary folder that becomes the working directory; removed afterwards.
class TempWorkingDirectory {
public:
    TempWorkingDirectory();
    ~TempWorkingDirectory();
    const std::string &path() const { return dir; }

private:
    std::string dir;
    std::string previous;
};

// How long the peer waits for the client's marker line before it gives up: a stuck run must end.
constexpr int TEST_PEER_MARKER_TIMEOUT_MS = 60000;

// A port of 127.0.0.1 that is bound but not listening: connects to it are
// refused, and as long as it stays bound no other test can listen on it.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
    int port() const { return number; }

private:
    int fd;
    int number;
};

// A TCP listener on 127.0.0.1 with an ephemeral port, standing in for the
// world server, then the one connection it accepts. A test reads the client's
// lines itself (receiveLine), or starts the peer's reader thread, which reads
// everything the client sends, so the client never blocks on a full socket.
class TestServer {
public:
    TestServer();
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    int port() const { return listen_port; }
    // Waits (at most timeout_ms) for the client; false on time-out.
    bool accept(int timeout_ms = 10000);
    void sendRaw(const std::string &bytes);
    // One server line; CR LF is added.
    void send(const std::string &line) { sendRaw(line + "\r\n"); }
    // Receives until a CR LF ends a line (at most timeout_ms); false on time-out or close.
    bool receiveLine(std::string *line, int timeout_ms = 10000);

    // From now on the reader thread takes every line the client sends (no
    // receiveLine after this), keeping the lines or throwing them away.
    void startReader(bool keep);
    void keepLines(bool keep);
    // Every kept line the client sent since the last call: the client sends
    // a marker line through `sock`, and the reader waits for it. A marker that
    // never comes ends the process (abort), as nothing after it could be trusted.
    std::vector<std::string> takeClientLines();

    // Closes the accepted connection (the client sees the server leave).
    void closeClient();
    // Shuts the accepted connection down both ways without closing it, which
    // wakes a sendRaw or receiveLine blocked on it in another thread.
    void shutdownClient();
    void closeListener();

private:
    void readLoop();
    void cutLines(std::string *pending);

    int listen_fd;
    int client_fd;
    int listen_port;
    std::string received;
    std::thread reader;
    std::mutex lock;
    std::condition_variable arrived;
    bool keeping;
    std::vector<std::string> kept;
    long markers_seen;
};

// Takes every cut line and keeps its text, as the socket's queue would.
class RecordingSink : public LineSink {
public:
    void queueLine(char *line) override;
    std::vector<std::string> lines;
};

// Polls the condition until it holds (true) or the time-out passes (false).
bool waitUntil(const std::function<bool()> &condition, std::chrono::steady_clock::duration timeout);

// Bytes of heap the program holds now, from whichever allocator the build uses.
size_t heapInUse();

// A heap copy of the text (delete[]), as the program hands texts on.
char *heapText(const std::string &text);

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string &path);

// One record of a recording read back, its text decoded.
struct RecordRead {
    char kind;
    long long time_ms;
    std::string text;
};
// What a recording's bytes hold, read whole as a replay checks them: the
// records up to the end or to the first malformed line, the problem with
// that line ("" when there is none) and its number.
struct RecordingRead {
    std::vector<RecordRead> records;
    std::string problem;
    int line = 0;
};
RecordingRead readRecording(const std::string &bytes);

// An AC3D MATERIAL line (with its LF) of the given name and shininess, red and dull.
std::string acMaterialLine(const std::string &name, const std::string &shininess = "0");
// An AC3D object of polygons, each a list of vertex indices, of the given
// materials (all 0 when none are given) and SURF flags; it has no kids.
std::string acObject(const std::vector<std::string> &vertices, const std::vector<std::vector<int>> &polygons,
                     const std::vector<int> &materials = {}, const char *flags = "0x10");
// An AC3D model of `materials` red materials and a world of the objects.
std::string acWorld(const std::vector<std::string> &objects, int materials = 1);
void writeFile(const std::string &path, const std::string &contents);

// Every widget's fonts that draw from an atlas swapped for the bitmap fonts
// the atlases were made from, while it lives: PUI then draws them with
// PLIB's glBitmap, as it did before text came from textures. Widgets made
// meanwhile keep PUI's defaults.
class BitmapFontsEverywhere {
public:
    BitmapFontsEverywhere();
    ~BitmapFontsEverywhere();
    BitmapFontsEverywhere(const BitmapFontsEverywhere &) = delete;
    BitmapFontsEverywhere &operator=(const BitmapFontsEverywhere &) = delete;

private:
    struct Kept {
        puObject *widget;
        puFont label, legend;
    };
    std::vector<Kept> kept;
};
