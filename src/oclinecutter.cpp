// oclinecutter.cpp -- cuts the received byte stream into lines at CR
#include "oclinecutter.h"

#include <cstring>

namespace {

// pending starts this big and doubles up to the bound.
constexpr size_t LINE_CUTTER_FIRST_CAPACITY = 256;

}  // namespace

LineCutter::LineCutter(size_t max_pending)
    : max_pending(max_pending), pending(nullptr), pending_length(0), pending_capacity(0)
{
}

LineCutter::~LineCutter() { delete[] pending; }

void LineCutter::feed(const char *block, size_t length, LineSink &sink)
{
    const char *nul = static_cast<const char *>(memchr(block, '\0', length));
    if (nul != nullptr)
        length = nul - block;

    // A line whose CR is in this block is copied once, straight into its own
    // text; only the unfinished rest waits in pending. The cost is linear in
    // what arrives however it is split.
    const char *end = block + length;
    const char *cursor = block;
    while (cursor < end) {
        const char *cr = static_cast<const char *>(memchr(cursor, CR, end - cursor));
        if (cr == nullptr) {
            keep(cursor, static_cast<size_t>(end - cursor));
            break;
        }
        emit(cursor, static_cast<size_t>(cr - cursor), sink);
        cursor = cr + 1;
        // Only an LF in the same block belongs to this CR; one that opens the
        // next block stays at the start of the next line.
        if (cursor < end && *cursor == LF)
            cursor++;
    }
}

size_t LineCutter::room(size_t length) const
{
    size_t left = max_pending - pending_length;
    return length < left ? length : left;
}

void LineCutter::keep(const char *text, size_t length)
{
    length = room(length);
    if (pending_length + length > pending_capacity) {
        size_t capacity = pending_capacity == 0 ? LINE_CUTTER_FIRST_CAPACITY : pending_capacity;
        while (capacity < pending_length + length)
            capacity *= 2;
        if (capacity > max_pending)
            capacity = max_pending;
        char *grown = new char[capacity];
        if (pending_length > 0)
            memcpy(grown, pending, pending_length);
        delete[] pending;
        pending = grown;
        pending_capacity = capacity;
    }
    memcpy(pending + pending_length, text, length);
    pending_length += length;
}

void LineCutter::emit(const char *text, size_t length, LineSink &sink)
{
    length = room(length);
    char *line = new char[pending_length + length + 1];
    if (pending_length > 0)
        memcpy(line, pending, pending_length);
    memcpy(line + pending_length, text, length);
    line[pending_length + length] = '\0';
    pending_length = 0;
    sink.queueLine(line);
}
