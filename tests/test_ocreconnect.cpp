// test_ocreconnect.cpp -- the connection that comes back: the waits between attempts, the loss, the new connection, what the window says
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cmath>
#include <string>
#include <thread>

#include "ocreconnect.h"
#include "testsupport.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Real time, unlike the fake clock: connects and closes go through actual sockets, so a state may
// need several polls to show, and a test whose state never comes must still end.
constexpr auto STATE_WAIT = std::chrono::seconds(20);

// Shared by the tests here and never set back; they only add to it. Each wait therefore counts
// from whatever time the clock showed when it began, not from 1000.
double fake_now = 1000;
double fakeClock() { return fake_now; }

int starts_over = 0;
void countStartOver() { starts_over++; }

// Asks for lines as the frame loop does until the condition holds; the lines
// taken are appended to `lines`.
bool frameUntil(Reconnect &connection, const std::function<bool()> &condition, std::string *lines = nullptr)
{
    // nextLine() also drives the connection: calling it is what lets a loss be noticed or a due
    // attempt start, so waiting without it would never see the state change.
    return waitUntil(
        [&] {
            // Drained to the end before the condition is looked at, so a condition on the state
            // sees the lines already collected.
            for (char *line = connection.nextLine(); line != nullptr; line = connection.nextLine()) {
                if (lines != nullptr)
                    *lines += std::string(line) + "\n";
                // nextLine() hands over an array that the caller owns; the text has been copied by
                // now.
                delete[] line;
            }
            return condition();
        },
        STATE_WAIT);
}

std::string headline(const Reconnect &connection)
{
    ConnectionStatus status;
    // describe() returns false when there is nothing to tell, as while connected; "(none)" keeps
    // that apart from an empty text.
    return connection.describe(&status) ? status.headline : "(none)";
}

std::string detail(const Reconnect &connection)
{
    ConnectionStatus status;
    return connection.describe(&status) ? status.detail : "(none)";
}

}  // namespace

TEST(Reconnect, WaitsDoubleToTheLongestAndAreNeverShorter)
{
    TestGlobals globals;
    RefusingPort refusing;
    CaptureStderr();
    // The constructor already tries to connect, so its refusal warning is caught here to keep it
    // out of the test's output.
    Reconnect connection("127.0.0.1", refusing.port(), nullptr, fakeClock, nullptr);
    GetCapturedStderr();
    // (attempt, the wait without its jitter)
    const std::pair<int, double> cases[] = {{1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}, {6, 30}, {7, 30}, {40, 30}};
    // Doubling gives 1, 2, 4, 8, 16; attempt 6 would wait 32 and is held at 30, as is attempt 40.
    // The jitter is added on top, so the bare wait is the lower bound.
    for (const auto &[attempt, wait] : cases) {
        // Both start beyond any possible wait, so the first draw replaces them.
        double shortest = 1e9;
        double longest = 0;
        for (int draw = 0; draw < 1000; draw++) {
            const double delay = connection.delayFor(attempt);
            shortest = std::min(shortest, delay);
            longest = std::max(longest, delay);
        }
        EXPECT_GE(shortest, wait) << attempt;
        EXPECT_LE(longest, wait * (1 + RECONNECT_JITTER)) << attempt;
        // The jitter is there: the waits spread over most of its share.
        EXPECT_GT(longest - shortest, wait * RECONNECT_JITTER / 2) << attempt;
    }
}

TEST(Reconnect, AFailedFirstConnectWarnsAndIsTriedAgainOnlyAfterTheWait)
{
    TestGlobals globals;
    RefusingPort refusing;
    CaptureStderr();
    Reconnect connection("127.0.0.1", refusing.port(), nullptr, fakeClock, countStartOver);
    EXPECT_EQ(GetCapturedStderr(), "WARNING: Could not connect to 127.0.0.1 port " +
                                       std::to_string(refusing.port()) + ": Connection refused.\n");
    // A failed connect does not end the connection object: it stays open, with the next attempt
    // pending.
    EXPECT_TRUE(connection.isOpen());
    EXPECT_FALSE(connection.isConnected());
    EXPECT_EQ(headline(connection), "Could not connect: Connection refused.");
    EXPECT_EQ(detail(connection).substr(0, 16), "Reconnecting in ");
    EXPECT_EQ(connection.attemptNumber(), 1);

    // Before the wait is over nothing is tried, however often the frames ask.
    CaptureStderr();
    for (int frame = 0; frame < 100; frame++)
        EXPECT_EQ(connection.nextLine(), nullptr);
    // Just short of the shortest wait. Jitter only lengthens a wait, so no draw can be due yet.
    fake_now += RECONNECT_DELAY_LEAST_S * 0.99;
    EXPECT_EQ(connection.nextLine(), nullptr);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(connection.attemptNumber(), 1);

    // Adds the longest first wait on top of the 0.99 already passed, so the attempt is due
    // whatever jitter was drawn.
    fake_now += RECONNECT_DELAY_LEAST_S * (1 + RECONNECT_JITTER);
    CaptureStderr();
    EXPECT_TRUE(frameUntil(connection, [&] { return connection.attemptNumber() == 2; }));
    EXPECT_EQ(GetCapturedStderr().substr(0, 30), "WARNING: Could not connect to ");
    EXPECT_EQ(detail(connection).substr(detail(connection).size() - 11), "(attempt 2)");
    // Failed attempts alone do not start the world over.
    EXPECT_EQ(starts_over, 0);
}

