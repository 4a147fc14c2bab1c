// test_ocsocket.cpp -- the connection over real loopback TCP: framing, sends, failures, shutdown, the queue
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "occlock.h"
#include "occonfig.h"
#include "ocerror.h"
#include "oclinequeue.h"
#include "ocrecorder.h"
#include "ocrecording.h"
#include "ocsocket.h"
#include "testsupport.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

constexpr auto LINE_WAIT = std::chrono::seconds(20);

// Asks for lines as the frame loop does, for LINE_WAIT, and reports a lost
// connection as it does once the socket finds none and is no longer open:
// that report ends the process before the time is up, with status 1.
[[noreturn]] void askUntilTheEnd(Socket &socket)
{
    const auto deadline = std::chrono::steady_clock::now() + LINE_WAIT;
    while (std::chrono::steady_clock::now() < deadline) {
        char *line = socket.nextLine();
        if (line == nullptr && !socket.isOpen())
            error->report(ERROR_FATAL, "%s", socket.lossReason());
        delete[] line;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    _exit(0);
}

// Takes lines until count have come or the deadline passes; polling is all
// the main thread can do, as in the frame loop.
std::vector<std::string> takeLines(Socket &socket, size_t count,
                                   std::chrono::steady_clock::duration timeout = LINE_WAIT)
{
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
        char *line = socket.nextLine();
        if (line == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        lines.emplace_back(line);
        delete[] line;
    }
    return lines;
}

// The client's end of the connection to server_port, found among this process's descriptors.
int findClientSocket(int server_port)
{
    int found = -1;
    DIR *descriptors = opendir("/proc/self/fd");
    if (descriptors == nullptr)
        return -1;
    while (struct dirent *entry = readdir(descriptors)) {
        int fd = atoi(entry->d_name);
        struct sockaddr_in peer = {};
        socklen_t length = sizeof peer;
        if (entry->d_name[0] == '.' || fd == dirfd(descriptors))
            continue;
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == server_port)
            found = fd;
    }
    closedir(descriptors);
    return found;
}

std::string numberedLine(int index)
{
    // Lengths vary so that lines straddle the receive blocks at every offset.
    return "line " + std::to_string(index) + std::string(index % 37, '.');
}

}  // namespace

