// ocreplay.h -- the stand-in for the connection that plays a recording back
#pragma once

#include <chrono>
#include <vector>

#include "occonfig.h"
#include "occonnection.h"
#include "ocrecording.h"

// A replay reads at most this much: the largest recording the recorder writes.
constexpr size_t REPLAY_INPUT_MAX = size_t(CONFIG_RECORD_MAX_MB_MOST) * CONFIG_MEGABYTE;
// A pipe or FIFO may take this long between two pieces of the recording
// (the first among them) before the replay gives up on it: a FIFO that no
// process writes to is refused with a message instead of waited for in silence.
constexpr std::chrono::seconds REPLAY_INPUT_WAIT{10};

// Hands the frame loop the recorded server lines at their recorded times
// through nextLine, as the connection would; what the client sends goes
// nowhere, but the lines it sends in answer to server lines are compared
// with those the recording says it sent.
class Replay : public Connection {
public:
    // Reads the recording once, from a file, a pipe or a FIFO, and checks
    // every record: a malformed one is a fatal error, found as soon as its
    // line has come.
    // The times count from here, speed times as fast as recorded; speed 0
    // gives each frame the lines of the next recorded moment. The replay
    // ends once a whole frame has been drawn after the last lines were
    // carried out; exit_at_end: the process ends then, with status 1 when the
    // replay diverged. clock gives seconds. Where the recording holds a new
    // connection (a session with reconnect), start_over runs before its first
    // line, as it did when the client reconnected.
    Replay(const char *path, double speed, bool exit_at_end, double (*clock)(), void (*start_over)() = nullptr);
    ~Replay() override;

    char *nextLine() override;
    void send(const char *format, ...) override __attribute__((format(printf, 2, 3)));
    // A replay is never lost: at its end the window stays, or the process ends.
    bool isOpen() const override { return true; }
    const char *lossReason() const override { return nullptr; }

    bool hasEnded() const { return ended; }
    bool hasDiverged() const { return diverged; }

private:
    // Reads and checks the whole recording; the readers then play what was checked.
    void readRecording();
    // Waits until the input has more for a read; false once REPLAY_INPUT_WAIT has passed.
    bool waitForInput(int fd);
    // Moves on to the next server line, if any.
    void readNextLine();
    void compareAnswer(const char *line);
    void finish();
    void diverge(const char *sent, const char *recorded);

    char *path;
    double speed;
    bool exit_at_end;
    double (*clock)();
    double start_time;
    std::vector<char> input;  // the whole recording, up to its last whole line
    RecordingReader lines;    // the server's lines
    RecordingReader answers;  // the lines the client sent in answer
    Record next;              // the next server line, while has_next
    bool has_next;
    bool new_connection;  // a new connection began before the next line
    void (*start_over)();
    bool frame_open;  // a frame is taking lines: no null returned since its first call
    long long moment_ms;  // speed 0: the time of the moment this frame takes
    long lines_handed;
    int closing_frames;  // frames begun since the last line was handed
    bool ended;
    bool diverged;
};
