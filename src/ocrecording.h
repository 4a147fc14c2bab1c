// ocrecording.h -- the recording file's format: its header, its records and their limits, writing a record and the reader that checks them
#pragma once

#include <cstddef>

#include "oclinecutter.h"

// The first line of every recording: the format's name and its version.
constexpr const char *RECORDING_HEADER = "ormel recording 1";

// The kinds of record, the first character of each line after the header.
constexpr char RECORD_RECEIVED = 'R';  // a line from the server
constexpr char RECORD_ANSWER = 'S';    // sent while carrying out a server line: a replay sends it too
constexpr char RECORD_USER = 'U';      // sent on the user's keys or console: a replay cannot
// With reconnect: the break and the new connection after it.
constexpr char RECORD_LOST = 'L';       // the connection was lost; the text says why
constexpr char RECORD_CONNECTED = 'C';  // a new connection stands; the text is its server and port
// The text of a new connection: the dotted quad it reached and its port,
// "255.255.255.255 65535" and a NUL at the most.
constexpr int RECORDING_CONNECTION_SIZE = 22;

// No text is longer than the longest line the connection hands on (sent
// lines are shorter still).
constexpr size_t RECORDING_TEXT_LIMIT = LINE_CUTTER_MAX_PENDING;
// Times count milliseconds since the connection stood, up to 100 days.
constexpr long long RECORDING_TIME_LIMIT_MS = 100LL * 24 * 60 * 60 * 1000;
constexpr int RECORDING_TIME_DIGITS = 10;
// The longest record line a reader takes for texts of text_limit bytes:
// kind, blank, time, blank and a text whose every byte is escaped as \xHH,
// the longest escape there is (the recorder writes none longer than two bytes).
constexpr size_t recordingLineLimit(size_t text_limit) { return 3 + RECORDING_TIME_DIGITS + 4 * text_limit; }
constexpr size_t RECORDING_LINE_LIMIT = recordingLineLimit(RECORDING_TEXT_LIMIT);

// The bytes the record of this time and text takes, its line feed included:
// at most 14 and twice the text's length.
size_t recordSize(long long time_ms, const char *text);
// Writes the record, recordSize bytes: "K TIME TEXT" and a line feed, the
// text with a backslash as "\\", a control byte as a backslash and its caret
// letter ("\J" for a line feed; 28, whose caret letter is the backslash, as
// "\/"), DEL as "\?", every other byte as it is.
void writeRecord(char *out, char kind, long long time_ms, const char *text);

struct Record {
    char kind;
    long long time_ms;
    const char *text;  // the reader's own, valid until its next read; holds no NUL
    size_t length;
};

// Reads a recording held in memory one record at a time, checking each, as
// far as its bytes have come: a reader of a pipe reads each piece as it
// arrives. A last line without its line feed is the cut of a recording that
// stopped there, not an error.
class RecordingReader {
public:
    // text_limit: the longest text taken; only the fuzzer gives a smaller
    // one, so that small inputs reach it.
    explicit RecordingReader(size_t text_limit = RECORDING_TEXT_LIMIT);
    ~RecordingReader();
    RecordingReader(const RecordingReader &) = delete;
    RecordingReader &operator=(const RecordingReader &) = delete;

    // The bytes of the recording from its start as far as they have come;
    // they may have moved and grown since the last call (the reader keeps
    // its place as an offset). complete: no more follow.
    void setInput(const char *data, size_t size, bool complete);
    // The next whole record; false when there is none yet, at the end of a
    // complete recording, or at a malformed line (then problem() says what
    // is wrong with it). The header is checked before the first record.
    bool next(Record *record);
    // The offset just past the last whole line read.
    size_t position() const { return offset; }

    // Null while all is well, else why reading stopped ("is longer than ...").
    const char *problem() const { return fault; }
    // The line number of the last line read or found malformed, the header being line 1.
    int lineNumber() const { return line_number; }

private:
    // The length of the whole line at the offset; false when it has not
    // come whole (yet), or when it is too long (then a fault).
    bool findLine(size_t *length);
    bool readHeader();
    bool fail(const char *why);
    bool parse(const char *line, size_t length, Record *record);
    bool decode(const char *from, size_t length, Record *record);

    const char *data;
    size_t size;
    bool complete;
    size_t text_limit;
    size_t line_limit;
    char *text;  // text_limit + 1 bytes: the last record's text, decoded
    size_t offset;
    bool header_read;
    long long last_time_ms;
    int line_number;
    const char *fault;
};
