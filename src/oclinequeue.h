// oclinequeue.h -- the bounded queue of received lines between the receive thread and the frame loop
#pragma once

#include <cstddef>
#include <semaphore.h>

#include "oclinecutter.h"

// The queue holds at most this many lines, and at most this many bytes of
// their texts. A flood of empty lines costs about 64 bytes a line with the
// allocator's headers, so the line bound keeps it near 6.4 MB; the byte bound
// keeps 128 lines of the longest kind.
constexpr size_t LINE_QUEUE_MAX_LINES = 100000;
constexpr size_t LINE_QUEUE_MAX_BYTES = 8 * 1024 * 1024;
// A queueLine that found the queue full goes on once the taker has brought it
// down to half of both bounds: one wake-up per half queue, not one per line.
constexpr size_t lineQueueResume(size_t bound) { return bound / 2; }
constexpr size_t LINE_QUEUE_RESUME_LINES = lineQueueResume(LINE_QUEUE_MAX_LINES);
constexpr size_t LINE_QUEUE_RESUME_BYTES = lineQueueResume(LINE_QUEUE_MAX_BYTES);
static_assert(LINE_CUTTER_MAX_PENDING <= LINE_QUEUE_RESUME_BYTES, "a line must fit a half-empty queue");

// First in, first out; one thread queues, another takes. Nothing is dropped:
// while the queue is full, queueLine waits.
class LineQueue : public LineSink {
public:
    // The program's bounds unless given others (the fuzzer's are small, so
    // that a few bytes fill the queue); half of max_bytes must hold the
    // longest line queued, as the assertion above has it for the program's.
    explicit LineQueue(size_t max_lines = LINE_QUEUE_MAX_LINES, size_t max_bytes = LINE_QUEUE_MAX_BYTES);
    ~LineQueue() override;
    LineQueue(const LineQueue &) = delete;
    LineQueue &operator=(const LineQueue &) = delete;

    // The lock starts taken, so it can carry a signal before it guards the
    // queue: open releases it once (the receive thread, once connected), and
    // waitOpen returns once that has happened, leaving the lock free.
    void open();
    void waitOpen();

    // Appends the line, which the queue owns from now on; while the queue is
    // full, waits until the taker has made room. Once closed, frees it instead.
    void queueLine(char *line) override;
    // The oldest line (the caller owns it, delete[]), or null at once.
    char *nextLine();
    // Wakes a queueLine that waits, for good:
    // from now on the queue takes no more lines and nobody waits.
    void close();

    size_t lineCount();
    size_t byteCount();
    // Whether a queueLine is waiting for the taker.
    bool isWaiting();

private:
    struct Entry {
        char *line;
        size_t length;
    };

    void lock();
    void unlock();
    // Waits, with the lock held on entry and on return, until the queue is
    // down to these counts or closed.
    void waitUntilDown(size_t lines, size_t bytes);
    bool isFullFor(size_t length) const;
    // The ring index of the entry that many after the oldest.
    size_t at(size_t offset) const;
    void grow();

    // Carries the open signal first, then guards everything below (1 = free).
    // A POSIX semaphore: its post makes no system call while nobody waits,
    // where std::counting_semaphore makes one on every release, twice a line.
    sem_t queue_lock;
    // Posted once for each wait that the taker or close ends.
    sem_t wake_up;
    size_t max_lines;
    size_t max_bytes;
    // A ring of entries, grown by doubling up to max_lines.
    Entry *ring;
    size_t capacity;
    size_t head;
    size_t line_count;
    size_t byte_count;
    // What a waiting thread waits for: the queue down to these counts.
    bool waiting;
    size_t wanted_lines;
    size_t wanted_bytes;
    bool closed;
};
