// test_ocrecording.cpp -- the recording file: what the recorder writes, what the reader takes back and what it refuses
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "occlock.h"
#include "ocrecorder.h"
#include "ocrecording.h"
#include "testsupport.h"

using namespace std::string_literals;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

double fake_now = 0;
double fakeClock() { return fake_now; }

struct ReadBack {
    std::vector<std::string> records;  // "K TIME text", the text decoded
    std::string problem;               // empty when the reader met none
    int line = 0;
};

ReadBack readAll(const std::string &path)
{
    ReadBack back;
    RecordingReader reader(path.c_str());
    Record record;
    while (reader.next(&record)) {
        EXPECT_EQ(record.length, strlen(record.text));
        back.records.push_back(std::string(1, record.kind) + " " + std::to_string(record.time_ms) + " " +
                               record.text);
    }
    if (reader.problem() != nullptr) {
        back.problem = reader.problem();
        back.line = reader.lineNumber();
    }
    return back;
}

std::string header() { return std::string(RECORDING_HEADER) + "\n"; }

}  // namespace

TEST(Recorder, WritesEachLineWithItsTimeAndKindInTheDocumentedForm)
{
    TestGlobals globals;
    TempWorkingDirectory directory;
    fake_now = 100;
    Recorder recorder("session.rec", fakeClock);
    fake_now = 200;
    recorder.connectionStood("127.0.0.1", 4000);
    recorder.received("52 7");
    fake_now = 200.0125;
    recorder.sent("50 1.000000 2.000000 3.000000", true);
    // Every byte a line may hold but a text file line may not, and the escape itself.
    recorder.received("a\nb\\c\td\x7f" "e\xc3\xa9\x01");
    fake_now = 201.5;
    recorder.sent("54 hello", false);
    recorder.received("");

    // A crash right now would leave all of it: each record is flushed as it is written.
    EXPECT_EQ(readFile("session.rec"), header() +
                                           "R 0 52 7\n"
                                           "S 12 50 1.000000 2.000000 3.000000\n"
                                           "R 12 a\\x0ab\\\\c\\x09d\\x7fe\xc3\xa9\\x01\n"
                                           "U 1500 54 hello\n"
                                           "R 1500 \n");
    const ReadBack back = readAll("session.rec");
    EXPECT_EQ(back.problem, "");
    EXPECT_EQ(back.records, (std::vector<std::string>{"R 0 52 7", "S 12 50 1.000000 2.000000 3.000000",
                                                      "R 12 a\nb\\c\td\x7f" "e\xc3\xa9\x01", "U 1500 54 hello",
                                                      "R 1500 "}));
}

TEST(Recorder, MarksABreakAndEachNewConnectionAfterTheFirst)
{
    TestGlobals globals;
    TempWorkingDirectory directory;
    fake_now = 10;
    Recorder recorder("session.rec", fakeClock);
    recorder.connectionStood("127.0.0.1", 4000);
    recorder.received("52 7");
    fake_now = 13;
    recorder.connectionLost("the server closed the connection");
    fake_now = 14.5;
    recorder.connectionStood("10.0.0.2", 4001);
    recorder.received("52 8");
    EXPECT_EQ(readFile("session.rec"), header() +
                                           "R 0 52 7\n"
                                           "L 3000 the server closed the connection\n"
                                           "C 4500 10.0.0.2 4001\n"
                                           "R 4500 52 8\n");
    EXPECT_EQ(readAll("session.rec").problem, "");
}

TEST(Recorder, StopsWithOneWarningWhenItCannotWriteOrTheTimeRunsOut)
{
    TestGlobals globals;
    {
        // /dev/full takes the open and refuses every write.
        Recorder recorder("/dev/full", fakeClock);
        recorder.connectionStood("127.0.0.1", 4000);
        CaptureStderr();
        recorder.received("52 7");
        recorder.received("52 8");
        EXPECT_EQ(GetCapturedStderr(), "WARNING: Could not write the recording /dev/full; recording stopped.\n");
    }
    TempWorkingDirectory directory;
    fake_now = 0;
    Recorder recorder("long.rec", fakeClock);
    recorder.connectionStood("127.0.0.1", 4000);
    fake_now = RECORDING_TIME_LIMIT_MS / MILLISECONDS_PER_SECOND;
    recorder.received("at the limit");
    fake_now += 1;
    CaptureStderr();
    recorder.received("past it");
    recorder.received("past it too");
    EXPECT_EQ(GetCapturedStderr(),
              "WARNING: The recording long.rec has reached its longest time; recording stopped.\n");
    // What the replay refuses, the recorder never writes.
    const ReadBack back = readAll("long.rec");
    EXPECT_EQ(back.problem, "");
    EXPECT_EQ(back.records, (std::vector<std::string>{"R " + std::to_string(RECORDING_TIME_LIMIT_MS) + " at the limit"}));
}

