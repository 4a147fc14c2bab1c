// test_ocreplay.cpp -- the replay stand-in: lines at their recorded times, the sends compared, the end, refusals
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ocrecording.h"
#include "ocreplay.h"
#include "testsupport.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// Seconds, read by the replay through fakeClock. At speed 0 the tests leave it alone, since frames
// and not time move such a replay on.
double fake_now = 0;
double fakeClock() { return fake_now; }

// What one frame takes: every line until the replay has none for now.
std::vector<std::string> frame(Replay &replay)
{
    std::vector<std::string> lines;
    // The null that ends this loop also matters to the replay: it closes the frame. At speed 0 the
    // next call after it opens the next recorded moment, so calling frame() once more is itself a
    // step.
    for (char *line = replay.nextLine(); line != nullptr; line = replay.nextLine()) {
        lines.emplace_back(line);
        // nextLine() hands over an array that the caller must free with delete[].
        delete[] line;
    }
    return lines;
}

using Lines = std::vector<std::string>;

// One record per line, the header added.
void writeRecording(const std::vector<std::string> &records)
{
    std::string contents = std::string(RECORDING_HEADER) + "\n";
    for (const std::string &record : records)
        contents += record + "\n";
    writeFile("session.rec", contents);
}

class ReplayTest : public testing::Test {
protected:
    // A start well away from 0, so that a replay taking the clock's value for the time since its
    // start would hand out everything at once.
    void SetUp() override { fake_now = 1000; }

    TestGlobals globals;
    TempWorkingDirectory directory;
};

}  // namespace

TEST_F(ReplayTest, HandsEachLineOnceItsTimeHasComeAtTheSpeedGiven)
{
    // Only the R records come out of nextLine(); the S record at 1 ms is an expected answer and
    // must not appear among the lines.
    writeRecording({"R 0 52 1", "R 0 55 1 10 20 0 player.ac", "S 1 50 10.000000 20.000000 0.000000",
                    "R 40 56 10", "R 100 54 1 Ann hi", "R 100 223 1"});
    for (double speed : {1.0, 2.0, 0.5}) {
        SCOPED_TRACE(speed);
        fake_now = 1000;
        Replay replay("session.rec", speed, false, fakeClock);
        // The times count from the replay's start, however long the window took to open.
        EXPECT_EQ(frame(replay), (Lines{"52 1", "55 1 10 20 0 player.ac"}));
        // A recorded time t falls due t / speed after the start. Here 39 ms of the recording have
        // passed, at speed 2 after 19.5 ms of the clock, so the line at 40 is not yet due; the
        // next step reaches 41.
        fake_now += 0.039 / speed;
        EXPECT_EQ(frame(replay), Lines{});
        fake_now += 0.002 / speed;
        EXPECT_EQ(frame(replay), Lines{"56 10"});
        // A frame that comes late takes everything due by then, in order.
        fake_now += 1.0;
        // Even at speed 0.5 the added second covers 500 ms of the recording, far past the lines at
        // 100.
        EXPECT_EQ(frame(replay), (Lines{"54 1 Ann hi", "223 1"}));
        // Handing out the last line does not yet end the replay; that takes further frames.
        EXPECT_FALSE(replay.hasEnded());
    }
}

TEST_F(ReplayTest, AtSpeedZeroEachFrameTakesTheNextRecordedMoment)
{
    // The U record at 20 makes no moment of its own: the second frame goes straight from 0 to 5000
    // and takes both lines recorded there.
    writeRecording({"R 0 52 1", "R 0 55 1 10 20 0 player.ac", "U 20 54 hi", "R 5000 56 10", "R 5000 56 11",
                    "R 900000 54 1 Ann hi"});
    Replay replay("session.rec", 0, false, fakeClock);
    // No clock moves: the frames alone carry the replay on.
    EXPECT_EQ(frame(replay), (Lines{"52 1", "55 1 10 20 0 player.ac"}));
    EXPECT_EQ(frame(replay), (Lines{"56 10", "56 11"}));
    EXPECT_EQ(frame(replay), Lines{"54 1 Ann hi"});
    // That frame cleared the window before it took the line: the next is
    // drawn wholly after it, and the one after that finds the end.
    CaptureStdout();
    EXPECT_EQ(frame(replay), Lines{});
    EXPECT_FALSE(replay.hasEnded());
    EXPECT_EQ(frame(replay), Lines{});
    // Five R records were handed out; the U record is not counted.
    EXPECT_EQ(GetCapturedStdout(), "The replay of session.rec has ended after 5 server lines.\n");
    EXPECT_TRUE(replay.hasEnded());
    EXPECT_FALSE(replay.hasDiverged());
}

