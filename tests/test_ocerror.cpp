// test_ocerror.cpp -- warnings, bare reports, fatal exits, whole lines from two threads, the limits on a flood
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "occonfig.h"
#include "ocdebug.h"
#include "ocerror.h"
#include "testsupport.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

using std::chrono::milliseconds;

// The time of a test's Error; only the report's lock guards it.
Error::Clock::time_point fake_now;

// Returns the same time until a test assigns fake_now anew, so reports between two assignments
// fall at one instant, however long they really take.
Error::Clock::time_point fakeClock() { return fake_now; }

// Every call a window later: nothing is ever held back.
Error::Clock::time_point advancingClock()
{
    // A plain read and write of a shared variable: two reporting threads may cause it only because
    // the report calls its clock with its lock held.
    fake_now += WARNING_WINDOW;
    return fake_now;
}

// The wording doesn't bend to the number: a count of 1 is expected as "1 warnings left out".
std::string leftOut(long count)
{
    return "WARNING: " + std::to_string(count) + " warnings left out: too many within one second.\n";
}

// The text goes in as the argument of "%s", so a percent sign in it would be written as it stands.
// Googletest allows one stderr capture at a time, so a caller must not have one open.
std::string reportAndCapture(int level, const char *text)
{
    CaptureStderr();
    error->report(level, "%s", text);
    return GetCapturedStderr();
}

}  // namespace

TEST(ErrorReport, PrefixFollowsTheLevel)
{
    TestGlobals globals;
    struct Case {
        int level;
        const char *expected;
    };
    // Besides the two warning levels, 0, a positive and a negative number stand for levels that
    // get no prefix and still return.
    const Case cases[] = {
        {ERROR_WARNING, "WARNING: Object 7 not found!\n"},
        {ERROR_WARNING_ONCE, "WARNING: Object 7 not found!\n"},
        {0, "Object 7 not found!\n"},
        {3, "Object 7 not found!\n"},
        {-2, "Object 7 not found!\n"},
    };
    for (const Case &c : cases) {
        CaptureStderr();
        error->report(c.level, "Object %d not found!", 7);
        EXPECT_EQ(GetCapturedStderr(), c.expected) << "level " << c.level;
    }
}

TEST(ErrorReport, WarningReturnsAndLaterReportsFollow)
{
    TestGlobals globals;
    CaptureStderr();
    error->report(ERROR_WARNING, "first");
    error->report(ERROR_WARNING, "second");
    EXPECT_EQ(GetCapturedStderr(), "WARNING: first\nWARNING: second\n");
}

TEST(ErrorReport, FormatEndingInNewlineLeavesAnEmptyLine)
{
    TestGlobals globals;
    CaptureStderr();
    // The report puts its own newline after the text, so a format that ends in one gives two.
    error->report(ERROR_WARNING, "ormelrc: parse error at line #%d\n", 12);
    EXPECT_EQ(GetCapturedStderr(), "WARNING: ormelrc: parse error at line #12\n\n");
}

TEST(ErrorReport, OverlongTextIsCutAndTheBufferServesTheNextReport)
{
    TestGlobals globals;
    // Three times the buffer's size, so the text cannot fit. One byte of the buffer holds the
    // terminating null, which leaves ERROR_MESSAGE_SIZE - 1 characters.
    const std::string long_text(3 * ERROR_MESSAGE_SIZE, 'x');
    const std::string kept(ERROR_MESSAGE_SIZE - 1, 'x');
    EXPECT_EQ(reportAndCapture(ERROR_WARNING, long_text.c_str()), "WARNING: " + kept + "\n");
    // The same number of characters survives with and without a prefix: "WARNING: " takes none of
    // the text's room.
    EXPECT_EQ(reportAndCapture(0, long_text.c_str()), kept + "\n");
    // The shared buffer must not leak the earlier text into a shorter one.
    EXPECT_EQ(reportAndCapture(ERROR_WARNING, "short"), "WARNING: short\n");

    // The longest text that passes uncut; one character more would lose its end.
    const std::string exactly_fits(ERROR_MESSAGE_SIZE - 1, 'y');
    EXPECT_EQ(reportAndCapture(0, exactly_fits.c_str()), exactly_fits + "\n");
}

