// ocrecorder.h -- writes the recording of a session: every line received and sent, with its time, through a bounded buffer and a writer thread
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <pthread.h>
#include <string>

// Records wait for the writer thread in a buffer of at most this many bytes,
// while it writes the batch before them: a sink that stalls while this much
// is waiting does not keep up. It is the receive queue's bound on the text
// of waiting lines: a few seconds of the busiest world, 30 ms of a flood
// over loopback, many times a sink's ordinary stall.
constexpr size_t RECORDER_BUFFER_SIZE = 8 * 1024 * 1024;
// At the end of the session the writer gets this long to write what is
// left; a sink that takes longer is left behind, so the program ends anyway.
constexpr std::chrono::milliseconds RECORDER_CLOSE_WAIT{2000};

// The receive thread records the lines that arrive, the main thread those
// it sends; neither ever waits for the file: each hands its record to the
// buffer, which the writer thread writes out as soon as it can. A sink that
// fails, or falls so far behind that the buffer is full, stops the
// recording with one warning, as the size bound and the time limit do.
// Start-up owns the recorder, which outlives any one connection.
class Recorder {
public:
    // Opens the file and queues its header. A path the recording cannot go
    // to (a missing folder, a folder, a device, a FIFO no process reads) is
    // a fatal error saying why. clock gives seconds; max_bytes bounds the file.
    Recorder(const char *path, double (*clock)(), long long max_bytes);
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
    // What the writer thread and the recording's users share. The recorder
    // owns it; if the writer is stuck in a write at the end (a stalled disk),
    // the writer owns it from then on and frees it when the write returns.
    struct Shared {
        Shared(int fd, int wake_fd, const char *path);
        ~Shared();
        int fd;
        int wake_fd;  // an eventfd: written once the recorder gives up on the sink
        std::string path;
        std::mutex lock;
        std::condition_variable work;      // records are waiting, or the end has come
        std::condition_variable finished;  // the writer is done
        std::string pending;               // whole records, not yet taken by the writer
        bool writer_waiting = false;
        bool closing = false;   // no more records: write what is left and end
        bool given_up = false;  // the sink has had its time: end now
        bool failed = false;    // a write failed: the writer has warned
        bool done = false;      // the writer has ended
        bool recorder_gone = false;
    };

    static void *writerThread(void *shared);
    static void writeOut(Shared *shared);
    // False (the writer warned) when the sink failed or the recorder gave up on it.
    static bool writeAll(Shared *shared, const char *bytes, size_t size);
    static bool waitForSink(Shared *shared);
    // Why a record stopped the recording: none, or what ended it.
    enum class Stop { none, failed, longest_time, size_bound, behind };
    void write(char kind, const char *text);
    // Appends the record under the lock, or says why it stops the recording.
    Stop queue(char kind, const char *text);

    Shared *shared;
    double (*clock)();
    long long max_bytes;
    // Under shared->lock: the times' start, the bytes queued so far (the
    // header's included) and whether the recording has stopped.
    double start_time;
    bool started;
    long long bytes;
    bool stopped;
    pthread_t writer;
};
