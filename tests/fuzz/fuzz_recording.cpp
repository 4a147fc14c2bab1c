// fuzz_recording.cpp -- the recording reader: whole and in pieces against the documented format read a second way, and every record it takes written back
//
// The input is a byte for the pieces, then the bytes of a recording. The
// reader takes them whole, as a replay of a file does, and in pieces of 1 to
// 64 bytes (the first byte's low six bits, plus one), as a replay of a pipe
// does, reading as far as each piece goes before the next comes. Both must
// end with the same records, the same problem on the same line and the
// same position, and both must agree with the reference below: the
// documented format read a second way, line by line. Every record taken is
// then written as the recorder writes it and read back: the same kinds,
// times and texts, and no record longer than twice its text and its frame.
//
// The reader is given a small text limit instead of the program's 64 KiB
// (the same code, with its line limit derived from it), so that a few hundred
// bytes reach both bounds.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "ocrecording.h"

namespace {

constexpr size_t FUZZ_TEXT_LIMIT = 40;
constexpr size_t FUZZ_LINE_LIMIT = recordingLineLimit(FUZZ_TEXT_LIMIT);
constexpr unsigned PIECE_MASK = 0x3F;
// "K ", the time's digits, " " and the line feed: a record's frame at most.
constexpr size_t FRAME_MOST = 4 + RECORDING_TIME_DIGITS;

struct Read {
    std::vector<std::string> records;  // the kind, the time, a blank and the text decoded
    std::string problem;
    int line = 0;
    size_t position = 0;

    bool operator==(const Read &other) const
    {
        return records == other.records && problem == other.problem && line == other.line &&
               position == other.position;
    }
};

std::string recordText(char kind, long long time_ms, const std::string &text)
{
    return std::string(1, kind) + std::to_string(time_ms) + " " + text;
}

void take(RecordingReader &reader, Read *read)
{
    Record record;
    while (reader.next(&record)) {
        if (record.length != strlen(record.text))
            fuzzFailure("a record's text of %zu bytes holds a NUL", record.length);
        read->records.push_back(recordText(record.kind, record.time_ms, std::string(record.text, record.length)));
    }
}

void finish(const RecordingReader &reader, Read *read)
{
    if (reader.problem() != nullptr) {
        read->problem = reader.problem();
        read->line = reader.lineNumber();
    }
    read->position = reader.position();
}

Read readWhole(const std::string &bytes)
{
    Read read;
    RecordingReader reader(FUZZ_TEXT_LIMIT);
    reader.setInput(bytes.data(), bytes.size(), true);
    take(reader, &read);
    finish(reader, &read);
    return read;
}

// Each piece appended to a buffer that grows as the replay's does, moving
// its bytes now and then (AddressSanitizer catches a reader that keeps the old ones).
Read readInPieces(const std::string &bytes, size_t piece)
{
    Read read;
    RecordingReader reader(FUZZ_TEXT_LIMIT);
    std::string buffer;
    for (;;) {
        buffer.append(bytes, buffer.size(), piece);
        const bool complete = buffer.size() == bytes.size();
        reader.setInput(buffer.data(), buffer.size(), complete);
        take(reader, &read);
        if (complete || reader.problem() != nullptr)
            break;
    }
    finish(reader, &read);
    return read;
}

// The format as docs/recording.md writes it, read line by line.
class Reference {
public:
    Read read(const std::string &bytes)
    {
        const std::string header = RECORDING_HEADER;
        const size_t header_end = bytes.find('\n');
        // The header line exactly; bytes that cannot begin it are refused at once.
        if (header_end == std::string::npos || bytes.compare(0, header_end, header) != 0 ||
            header_end != header.size())
            return failed(1, "is not \"" + header + "\"");
        result.position = header_end + 1;
        int line = 1;
        for (size_t start = header_end + 1; start < bytes.size();) {
            line++;
            const size_t end = bytes.find('\n', start);
            const size_t length = (end == std::string::npos ? bytes.size() : end) - start;
            if (length > FUZZ_LINE_LIMIT)
                return failed(line, "is longer than the longest record");
            // A last line without its line feed: the recording was cut there.
            if (end == std::string::npos)
                break;
            const std::string problem = parse(bytes.substr(start, length));
            if (!problem.empty())
                return failed(line, problem);
            start = end + 1;
            result.position = start;
            result.line = line;
        }
        result.line = 0;
        return result;
    }

private:
    Read failed(int line, const std::string &problem)
    {
        result.problem = problem;
        result.line = line;
        return result;
    }

    static bool control(unsigned char c) { return c < 0x20 || c == 0x7f; }

