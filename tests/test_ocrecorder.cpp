// test_ocrecorder.cpp -- the recorder: records in the documented form, its buffer against a sink that stalls, fails or ends, its bounds and the paths it refuses
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "occlock.h"
#include "occonfig.h"
#include "ocrecorder.h"
#include "ocrecording.h"
#include "testsupport.h"

using namespace std::chrono_literals;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Only the recording's own lock guards the fake time.
double fake_now = 0;
double fakeClock() { return fake_now; }

// Generous: the machine is shared, and a wait that is too short only makes a test fail.
constexpr auto ARRIVAL_WAIT = 60s;
// A text of this length makes a record of about a kilobyte.
constexpr size_t LONG_TEXT = 1000;

std::string header() { return std::string(RECORDING_HEADER) + "\n"; }

// A FIFO in the working directory with its reader open, which reads only
// when asked to: a sink that stalls, catches up or goes away at will.
class Fifo {
public:
    explicit Fifo(const char *name) : path(name)
    {
        EXPECT_EQ(mkfifo(name, 0600), 0);
        reader = open(name, O_RDONLY | O_NONBLOCK);
        EXPECT_GE(reader, 0);
    }
    ~Fifo() { closeReader(); }
    // Everything the pipe holds now.
    std::string drain()
    {
        std::string got;
        char block[65536];
        for (ssize_t n; (n = read(reader, block, sizeof block)) > 0;)
            got.append(block, size_t(n));
        return got;
    }
    void closeReader()
    {
        if (reader >= 0)
            close(reader);
        reader = -1;
    }

    const char *path;
    int reader = -1;
};

// The descriptor of this process open for writing on the path, or -1: the recorder's own.
int openedAs(const char *path)
{
    char wanted[PATH_MAX];
    if (realpath(path, wanted) == nullptr)
        return -1;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code failed;
        const std::string target = std::filesystem::read_symlink(entry.path(), failed).string();
        const int fd = std::atoi(entry.path().filename().c_str());
        if (!failed && target == wanted && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY)
            return fd;
    }
    return -1;
}

// The records' texts, in order.
std::vector<std::string> texts(const RecordingRead &read)
{
    std::vector<std::string> found;
    for (const RecordRead &record : read.records)
        found.push_back(record.text);
    return found;
}

std::string numbered(size_t i) { return std::to_string(i) + " " + std::string(LONG_TEXT, 'x'); }

}  // namespace

TEST(Recorder, WritesEachLineWithItsTimeAndKindInTheDocumentedFormWithoutBeingAsked)
{
    TestGlobals globals;
    TempWorkingDirectory directory;
    fake_now = 100;
    Recorder recorder("session.rec", fakeClock, CONFIG_MEGABYTE);
    fake_now = 200;
    recorder.connectionStood("127.0.0.1", 4000);
    recorder.received("52 7");
    fake_now = 200.0125;
    recorder.sent("50 1.000000 2.000000 3.000000", true);
    // A break, and a new connection, which goes on with the times of the first.
    fake_now = 250;
    recorder.connectionLost("the server closed the connection");
    fake_now = 300;
    recorder.connectionStood("10.0.0.2", 4001);
    // Every byte a line may hold but a text file line may not, and the escape itself.
    recorder.received("a\nb\\c\td\x7f" "e\xc3\xa9\x01\x1c\x1f");
    fake_now = 301.5;
    recorder.sent("54 hello", false);
    recorder.received("");

    // The writer writes each record as it comes: a crash now would leave all of it.
    const std::string expected = header() +
                                 "R 0 52 7\n"
                                 "S 12 50 1.000000 2.000000 3.000000\n"
                                 "L 50000 the server closed the connection\n"
                                 "C 100000 10.0.0.2 4001\n"
                                 "R 100000 a\\Jb\\\\c\\Id\\?e\xc3\xa9\\A\\/\\_\n"
                                 "U 101500 54 hello\n"
                                 "R 101500 \n";
    EXPECT_TRUE(waitUntil([&] { return readFile("session.rec") == expected; }, ARRIVAL_WAIT))
        << readFile("session.rec");
    const RecordingRead read = readRecording(expected);
    EXPECT_EQ(read.problem, "");
    EXPECT_EQ(texts(read), (std::vector<std::string>{"52 7", "50 1.000000 2.000000 3.000000",
                                                     "the server closed the connection", "10.0.0.2 4001", "a\nb\\c\td\x7f" "e\xc3\xa9\x01\x1c\x1f", "54 hello", ""}));
}

