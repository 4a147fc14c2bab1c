// wslinereader.cpp -- cuts a client's byte stream into bounded lines
#include "wslinereader.h"

#include <utility>

namespace {

constexpr char CR = 13;
constexpr char LF = 10;

}  // namespace

void LineReader::feed(const char *block, size_t length, std::vector<std::string> &lines)
{
    // A CR LF pair needs no state of its own: the LF ends an empty line, and
    // empty lines are dropped.
    for (size_t i = 0; i < length; i++) {
        char byte = block[i];
        if (byte == CR || byte == LF) {
            if (!line.empty())
                lines.push_back(std::move(line));
            line.clear();
        } else if (line.size() < SERVER_LINE_LIMIT) {
            line.push_back(byte);
        }
    }
}