TEST(Socket, ConnectsQuietlyAndAnEmptyQueueGivesNullAtOnce)
{
    TestGlobals globals;
    config->debug = 1;  // the connection writes no debug line even then
    TestServer server;
    CaptureStderr();
    {
        Socket socket("127.0.0.1", server.port());
        EXPECT_TRUE(server.accept());
        EXPECT_STREQ(socket.getServer(), "127.0.0.1");
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(socket.nextLine(), nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(Socket, HostNameIsReplacedByTheAddressFound)
{
    TestGlobals globals;
    TestServer server;
    Socket socket("localhost", server.port());
    ASSERT_TRUE(server.accept());
    EXPECT_STREQ(socket.getServer(), "127.0.0.1");
    server.sendRaw("10 reached\r\n");
    EXPECT_EQ(takeLines(socket, 1), std::vector<std::string>{"10 reached"});
}

TEST(Socket, FramingOverTheConnection)
{
    // Each step waits for its lines before the next is sent, which forces a
    // receive block boundary between steps and nowhere else.
    std::string pattern(100000, ' ');
    for (size_t i = 0; i < pattern.size(); i++)
        pattern[i] = static_cast<char>('a' + i % 26);
    const std::string long_whole(25000, 'w');

    struct Step {
        const char *name;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Step steps[] = {
        {"CR ending a send", "abc\r", {"abc"}},
        {"LF opening the next block stays", "\ndef\r", {"\ndef"}},
        {"CR LF lines in order", "ghi\r\njkl\r\nmno\r\n", {"ghi", "jkl", "mno"}},
        {"bare LF kept, CR CR empty", "p\nq\r\rr\r", {"p\nq", "", "r"}},
        {"line over many receive blocks", long_whole + "\r\n", {long_whole}},
        {"over-long line cut, next whole", pattern + "\r\nnext\r\n",
         {pattern.substr(0, LINE_CUTTER_MAX_PENDING), "next"}},
    };

    TestGlobals globals;
    TestServer server;
    Socket socket("127.0.0.1", server.port());
    ASSERT_TRUE(server.accept());
    for (const Step &step : steps) {
        server.sendRaw(step.bytes);
        EXPECT_EQ(takeLines(socket, step.lines.size()), step.lines) << step.name;
    }
    EXPECT_EQ(socket.nextLine(), nullptr);
}

TEST(Socket, SendAppendsCrLfAndCutsOverlongTexts)
{
    constexpr size_t room = SOCKET_BLOCK_SIZE - 3;  // CR, LF and the terminator
    struct Case {
        size_t length;
        size_t sent;
    };
    const Case cases[] = {
        {0, 0}, {room - 1, room - 1}, {room, room}, {room + 1, room}, {3 * SOCKET_BLOCK_SIZE, room},
    };

    TestGlobals globals;
    TestServer server;
    Socket socket("127.0.0.1", server.port());
    ASSERT_TRUE(server.accept());

    std::string received;
    socket.send("50 %f %f %f", 1.0, 2.0, 3.0);
    ASSERT_TRUE(server.receiveLine(&received));
    EXPECT_EQ(received, "50 1.000000 2.000000 3.000000");

    for (const Case &c : cases) {
        const std::string text(c.length, 'z');
        CaptureStderr();
        socket.send("%s", text.c_str());
        // The marker line shows that the cut text still ended in CR LF.
        socket.send("after %zu", c.length);
        EXPECT_EQ(GetCapturedStderr(), "");
        ASSERT_TRUE(server.receiveLine(&received)) << c.length;
        EXPECT_EQ(received, std::string(c.sent, 'z')) << c.length;
        ASSERT_TRUE(server.receiveLine(&received)) << c.length;
        EXPECT_EQ(received, "after " + std::to_string(c.length));
    }
}

TEST(Socket, RecordsWhatArrivesAndWhatIsSentTellingAnswersFromTheUsersLines)
{
    TestGlobals globals;
    TempWorkingDirectory directory;
    // The recorder is the caller's and outlives the socket, as start-up's does.
    {
        Recorder recorder("session.rec", getTime, CONFIG_MEGABYTE);
        TestServer server;
        Socket socket("127.0.0.1", server.port(), &recorder);
        ASSERT_TRUE(server.accept());
        server.sendRaw("52 1\r\n");
        ASSERT_EQ(takeLines(socket, 1), std::vector<std::string>{"52 1"});
        socket.send("answer to 52");
        // A bare LF stays in a line: the record escapes it.
        server.sendRaw("55 1\n2\r\n");
        ASSERT_EQ(takeLines(socket, 1), std::vector<std::string>{"55 1\n2"});
        socket.send("answer to 55");
        EXPECT_EQ(socket.nextLine(), nullptr);
        socket.send("typed");
    }

    const RecordingRead read = readRecording(readFile("session.rec"));
    EXPECT_EQ(read.problem, "");
    std::vector<std::string> seen;
    for (const RecordRead &record : read.records)
        seen.push_back(record.kind + (" " + record.text));
    EXPECT_EQ(seen, (std::vector<std::string>{"R 52 1", "S answer to 52", "R 55 1\n2", "S answer to 55", "U typed"}));
    // Milliseconds since the connection stood: a test run takes far less than a minute.
    ASSERT_FALSE(read.records.empty());
    EXPECT_LT(read.records.back().time_ms, 60000);
}

TEST(Socket, SendFailureOnlyWarnsAndLaterSendsAreTried)
{
    TestGlobals globals;
    TestServer server;
    Socket socket("127.0.0.1", server.port());
    ASSERT_TRUE(server.accept());
    std::string received;
    socket.send("before");
    ASSERT_TRUE(server.receiveLine(&received));
    EXPECT_EQ(received, "before");

    // Shutting the client's sending side makes every send fail at once, with
    // no reset that would also end the receiving side.
    const int client_fd = findClientSocket(server.port());
    ASSERT_GE(client_fd, 0);
    ASSERT_EQ(shutdown(client_fd, SHUT_WR), 0);

    CaptureStderr();
    socket.send("lost");
    socket.send("lost %d", 2);
    EXPECT_EQ(GetCapturedStderr(),
              "WARNING: Could not send data over the network.\n"
              "WARNING: Could not send data over the network.\n");
    // Nothing of the failed sends arrived; the server sees the sending side end.
    EXPECT_FALSE(server.receiveLine(&received));

    server.sendRaw("still receiving\r");
    EXPECT_EQ(takeLines(socket, 1), std::vector<std::string>{"still receiving"});
}

TEST(SocketDeathTest, ServerClosingTheConnectionIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestGlobals globals;
    EXPECT_EXIT(
        {
            TestServer server;
            Socket socket("127.0.0.1", server.port());
            if (!server.accept())
                _exit(2);
            server.closeClient();
            askUntilTheEnd(socket);
        },
        testing::ExitedWithCode(1),
        "^FATAL ERROR: Could not receive data from host, connection closed\\?\n$");
}

TEST(SocketDeathTest, AFailedConnectWarnsWithTheReasonThenIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestGlobals globals;
    // The threadsafe style runs the test again in the child, with a port of its own.
    const std::string port = "[0-9]+";
    // (server, the warning and the fatal error; the fatal text is as it always was)
    const std::pair<const char *, std::string> cases[] = {
        {"127.0.0.1", "^WARNING: Could not connect to 127\\.0\\.0\\.1 port " + port +
                          ": Connection refused\\.\nFATAL ERROR: Connection to '127\\.0\\.0\\.1' failed\\.\n$"},
        // A name that resolves is reported by the dotted quad it resolved to.
        {"localhost", "^WARNING: Could not connect to 127\\.0\\.0\\.1 port " + port +
                          ": Connection refused\\.\nFATAL ERROR: Connection to '127\\.0\\.0\\.1' failed\\.\n$"},
        // The resolver's own words; the fatal message ends in a blank, as its format does.
        {"no-such-host.invalid", "^WARNING: Could not look up the host no-such-host\\.invalid port " + port +
                                     ": [^\n]+\\.\nFATAL ERROR: Host 'no-such-host\\.invalid' not found, "
                                     "can not connect: \n$"},
    };
    for (const auto &[server, messages] : cases) {
        EXPECT_EXIT(
            {
                RefusingPort refusing;
                Socket socket(server, refusing.port());
                _exit(0);
            },
            testing::ExitedWithCode(1), messages)
            << server;
    }
}

TEST(Socket, ARetryingSocketThatCannotConnectWarnsAndIsLostWithTheReason)
{
    TestGlobals globals;
    RefusingPort refusing;
    // (server, the start of the warning, the failure kept)
    const std::tuple<const char *, std::string, std::string> cases[] = {
        {"127.0.0.1", "WARNING: Could not connect to 127.0.0.1 port ", "Connection refused"},
        {"no-such-host.invalid", "WARNING: Could not look up the host no-such-host.invalid port ", ""},
    };
    for (const auto &[server, warning, failure] : cases) {
        CaptureStderr();
        Socket socket(server, refusing.port(), nullptr, true);
        socket.waitForConnect();
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(err.substr(0, warning.size()), warning) << server;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_FALSE(socket.isOpen()) << server;
        EXPECT_FALSE(socket.isConnected()) << server;
        if (!failure.empty()) {
            EXPECT_STREQ(socket.failure(), failure.c_str());
        }
        EXPECT_NE(err.find(std::string(": ") + socket.failure() + ".\n"), std::string::npos) << err;
        EXPECT_EQ(socket.nextLine(), nullptr);
        // Nothing to send on: a warning, as for any send that fails.
        CaptureStderr();
        socket.send("51 anna");
        EXPECT_EQ(GetCapturedStderr(), "WARNING: Could not send data over the network.\n");
    }
}

TEST(Socket, ARetryingSocketIsLostQuietlyWhenTheServerCloses)
{
    TestGlobals globals;
    TestServer server;
    Socket socket("127.0.0.1", server.port(), nullptr, true);
    ASSERT_TRUE(server.accept());
    socket.waitForConnect();
    EXPECT_TRUE(socket.isConnected());
    server.send("52 1");
    EXPECT_EQ(takeLines(socket, 1), std::vector<std::string>{"52 1"});
    CaptureStderr();
    server.closeClient();
    const auto deadline = std::chrono::steady_clock::now() + LINE_WAIT;
    while (socket.isOpen() && std::chrono::steady_clock::now() < deadline) {
        delete[] socket.nextLine();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(socket.isOpen());
    // An orderly close has no system reason: nothing is written, the failure says so.
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_STREQ(socket.failure(), "the server closed the connection");
}

TEST(Socket, DestroyingStopsTheThreadQuietlyAndFreesQueuedLines)
{
    constexpr int line_count = 20;
    constexpr size_t line_length = 60000;
    const std::string line(line_length, 'q');
    std::string burst;
    for (int i = 0; i < line_count; i++)
        burst += line + "\r\n";

    TestGlobals globals;
    TestServer server;
    std::string received;
    const size_t heap_before = heapInUse();
    auto socket = std::make_unique<Socket>("127.0.0.1", server.port());
    ASSERT_TRUE(server.accept());
    server.sendRaw(burst);
    // The lines are in the queue once the heap holds them all.
    const size_t queued = heap_before + line_count * line_length;
    const auto deadline = std::chrono::steady_clock::now() + LINE_WAIT;
    while (heapInUse() < queued && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(heapInUse(), queued);

    CaptureStderr();
    socket.reset();
    EXPECT_EQ(GetCapturedStderr(), "");
    // A little slack for what the C library keeps for a finished thread.
    EXPECT_LT(heapInUse(), heap_before + 64 * 1024);
    // The connection is closed: the server reads its end.
    EXPECT_FALSE(server.receiveLine(&received));
}

TEST(Socket, DestroyingDuringAFloodStopsQuietly)
{
    // (case, whether the receive thread is left waiting on a full queue)
    struct Case {
        const char *name;
        bool queue_full;
    };
    const Case cases[] = {
        {"while lines are taken", false},
        {"while the receive thread waits on a full queue", true},
    };
    std::string flood;
    for (int i = 0; flood.size() < 32 * 1024 * 1024; i++)
        flood += numberedLine(i) + "\r\n";

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestGlobals globals;
        TestServer server;
        auto socket = std::make_unique<Socket>("127.0.0.1", server.port());
        ASSERT_TRUE(server.accept());
        std::thread sender([&server, &flood] { server.sendRaw(flood); });
        if (c.queue_full)
            EXPECT_TRUE(waitUntil([&] { return socket->lineQueue().isWaiting(); }, LINE_WAIT));
        else
            EXPECT_EQ(takeLines(*socket, 1000).size(), 1000u);

        CaptureStderr();
        const auto start = std::chrono::steady_clock::now();
        socket.reset();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_LT(elapsed, std::chrono::seconds(10));
        // A peer that has closed need not reset the connection; this frees the sender.
        server.shutdownClient();
        sender.join();
    }
}

TEST(Socket, AFullQueueStopsTheReceivingWithinItsBounds)
{
    // Far more than the queue and both sockets' buffers hold.
    constexpr int line_count = 3 * LINE_QUEUE_MAX_LINES;
    std::string flood;
    for (int i = 0; i < line_count; i++)
        flood += numberedLine(i) + "\r";

    TestGlobals globals;
    TestServer server;
    Socket socket("127.0.0.1", server.port());
    ASSERT_TRUE(server.accept());
    std::thread sender([&server, &flood] { server.sendRaw(flood); });
    LineQueue &queue = socket.lineQueue();
    ASSERT_TRUE(waitUntil([&] { return queue.isWaiting(); }, LINE_WAIT));
    EXPECT_LE(queue.lineCount(), LINE_QUEUE_MAX_LINES);
    EXPECT_LE(queue.byteCount(), LINE_QUEUE_MAX_BYTES);
    // Taking wakes the receive thread: everything comes, once, in order.
    const std::vector<std::string> lines = takeLines(socket, line_count, std::chrono::seconds(120));
    sender.join();
    ASSERT_EQ(lines.size(), static_cast<size_t>(line_count));
    int out_of_place = 0;
    for (int i = 0; i < line_count; i++)
        out_of_place += lines[i] != numberedLine(i);
    EXPECT_EQ(out_of_place, 0);
    EXPECT_EQ(socket.nextLine(), nullptr);
}

TEST(SocketDeathTest, ServerClosingWhileTheQueueIsFullIsFatalOnceTheLinesAreTaken)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr int line_count = LINE_QUEUE_MAX_LINES + LINE_QUEUE_MAX_LINES / 2;
    TestGlobals globals;
    EXPECT_EXIT(
        {
            std::string burst;
            for (int i = 0; i < line_count; i++)
                burst += numberedLine(i) + "\r";
            TestServer server;
            Socket socket("127.0.0.1", server.port());
            if (!server.accept())
                _exit(2);
            std::thread sender([&server, &burst] {
                server.sendRaw(burst);
                server.closeClient();
            });
            sender.detach();
            if (!waitUntil([&] { return socket.lineQueue().isWaiting(); }, LINE_WAIT))
                _exit(3);
            // All but the last line: the fatal report must wait for it.
            const std::vector<std::string> lines = takeLines(socket, line_count - 1);
            int in_place = 0;
            for (size_t i = 0; i < lines.size(); i++)
                in_place += lines[i] == numberedLine(static_cast<int>(i));
            fprintf(stderr, "%d lines in place\n", in_place);
            fflush(stderr);
            takeLines(socket, 1);
            // The last line is being carried out: the report waits until
            // the frame loop asks again (the pause gives a report that does
            // not wait its chance to come first).
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            fprintf(stderr, "the last line carried out\n");
            fflush(stderr);
            askUntilTheEnd(socket);
        },
        testing::ExitedWithCode(1),
        "^" + std::to_string(line_count - 1) +
            " lines in place\nthe last line carried out\n"
            "FATAL ERROR: Could not receive data from host, connection closed\\?\n$");
}

TEST(Socket, LinesQueuedWhileTheMainThreadDrainsArriveInOrderOnce)
{
    constexpr int line_count = 100000;
    std::string stream;
    for (int i = 0; i < line_count; i++)
        stream += numberedLine(i) + (i % 3 == 0 ? "\r" : "\r\n");

    TestGlobals globals;
    TestServer server;
    Socket socket("127.0.0.1", server.port());
    ASSERT_TRUE(server.accept());
    // Uneven pieces keep the receive thread queuing while the lines are taken.
    std::thread sender([&server, &stream] {
        size_t start = 0;
        for (size_t piece = 1; start < stream.size(); piece = piece * 7 % 20011) {
            server.sendRaw(stream.substr(start, piece));
            start += piece;
        }
    });
    const std::vector<std::string> lines = takeLines(socket, line_count, std::chrono::seconds(90));
    sender.join();

    ASSERT_EQ(lines.size(), static_cast<size_t>(line_count));
    int out_of_place = 0;
    for (int i = 0; i < line_count; i++) {
        // Where a block split a CR LF, the LF opens the next line; only there.
        const bool after_cr_lf = i > 0 && (i - 1) % 3 != 0;
        const std::string &taken = lines[i];
        const std::string expected = numberedLine(i);
        if (taken != expected && !(after_cr_lf && taken == "\n" + expected))
            out_of_place++;
    }
    EXPECT_EQ(out_of_place, 0);
    EXPECT_EQ(socket.nextLine(), nullptr);
}

TEST(Socket, LongBurstArrivesWholeInLinearTime)
{
    // Six times the queue's bound; appending by walking from the head would
    // take minutes for it.
    constexpr int line_count = 6 * LINE_QUEUE_MAX_LINES;
    std::string burst;
    for (int i = 0; i < line_count; i++)
        burst += std::to_string(i) + "\r";

    TestGlobals globals;
    TestServer server;
    Socket socket("127.0.0.1", server.port());
    ASSERT_TRUE(server.accept());
    std::thread sender([&server, &burst] { server.sendRaw(burst); });
    const std::vector<std::string> lines = takeLines(socket, line_count, std::chrono::seconds(60));
    sender.join();
    ASSERT_EQ(lines.size(), static_cast<size_t>(line_count));
    int out_of_place = 0;
    for (int i = 0; i < line_count; i++)
        out_of_place += lines[i] != std::to_string(i);
    EXPECT_EQ(out_of_place, 0);
}
