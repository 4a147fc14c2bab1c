// ocrecording.h -- the recording file's format: its header, its records and their limits, and the reader that checks them
#pragma once

#include <cstddef>
#include <cstdio>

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
// Kind, blank, time, blank and a text whose every byte is escaped as \xHH.
constexpr size_t RECORDING_LINE_LIMIT = 3 + RECORDING_TIME_DIGITS + 4 * RECORDING_TEXT_LIMIT;

// Writes the text as a record's text: a backslash as "\\", control bytes and
// DEL as "\xHH", every other byte as it is.
void writeRecordText(FILE *file, const char *text);

struct Record {
    char kind;
    long long time_ms;
    const char *text;  // the reader's own, valid until its next read; holds no NUL
    size_t length;
};

// Reads a recording one record at a time, checking each. A last line without
// its line feed is the cut of a recording that stopped there, not an error.
class RecordingReader {
public:
    // Opens the file and checks its header; isOpen() and problem() tell
    // whether that failed.
    explicit RecordingReader(const char *path);
    ~RecordingReader();
    RecordingReader(const RecordingReader &) = delete;
    RecordingReader &operator=(const RecordingReader &) = delete;

    // The next whole record; false at the end of the recording or at a
    // malformed line (then problem() says what is wrong with it).
    bool next(Record *record);
    // Reads nothing past this offset: what was checked when the file was
    // opened first is all that is played, whatever the file holds by then.
    void stopAt(long offset) { limit = offset; }
    // The offset just past the last whole record read.
    long position() const { return offset; }

    bool isOpen() const { return file != nullptr; }
    // Null while all is well, else why reading stopped ("is longer than ...").
    const char *problem() const { return fault; }
    // The line number of the last line read, the header being line 1.
    int lineNumber() const { return line_number; }

private:
    bool readLine();
    bool fail(const char *why);
    bool parse(Record *record);

    FILE *file;
    char *line;  // RECORDING_LINE_LIMIT + 1 bytes; texts are decoded in place
    size_t line_length;
    long offset;
    long limit;
    long long last_time_ms;
    int line_number;
    const char *fault;
};
