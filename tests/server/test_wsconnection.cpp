// test_wsconnection.cpp -- a client socket's lines in and its bounded output queue, over a socket pair
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "wsconnection.h"

namespace {

// The server's end is non-blocking, as accepted sockets are; the test's end blocks.
class SocketPair {
public:
    SocketPair()
    {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
        server = ends[0];
        peer = ends[1];
    }
    ~SocketPair()
    {
        if (peer >= 0)
            close(peer);
    }
    void closePeer()
    {
        close(peer);
        peer = -1;
    }
    // Reads whatever is waiting without blocking.
    std::string drain()
    {
        std::string got;
        char block[65536];
        ssize_t length;
        while ((length = recv(peer, block, sizeof block, MSG_DONTWAIT)) > 0)
            got.append(block, static_cast<size_t>(length));
        return got;
    }

    int server;  // owned by the Connection under test
    int peer;
};

}  // namespace

TEST(Connection, ReceivesLinesUntilThePeerCloses)
{
    SocketPair pair;
    Connection connection(pair.server, 1);
    std::vector<std::string> lines;
    EXPECT_TRUE(connection.receive(lines));  // nothing there yet
    EXPECT_TRUE(lines.empty());

    const std::string sent = "51 Ann\r\n54 hi\runfinished";
    ASSERT_EQ(send(pair.peer, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
    EXPECT_TRUE(connection.receive(lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"51 Ann", "54 hi"}));

    pair.closePeer();
    lines.clear();
    EXPECT_FALSE(connection.receive(lines));
    EXPECT_TRUE(lines.empty());  // a line cut off by the close is not handed on
}

TEST(Connection, OutputEndsInCrLfAndIsBoundedForAPeerThatDoesNotRead)
{
    SocketPair pair;
    Connection connection(pair.server, 1);
    ASSERT_TRUE(connection.queueLine("220 51"));
    ASSERT_TRUE(connection.flush());
    EXPECT_FALSE(connection.hasOutput());
    EXPECT_EQ(pair.drain(), "220 51\r\n");

    // A reading peer takes far more than the limit in total.
    const std::string line(1000, 'x');
    size_t taken = 0;
    while (taken < 3 * SERVER_OUTPUT_LIMIT) {
        ASSERT_TRUE(connection.queueLine(line));
        ASSERT_TRUE(connection.flush());
        taken += pair.drain().size();
    }
    EXPECT_FALSE(connection.overflowed());

    // One that never reads: the socket's buffer fills, then the queue passes the limit.
    size_t queued = 0;
    while (queued < 4 * SERVER_OUTPUT_LIMIT && connection.queueLine(line))
        queued += line.size() + 2;
    EXPECT_TRUE(connection.overflowed());
    EXPECT_GT(queued, SERVER_OUTPUT_LIMIT);
    EXPECT_FALSE(connection.queueLine("53 1"));
    EXPECT_FALSE(connection.hasOutput());  // what was queued is let go at once
}

TEST(Connection, FlushFailsOnceThePeerIsGone)
{
    SocketPair pair;
    Connection connection(pair.server, 1);
    pair.closePeer();
    ASSERT_TRUE(connection.queueLine("56 13"));
    EXPECT_FALSE(connection.flush());  // EPIPE, and no SIGPIPE thanks to MSG_NOSIGNAL
}