TEST(ErrorReportDeathTest, FatalWritesItsLineAndExitsWithOne)
{
    TestGlobals globals;
    // The statement runs in a child process, so its exit leaves the test program running. The
    // anchors make the pattern cover the child's whole stderr: one line and nothing after it.
    EXPECT_EXIT(error->report(ERROR_FATAL, "Connection to '%s' failed.", "example.invalid"),
                testing::ExitedWithCode(1),
                "^FATAL ERROR: Connection to 'example\\.invalid' failed\\.\n$");
}

TEST(ErrorReportDeathTest, FatalFromAnotherThreadEndsTheProcess)
{
    TestGlobals globals;
    // The main thread is held in join, so only the receiver can end the process. Were just that
    // thread to end, the extra line would break the pattern and the exit code would be 0 instead
    // of 1.
    EXPECT_EXIT(
        {
            std::thread receiver([] {
                error->report(ERROR_FATAL, "Could not receive data from host, connection closed?");
            });
            receiver.join();
            // Reached only if the fatal report let its thread return.
            fprintf(stderr, "main thread went on\n");
            _exit(0);
        },
        testing::ExitedWithCode(1),
        "^FATAL ERROR: Could not receive data from host, connection closed\\?\n$");
}

TEST(ErrorReportDeathTest, FatalFlushesOtherOpenStreams)
{
    TestGlobals globals;
    // The child writes pending.txt and the parent reads it by the same relative name, so both have
    // to be in the same directory.
    TempWorkingDirectory directory;
    EXPECT_EXIT(
        {
            FILE *pending = fopen("pending.txt", "w");
            if (pending == nullptr)
                _exit(2);
            fputs("buffered before the fatal report", pending);
            error->report(ERROR_FATAL, "Could not create a new socket.");
        },
        testing::ExitedWithCode(1), "FATAL ERROR: Could not create a new socket\\.");
    // The child never closes or flushes the stream, so the short text is still in its buffer when
    // the fatal report comes. It reaches the file only through an exit that flushes open streams,
    // as exit() does and _exit() does not.
    EXPECT_EQ(readFile("pending.txt"), "buffered before the fatal report");
}

TEST(ErrorReport, ReportsFromTwoThreadsNeverMix)
{
    TestGlobals globals;
    constexpr int reports_per_thread = 3000;
    // Must stay below ERROR_MESSAGE_SIZE: a text that was cut would match no expected line.
    constexpr int text_length = 1000;

    // Every text is unique and filled to its full length with its thread's letter,
    // so a line made of two reports, or a text overwritten mid-report, matches none.
    auto makeText = [](int thread, int index) {
        // Thread 0 and index 12 give "t0#12:" followed by 994 times 'a'.
        std::string text = "t" + std::to_string(thread) + "#" + std::to_string(index) + ":";
        text.resize(text_length, thread == 0 ? 'a' : 'b');
        return text;
    };
    std::set<std::string> expected;
    for (int thread = 0; thread < 2; thread++)
        for (int index = 0; index < reports_per_thread; index++)
            expected.insert("WARNING: " + makeText(thread, index));

    // The limits would leave most of these out: the clock keeps them away.
    Error reports(advancingClock);
    CaptureStderr();
    std::vector<std::thread> threads;
    // The thread's number is captured by value because the loop changes it; makeText and reports
    // can be references because the threads are joined before either goes away.
    for (int thread = 0; thread < 2; thread++)
        threads.emplace_back([thread, &makeText, &reports] {
            for (int index = 0; index < reports_per_thread; index++) {
                const std::string text = makeText(thread, index);
                reports.report(ERROR_WARNING, "%s", text.c_str());
            }
        });
    for (std::thread &t : threads)
        t.join();
    const std::string output = GetCapturedStderr();

    ASSERT_FALSE(output.empty());
    // The loop below relies on this: without a final newline, find would return npos, end + 1
    // would wrap to 0, and the loop would start over without end.
    ASSERT_EQ(output.back(), '\n');
    std::set<std::string> seen;
    size_t start = 0;
    int line_count = 0;
    int foreign_lines = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        std::string line = output.substr(start, end - start);
        start = end + 1;
        line_count++;
        if (expected.count(line) == 0)
            foreign_lines++;
        else
            seen.insert(line);
    }
    // The three checks together mean that each report came out exactly once: no line is unknown,
    // there are 6000 lines, and 6000 different ones were seen.
    EXPECT_EQ(foreign_lines, 0);
    EXPECT_EQ(line_count, 2 * reports_per_thread);
    EXPECT_EQ(seen.size(), expected.size());
}

