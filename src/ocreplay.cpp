// ocreplay.cpp -- the stand-in for the connection that plays a recording back
#include "ocreplay.h"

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

}  // namespace

Replay::Replay(const char *path_text, double speed, bool exit_at_end, double (*clock)(), void (*start_over)())
    : path(copyText(path_text)), speed(speed), exit_at_end(exit_at_end), clock(clock),
      start_time(0), lines(path_text), answers(path_text), next(), has_next(false), new_connection(false),
      start_over(start_over), frame_open(false),
      moment_ms(0), lines_handed(0), closing_frames(0), ended(false), diverged(false)
{
    checkWholeRecording();
    readNextLine();
    start_time = clock();
}

Replay::~Replay() { delete[] path; }

void Replay::checkWholeRecording()
{
    RecordingReader check(path);
    if (!check.isOpen())
        error->report(ERROR_FATAL, "Could not open the recording %s.", path);
    Record record;
    while (check.next(&record)) {
    }
    if (check.problem() != nullptr)
        error->report(ERROR_FATAL, "The recording %s cannot be replayed: line %d %s.", path,
                      check.lineNumber(), check.problem());
    // A line cut off at the end, and whatever is added to the file from now on, is not played.
    lines.stopAt(check.position());
    answers.stopAt(check.position());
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
    error->report(ERROR_WARNING, "The replay differs from the recording: sent %s, recorded %s.", sent_text,
                  recorded_text);
}
