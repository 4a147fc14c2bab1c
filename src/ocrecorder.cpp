// ocrecorder.cpp -- writes the recording of a session: every line received and sent, with its time, through a bounded buffer and a writer thread
#include "ocrecorder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "occlock.h"
#include "ocerror.h"
#include "ocrecording.h"

namespace {

constexpr long long BYTES_PER_MIB = 1024 * 1024;
// Room for the system's words for a failed write ("No space left on device").
constexpr size_t RECORDER_REASON_SIZE = 128;

const char *reasonText(int number, char *buffer)
{
    // The GNU strerror_r, safe on the writer thread beside the others.
    return strerror_r(number, buffer, RECORDER_REASON_SIZE);
}

// A recording goes to a file, or to a pipe that is read (/dev/stdout, a
// FIFO with its reader, a shell's >(...)); what it refuses, it names.
int openSink(const char *path)
{
    struct stat found;
    if (stat(path, &found) == 0) {
        if (S_ISDIR(found.st_mode))
            error->report(ERROR_FATAL, "The recording %s is a folder; name a file to record to.", path);
        if (S_ISCHR(found.st_mode) || S_ISBLK(found.st_mode))
            error->report(ERROR_FATAL, "The recording %s is a device; a recording goes to a file or a pipe.", path);
        if (S_ISSOCK(found.st_mode))
            error->report(ERROR_FATAL, "The recording %s is a socket; a recording goes to a file or a pipe.", path);
    }
    // Non-blocking: a FIFO that no process reads fails at once instead of
    // waiting for a reader, and a pipe's writer can be woken to give up.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        char reason[RECORDER_REASON_SIZE];
        if (errno == ENXIO)
            error->report(ERROR_FATAL, "The recording %s is a FIFO that no process reads; start its reader first.",
                          path);
        error->report(ERROR_FATAL, "Could not create the recording %s: %s.", path, reasonText(errno, reason));
        return -1;
    }
    // What was looked at before the open may have been replaced since.
    if (fstat(fd, &found) != 0 || !(S_ISREG(found.st_mode) || S_ISFIFO(found.st_mode))) {
        close(fd);
        error->report(ERROR_FATAL, "The recording %s is not a file or a pipe.", path);
    }
    return fd;
}

}  // namespace

Recorder::Shared::Shared(int fd, int wake_fd, const char *path) : fd(fd), wake_fd(wake_fd), path(path) {}

Recorder::Shared::~Shared()
{
    close(fd);
    close(wake_fd);
}

Recorder::Recorder(const char *path, double (*clock)(), long long max_bytes)
    : shared(nullptr), clock(clock), max_bytes(max_bytes), start_time(clock()), started(false), bytes(0),
      stopped(false), writer()
{
    const int fd = openSink(path);
    const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0)
        error->report(ERROR_FATAL, "CreateSemaphore failed, low on resources?");
    shared = new Shared(fd, wake_fd, path);
    shared->pending = std::string(RECORDING_HEADER) + "\n";
    bytes = static_cast<long long>(shared->pending.size());
    if (pthread_create(&writer, nullptr, writerThread, shared) != 0)
        error->report(ERROR_FATAL, "CreateThread failed, low on resources?");
}

Recorder::~Recorder()
{
    const std::string path = shared->path;
    bool cut = false;
    bool left_behind = false;
    {
        std::unique_lock<std::mutex> guard(shared->lock);
        shared->closing = true;
        shared->work.notify_one();
        const auto writer_done = [this] { return shared->done; };
        if (!shared->finished.wait_for(guard, RECORDER_CLOSE_WAIT, writer_done)) {
            // A writer waiting for a pipe wakes at once; one inside a write
            // to a stalled disk only when that returns.
            shared->given_up = true;
            const uint64_t one = 1;
            (void)!::write(shared->wake_fd, &one, sizeof one);
            shared->work.notify_one();
            cut = !stopped && !shared->failed;
            left_behind = !shared->finished.wait_for(guard, RECORDER_CLOSE_WAIT, writer_done);
            shared->recorder_gone = left_behind;
        }
    }
    if (left_behind) {
        pthread_detach(writer);
    } else {
        pthread_join(writer, nullptr);
        delete shared;
    }
    if (cut)
        error->report(ERROR_WARNING_ONCE, "The recording %s did not take its last lines in time; it ends before them.",
                      path.c_str());
}