TEST(ErrorLimits, FloodsAreCountedNotWrittenAndTheCountComesOnceAWindow)
{
    // A step reports `times` warnings from `at` on, `every` apart: the text,
    // or with distinct set the text and the report's number; no text asks
    // for the count of an ended window, as a frame does.
    struct Step {
        // In milliseconds from the start of the case, as is `every`.
        int at;
        const char *text;
        int times = 1;
        bool distinct = false;
        int every = 0;
    };
    struct Run {
        std::string line;
        int times;
    };
    auto numbered = [](const char *text, int first, int count) {
        std::vector<Run> runs;
        for (int i = first; i < first + count; i++)
            runs.push_back({"WARNING: " + std::string(text) + std::to_string(i) + "\n", 1});
        return runs;
    };
    // Flattens the parts in order, so a case can mix numbered runs with single lines.
    auto join = [](std::vector<std::vector<Run>> parts) {
        std::vector<Run> runs;
        for (const std::vector<Run> &part : parts)
            runs.insert(runs.end(), part.begin(), part.end());
        return runs;
    };
    const std::string a = "WARNING: A\n";
    struct Case {
        const char *name;
        std::vector<Step> steps;
        std::vector<Run> expected;
    };
    // The first case: of 250 A at 0, 100 are written and 150 counted. At 999 the window is still
    // open; at 1000 the count is written, and asking again gives nothing. The A at 1500 open a new
    // window, which loses 1 of 101. The third case: all 150 A count toward the 1000, the 50 lost
    // ones too, so only 850 of 900 T fit, and 50 + 50 makes 100 left out.
    const Case cases[] = {
        {"one text past 100 in a second",
         {{0, "A", 250}, {999, nullptr}, {1000, nullptr}, {1000, nullptr}, {1500, "A", 101}, {2500, nullptr}},
         {{a, 100}, {leftOut(150), 1}, {a, 100}, {leftOut(1), 1}}},
        {"any texts past 1000 in a second, the count before the next warning",
         {{0, "T", 1500, true}, {1200, "next"}},
         join({numbered("T", 0, 1000), {{leftOut(500), 1}, {"WARNING: next\n", 1}}})},
        {"what one text loses counts toward all texts",
         {{0, "A", 150}, {0, "T", 900, true}, {1000, nullptr}},
         join({{{a, 100}}, numbered("T", 0, 850), {{leftOut(100), 1}}})},
        {"the window starts with its first warning",
         {{0, "A", 100}, {999, "A"}, {1000, "A"}},
         {{a, 100}, {leftOut(1), 1}, {a, 1}}},
        {"distinct warnings at an ordinary pace, and one text at 100 a second",
         {{0, "T", 3000, true, 10}, {40000, "A", 500, false, 10}, {50000, nullptr}},
         join({numbered("T", 0, 3000), {{a, 500}}})},
    };
    for (const Case &c : cases) {
        // A new Error for each case, so no open window or count carries over.
        Error reports(fakeClock);
        const Error::Clock::time_point start = Error::Clock::now();
        CaptureStderr();
        for (const Step &step : c.steps) {
            for (int i = 0; i < step.times; i++) {
                // In the last case the A come at 40000, 40010 and so on: the hundredth is at
                // 40990, and the next, at 41000, already starts a new window, so none is lost.
                fake_now = start + milliseconds(step.at + i * step.every);
                if (step.text == nullptr)
                    reports.reportLeftOut();
                else if (step.distinct)
                    reports.report(ERROR_WARNING, "%s%d", step.text, i);
                else
                    reports.report(ERROR_WARNING, "%s", step.text);
            }
        }
        std::string expected;
        for (const Run &run : c.expected)
            for (int i = 0; i < run.times; i++)
                expected += run.line;
        EXPECT_EQ(GetCapturedStderr(), expected) << c.name;
    }
}

