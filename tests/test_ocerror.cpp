// test_ocerror.cpp -- warnings, bare reports, fatal exits and whole lines from two threads
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ocerror.h"
#include "testsupport.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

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
    const Case cases[] = {
        {ERROR_WARNING, "WARNING: Object 7 not found!\n"},
        {0, "Object 7 not found!\n"},
        {2, "Object 7 not found!\n"},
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
    error->report(ERROR_WARNING, "ormelrc: parse error at line #%d\n", 12);
    EXPECT_EQ(GetCapturedStderr(), "WARNING: ormelrc: parse error at line #12\n\n");
}

TEST(ErrorReport, OverlongTextIsCutAndTheBufferServesTheNextReport)
{
    TestGlobals globals;
    const std::string long_text(3 * ERROR_MESSAGE_SIZE, 'x');
    const std::string kept(ERROR_MESSAGE_SIZE - 1, 'x');
    EXPECT_EQ(reportAndCapture(ERROR_WARNING, long_text.c_str()), "WARNING: " + kept + "\n");
    EXPECT_EQ(reportAndCapture(0, long_text.c_str()), kept + "\n");
    // The shared buffer must not leak the earlier text into a shorter one.
    EXPECT_EQ(reportAndCapture(ERROR_WARNING, "short"), "WARNING: short\n");

    const std::string exactly_fits(ERROR_MESSAGE_SIZE - 1, 'y');
    EXPECT_EQ(reportAndCapture(0, exactly_fits.c_str()), exactly_fits + "\n");
}

TEST(ErrorReportDeathTest, FatalWritesItsLineAndExitsWithOne)
{
    TestGlobals globals;
    EXPECT_EXIT(error->report(ERROR_FATAL, "Connection to '%s' failed.", "example.invalid"),
                testing::ExitedWithCode(1),
                "^FATAL ERROR: Connection to 'example\\.invalid' failed\\.\n$");
}

TEST(ErrorReportDeathTest, FatalFromAnotherThreadEndsTheProcess)
{
    TestGlobals globals;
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
    EXPECT_EQ(readFile("pending.txt"), "buffered before the fatal report");
}

TEST(ErrorReport, ReportsFromTwoThreadsNeverMix)
{
    TestGlobals globals;
    constexpr int reports_per_thread = 3000;
    constexpr int text_length = 1000;

    // Every text is unique and filled to its full length with its thread's letter,
    // so a line made of two reports, or a text overwritten mid-report, matches none.
    auto makeText = [](int thread, int index) {
        std::string text = "t" + std::to_string(thread) + "#" + std::to_string(index) + ":";
        text.resize(text_length, thread == 0 ? 'a' : 'b');
        return text;
    };
    std::set<std::string> expected;
    for (int thread = 0; thread < 2; thread++)
        for (int index = 0; index < reports_per_thread; index++)
            expected.insert("WARNING: " + makeText(thread, index));

    CaptureStderr();
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 2; thread++)
        threads.emplace_back([thread, &makeText] {
            for (int index = 0; index < reports_per_thread; index++) {
                const std::string text = makeText(thread, index);
                error->report(ERROR_WARNING, "%s", text.c_str());
            }
        });
    for (std::thread &t : threads)
        t.join();
    const std::string output = GetCapturedStderr();

    ASSERT_FALSE(output.empty());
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
    EXPECT_EQ(foreign_lines, 0);
    EXPECT_EQ(line_count, 2 * reports_per_thread);
    EXPECT_EQ(seen.size(), expected.size());
}
