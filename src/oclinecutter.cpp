// oclinecutter.cpp -- cuts the received byte stream into lines at CR
#include "oclinecutter.h"

#include <cstring>

namespace {

constexpr char CR = 13;
constexpr char LF = 10;

}  // namespace

LineCutter::LineCutter() : pending(nullptr), pending_length(0), pending_capacity(0) {}

LineCutter::~LineCutter() { delete[] pending; }

void LineCutter::feed(const char *block, size_t length, LineSink &sink)
{
    const char *nul = static_cast<const char *>(memchr(block, '\0', length));
    if (nul != nullptr)
        length = nul - block;

    // Each line is cut once, when its CR arrives, and the rest is never moved:
    // the cost is linear in what arrives however it is split.
    const char *end = block + length;
    const char *cursor = block;
    while (cursor < end) {
        const char *cr = static_cast<const char *>(memchr(cursor, CR, end - cursor));
        const char *run_end = cr != nullptr ? cr : end;
        size_t room = LINE_CUTTER_MAX_PENDING - pending_length;
        size_t run = static_cast<size_t>(run_end - cursor);
        if (run > room)
            run = room;
        if (pending_length + run + 1 > pending_capacity) {
            size_t capacity = pending_capacity == 0 ? 256 : pending_capacity;
            while (capacity < pending_length + run + 1)
                capacity *= 2;
            if (capacity > LINE_CUTTER_MAX_PENDING + 1)
                capacity = LINE_CUTTER_MAX_PENDING + 1;
            char *grown = new char[capacity];
            if (pending_length > 0)
                memcpy(grown, pending, pending_length);
            delete[] pending;
            pending = grown;
            pending_capacity = capacity;
        }
        memcpy(pending + pending_length, cursor, run);
        pending_length += run;
        if (cr == nullptr)
            break;

        char *line = new char[pending_length + 1];
        memcpy(line, pending, pending_length);
        line[pending_length] = '\0';
        pending_length = 0;
        sink.queueLine(line);

        cursor = cr + 1;
        // Only an LF in the same block belongs to this CR; one that opens the
        // next block stays at the start of the next line.
        if (cursor < end && *cursor == LF)
            cursor++;
    }
}