// The lines handed on when each start over ran, for the test below.
std::vector<long> start_over_at;
long handed = 0;
void noteStartOver() { start_over_at.push_back(handed); }

TEST_F(ReplayTest, ANewConnectionStartsTheWorldOverBeforeItsFirstLineAsTheClientDid)
{
    // The break and the new connection of a session with reconnect, and a
    // name sent again unasked, as the user's line (never compared).
    writeRecording({"R 0 52 1", "R 0 220 51", "U 10 51 anna", "R 20 55 1 10 20 0 player.ac",
                    "L 3000 the server closed the connection", "C 4100 127.0.0.1 4000", "R 4100 220 51",
                    "U 4101 51 anna", "R 4102 52 2", "C 9000 127.0.0.1 4000", "R 9000 52 3"});
    start_over_at.clear();
    handed = 0;
    Replay replay("session.rec", 0, false, fakeClock, noteStartOver);
    std::vector<Lines> frames;
    for (int i = 0; i < 5; i++) {
        Lines lines;
        for (char *line = replay.nextLine(); line != nullptr; line = replay.nextLine()) {
            lines.emplace_back(line);
            handed++;
            delete[] line;
        }
        frames.push_back(lines);
    }
    EXPECT_EQ(frames, (std::vector<Lines>{{"52 1", "220 51"}, {"55 1 10 20 0 player.ac"}, {"220 51"}, {"52 2"},
                                         {"52 3"}}));
    // Once before the first line of each new connection.
    EXPECT_EQ(start_over_at, (std::vector<long>{3, 5}));
    EXPECT_FALSE(replay.hasDiverged());
}

TEST_F(ReplayTest, AnswersAreComparedAndTheUsersLinesAreNot)
{
    // The U line differs from what is sent at that point and the S lines match, so a warning could
    // only come from comparing the wrong kind.
    writeRecording({"R 0 55 1 10 20 0 player.ac", "S 0 50 10.000000 20.000000 0.000000", "U 300 50 10.000000 30.000000 0.000000",
                    "R 400 50 1 10 30 0", "S 400 189 8 0 0", "S 400 189 8 256 0", "R 900 56 3"});
    Replay replay("session.rec", 0, false, fakeClock);
    CaptureStderr();
    // Taken by hand instead of through frame(), because the answer must be sent while the frame is
    // open, before nextLine() returns null.
    char *line = replay.nextLine();
    // Formats to "50 10.000000 20.000000 0.000000", the S record at 0 exactly; the comparison is
    // of the finished text.
    replay.send("50 %f %f %f", 10.0, 20.0, 0.0);
    delete[] line;
    // Closes the frame. What is sent from here until the next line is taken counts as the user's
    // own and is not compared.
    EXPECT_EQ(replay.nextLine(), nullptr);
    // Keys between frames: a replay without them cannot send the same.
    replay.send("50 %f %f %f", 99.0, 99.0, 0.0);
    line = replay.nextLine();
    replay.send("189 8 0 0");
    replay.send("189 8 256 0");
    delete[] line;
    EXPECT_EQ(frame(replay), Lines{});
    EXPECT_EQ(frame(replay), Lines{"56 3"});
    frame(replay);
    EXPECT_EQ(frame(replay), Lines{});
    EXPECT_TRUE(replay.hasEnded());
    EXPECT_FALSE(replay.hasDiverged());
    EXPECT_EQ(GetCapturedStderr(), "");
}

