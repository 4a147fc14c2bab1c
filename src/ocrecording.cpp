// ocrecording.cpp -- the recording file's format: writing a record's escapes, and reading records back with their checks
#include "ocrecording.h"

#include <cstring>
#include <string>

namespace {

constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DEL = 0x7f;
constexpr int HEX_BASE = 16;
constexpr int DECIMAL_BASE = 10;
// A control byte's caret letter is the byte plus this: 1 is 'A', 10 'J'.
constexpr unsigned char CARET_OFFSET = 0x40;
// The one control byte whose caret letter is the backslash, and the letter written for it instead.
constexpr unsigned char CARET_BACKSLASH_BYTE = '\\' - CARET_OFFSET;
constexpr char CARET_BACKSLASH_LETTER = '/';
constexpr char DEL_LETTER = '?';
// "K " before the time and " " after it, the line feed at the end.
constexpr size_t RECORD_FRAME_SIZE = 4;

// The problem of a file that does not start with the header.
const char *notARecording()
{
    static const std::string why = std::string("is not \"") + RECORDING_HEADER + "\"";
    return why.c_str();
}

bool needsEscape(unsigned char c) { return c < FIRST_PRINTABLE || c == DEL || c == '\\'; }

int timeDigits(long long time_ms)
{
    int digits = 1;
    for (; time_ms >= DECIMAL_BASE; time_ms /= DECIMAL_BASE)
        digits++;
    return digits;
}

char escapeLetter(unsigned char c)
{
    if (c == '\\')
        return '\\';
    if (c == DEL)
        return DEL_LETTER;
    if (c == CARET_BACKSLASH_BYTE)
        return CARET_BACKSLASH_LETTER;
    return char(c + CARET_OFFSET);
}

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

// The byte a two-byte escape's letter stands for, or -1.
int letterValue(char letter)
{
    if (letter == '\\')
        return '\\';
    if (letter == DEL_LETTER)
        return DEL;
    if (letter == CARET_BACKSLASH_LETTER)
        return CARET_BACKSLASH_BYTE;
    // '@' would be NUL, which no line holds, and '\\' is the backslash itself.
    if (letter > '@' && letter <= '_' && letter != '\\')
        return letter - CARET_OFFSET;
    return -1;
}

// Decodes the escape that starts at the backslash `at` (left bytes to the
// line's end) into byte; how many bytes it took, 0 for no escape. "\x00" is
// none: no line holds a NUL.
size_t readEscape(const char *at, size_t left, char *byte)
{
    if (left < 2)
        return 0;
    if (at[1] != 'x') {
        const int value = letterValue(at[1]);
        if (value < 0)
            return 0;
        *byte = char(value);
        return 2;
    }
    if (left < 4)
        return 0;
    const int high = hexValue(at[2]);
    const int low = hexValue(at[3]);
    if (high < 0 || low < 0 || high * HEX_BASE + low == 0)
        return 0;
    *byte = char(high * HEX_BASE + low);
    return 4;
}

}  // namespace

size_t recordSize(long long time_ms, const char *text)
{
    size_t size = RECORD_FRAME_SIZE + size_t(timeDigits(time_ms));
    for (const char *c = text; *c != '\0'; c++)
        size += needsEscape(static_cast<unsigned char>(*c)) ? 2 : 1;
    return size;
}

void writeRecord(char *out, char kind, long long time_ms, const char *text)
{
    *out++ = kind;
    *out++ = ' ';
    const int digits = timeDigits(time_ms);
    for (int i = digits - 1; i >= 0; i--, time_ms /= DECIMAL_BASE)
        out[i] = char('0' + time_ms % DECIMAL_BASE);
    out += digits;
    *out++ = ' ';
    for (const char *c = text; *c != '\0'; c++) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (needsEscape(byte)) {
            *out++ = '\\';
            *out++ = escapeLetter(byte);
        } else {
            *out++ = *c;
        }
    }
    *out = LF;
}

RecordingReader::RecordingReader(size_t text_limit)
    : data(nullptr), size(0), complete(false), text_limit(text_limit), line_limit(recordingLineLimit(text_limit)),
      text(new char[text_limit + 1]), offset(0), header_read(false), last_time_ms(0), line_number(0),
      fault(nullptr)
{
}

