// test_ocrecording.cpp -- the recording file: how a record is written, what the reader takes back and what it refuses, whole or in pieces
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ocrecording.h"
#include "testsupport.h"

using namespace std::string_literals;

namespace {

// Checks the recording format from both ends: the bytes that recordSize and writeRecord produce
// against the expected text, and hand-written contents against what the reader gives back or
// refuses. Two helpers bring the results into one form, ReadBack: readAll hands the contents whole
// to readRecording, while readInPieces drives a RecordingReader through setInput and next with
// input that grows. The tables can so hold plain strings, and both ways of reading are held to the
// same records and faults. The tests share no state and build their contents in memory.
struct ReadBack {
    std::vector<std::string> records;  // "K TIME text", the text decoded
    std::string problem;               // empty when the reader met none
    int line = 0;
};

// Records read before a fault are kept beside the problem, so a test can check both how far the
// reader got and why it stopped.
ReadBack readAll(const std::string &contents)
{
    const RecordingRead read = readRecording(contents);
    ReadBack back;
    for (const RecordRead &record : read.records)
        back.records.push_back(std::string(1, record.kind) + " " + std::to_string(record.time_ms) + " " + record.text);
    back.problem = read.problem;
    back.line = read.line;
    return back;
}

// The reader fed the bytes in pieces of `piece` bytes, as a pipe may give
// them, each piece read as far as it goes before the next comes.
ReadBack readInPieces(const std::string &contents, size_t piece)
{
    ReadBack back;
    RecordingReader reader;
    Record record;
    for (size_t size = 0;;) {
        // The size is the total so far, not the length of the new piece: 10 bytes in pieces of 7
        // give 7, then 10. Empty contents are complete in the first round with size 0, so the
        // reader still gets to judge them.
        size = std::min(contents.size(), size + piece);
        const bool complete = size == contents.size();
        // The input starts at the first byte each time; the reader itself remembers how far it has
        // read. The last argument tells it whether more bytes may follow a line without its line
        // feed.
        reader.setInput(contents.data(), size, complete);
        while (reader.next(&record))
            back.records.push_back(std::string(1, record.kind) + " " + std::to_string(record.time_ms) + " " +
                                   std::string(record.text, record.length));
        // Once the input is complete the size stays where it is, so without this test a recording
        // with no fault would loop for ever.
        if (complete || reader.problem() != nullptr)
            break;
    }
    // A null problem means no fault, and a std::string must not be assigned from null. The line
    // then stays 0.
    if (reader.problem() != nullptr) {
        back.problem = reader.problem();
        back.line = reader.lineNumber();
    }
    return back;
}

std::string header() { return std::string(RECORDING_HEADER) + "\n"; }

std::string repeated(const std::string &piece, size_t times)
{
    std::string text;
    for (size_t i = 0; i < times; i++)
        text += piece;
    return text;
}

// The record as the recorder writes it.
std::string written(char kind, long long time_ms, const std::string &text)
{
    // The string gets exactly the size that recordSize computes. Too large a size would leave NUL
    // bytes at the end, which the comparisons with expected records catch; too small a one would
    // let writeRecord run past the string.
    std::string out(recordSize(time_ms, text.c_str()), '\0');
    writeRecord(&out[0], kind, time_ms, text.c_str());
    return out;
}

}  // namespace