// Each case replays the same recording with other answers and expects one warning for the first
// difference, however many follow.
TEST_F(ReplayTest, TheFirstDifferenceIsReportedOnceNamingBothLines)
{
    // The S records form one sequence across the frames. A third answer in the first frame is
    // therefore held against "189 8 512 0", though that was recorded at 10, and "recorded nothing"
    // appears once the three S records are used up.
    const std::vector<std::string> recording = {"R 0 50 1 10 20 0", "S 0 189 8 0 0", "S 0 189 8 256 0",
                                                "R 10 50 1 600 20 0", "S 10 189 8 512 0", "R 20 56 3"};
    struct Case {
        const char *name;
        std::vector<std::vector<std::string>> answers;  // sent after each of the frames' first lines
        std::string warning;
    };
    const Case cases[] = {
        {"another line", {{"189 8 0 0", "189 8 0 256", "189 8 9 9"}, {"189 8 1 1"}},
         "sent \"189 8 0 256\", recorded \"189 8 256 0\""},
        {"a line more than recorded", {{"189 8 0 0", "189 8 256 0", "189 8 512 512"}, {}},
         "sent \"189 8 512 512\", recorded \"189 8 512 0\""},
        {"a line more while lines remain", {{"189 8 0 0", "189 8 256 0"}, {"189 8 512 0", "189 8 1024 0"}},
         "sent \"189 8 1024 0\", recorded nothing"},
        {"a line fewer", {{"189 8 0 0", "189 8 256 0"}, {}}, "sent nothing, recorded \"189 8 512 0\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeRecording(recording);
        Replay replay("session.rec", 0, false, fakeClock);
        CaptureStderr();
        for (const std::vector<std::string> &answers : c.answers) {
            char *line = replay.nextLine();
            ASSERT_NE(line, nullptr);
            delete[] line;
            for (const std::string &answer : answers)
                replay.send("%s", answer.c_str());
            EXPECT_EQ(frame(replay), Lines{});
        }
        // Plays the remaining lines and the empty frames up to the end, by which time a missing
        // answer must have been reported too.
        while (!replay.hasEnded())
            frame(replay);
        EXPECT_TRUE(replay.hasDiverged());
        EXPECT_EQ(GetCapturedStderr(), "WARNING: The replay differs from the recording: " + c.warning + ".\n");
    }
}

TEST_F(ReplayTest, ATruncatedRecordingPlaysUpToItsCutAndComparesNothingAfterIt)
{
    // Cut in the middle of the answers to the last whole line: what the
    // replay sends beyond them, the recording may have lost.
    writeFile("session.rec", std::string(RECORDING_HEADER) + "\nR 0 52 1\nR 5 50 1 10 20 0\nS 5 189 8 0 0\nS 5 189");
    // The unfinished "S 5 189" is not a record, so one S remains. The second answer below finds
    // nothing to be compared with, and because of the cut that is no difference; in a whole
    // recording it would be.
    Replay replay("session.rec", 0, false, fakeClock);
    CaptureStderr();
    EXPECT_EQ(frame(replay), Lines{"52 1"});
    char *line = replay.nextLine();
    EXPECT_STREQ(line, "50 1 10 20 0");
    delete[] line;
    replay.send("189 8 0 0");
    replay.send("189 8 256 0");
    CaptureStdout();
    while (!replay.hasEnded())
        EXPECT_EQ(frame(replay), Lines{});
    EXPECT_EQ(GetCapturedStdout(), "The replay of session.rec has ended after 2 server lines.\n");
    EXPECT_FALSE(replay.hasDiverged());
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(ReplayTest, LinesAddedAfterTheCheckAreNotPlayed)
{
    writeRecording({"R 0 52 1"});
    // The constructor checks the recording and fixes how far it will be played. The longer file
    // written next begins with the same bytes, so playing stops after "52 1".
    Replay replay("session.rec", 0, false, fakeClock);
    writeRecording({"R 0 52 1", "R 1 56 3"});
    EXPECT_EQ(frame(replay), Lines{"52 1"});
    CaptureStdout();
    EXPECT_EQ(frame(replay), Lines{});
    EXPECT_EQ(frame(replay), Lines{});
    EXPECT_EQ(GetCapturedStdout(), "The replay of session.rec has ended after 1 server lines.\n");
}

TEST_F(ReplayTest, WithExitAtEndTheStatusSaysWhetherTheReplayDiverged)
{
    writeRecording({"R 0 50 1 10 20 0", "S 0 189 8 0 0"});
    // Runs inside the child process of EXPECT_EXIT. The third constructor argument makes the
    // replay end the process itself: status 0 if the answers matched, 1 if they diverged.
    auto play = [](const char *answer) {
        Replay replay("session.rec", 0, true, fakeClock);
        delete[] replay.nextLine();
        replay.send("%s", answer);
        // The first frame closes the moment of the line taken above, and the following empty ones
        // bring the end, as in the speed 0 test.
        for (int frames = 0; frames < 3; frames++)
            frame(replay);
        // Reached only if the end did not end the process.
        _exit(3);
    };
    EXPECT_EXIT(play("189 8 0 0"), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(play("189 8 0 256"), testing::ExitedWithCode(1),
                "WARNING: The replay differs from the recording: sent \"189 8 0 256\", recorded \"189 8 0 0\"\\.");
}

TEST_F(ReplayTest, AMalformedOrMissingRecordingIsFatalBeforeAnythingIsPlayed)
{
    writeRecording({"R 0 52 1", "R 10 56 3", "R 9 56 4"});
    EXPECT_EXIT(Replay("session.rec", 1, false, fakeClock), testing::ExitedWithCode(1),
                "^FATAL ERROR: The recording session\\.rec cannot be replayed: line 4 has a time before the line "
                "above it\\.\n$");
    EXPECT_EXIT(Replay("missing.rec", 1, false, fakeClock), testing::ExitedWithCode(1),
                "^FATAL ERROR: Could not open the recording missing\\.rec: No such file or directory\\.\n$");
}

TEST_F(ReplayTest, AFileLargerThanAReplayReadsIsRefusedBeforeItIsRead)
{
    // Sparse: it takes no room on the disk.
    writeRecording({"R 0 52 1"});
    ASSERT_EQ(truncate("session.rec", off_t(REPLAY_INPUT_MAX) + 1), 0);
    EXPECT_EXIT(Replay("session.rec", 1, false, fakeClock), testing::ExitedWithCode(1),
                "^FATAL ERROR: The recording session\\.rec is larger than the 1024 MiB a replay reads\\.\n$");
}

TEST_F(ReplayTest, ReadsItsInputOnceSoThatAPipePlaysAsItComes)
{
    const std::string recording = std::string(RECORDING_HEADER) + "\nR 0 52 1\nR 5 56 3\nR 5 54 1 Ann hi\n";
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // A few bytes at a time, as a slow producer gives them.
    std::thread writing([&recording, ends] {
        for (size_t at = 0; at < recording.size(); at += 5) {
            EXPECT_GT(write(ends[1], recording.data() + at, std::min<size_t>(5, recording.size() - at)), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        close(ends[1]);
    });
    const std::string path = "/dev/fd/" + std::to_string(ends[0]);
    Replay replay(path.c_str(), 0, false, fakeClock);
    writing.join();
    close(ends[0]);
    EXPECT_EQ(frame(replay), Lines{"52 1"});
    EXPECT_EQ(frame(replay), (Lines{"56 3", "54 1 Ann hi"}));
    CaptureStdout();
    frame(replay);
    frame(replay);
    EXPECT_EQ(GetCapturedStdout(), "The replay of " + path + " has ended after 3 server lines.\n");
}

TEST_F(ReplayTest, AStreamThatIsNoRecordingIsRefusedOnceItsFirstBadLineHasCome)
{
    // The writer never ends its stream: the refusal cannot wait for the end.
    auto play = [](const std::string &stream) {
        int ends[2];
        if (pipe(ends) != 0 || write(ends[1], stream.data(), stream.size()) != ssize_t(stream.size()))
            _exit(3);
        const std::string path = "/dev/fd/" + std::to_string(ends[0]);
        Replay replay(path.c_str(), 0, false, fakeClock);
        _exit(4);
    };
    EXPECT_EXIT(play(std::string(RECORDING_HEADER) + "\nR 0 52 1\nX 1 52 2\n"), testing::ExitedWithCode(1),
                "^FATAL ERROR: The recording /dev/fd/[0-9]+ cannot be replayed: line 3 has no kind R, S, U, L or C\\.\n$");
    EXPECT_EXIT(play("\x7f" "ELF"), testing::ExitedWithCode(1),
                "^FATAL ERROR: The recording /dev/fd/[0-9]+ cannot be replayed: line 1 is not \"ormel recording 1\"\\.\n$");
}
