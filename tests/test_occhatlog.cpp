// test_occhatlog.cpp -- the chat log: stamped lines appended by its thread, harmless bytes, rotation at the bound, files it refuses
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "occhatlog.h"
#include "testsupport.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// 2024-02-29 23:59:58 UTC.
constexpr time_t SAID_AT = 1709251198;
constexpr const char *STAMP = "2024-02-29 23:59:58 ";
constexpr double WAIT_SECONDS = 30;

time_t fixedClock(time_t *) { return SAID_AT; }

// The stamps in UTC for one test; the zone before comes back after.
class UtcStamps {
public:
    UtcStamps()
    {
        const char *zone = getenv("TZ");
        had_zone = zone != nullptr;
        if (had_zone)
            saved = zone;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~UtcStamps()
    {
        if (had_zone)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_zone;
    std::string saved;
};

class ChatLogTest : public testing::Test {
protected:
    TempWorkingDirectory directory;
    TestGlobals globals;
    UtcStamps zone;
};

struct Logged {
    bool written;  // finish found every line written
    std::string warnings;
};

// Every line through a log of its own, which then stops.
Logged logLines(const std::string &path, const std::vector<std::string> &lines, size_t limit = CHAT_LOG_SIZE_LIMIT)
{
    Logged logged;
    CaptureStderr();
    {
        ChatLog log;
        log.clock = fixedClock;
        log.open(path.c_str(), limit);
        for (const std::string &line : lines)
            log.add(line.c_str());
        logged.written = log.finish(WAIT_SECONDS);
    }
    logged.warnings = GetCapturedStderr();
    return logged;
}

// Every line written, no warning.
void expectLogged(const Logged &logged)
{
    EXPECT_TRUE(logged.written);
    EXPECT_EQ(logged.warnings, "");
}

size_t fileSize(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? size_t(status.st_size) : 0;
}

}  // namespace

TEST_F(ChatLogTest, AppendsEveryLineWithItsDateAndTimeAndNoByteATerminalActsOn)
{
    expectLogged(logLines("chat.log", {"Ann: hello", "Bob: a\x1b[31mred\x07 and \x7f",
                                       "Cy: caf\xc3\xa9 \xc2\x9b" "2J \xc2\xa0ok"}));
    const std::string first = std::string(STAMP) + "Ann: hello\n" + STAMP + "Bob: a?[31mred? and ?\n" + STAMP +
                              "Cy: caf\xc3\xa9 ?2J \xc2\xa0ok\n";
    EXPECT_EQ(readFile("chat.log"), first);
    struct stat status;
    ASSERT_EQ(stat("chat.log", &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "what is said is its user's";

    // The next run appends.
    expectLogged(logLines("chat.log", {"Di: again"}));
    EXPECT_EQ(readFile("chat.log"), first + STAMP + "Di: again\n");
}

TEST_F(ChatLogTest, AtItsBoundTheLogBecomesTheOlderFileOnceAndStartsAnew)
{
    // Each line is 20 bytes of stamp, 19 of text and its newline: two fit in 100 bytes, a third does not.
    auto line = [](int n) { return "Ann: line " + std::to_string(10 + n) + " spaced"; };
    auto stamped = [&](int n) { return std::string(STAMP) + line(n) + "\n"; };
    constexpr size_t LIMIT = 100;
    ASSERT_EQ(stamped(0).size(), 40u);
    writeFile("chat.log.1", "the rotation before\n");

    expectLogged(logLines("chat.log", {line(0), line(1), line(2)}, LIMIT));
    EXPECT_EQ(readFile("chat.log.1"), stamped(0) + stamped(1));
    EXPECT_EQ(readFile("chat.log"), stamped(2));
    // Again, across a restart: the older file is replaced, never a second one kept.
    expectLogged(logLines("chat.log", {line(3), line(4), line(5)}, LIMIT));
    EXPECT_EQ(readFile("chat.log.1"), stamped(2) + stamped(3));
    EXPECT_EQ(readFile("chat.log"), stamped(4) + stamped(5));
    EXPECT_FALSE(std::ifstream("chat.log.2").good());
    for (const char *name : {"chat.log", "chat.log.1"})
        EXPECT_LE(fileSize(name), LIMIT) << name;

    // A log found at its bound or past it is rotated before the first line.
    writeFile("chat.log", std::string(LIMIT + 7, 'x'));
    expectLogged(logLines("chat.log", {line(6)}, LIMIT));
    EXPECT_EQ(fileSize("chat.log.1"), LIMIT + 7);
    EXPECT_EQ(readFile("chat.log"), stamped(6));
}

TEST_F(ChatLogTest, WhatCannotBeOpenedOrIsNoRegularFileGetsNoLinesAndHoldsNothingUp)
{
    ASSERT_EQ(mkdir("folder", 0700), 0);
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    struct Case {
        const char *path;
        std::string warning;
    };
    const Case cases[] = {
        {"folder", "WARNING: Could not open the chat log folder; no lines go to it.\n"},
        {"missing/chat.log", "WARNING: Could not open the chat log missing/chat.log; no lines go to it.\n"},
        // Nobody reads the FIFO: opening it fails at once instead of waiting.
        {"fifo", "WARNING: Could not open the chat log fifo; no lines go to it.\n"},
    };
    for (const Case &c : cases) {
        const Logged logged = logLines(c.path, {"Ann: hello", "Bob: there"});
        EXPECT_FALSE(logged.written) << c.path;
        EXPECT_EQ(logged.warnings, c.warning) << c.path;
    }

    // With a reader it opens, and is refused as no regular file: nothing goes into it.
    const int reader = open("fifo", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(logLines("fifo", {"Ann: hello"}).warnings,
              "WARNING: The chat log fifo is no regular file; no lines go to it.\n");
    char byte;
    EXPECT_LE(read(reader, &byte, 1), 0);
    close(reader);
}

// In a process of its own: past the file size limit a write fails (EFBIG),
// with SIGXFSZ ignored. The limit leaves room for the warning in the file
// that the death test catches stderr in, and for five lines of the log.
// Ends with 0 when the log said it closed and wrote no more.
void logPastTheFileSizeLimit()
{
    constexpr rlim_t FILE_SIZE = 200;
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {FILE_SIZE, FILE_SIZE};
    setrlimit(RLIMIT_FSIZE, &limit);
    // Not through logLines: capturing stderr in a file would meet the limit too.
    bool written = false;
    {
        ChatLog log;
        log.clock = fixedClock;
        log.open("chat.log");
        // 40 bytes each with the stamp: the sixth finds no room.
        for (int n = 10; n < 17; n++)
            log.add(("Ann: line " + std::to_string(n) + " spaced").c_str());
        written = log.finish(WAIT_SECONDS);
    }
    exit(written || readFile("chat.log").size() != FILE_SIZE ? 1 : 0);
}

TEST_F(ChatLogTest, AWriteThatFailsClosesTheLogWithOneWarning)
{
    EXPECT_EXIT(logPastTheFileSizeLimit(), testing::ExitedWithCode(0),
                "^WARNING: Could not write to the chat log chat.log; no more lines go to it.\n$");
}

TEST_F(ChatLogTest, WithoutAFileNothingIsQueuedOrWritten)
{
    ChatLog log;
    EXPECT_FALSE(log.isOpen());
    log.add("Ann: hello");
    EXPECT_TRUE(log.finish(0));
}