TEST(ErrorLimits, AWarningOfAChangeIsNeverLeftOutAndLeavesTheCountAsItWas)
{
    Error reports(fakeClock);
    const Error::Clock::time_point start = Error::Clock::now();
    fake_now = start;
    CaptureStderr();
    // Past both limits: 1,000 of any text written, then everything counted.
    for (int i = 0; i < 2 * WARNING_MAX_OF_ANY_TEXT; i++) {
        // The texts all differ, so only the limit for any text applies: T0 to T999 are written,
        // T1000 to T1999 counted.
        reports.report(ERROR_WARNING, "T%d", i);
        // At 1010 and 1020 the limit is already spent. The same text is expected both times: this
        // level lets a warning through but does not itself drop a repeat.
        if (i == WARNING_MAX_OF_ANY_TEXT + 10 || i == WARNING_MAX_OF_ANY_TEXT + 20)
            reports.report(ERROR_WARNING_ONCE, "The recording x.rec has reached its size bound; recording stopped.");
    }
    reports.report(ERROR_WARNING_ONCE, "The replay differs from the recording: sent \"1\", recorded \"2\".");
    fake_now = start + WARNING_WINDOW;
    reports.reportLeftOut();
    std::string expected;
    for (int i = 0; i < WARNING_MAX_OF_ANY_TEXT; i++)
        expected += "WARNING: T" + std::to_string(i) + "\n";
    expected += "WARNING: The recording x.rec has reached its size bound; recording stopped.\n";
    expected += "WARNING: The recording x.rec has reached its size bound; recording stopped.\n";
    expected += "WARNING: The replay differs from the recording: sent \"1\", recorded \"2\".\n";
    // The 1000 held-back T alone; the three warnings of the other level add nothing to the count.
    expected += leftOut(WARNING_MAX_OF_ANY_TEXT);
    EXPECT_EQ(GetCapturedStderr(), expected);
}

TEST(ErrorLimits, DebugLinesAreNeverHeldBack)
{
    TestGlobals globals;
    config->debug = 1;
    Error reports(fakeClock);
    fake_now = Error::Clock::now();
    constexpr int count = 2 * WARNING_MAX_OF_ANY_TEXT;
    CaptureStderr();
    for (int i = 0; i < count; i++) {
        // Time stands still, so from the 101st on these are held back, while the debug line after
        // each must still come out.
        reports.report(ERROR_WARNING, "A");
        debug->print("line %d", i);
    }
    const std::string written = GetCapturedStderr();
    int debug_lines = 0;
    for (size_t at = written.find("DEBUG: line "); at != std::string::npos; at = written.find("DEBUG: line ", at + 1))
        debug_lines++;
    EXPECT_EQ(debug_lines, count);
    // The newline ends the number, so this finds the last line itself and not a longer number that
    // begins alike.
    EXPECT_NE(written.find("DEBUG: line " + std::to_string(count - 1) + "\n"), std::string::npos);
}

TEST(ErrorLimitsDeathTest, FatalIsNeverHeldBackAndTheCountGoesFirst)
{
    // A0 to A999 are written and A1000 is counted. The clock never moves, so the window is still
    // open when the fatal report comes: it writes the count without waiting for the window's end,
    // as no later report could. The pattern has no starting anchor because the earlier warnings
    // precede it.
    EXPECT_EXIT(
        {
            Error reports(fakeClock);
            fake_now = Error::Clock::now();
            for (int i = 0; i < WARNING_MAX_OF_ANY_TEXT + 1; i++)
                reports.report(ERROR_WARNING, "A%d", i);
            reports.report(ERROR_FATAL, "Could not receive data from host, connection closed?");
        },
        testing::ExitedWithCode(1),
        "WARNING: A999\nWARNING: 1 warnings left out: too many within one second\\.\n"
        "FATAL ERROR: Could not receive data from host, connection closed\\?\n$");
}
