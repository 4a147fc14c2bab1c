// ocrecorder.h -- writes the recording of a session: every line received and sent, with its time
#pragma once

#include <cstdio>
#include <mutex>

// The receive thread writes the lines that arrive, the main thread those it
// sends; each record is flushed as it is written, so a recording cut off by a
// crash is whole up to its last line.
class Recorder {
public:
    // Creates the file and writes its header; a file that cannot be created
    // is a fatal error. clock gives seconds.
    Recorder(const char *path, double (*clock)());
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // A connection stands: the first starts the times (they count from
    // here); each later one, after a loss, is marked with its server and port.
    void connectionStood(const char *server, int port);
    // The connection was lost, for the reason given: a break in the session.
    void connectionLost(const char *reason);
    void received(const char *line);
    // answer: sent while carrying out a server line, so a replay sends it too.
    void sent(const char *line, bool answer);

private:
    void write(char kind, const char *text);

    char *path;
    FILE *file;  // null once writing failed
    double (*clock)();
    double start_time;
    bool started;
    std::mutex lock;
};