    static int hex(char c)
    {
        const char *digits = "0123456789abcdef";
        const char *found = c == '\0' ? nullptr : strchr(digits, c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
        return found == nullptr ? -1 : int(found - digits);
    }

    // The byte the escape at text[at] (a backslash) stands for and its length, or 0.
    static size_t escape(const std::string &text, size_t at, char *byte)
    {
        if (at + 1 >= text.size())
            return 0;
        const char letter = text[at + 1];
        if (letter == 'x') {
            if (at + 3 >= text.size() || hex(text[at + 2]) < 0 || hex(text[at + 3]) < 0)
                return 0;
            const int value = hex(text[at + 2]) * 16 + hex(text[at + 3]);
            *byte = char(value);
            return value == 0 ? 0 : 4;
        }
        static const std::string caret_letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ[/]^_";
        const size_t caret = caret_letters.find(letter);
        if (caret != std::string::npos)
            *byte = char(caret + 1);
        else if (letter == '?')
            *byte = 0x7f;
        else if (letter == '\\')
            *byte = '\\';
        else
            return 0;
        return 2;
    }

    std::string parse(const std::string &line)
    {
        if (line.size() < 2 || line[1] != ' ' || std::string("RSULC").find(line[0]) == std::string::npos)
            return "has no kind R, S, U, L or C";
        size_t at = 2;
        long long time_ms = 0;
        for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; at++) {
            if (at - 2 == size_t(RECORDING_TIME_DIGITS))
                return "has a time past the longest recording";
            time_ms = time_ms * 10 + (line[at] - '0');
        }
        if (at == 2 || at == line.size() || line[at] != ' ')
            return "has no time in milliseconds";
        if (time_ms > RECORDING_TIME_LIMIT_MS)
            return "has a time past the longest recording";
        if (time_ms < last_time)
            return "has a time before the line above it";
        std::string text;
        for (at++; at < line.size(); at++) {
            if (text.size() == FUZZ_TEXT_LIMIT)
                return "is longer than the longest record";
            char byte = line[at];
            if (byte == '\\') {
                const size_t taken = escape(line, at, &byte);
                if (taken == 0)
                    return "has a bad escape";
                at += taken - 1;
            } else if (control(static_cast<unsigned char>(byte))) {
                return "has a byte that the recorder writes escaped";
            }
            text += byte;
        }
        last_time = time_ms;
        result.records.push_back(recordText(line[0], time_ms, text));
        return "";
    }

    Read result;
    long long last_time = 0;
};

std::string describe(const Read &read)
{
    std::string text = "problem \"" + read.problem + "\" at line " + std::to_string(read.line) + ", position " +
                       std::to_string(read.position) + ", " + std::to_string(read.records.size()) + " records";
    for (size_t i = 0; i < read.records.size() && i < 5; i++)
        text += "\n    " + printable(read.records[i], 80);
    return text;
}

void compare(const Read &found, const Read &expected, const char *how, const std::string &input)
{
    if (!(found == expected))
        fuzzFailure("%s: %s\nexpected %s\ninput %s", how, describe(found).c_str(), describe(expected).c_str(),
                    printable(input, 300).c_str());
}

// Every record taken, written as the recorder writes it, reads back the same.
void writeBack(const std::string &input, const std::string &bytes)
{
    RecordingReader reader(FUZZ_TEXT_LIMIT);
    reader.setInput(bytes.data(), bytes.size(), true);
    std::string written = std::string(RECORDING_HEADER) + "\n";
    Read expected;
    Record record;
    while (reader.next(&record)) {
        const size_t size = recordSize(record.time_ms, record.text);
        if (size > 2 * record.length + FRAME_MOST)
            fuzzFailure("a record of a %zu-byte text takes %zu bytes", record.length, size);
        const size_t at = written.size();
        written.resize(at + size);
        writeRecord(&written[at], record.kind, record.time_ms, record.text);
        if (written.back() != '\n' || memchr(&written[at], '\n', size - 1) != nullptr)
            fuzzFailure("a record written is not one line: %s", printable(written.substr(at), 200).c_str());
        expected.records.push_back(recordText(record.kind, record.time_ms, std::string(record.text, record.length)));
    }
    expected.position = written.size();
    compare(readWhole(written), expected, "written back", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = (data[0] & PIECE_MASK) + 1;
    const std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    const Read whole = readWhole(bytes);
    compare(whole, Reference().read(bytes), "read whole, against the reference", bytes);
    compare(readInPieces(bytes, piece), whole, ("read in pieces of " + std::to_string(piece)).c_str(), bytes);
    writeBack(bytes, bytes);
    return 0;
}