TEST(Recorder, ASinkThatStallsStopsTheRecordingWithOneWarningWhileNothingElseWaits)
{
    TestGlobals globals;
    TempWorkingDirectory directory;
    Fifo sink("sink.fifo");
    std::vector<std::string> fed;
    auto recorder = std::make_unique<Recorder>(sink.path, getTime, 1024 * CONFIG_MEGABYTE);
    recorder->connectionStood("127.0.0.1", 4000);
    CaptureStderr();
    // Twice what the buffer holds, from the receive thread and the main
    // thread at once; the pipe takes 64 KiB and then no more.
    std::thread receiving([&recorder] {
        for (size_t i = 0; i < RECORDER_BUFFER_SIZE / LONG_TEXT; i++)
            recorder->received(numbered(i).c_str());
    });
    for (size_t i = 0; i < RECORDER_BUFFER_SIZE / LONG_TEXT; i++)
        recorder->sent(numbered(i).c_str(), false);
    receiving.join();
    // The end does not wait for a sink that stalls, beyond its grace.
    const auto closing = std::chrono::steady_clock::now();
    recorder.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 2 * RECORDER_CLOSE_WAIT + 10s);
    EXPECT_EQ(GetCapturedStderr(),
              "WARNING: The recording sink.fifo is not written fast enough (8 MiB wait for it); recording stopped.\n");

    // What came through is a recording, whole up to where the sink stopped taking it.
    const std::string got = sink.drain();
    EXPECT_GE(got.size(), header().size());
    const RecordingRead read = readRecording(got);
    EXPECT_EQ(read.problem, "");
    EXPECT_FALSE(read.records.empty());
    for (const RecordRead &record : read.records)
        EXPECT_EQ(record.text, numbered(std::stoul(record.text))) << record.text.substr(0, 20);
}

