// ocreplay.cpp -- the stand-in for the connection that plays a recording back
#include "ocreplay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "occlock.h"
#include "ocerror.h"
#include "octext.h"

namespace {

// The frame that takes the last lines clears the window before it carries
// them out, so the first frame wholly of the recording's end is the next one
// (the clear colour of a last CMD_TIME, a scene made ready by the last map
// data); the replay ends when the frame after that begins.
constexpr int CLOSING_FRAMES = 2;
// The recording is read in pieces of this size.
constexpr size_t REPLAY_READ_BLOCK_SIZE = 64 * 1024;
// A warning quotes at most this much of a line.
constexpr int QUOTED_LINE_LIMIT = 200;
constexpr int QUOTED_LINE_SIZE = QUOTED_LINE_LIMIT + 3;

// The line in quotes, cut to the limit; "nothing" for none.
void quoteLine(const char *line, char *buffer)
{
    if (line == nullptr)
        snprintf(buffer, QUOTED_LINE_SIZE, "nothing");
    else
        snprintf(buffer, QUOTED_LINE_SIZE, "\"%.*s\"", QUOTED_LINE_LIMIT, line);
}

void refuseLarger(const char *path)
{
    error->report(ERROR_FATAL, "The recording %s is larger than the %d MiB a replay reads.", path,
                  CONFIG_RECORD_MAX_MB_MOST);
}

}  // namespace

Replay::Replay(const char *path_text, double speed, bool exit_at_end, double (*clock)(), void (*start_over)())
    : path(copyText(path_text)), speed(speed), exit_at_end(exit_at_end), clock(clock), start_time(0), next(),
      has_next(false), new_connection(false), start_over(start_over), frame_open(false), moment_ms(0),
      lines_handed(0), closing_frames(0), ended(false), diverged(false)
{
    readRecording();
    readNextLine();
    start_time = clock();
}

Replay::~Replay() { delete[] path; }

void Replay::readRecording()
{
    // Opened once and without waiting: a FIFO that no process writes to opens
    // at once, and waitForInput bounds the wait for what it sends.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        error->report(ERROR_FATAL, "Could not open the recording %s: %s.", path, strerror(errno));
    struct stat found;
    if (fstat(fd, &found) == 0 && S_ISREG(found.st_mode) && size_t(found.st_size) > REPLAY_INPUT_MAX)
        refuseLarger(path);
    RecordingReader check;
    Record record;
    for (bool complete = false; !complete;) {
        if (!waitForInput(fd))
            error->report(ERROR_FATAL, "Nothing came from the recording %s for %lld s; is a process writing to it?",
                          path, static_cast<long long>(REPLAY_INPUT_WAIT.count()));
        const size_t before = input.size();
        // One byte past the bound tells a recording that is too long.
        input.resize(before + std::min(REPLAY_READ_BLOCK_SIZE, REPLAY_INPUT_MAX + 1 - before));
        const ssize_t got = read(fd, input.data() + before, input.size() - before);
        input.resize(before + size_t(got > 0 ? got : 0));
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0)
            error->report(ERROR_FATAL, "Could not read the recording %s: %s.", path, strerror(errno));
        if (input.size() > REPLAY_INPUT_MAX)
            refuseLarger(path);
        // Checked as it comes, so a stream that is no recording is not read on.
        complete = got == 0;
        check.setInput(input.data(), input.size(), complete);
        while (check.next(&record)) {
        }
        if (check.problem() != nullptr)
            error->report(ERROR_FATAL, "The recording %s cannot be replayed: line %d %s.", path, check.lineNumber(),
                          check.problem());
    }
    close(fd);
    // A line cut off at the end is not played.
    input.resize(check.position());
    lines.setInput(input.data(), input.size(), true);
    answers.setInput(input.data(), input.size(), true);
}

bool Replay::waitForInput(int fd)
{
    struct pollfd watched = {fd, POLLIN, 0};
    const int wait_ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(REPLAY_INPUT_WAIT).count());
    for (;;) {
        const int ready = poll(&watched, 1, wait_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        // An error of the poll itself shows in the read that follows.
        return ready != 0;
    }
}

void Replay::readNextLine()
{
    do {
        has_next = lines.next(&next);
        new_connection = new_connection || (has_next && next.kind == RECORD_CONNECTED);
    } while (has_next && next.kind != RECORD_RECEIVED);
}

char *Replay::nextLine()
{
    const bool first_of_frame = !frame_open;
    frame_open = true;
    if (!has_next) {
        // Counted up to the end only: the window may stay for ever after it.
        if (first_of_frame && closing_frames < CLOSING_FRAMES && ++closing_frames == CLOSING_FRAMES)
            finish();
        frame_open = false;
        return took(nullptr);
    }
    if (first_of_frame && speed == 0)
        moment_ms = next.time_ms;
    const double now_ms =
        speed == 0 ? double(moment_ms) : (clock() - start_time) * MILLISECONDS_PER_SECOND * speed;
    if (double(next.time_ms) > now_ms) {
        frame_open = false;
        return took(nullptr);
    }
    if (new_connection && start_over != nullptr)
        start_over();
    new_connection = false;
    char *line = copyText(next.text, next.length);
    lines_handed++;
    readNextLine();
    return took(line);
}

void Replay::send(const char *format, ...)
{
    char *buffer = new char[CONNECTION_LINE_SIZE];
    va_list args;
    va_start(args, format);
    formatLine(buffer, format, args);
    va_end(args);
    // What the user's input sends, a replay without that input cannot match.
    if (isAnswering() && !diverged)
        compareAnswer(buffer);
    delete[] buffer;
}

void Replay::compareAnswer(const char *line)
{
    Record recorded;
    bool found = false;
    while (!found && answers.next(&recorded))
        found = recorded.kind == RECORD_ANSWER;
    if (found) {
        if (strcmp(line, recorded.text) != 0)
            diverge(line, recorded.text);
        return;
    }
    // Answers to the last line handed may have been cut off with the
    // recording: only a line sent before that is a difference.
    if (has_next)
        diverge(line, nullptr);
}

void Replay::finish()
{
    ended = true;
    Record recorded;
    bool found = false;
    while (!diverged && !found && answers.next(&recorded))
        found = recorded.kind == RECORD_ANSWER;
    if (found)
        diverge(nullptr, recorded.text);
    printf("The replay of %s has ended after %ld server lines.\n", path, lines_handed);
    fflush(stdout);
    if (exit_at_end)
        endProcess(diverged ? 1 : 0);
}

void Replay::diverge(const char *sent, const char *recorded)
{
    diverged = true;
    char sent_text[QUOTED_LINE_SIZE];
    char recorded_text[QUOTED_LINE_SIZE];
    quoteLine(sent, sent_text);
    quoteLine(recorded, recorded_text);
    // Given once, and never left out: a replay with --replay-exit ends on it.
    error->report(ERROR_WARNING_ONCE, "The replay differs from the recording: sent %s, recorded %s.", sent_text,
                  recorded_text);
}