TEST(RecorderDeathTest, AFileThatCannotBeCreatedIsFatal)
{
    TestGlobals globals;
    EXPECT_EXIT(Recorder("/nonexistent-folder/session.rec", fakeClock), testing::ExitedWithCode(1),
                "^FATAL ERROR: Could not create the recording /nonexistent-folder/session.rec\\.\n$");
}

TEST(RecordingReader, RefusesMalformedLinesNamingTheLineAndTheFault)
{
    TestGlobals globals;
    TempWorkingDirectory directory;
    const std::string longest_text(RECORDING_TEXT_LIMIT, 'a');
    struct Case {
        const char *name;
        std::string contents;
        std::string problem;
        int line;
        size_t records_before;
    };
    const Case cases[] = {
        {"empty file", "", "is not \"ormel recording 1\"", 1, 0},
        {"another format", "ormel protocol 1\nR 0 52 7\n", "is not \"ormel recording 1\"", 1, 0},
        {"a later version", "ormel recording 2\nR 0 52 7\n", "is not \"ormel recording 1\"", 1, 0},
        {"header cut off", "ormel record", "is not \"ormel recording 1\"", 1, 0},
        {"header with CR LF", "ormel recording 1\r\nR 0 52 7\n", "is not \"ormel recording 1\"", 1, 0},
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
        writeFile("case.rec", c.contents);
        const ReadBack back = readAll("case.rec");
        EXPECT_EQ(back.problem, c.problem);
        EXPECT_EQ(back.line, c.line);
        EXPECT_EQ(back.records.size(), c.records_before);
    }
}

TEST(RecordingReader, TakesTheEdgesAndEndsQuietlyAtACut)
{
    TestGlobals globals;
    TempWorkingDirectory directory;
    const std::string longest_text(RECORDING_TEXT_LIMIT, 'a');
    const std::string limit = std::to_string(RECORDING_TIME_LIMIT_MS);
    struct Case {
        const char *name;
        std::string contents;
        std::vector<std::string> records;
    };
    const Case cases[] = {
        {"no records", header(), {}},
        {"equal times and an empty text", header() + "R 5 \nU 5 x\n", {"R 5 ", "U 5 x"}},
        {"the longest text, all of it escaped", header() + "S 0 " + [] {
             std::string escaped;
             for (size_t i = 0; i < RECORDING_TEXT_LIMIT; i++)
                 escaped += "\\x0a";
             return escaped;
         }() + "\n",
         {"S 0 " + std::string(RECORDING_TEXT_LIMIT, '\n')}},
        {"the longest text", header() + "R 1 " + longest_text + "\n", {"R 1 " + longest_text}},
        {"the latest time", header() + "R " + limit + " 52 7\n", {"R " + limit + " 52 7"}},
        {"escapes in either case", header() + "R 0 \\x7F\\x7f\n", {"R 0 \x7f\x7f"}},
        // A recording that stopped mid-line is whole up to its last line feed.
        {"cut inside a text", header() + "R 0 52 7\nR 3 55 7 1", {"R 0 52 7"}},
        {"cut inside an escape", header() + "R 0 52 7\nR 3 \\x0", {"R 0 52 7"}},
        {"cut after the kind", header() + "R 0 52 7\nR", {"R 0 52 7"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("case.rec", c.contents);
        const ReadBack back = readAll("case.rec");
        EXPECT_EQ(back.problem, "");
        EXPECT_EQ(back.records, c.records);
    }
}

TEST(RecordingReader, ReadsNothingPastTheOffsetItIsHeldTo)
{
    TestGlobals globals;
    TempWorkingDirectory directory;
    writeFile("case.rec", header() + "R 0 one\nR 1 two\n");
    long checked = 0;
    {
        RecordingReader first("case.rec");
        Record record;
        while (first.next(&record)) {
        }
        checked = first.position();
    }
    EXPECT_EQ(size_t(checked), (header() + "R 0 one\nR 1 two\n").size());
    // The file grows after it was checked, and even turns malformed.
    writeFile("case.rec", header() + "R 0 one\nR 1 two\nR 0 three\n");
    RecordingReader reader("case.rec");
    reader.stopAt(checked);
    Record record;
    std::vector<std::string> texts;
    while (reader.next(&record))
        texts.push_back(record.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(reader.problem(), nullptr);
}