TEST(Recorder, ASinkThatCatchesUpGetsEveryRecordAndTheEndWaitsForIt)
{
    TestGlobals globals;
    TempWorkingDirectory directory;
    Fifo sink("sink.fifo");
    const size_t count = RECORDER_BUFFER_SIZE / 4 / LONG_TEXT;
    std::string got;
    std::thread reading;
    CaptureStderr();
    {
        Recorder recorder(sink.path, getTime, 1024 * CONFIG_MEGABYTE);
        // A quarter of the buffer while nothing is read...
        for (size_t i = 0; i < count; i++)
            recorder.received(numbered(i).c_str());
        // ...and the reader comes back only after the session has ended.
        reading = std::thread([&got, &sink, count] {
            std::this_thread::sleep_for(300ms);
            const auto deadline = std::chrono::steady_clock::now() + ARRIVAL_WAIT;
            while (got.find(numbered(count - 1)) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
                got += sink.drain();
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    reading.join();
    got += sink.drain();
    EXPECT_EQ(GetCapturedStderr(), "");
    const RecordingRead read = readRecording(got);
    EXPECT_EQ(read.problem, "");
    ASSERT_EQ(read.records.size(), count);
    for (size_t i = 0; i < count; i++)
        ASSERT_EQ(read.records[i].text, numbered(i));
}

TEST(Recorder, TheEndLeavesASinkThatStillStallsBehindWithAWarning)
{
    TestGlobals globals;
    TempWorkingDirectory directory;
    Fifo sink("sink.fifo");
    auto recorder = std::make_unique<Recorder>(sink.path, getTime, 1024 * CONFIG_MEGABYTE);
    // Far less than the buffer holds, more than the pipe takes.
    for (size_t i = 0; i < RECORDER_BUFFER_SIZE / 8 / LONG_TEXT; i++)
        recorder->received(numbered(i).c_str());
    CaptureStderr();
    const auto closing = std::chrono::steady_clock::now();
    recorder.reset();
    const auto took = std::chrono::steady_clock::now() - closing;
    EXPECT_GE(took, RECORDER_CLOSE_WAIT);
    EXPECT_LT(took, 2 * RECORDER_CLOSE_WAIT + 10s);
    EXPECT_EQ(GetCapturedStderr(),
              "WARNING: The recording sink.fifo did not take its last lines in time; it ends before them.\n");
    EXPECT_EQ(readRecording(sink.drain()).problem, "");
}

TEST(Recorder, AWriterLeftBehindInAWriteFreesWhatItHoldsWhenTheWriteReturns)
{
    TestGlobals globals;
    TempWorkingDirectory directory;
    Fifo sink("sink.fifo");
    auto recorder = std::make_unique<Recorder>(sink.path, getTime, 1024 * CONFIG_MEGABYTE);
    // The recorder's own descriptor made blocking: its writes now stall as
    // those to a stalled disk do, where no poll can wake the writer.
    const int writing = openedAs(sink.path);
    ASSERT_GE(writing, 0);
    ASSERT_EQ(fcntl(writing, F_SETFL, fcntl(writing, F_GETFL) & ~O_NONBLOCK), 0);
    for (size_t i = 0; i < RECORDER_BUFFER_SIZE / 8 / LONG_TEXT; i++)
        recorder->received(numbered(i).c_str());
    CaptureStderr();
    const auto closing = std::chrono::steady_clock::now();
    recorder.reset();
    EXPECT_GE(std::chrono::steady_clock::now() - closing, 2 * RECORDER_CLOSE_WAIT);
    EXPECT_EQ(GetCapturedStderr(),
              "WARNING: The recording sink.fifo did not take its last lines in time; it ends before them.\n");
    // Once the sink moves again the write returns, and the writer, on its
    // own now, ends and closes the file.
    EXPECT_TRUE(waitUntil(
        [&sink] {
            sink.drain();
            return openedAs(sink.path) < 0;
        },
        ARRIVAL_WAIT));
}

TEST(Recorder, AFailedWriteStopsTheRecordingWithOneWarningAndEndsNothingElse)
{
    TestGlobals globals;
    TempWorkingDirectory directory;
    Fifo sink("sink.fifo");
    CaptureStderr();
    {
        Recorder recorder(sink.path, getTime, 1024 * CONFIG_MEGABYTE);
        recorder.received("52 7");
        EXPECT_TRUE(waitUntil([&sink] { return !sink.drain().empty(); }, ARRIVAL_WAIT));
        // The reader goes: writing to the pipe fails, without a SIGPIPE ending the process.
        sink.closeReader();
        for (int i = 0; i < 1000; i++)
            recorder.received("52 8");
    }
    EXPECT_EQ(GetCapturedStderr(), "WARNING: Could not write the recording sink.fifo: Broken pipe; recording stopped.\n");
}

TEST(Recorder, StopsWithOneWarningAtItsSizeBoundAndAtItsLongestTime)
{
    TestGlobals globals;
    TempWorkingDirectory directory;
    const std::string text(LONG_TEXT, 'y');
    fake_now = 0;
    size_t recorded = 0;
    CaptureStderr();
    {
        Recorder recorder("bounded.rec", fakeClock, CONFIG_MEGABYTE);
        recorder.connectionStood("127.0.0.1", 4000);
        for (size_t i = 0; i < 2 * CONFIG_MEGABYTE / LONG_TEXT; i++)
            recorder.received(text.c_str());
    }
    EXPECT_EQ(GetCapturedStderr(),
              "WARNING: The recording bounded.rec has reached its size bound of 1 MiB; recording stopped.\n");
    // Every record that fits, and not one more.
    const std::string bounded = readFile("bounded.rec");
    recorded = readRecording(bounded).records.size();
    EXPECT_LE(bounded.size(), size_t(CONFIG_MEGABYTE));
    EXPECT_GT(bounded.size() + recordSize(0, text.c_str()), size_t(CONFIG_MEGABYTE));
    EXPECT_EQ(bounded.size(), header().size() + recorded * recordSize(0, text.c_str()));

    CaptureStderr();
    {
        Recorder recorder("long.rec", fakeClock, CONFIG_MEGABYTE);
        recorder.connectionStood("127.0.0.1", 4000);
        fake_now = RECORDING_TIME_LIMIT_MS / MILLISECONDS_PER_SECOND;
        recorder.received("at the limit");
        fake_now += 1;
        recorder.received("past it");
        recorder.received("past it too");
    }
    EXPECT_EQ(GetCapturedStderr(),
              "WARNING: The recording long.rec has reached its longest time; recording stopped.\n");
    // What the replay refuses, the recorder never writes.
    const RecordingRead read = readRecording(readFile("long.rec"));
    EXPECT_EQ(read.problem, "");
    EXPECT_EQ(texts(read), std::vector<std::string>{"at the limit"});
}

TEST(RecorderDeathTest, APathTheRecordingCannotGoToIsRefusedAtOnceSayingWhy)
{
    TestGlobals globals;
    TempWorkingDirectory directory;
    ASSERT_EQ(mkfifo("unread.fifo", 0600), 0);
    ASSERT_EQ(mkdir("folder", 0700), 0);
    struct Case {
        const char *path;
        const char *message;
    };
    const Case cases[] = {
        {"/nonexistent-folder/session.rec",
         "Could not create the recording /nonexistent-folder/session\\.rec: No such file or directory\\."},
        {"folder", "The recording folder is a folder; name a file to record to\\."},
        {"/dev/null", "The recording /dev/null is a device; a recording goes to a file or a pipe\\."},
        // Refused at once: opening it for writing would wait for a reader.
        {"unread.fifo", "The recording unread\\.fifo is a FIFO that no process reads; start its reader first\\."},
    };
    for (const Case &c : cases) {
        EXPECT_EXIT(Recorder(c.path, fakeClock, CONFIG_MEGABYTE), testing::ExitedWithCode(1),
                    std::string("^FATAL ERROR: ") + c.message + "\n$")
            << c.path;
    }
}