TEST(Reconnect, ALostConnectionComesBackAndTheWorldStartsOverBeforeItsFirstLine)
{
    TestGlobals globals;
    starts_over = 0;
    TestServer server;
    Reconnect connection("127.0.0.1", server.port(), nullptr, fakeClock, countStartOver);
    ASSERT_TRUE(server.accept());
    EXPECT_TRUE(connection.isConnected());
    EXPECT_EQ(headline(connection), "(none)");
    server.send("52 1");
    std::string lines;
    EXPECT_TRUE(frameUntil(connection, [&] { return lines == "52 1\n"; }, &lines));
    // The first connection is no return, so nothing starts over for it.
    EXPECT_EQ(starts_over, 0);

    // Sent and closed back to back, so the line and the end of the stream may be waiting together;
    // the line must still come out first.
    server.send("53 1");
    server.closeClient();
    // Every line before the loss is handed on first; the loss writes nothing.
    CaptureStderr();
    EXPECT_TRUE(frameUntil(connection, [&] { return !connection.isConnected(); }, &lines));
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(lines, "52 1\n53 1\n");
    EXPECT_EQ(headline(connection), "Connection lost: the server closed the connection.");
    EXPECT_EQ(detail(connection).substr(0, 16), "Reconnecting in ");
    CaptureStderr();
    // A line sent while disconnected is dropped with a warning, not kept: the first line the
    // server reads on the new connection is "51 anna".
    connection.send("50 1.0 2.0 3.0");
    EXPECT_EQ(GetCapturedStderr(), "WARNING: Could not send data over the network.\n");

    fake_now += RECONNECT_DELAY_LEAST_S * (1 + RECONNECT_JITTER);
    // This frame only starts the attempt; the connection is taken up in later frames, once the
    // server has accepted.
    EXPECT_EQ(connection.nextLine(), nullptr);
    ASSERT_TRUE(server.accept());
    server.send("52 2");
    lines.clear();
    EXPECT_TRUE(frameUntil(connection, [&] { return !lines.empty(); }, &lines));
    EXPECT_EQ(lines, "52 2\n");
    // Once for the one return, however many frames it took.
    EXPECT_EQ(starts_over, 1);
    EXPECT_EQ(headline(connection), "(none)");
    connection.send("51 anna");
    std::string received;
    ASSERT_TRUE(server.receiveLine(&received));
    EXPECT_EQ(received, "51 anna");
}

TEST(Reconnect, OnlyASteadyConnectionStartsTheWaitsAgainFromTheFirst)
{
    TestGlobals globals;
    TestServer server;
    Reconnect connection("127.0.0.1", server.port(), nullptr, fakeClock, nullptr);
    // (seconds the connection stands before the server drops it, the attempt after)
    const std::pair<double, int> cases[] = {
        {0, 1}, {0, 2}, {RECONNECT_STEADY_S / 2, 3}, {RECONNECT_STEADY_S, 1}, {0, 2},
    };
    // One connection runs through all cases, so the count carries over: two immediate drops give 1
    // and 2, half the steady time still counts on to 3, the full steady time goes back to 1, and
    // the next drop gives 2.
    for (const auto &[stood, attempt] : cases) {
        ASSERT_TRUE(server.accept());
        ASSERT_TRUE(frameUntil(connection, [&] { return connection.isConnected(); }));
        // Moved only after the connection was seen to stand, so the whole step counts as time
        // connected.
        fake_now += stood;
        server.closeClient();
        ASSERT_TRUE(frameUntil(connection, [&] { return !connection.isConnected(); }));
        EXPECT_EQ(connection.attemptNumber(), attempt) << stood;
        // The longest wait with full jitter covers any attempt, so the loop need not know which
        // wait was drawn.
        fake_now += RECONNECT_DELAY_MOST_S * (1 + RECONNECT_JITTER);
        // The attempt starts: the kernel takes the connect before the accept.
        connection.nextLine();
    }
}

TEST(Reconnect, TheStatusNamesTheHostAsGivenThePortAndTheAttempt)
{
    TestGlobals globals;
    // An rc value at its longest, looked up again at every attempt.
    const std::string host(127, 'h');
    CaptureStderr();
    // A DNS label holds at most 63 characters, so this name of 127 cannot be resolved and each
    // attempt fails at the lookup.
    Reconnect connection(host.c_str(), 4000, nullptr, fakeClock, nullptr);
    GetCapturedStderr();
    // Only the fixed start is compared; the reason after it comes from the lookup.
    EXPECT_EQ(headline(connection).substr(0, 19), "Could not connect: ");
    fake_now += RECONNECT_DELAY_LEAST_S * (1 + RECONNECT_JITTER);
    CaptureStderr();
    // The frame that starts the attempt leaves it to the next ones to follow.
    EXPECT_EQ(connection.nextLine(), nullptr);
    // The host is shown whole, even at this length.
    EXPECT_EQ(headline(connection), "Connecting to " + host + " port 4000...");
    EXPECT_EQ(detail(connection), "attempt 1");
    // The number rises when the attempt fails, not when it starts: it was still 1 while
    // connecting.
    EXPECT_TRUE(frameUntil(connection, [&] { return connection.attemptNumber() == 2; }));
    GetCapturedStderr();
    EXPECT_EQ(headline(connection).substr(0, 19), "Could not connect: ");
}