void *Recorder::writerThread(void *data)
{
    // A pipe whose reader has gone fails the write (EPIPE) instead of ending the process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    Shared *shared = static_cast<Shared *>(data);
    writeOut(shared);
    bool orphaned = false;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->done = true;
        orphaned = shared->recorder_gone;
        shared->finished.notify_one();
    }
    if (orphaned)
        delete shared;
    return nullptr;
}

void Recorder::writeOut(Shared *shared)
{
    std::string batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(shared->lock);
            while (shared->pending.empty() && !shared->closing && !shared->given_up) {
                shared->writer_waiting = true;
                shared->work.wait(guard);
                shared->writer_waiting = false;
            }
            if (shared->given_up || shared->pending.empty())
                return;
            // The two buffers trade places, so neither is allocated again.
            batch.swap(shared->pending);
        }
        if (!writeAll(shared, batch.data(), batch.size()))
            return;
        batch.clear();
    }
}

bool Recorder::writeAll(Shared *shared, const char *out, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(shared->fd, out, size);
        if (written > 0) {
            out += written;
            size -= size_t(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written == 0 || errno == EAGAIN) {
            if (!waitForSink(shared))
                return false;
            continue;
        }
        char reason[RECORDER_REASON_SIZE];
        error->report(ERROR_WARNING_ONCE, "Could not write the recording %s: %s; recording stopped.",
                      shared->path.c_str(), reasonText(errno, reason));
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->failed = true;
        return false;
    }
    return true;
}

bool Recorder::waitForSink(Shared *shared)
{
    struct pollfd watched[2] = {{shared->fd, POLLOUT, 0}, {shared->wake_fd, POLLIN, 0}};
    for (;;) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Given up: the end of the session came and went while the sink stood still.
        if (watched[1].revents != 0)
            return false;
        // Ready, or broken: the next write says which.
        if (watched[0].revents != 0)
            return true;
    }
}

void Recorder::connectionStood(const char *server, int port)
{
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        if (!started) {
            started = true;
            start_time = clock();
            return;
        }
    }
    char text[RECORDING_CONNECTION_SIZE];
    snprintf(text, sizeof text, "%s %d", server, port);
    write(RECORD_CONNECTED, text);
}

void Recorder::connectionLost(const char *reason) { write(RECORD_LOST, reason); }

void Recorder::received(const char *line) { write(RECORD_RECEIVED, line); }

void Recorder::sent(const char *line, bool answer) { write(answer ? RECORD_ANSWER : RECORD_USER, line); }

void Recorder::write(char kind, const char *text)
{
    Stop stop = Stop::none;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        if (stopped)
            return;
        stop = queue(kind, text);
        stopped = stop != Stop::none;
    }
    const char *path = shared->path.c_str();
    switch (stop) {
    case Stop::none:
    case Stop::failed:  // the writer has warned
        return;
    case Stop::longest_time:
        error->report(ERROR_WARNING_ONCE, "The recording %s has reached its longest time; recording stopped.", path);
        return;
    case Stop::size_bound:
        error->report(ERROR_WARNING_ONCE, "The recording %s has reached its size bound of %lld MiB; recording stopped.",
                      path, max_bytes / BYTES_PER_MIB);
        return;
    case Stop::behind:
        error->report(ERROR_WARNING_ONCE,
                      "The recording %s is not written fast enough (%zu MiB wait for it); recording stopped.", path,
                      RECORDER_BUFFER_SIZE / size_t(BYTES_PER_MIB));
        return;
    }
}

Recorder::Stop Recorder::queue(char kind, const char *text)
{
    if (shared->failed)
        return Stop::failed;
    // The time is read under the lock, so the records' times never go back.
    const long long time_ms = static_cast<long long>((clock() - start_time) * MILLISECONDS_PER_SECOND);
    if (time_ms > RECORDING_TIME_LIMIT_MS)
        return Stop::longest_time;
    const long long record_time = time_ms < 0 ? 0 : time_ms;
    const size_t size = recordSize(record_time, text);
    if (bytes + static_cast<long long>(size) > max_bytes)
        return Stop::size_bound;
    if (shared->pending.size() + size > RECORDER_BUFFER_SIZE)
        return Stop::behind;
    const size_t at = shared->pending.size();
    shared->pending.resize(at + size);
    writeRecord(&shared->pending[at], kind, record_time, text);
    bytes += static_cast<long long>(size);
    if (shared->writer_waiting)
        shared->work.notify_one();
    return Stop::none;
}
