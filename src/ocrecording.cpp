// ocrecording.cpp -- the recording file's format: escaping a record's text, and reading records back with their checks
#include "ocrecording.h"

#include <cstring>
#include <string>

namespace {

constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DEL = 0x7f;
constexpr int HEX_BASE = 16;

// The problem of a file that does not start with the header.
const char *notARecording()
{
    static const std::string why = std::string("is not \"") + RECORDING_HEADER + "\"";
    return why.c_str();
}

bool needsEscape(unsigned char c) { return c < FIRST_PRINTABLE || c == DEL || c == '\\'; }

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes the escape that starts at the backslash `at` (left bytes to the
// line's end) into byte; how many bytes it took, 0 for no escape. "\x00" is
// none: no line holds a NUL.
size_t readEscape(const char *at, size_t left, char *byte)
{
    if (left >= 2 && at[1] == '\\') {
        *byte = '\\';
        return 2;
    }
    if (left < 4 || at[1] != 'x')
        return 0;
    const int high = hexValue(at[2]);
    const int low = hexValue(at[3]);
    if (high < 0 || low < 0 || high * HEX_BASE + low == 0)
        return 0;
    *byte = char(high * HEX_BASE + low);
    return 4;
}

}  // namespace

void writeRecordText(FILE *file, const char *text)
{
    // Runs of plain bytes go out whole; only the bytes between them one by one.
    const char *run = text;
    for (const char *c = text;; c++) {
        unsigned char byte = static_cast<unsigned char>(*c);
        if (byte != 0 && !needsEscape(byte))
            continue;
        fwrite(run, 1, static_cast<size_t>(c - run), file);
        if (byte == 0)
            return;
        if (byte == '\\')
            fputs("\\\\", file);
        else
            fprintf(file, "\\x%02x", byte);
        run = c + 1;
    }
}

RecordingReader::RecordingReader(const char *path)
    : file(fopen(path, "rb")), line(new char[RECORDING_LINE_LIMIT + 1]), line_length(0), offset(0),
      limit(-1), last_time_ms(0), line_number(0), fault(nullptr)
{
    if (file == nullptr)
        return;
    if (!readLine() || strcmp(line, RECORDING_HEADER) != 0)
        fail(notARecording());
}

RecordingReader::~RecordingReader()
{
    if (file != nullptr)
        fclose(file);
    delete[] line;
}

bool RecordingReader::fail(const char *why)
{
    if (fault == nullptr)
        fault = why;
    return false;
}

bool RecordingReader::readLine()
{
    line_number++;
    size_t length = 0;
    for (;;) {
        if (limit >= 0 && offset + long(length) >= limit)
            return false;
        int c = getc(file);
        if (c == EOF)
            return false;  // a line without its line feed: the recording was cut there
        if (c == LF)
            break;
        if (length == RECORDING_LINE_LIMIT)
            return fail("is longer than the longest record");
        line[length++] = char(c);
    }
    line[length] = '\0';
    line_length = length;
    offset += long(length) + 1;
    return true;
}

bool RecordingReader::next(Record *record)
{
    if (file == nullptr || fault != nullptr || !readLine())
        return false;
    return parse(record);
}

// "K TIME TEXT": one kind character, a blank, the time in decimal digits, a
// blank, then the escaped text up to the line's end.
bool RecordingReader::parse(Record *record)
{
    const char kind = line[0];
    if (line_length < 2 || line[1] != ' ' ||
        (kind != RECORD_RECEIVED && kind != RECORD_ANSWER && kind != RECORD_USER && kind != RECORD_LOST &&
         kind != RECORD_CONNECTED))
        return fail("has no kind R, S, U, L or C");

    size_t at = 2;
    long long time_ms = 0;
    int digits = 0;
    for (; at < line_length && line[at] >= '0' && line[at] <= '9'; at++, digits++) {
        if (digits == RECORDING_TIME_DIGITS)
            return fail("has a time past the longest recording");
        time_ms = time_ms * 10 + (line[at] - '0');
    }
    if (digits == 0 || at == line_length || line[at] != ' ')
        return fail("has no time in milliseconds");
    if (time_ms > RECORDING_TIME_LIMIT_MS)
        return fail("has a time past the longest recording");
    if (time_ms < last_time_ms)
        return fail("has a time before the line above it");
    at++;

    // Decoded in place: the text never grows.
    char *text = line + at;
    size_t length = 0;
    for (; at < line_length; at++) {
        unsigned char c = static_cast<unsigned char>(line[at]);
        if (c != '\\') {
            if (needsEscape(c))
                return fail("has a byte that the recorder writes escaped");
            text[length++] = char(c);
            continue;
        }
        const size_t taken = readEscape(line + at, line_length - at, &text[length]);
        if (taken == 0)
            return fail("has a bad escape");
        length++;
        at += taken - 1;
    }
    if (length > RECORDING_TEXT_LIMIT)
        return fail("is longer than the longest record");
    text[length] = '\0';

    last_time_ms = time_ms;
    record->kind = kind;
    record->time_ms = time_ms;
    record->text = text;
    record->length = length;
    return true;
}