RecordingReader::~RecordingReader() { delete[] text; }

void RecordingReader::setInput(const char *input, size_t input_size, bool input_complete)
{
    data = input;
    size = input_size;
    complete = input_complete;
}

bool RecordingReader::fail(const char *why)
{
    if (fault == nullptr)
        fault = why;
    return false;
}

bool RecordingReader::findLine(size_t *length)
{
    const size_t left = size - offset;
    const size_t searched = left < line_limit + 1 ? left : line_limit + 1;
    const void *end = memchr(data + offset, LF, searched);
    if (end != nullptr) {
        *length = size_t(static_cast<const char *>(end) - (data + offset));
        return true;
    }
    if (left > line_limit) {
        line_number++;
        return fail("is longer than the longest record");
    }
    // A line without its line feed at the end: the recording was cut there.
    return false;
}

bool RecordingReader::readHeader()
{
    const size_t header_length = strlen(RECORDING_HEADER);
    const size_t left = size - offset;
    const void *end = memchr(data, LF, left < header_length + 1 ? left : header_length + 1);
    const size_t length = end != nullptr ? size_t(static_cast<const char *>(end) - data) : left;
    // Refused as soon as the bytes so far cannot begin the header line, so
    // an endless stream of anything else is not read on.
    const bool matches = length <= header_length && memcmp(data, RECORDING_HEADER, length) == 0;
    if (!matches || (end == nullptr && complete) || (end != nullptr && length != header_length)) {
        line_number = 1;
        return fail(notARecording());
    }
    if (end == nullptr)
        return false;
    line_number = 1;
    offset = length + 1;
    header_read = true;
    return true;
}

bool RecordingReader::next(Record *record)
{
    if (fault != nullptr || data == nullptr)
        return false;
    if (!header_read && !readHeader())
        return false;
    size_t length = 0;
    if (!findLine(&length))
        return false;
    line_number++;
    const char *line = data + offset;
    if (!parse(line, length, record))
        return false;
    offset += length + 1;
    return true;
}

// "K TIME TEXT": one kind character, a blank, the time in decimal digits, a
// blank, then the escaped text up to the line's end.
bool RecordingReader::parse(const char *line, size_t length, Record *record)
{
    const char kind = length > 0 ? line[0] : '\0';
    if (length < 2 || line[1] != ' ' ||
        (kind != RECORD_RECEIVED && kind != RECORD_ANSWER && kind != RECORD_USER && kind != RECORD_LOST &&
         kind != RECORD_CONNECTED))
        return fail("has no kind R, S, U, L or C");

    size_t at = 2;
    long long time_ms = 0;
    int digits = 0;
    for (; at < length && line[at] >= '0' && line[at] <= '9'; at++, digits++) {
        if (digits == RECORDING_TIME_DIGITS)
            return fail("has a time past the longest recording");
        time_ms = time_ms * DECIMAL_BASE + (line[at] - '0');
    }
    if (digits == 0 || at == length || line[at] != ' ')
        return fail("has no time in milliseconds");
    if (time_ms > RECORDING_TIME_LIMIT_MS)
        return fail("has a time past the longest recording");
    if (time_ms < last_time_ms)
        return fail("has a time before the line above it");
    if (!decode(line + at + 1, length - at - 1, record))
        return false;
    last_time_ms = time_ms;
    record->kind = kind;
    record->time_ms = time_ms;
    return true;
}

bool RecordingReader::decode(const char *from, size_t length, Record *record)
{
    size_t decoded = 0;
    for (size_t at = 0; at < length; at++) {
        if (decoded == text_limit)
            return fail("is longer than the longest record");
        const unsigned char c = static_cast<unsigned char>(from[at]);
        if (c != '\\') {
            if (needsEscape(c))
                return fail("has a byte that the recorder writes escaped");
            text[decoded++] = char(c);
            continue;
        }
        const size_t taken = readEscape(from + at, length - at, &text[decoded]);
        if (taken == 0)
            return fail("has a bad escape");
        decoded++;
        at += taken - 1;
    }
    text[decoded] = '\0';
    record->text = text;
    record->length = decoded;
    return true;
}
