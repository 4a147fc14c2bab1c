// oclinequeue.cpp -- the bounded queue of received lines between the receive thread and the frame loop
#include "oclinequeue.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ocerror.h"

namespace {

// The ring starts this big and doubles as the queue grows.
constexpr size_t LINE_QUEUE_FIRST_CAPACITY = 256;

void waitOn(sem_t *semaphore)
{
    // A signal may cut the untimed wait short; only the count ends it.
    while (sem_wait(semaphore) != 0 && errno == EINTR) {
    }
}

}  // namespace

LineQueue::LineQueue(size_t max_lines, size_t max_bytes)
    : max_lines(max_lines), max_bytes(max_bytes), ring(nullptr), capacity(0), head(0), line_count(0), byte_count(0),
      waiting(false), wanted_lines(0), wanted_bytes(0), closed(false)
{
    if (sem_init(&queue_lock, 0, 0) != 0 || sem_init(&wake_up, 0, 0) != 0)
        error->report(ERROR_FATAL, "CreateSemaphore failed, low on resources?");
}

LineQueue::~LineQueue()
{
    for (size_t i = 0; i < line_count; i++)
        delete[] ring[at(i)].line;
    delete[] ring;
    sem_destroy(&wake_up);
    sem_destroy(&queue_lock);
}

void LineQueue::open() { unlock(); }

void LineQueue::waitOpen()
{
    lock();
    unlock();
}

void LineQueue::lock() { waitOn(&queue_lock); }

void LineQueue::unlock() { sem_post(&queue_lock); }

size_t LineQueue::at(size_t offset) const
{
    // No division: offsets stay below the capacity.
    size_t index = head + offset;
    return index < capacity ? index : index - capacity;
}

bool LineQueue::isFullFor(size_t length) const
{
    // An empty queue takes any line, so the longest one never waits for ever.
    return line_count == max_lines || (line_count > 0 && byte_count + length > max_bytes);
}

void LineQueue::waitUntilDown(size_t lines, size_t bytes)
{
    if (closed || (line_count <= lines && byte_count <= bytes))
        return;
    waiting = true;
    wanted_lines = lines;
    wanted_bytes = bytes;
    unlock();
    waitOn(&wake_up);
    lock();
}

void LineQueue::grow()
{
    // A small bound (the fuzzer's) starts the ring at a quarter of it, so that it grows there too.
    const size_t first_capacity = std::max<size_t>(1, std::min(LINE_QUEUE_FIRST_CAPACITY, max_lines / 4));
    size_t grown_capacity = capacity == 0 ? first_capacity : capacity * 2;
    if (grown_capacity > max_lines)
        grown_capacity = max_lines;
    Entry *grown = new Entry[grown_capacity];
    for (size_t i = 0; i < line_count; i++)
        grown[i] = ring[at(i)];
    delete[] ring;
    ring = grown;
    capacity = grown_capacity;
    head = 0;
}

void LineQueue::queueLine(char *line)
{
    const size_t length = strlen(line);
    lock();
    while (!closed && isFullFor(length))
        waitUntilDown(lineQueueResume(max_lines), lineQueueResume(max_bytes));
    if (closed) {
        unlock();
        delete[] line;
        return;
    }
    if (line_count == capacity)
        grow();
    ring[at(line_count)] = Entry{line, length};
    line_count++;
    byte_count += length;
    unlock();
}

char *LineQueue::nextLine()
{
    char *line = nullptr;
    lock();
    if (line_count > 0) {
        const Entry &oldest = ring[head];
        line = oldest.line;
        byte_count -= oldest.length;
        line_count--;
        head = at(1);
    }
    const bool wake = waiting && line_count <= wanted_lines && byte_count <= wanted_bytes;
    if (wake)
        waiting = false;
    unlock();
    if (wake)
        sem_post(&wake_up);
    return line;
}

void LineQueue::close()
{
    lock();
    closed = true;
    const bool wake = waiting;
    waiting = false;
    unlock();
    if (wake)
        sem_post(&wake_up);
}

size_t LineQueue::lineCount()
{
    lock();
    size_t count = line_count;
    unlock();
    return count;
}

size_t LineQueue::byteCount()
{
    lock();
    size_t count = byte_count;
    unlock();
    return count;
}

bool LineQueue::isWaiting()
{
    lock();
    bool result = waiting;
    unlock();
    return result;
}