// The escape is a backslash and the byte with bit 0x40 flipped: line feed 0x0a becomes J (0x4a),
// and 0x7f becomes ? (0x3f). The exception is 0x1c, which would give a second backslash and so
// read as an escaped backslash; it is written with a slash instead.
TEST(Record, EscapesEachControlByteInTwoBytesAndEveryOtherByteAsItIs)
{
    // (the text, the record written)
    const std::pair<std::string, std::string> cases[] = {
        {"52 7", "R 0 52 7\n"},
        {"", "R 0 \n"},
        {"\\", "R 0 \\\\\n"},
        {"a\nb\rc\td", "R 0 a\\Jb\\Mc\\Id\n"},
        {"\x01\x1a\x1b\x1c\x1d\x1e\x1f\x7f", "R 0 \\A\\Z\\[\\/\\]\\^\\_\\?\n"},
        {"\xc3\xa9\x80\xff ~", "R 0 \xc3\xa9\x80\xff ~\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.second);
        EXPECT_EQ(written(RECORD_RECEIVED, 0, c.first), c.second);
        // What the recorder writes, the reader takes back as it was.
        const ReadBack back = readAll(header() + c.second);
        EXPECT_EQ(back.problem, "");
        EXPECT_EQ(back.records, std::vector<std::string>{"R 0 " + c.first});
    }
    // Every byte but NUL, and the longest text of control bytes: twice its length and the frame.
    std::string every;
    // NUL is left out because the text goes to the writer as a C string, which would end there.
    for (int c = 1; c < 256; c++)
        every += char(c);
    EXPECT_EQ(readAll(header() + written(RECORD_USER, 12, every)).records, std::vector<std::string>{"U 12 " + every});
    const std::string controls(RECORDING_TEXT_LIMIT, '\x01');
    const std::string limit = std::to_string(RECORDING_TIME_LIMIT_MS);
    // The 4 is the kind, two blanks and the line feed; the digits of the time come on top. By the
    // same sum "R 0 52 7" with its line feed takes 4 + 1 + 4 = 9 bytes.
    EXPECT_EQ(recordSize(RECORDING_TIME_LIMIT_MS, controls.c_str()), 2 * RECORDING_TEXT_LIMIT + 4 + limit.size());
    // Time and text are both at their bounds here, so the longest record the writer can make
    // within them must still be accepted by the reader.
    EXPECT_EQ(readAll(header() + written(RECORD_ANSWER, RECORDING_TIME_LIMIT_MS, controls)).records,
              std::vector<std::string>{"S " + limit + " " + controls});
}

TEST(RecordingReader, RefusesMalformedLinesNamingTheLineAndTheFault)
{
    const std::string longest_text(RECORDING_TEXT_LIMIT, 'a');
    struct Case {
        const char *name;
        std::string contents;
        std::string problem;
        int line;
        size_t records_before;
    };
    // Literals with a NUL inside carry the s suffix, as a plain literal would be cut there on its
    // way into a std::string. The time of eleven zeros is refused though its value is 0: the
    // number of digits is bounded, not just the value. The text over the limit has one byte too
    // many.
    const Case cases[] = {
        {"empty file", "", "is not \"ormel recording 1\"", 1, 0},
        {"another format", "ormel protocol 1\nR 0 52 7\n", "is not \"ormel recording 1\"", 1, 0},
        {"a later version", "ormel recording 2\nR 0 52 7\n", "is not \"ormel recording 1\"", 1, 0},
        {"header cut off", "ormel record", "is not \"ormel recording 1\"", 1, 0},
        {"header with CR LF", "ormel recording 1\r\nR 0 52 7\n", "is not \"ormel recording 1\"", 1, 0},
        {"header and a NUL and more", "ormel recording 1\0junk\nR 0 52 7\n"s, "is not \"ormel recording 1\"", 1, 0},
        {"header and a blank and more", "ormel recording 1 x\nR 0 52 7\n", "is not \"ormel recording 1\"", 1, 0},
        {"unknown kind", header() + "R 0 52 7\nX 5 52 7\n", "has no kind R, S, U, L or C", 3, 1},
        {"kind in lower case", header() + "r 0 52 7\n", "has no kind R, S, U, L or C", 2, 0},
        {"no blank after the kind", header() + "R0 52 7\n", "has no kind R, S, U, L or C", 2, 0},
        {"an empty line", header() + "\n", "has no kind R, S, U, L or C", 2, 0},
        {"no time", header() + "R  52 7\n", "has no time in milliseconds", 2, 0},
        {"a negative time", header() + "R -5 52 7\n", "has no time in milliseconds", 2, 0},
        {"a time and no text", header() + "R 12\n", "has no time in milliseconds", 2, 0},
        {"a time in seconds", header() + "R 1.5 52 7\n", "has no time in milliseconds", 2, 0},
        {"a time going back", header() + "R 10 52 7\nS 9 50 1 2 3\n", "has a time before the line above it", 3, 1},
        {"a time past the limit", header() + "R " + std::to_string(RECORDING_TIME_LIMIT_MS + 1) + " 52 7\n",
         "has a time past the longest recording", 2, 0},
        {"a time of too many digits", header() + "R 00000000000 52 7\n", "has a time past the longest recording", 2, 0},
        {"a raw tab", header() + "R 0 52\t7\n", "has a byte that the recorder writes escaped", 2, 0},
        {"a raw CR", header() + "R 0 52 7\r\n", "has a byte that the recorder writes escaped", 2, 0},
        {"an unknown escape", header() + "R 0 52 \\n\n", "has a bad escape", 2, 0},
        {"the caret letter of NUL", header() + "R 0 52 \\@\n", "has a bad escape", 2, 0},
        {"a caret letter past the control bytes", header() + "R 0 52 \\`\n", "has a bad escape", 2, 0},
        {"a raw NUL", header() + "R 0 52\0 7\n"s, "has a byte that the recorder writes escaped", 2, 0},
        {"a lone backslash at the end", header() + "R 0 52 7\\\n", "has a bad escape", 2, 0},
        {"a short hex escape", header() + "R 0 52 \\x7\n", "has a bad escape", 2, 0},
        {"a NUL escape", header() + "R 0 52 \\x00\n", "has a bad escape", 2, 0},
        {"a bad hex digit", header() + "R 0 52 \\xg1\n", "has a bad escape", 2, 0},
        {"a text over the limit", header() + "R 0 " + longest_text + "b\n", "is longer than the longest record", 2, 0},
        {"a line over the limit", header() + "R 0 " + std::string(RECORDING_LINE_LIMIT, 'a') + "\n",
         "is longer than the longest record", 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ReadBack back = readAll(c.contents);
        EXPECT_EQ(back.problem, c.problem);
        EXPECT_EQ(back.line, c.line);
        EXPECT_EQ(back.records.size(), c.records_before);
        // A pipe's pieces, however they fall, find the same fault on the same line.
        for (size_t piece : {size_t(1), size_t(7), size_t(4096)}) {
            const ReadBack pieces = readInPieces(c.contents, piece);
            EXPECT_EQ(pieces.problem, c.problem) << piece;
            EXPECT_EQ(pieces.line, c.line) << piece;
            // The records themselves are compared, not just their count, so a piece boundary that
            // garbled a text before the fault would show.
            EXPECT_EQ(pieces.records, back.records) << piece;
        }
    }
}

TEST(RecordingReader, TakesTheEdgesAndEndsQuietlyAtACut)
{
    const std::string longest_text(RECORDING_TEXT_LIMIT, 'a');
    const std::string limit = std::to_string(RECORDING_TIME_LIMIT_MS);
    struct Case {
        const char *name;
        std::string contents;
        std::vector<std::string> records;
    };
    // An empty text still needs the blank after its time: "R 5 " is a record, while "R 12" without
    // the blank is refused in the test above. The longest text written as \x0a takes four bytes
    // for each byte of text, so the limit on a line must leave room for that, twice what the
    // recorder's own two-byte escapes need.
    const Case cases[] = {
        {"no records", header(), {}},
        {"equal times and an empty text", header() + "R 5 \nU 5 x\n", {"R 5 ", "U 5 x"}},
        {"the longest text, all of it escaped", header() + "S 0 " + repeated("\\x0a", RECORDING_TEXT_LIMIT) + "\n",
         {"S 0 " + std::string(RECORDING_TEXT_LIMIT, '\n')}},
        {"the longest text", header() + "R 1 " + longest_text + "\n", {"R 1 " + longest_text}},
        {"the latest time", header() + "R " + limit + " 52 7\n", {"R " + limit + " 52 7"}},
        {"the longest text in two-byte escapes", header() + "S 0 " + repeated("\\J", RECORDING_TEXT_LIMIT) + "\n",
         {"S 0 " + std::string(RECORDING_TEXT_LIMIT, '\n')}},
        {"hexadecimal escapes in either case", header() + "R 0 \\x7F\\x7f\n", {"R 0 \x7f\x7f"}},
        {"both kinds of escape", header() + "R 0 \\x0a\\J\\\\\n", {"R 0 \n\n\\"}},
        // A recording that stopped mid-line is whole up to its last line feed.
        {"cut inside a text", header() + "R 0 52 7\nR 3 55 7 1", {"R 0 52 7"}},
        {"cut inside an escape", header() + "R 0 52 7\nR 3 \\x0", {"R 0 52 7"}},
        {"cut after the kind", header() + "R 0 52 7\nR", {"R 0 52 7"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ReadBack back = readAll(c.contents);
        EXPECT_EQ(back.problem, "");
        EXPECT_EQ(back.records, c.records);
        // Three bytes are fewer than a hexadecimal escape has, so each of those reaches the reader
        // split over at least two pieces.
        EXPECT_EQ(readInPieces(c.contents, 3).records, c.records);
    }
}

TEST(RecordingReader, ReadsAsFarAsTheBytesHaveComeAndRefusesWhatCanBeNoRecordAtOnce)
{
    const std::string recording = header() + "R 0 one\nR 1 two\n";
    RecordingReader reader;
    Record record;
    // Half a record has come: nothing yet, and nothing wrong.
    const size_t first_end = header().size() + std::string("R 0 one\n").size();
    // The 3 extra bytes are "R 1", the start of the second record without its text or line feed.
    reader.setInput(recording.data(), first_end + 3, false);
    ASSERT_TRUE(reader.next(&record));
    EXPECT_STREQ(record.text, "one");
    EXPECT_FALSE(reader.next(&record));
    EXPECT_EQ(reader.problem(), nullptr);
    // The position stays at the end of the last whole record, so the partial one is read again
    // from its kind once the rest has come.
    EXPECT_EQ(reader.position(), first_end);
    // The bytes moved and grew, as a buffer does.
    const std::string moved = recording;
    // The copy lies at another address, so the reader has to go on by its offset and may not hold
    // a pointer into the earlier input.
    reader.setInput(moved.data(), moved.size(), false);
    ASSERT_TRUE(reader.next(&record));
    EXPECT_STREQ(record.text, "two");
    EXPECT_EQ(reader.position(), moved.size());
    // All bytes are used up but the input is not marked complete: the reader has nothing to give
    // for now, which is not a fault.
    EXPECT_FALSE(reader.next(&record));
    EXPECT_EQ(reader.problem(), nullptr);

    // A stream that cannot begin the header is refused at its first byte,
    // and a line that never ends once it has passed the longest record.
    const std::pair<std::string, size_t> endless[] = {{"ormel recordinG", 15},
                                                      {header() + "R 0 ", RECORDING_LINE_LIMIT + 1}};
    for (const auto &c : endless) {
        SCOPED_TRACE(c.first);
        std::string stream = c.first + std::string(c.second, 'a');
        RecordingReader endless_reader;
        // The input is passed as incomplete, and the faulty line has no line feed, so the refusal
        // has to come from the bytes already there. A reader that waited for the end of the line
        // would go on buffering such a stream without bound.
        endless_reader.setInput(stream.data(), stream.size(), false);
        EXPECT_FALSE(endless_reader.next(&record));
        EXPECT_NE(endless_reader.problem(), nullptr);
    }
}
