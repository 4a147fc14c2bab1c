// oclinecutter.h -- cuts the received byte stream into lines at CR
#pragma once

#include <cstddef>

// A line waiting for its CR keeps at most this many characters; the rest of it
// is dropped, so a server that never sends CR cannot exhaust memory.
constexpr size_t LINE_CUTTER_MAX_PENDING = 64 * 1024;

// A CR ends a line on the wire and an LF may follow it; a recording's lines end in LF.
constexpr char CR = 13;
constexpr char LF = 10;

// Receives the cut lines; each line is a new heap text (delete[]) whose
// ownership passes to the sink.
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void queueLine(char *line) = 0;
};

// A CR ends a line; an LF right after it in the same block is skipped too. A
// bare LF stays in the line, and a NUL ends the block's contribution.
class LineCutter {
public:
    // max_pending: the bound on a line; only the fuzzer gives a smaller one,
    // so that small inputs reach it.
    explicit LineCutter(size_t max_pending = LINE_CUTTER_MAX_PENDING);
    ~LineCutter();
    LineCutter(const LineCutter &) = delete;
    LineCutter &operator=(const LineCutter &) = delete;

    // Appends one received block of length bytes and hands every line it
    // completes to sink, in order.
    void feed(const char *block, size_t length, LineSink &sink);

    // Characters received but not yet cut into a line.
    size_t pendingLength() const { return pending_length; }

private:
    // How much of length still fits within the bound on a line.
    size_t room(size_t length) const;
    // Appends the start of a line that has no CR yet.
    void keep(const char *text, size_t length);
    // Hands on pending followed by text as one line and empties pending.
    void emit(const char *text, size_t length, LineSink &sink);

    size_t max_pending;
    char *pending;
    size_t pending_length;
    size_t pending_capacity;
};
