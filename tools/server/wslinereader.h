// wslinereader.h -- cuts a client's byte stream into bounded lines
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Of a longer line the first SERVER_LINE_LIMIT bytes are kept, the rest is
// dropped up to the line's end, so no client can make a line grow.
constexpr size_t SERVER_LINE_LIMIT = 1023;

// A line ends at CR, at LF or at CR LF; the pair counts once even when the
// CR ends one block and the LF opens the next. Empty lines are never handed on.
class LineReader {
public:
    // Appends every line that the block completes to lines, in order.
    void feed(const char *block, size_t length, std::vector<std::string> &lines);

private:
    std::string line;
};
