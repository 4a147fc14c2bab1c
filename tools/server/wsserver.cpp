// wsserver.cpp -- the listening socket, the poll loop, the world's timers and the stop signals
#include "wsserver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Set by the handler, which runs only inside ppoll: the signals are blocked elsewhere.
volatile sig_atomic_t stop_requested = 0;

// Does nothing but set the flag, since little else is allowed in a signal handler; run() tests it
// after each wait.
void requestStop(int) { stop_requested = 1; }

constexpr long NANOSECONDS_PER_SECOND = 1000000000;

std::string addressText(const sockaddr_in &address)
{
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// A deadline already past gives a zero timeout, never a negative one, so ppoll returns at once. A
// wait of 1250000000 ns becomes {1, 250000000}.
timespec waitUntil(WorldTime due, WorldTime now)
{
    long long wait = due > now ? (due - now).count() : 0;
    return timespec{static_cast<time_t>(wait / NANOSECONDS_PER_SECOND),
                    static_cast<long>(wait % NANOSECONDS_PER_SECOND)};
}

}  // namespace

// The world gets this server as its output before connections and closing are constructed, because
// they are declared after it. That works only while World's constructor sends no line.
Server::Server(const Options &options)
    : options(options), start(std::chrono::steady_clock::now()), world(*this, options.speed)
{
}

Server::~Server()
{
    connections.clear();
    if (listener >= 0)
        close(listener);
}

int Server::run()
{
    // Blocked everywhere but inside ppoll: no signal slips in between the
    // check of the flag and the wait.
    sigset_t stop_signals, wait_mask;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // wait_mask receives the mask that was in force before; with the two stop signals taken out,
    // it is what ppoll installs for the length of its wait.
    sigprocmask(SIG_BLOCK, &stop_signals, &wait_mask);
    sigdelset(&wait_mask, SIGINT);
    sigdelset(&wait_mask, SIGTERM);
    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Writing to a socket whose peer has gone would otherwise end the whole process; now the write
    // fails with an error for that client alone.
    signal(SIGPIPE, SIG_IGN);

    if (!openListener())
        return 1;

    std::vector<pollfd> polled;
    std::vector<int> polled_numbers;
    while (!stop_requested) {
        // Slot 0 is the listener and slot i belongs to client polled_numbers[i - 1]. The list is
        // rebuilt each pass because clients come and go. POLLOUT is asked for only while output is
        // queued: an idle socket is nearly always writable, and the loop would spin.
        polled.assign(1, pollfd{listener, POLLIN, 0});
        polled_numbers.clear();
        for (const auto &[number, connection] : connections) {
            short events = POLLIN | (connection->hasOutput() ? POLLOUT : 0);
            polled.push_back(pollfd{connection->socket(), events, 0});
            polled_numbers.push_back(number);
        }
        timespec timeout = waitUntil(world.nextDeadline(), elapsed());
        // EINTR only means that a handler ran. The revents fields are still the zeros set above,
        // so such a pass reads and accepts nothing.
        if (ppoll(polled.data(), polled.size(), &timeout, &wait_mask) < 0 && errno != EINTR) {
            fprintf(stderr, "ormel-server: cannot wait for the clients: %s\n", strerror(errno));
            return 1;
        }
        if (stop_requested)
            break;

        // Due timers run before the input is handled, so the world's clock is current when a
        // received line starts a speech.
        world.advance(elapsed());
        for (size_t i = 1; i < polled.size(); i++) {
            // The lookup cannot miss: clients are erased only in settle(), which does not run
            // between building the list and this loop. One marked in the meantime, by a failed
            // queue, is still in the map but is skipped.
            auto found = connections.find(polled_numbers[i - 1]);
            if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                closing.count(found->first) == 0)
                receiveFrom(*found->second);
        }
        // Clients that left in this same wake-up no longer count against the newcomers.
        settle();
        if (polled[0].revents & POLLIN) {
            acceptClients();
            // Sends the newcomers their first prompt now, without another round of ppoll.
            settle();
        }
    }

    connections.clear();
    printf("ormel-server: stopped\n");
    return 0;
}

bool Server::openListener()
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(options.port));
    inet_pton(AF_INET, options.bind.c_str(), &address.sin_addr);
    int one = 1;
    socklen_t length = sizeof address;
    listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // The chain stops at the first failing call, so errno still belongs to it when the message is
    // printed. SO_REUSEADDR has to precede bind to have effect. getsockname then writes the bound
    // address back, so that with port 0 the line below shows the port the system chose.
    if (listener < 0 ||
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0 ||
        bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0 ||
        listen(listener, SERVER_LISTEN_BACKLOG) < 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) < 0) {
        fprintf(stderr, "ormel-server: cannot listen on %s:%d: %s\n", options.bind.c_str(),
                options.port, strerror(errno));
        // A socket that was opened before the failure stays in listener, and the destructor closes
        // it.
        return false;
    }
    printf("ormel-server: listening on %s\n", addressText(address).c_str());
    return true;
}

void Server::acceptClients()
{
    for (int i = 0; i < SERVER_ACCEPTS_PER_WAKE; i++) {
        sockaddr_in peer = {};
        socklen_t length = sizeof peer;
        int client = accept4(listener, reinterpret_cast<sockaddr *>(&peer), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
        // The listener does not block, so this is the usual way out once no connection is pending.
        // Those left over after a full round make the next ppoll return at once.
        if (client < 0)
            return;
        admit(client, addressText(peer));
    }
}

void Server::admit(int socket, const std::string &peer)
{
    // Refused clients use up a number too. Numbers are not reused, so one in closing or in the
    // world cannot come to mean a later client.
    int number = ++connections_made;
    if (connections.size() >= SERVER_MAX_CLIENTS) {
        printf("client %d refused: server full\n", number);
        close(socket);
        return;
    }
    // Lines are small and answers should not wait for more to gather.
    int one = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    printf("client %d connected from %s\n", number, peer.c_str());
    // The connection must be in the map before world.connect, which sends the name prompt:
    // sendLine drops lines for a number it does not find.
    connections[number] = std::make_unique<Connection>(socket, number);
    world.connect(number);
}

void Server::receiveFrom(Connection &connection)
{
    std::vector<std::string> lines;
    // Lines that arrived together with the end of the stream are still handled; the client is
    // marked only after them.
    bool open = connection.receive(lines);
    for (const std::string &line : lines) {
        // Handling a line can overfill this client's own queue and mark it through sendLine; its
        // remaining lines are then dropped.
        if (closing.count(connection.number()) > 0)
            return;
        world.receive(connection.number(), line);
    }
    if (!open)
        closing.insert(connection.number());
}

// Each round flushes, then removes the marked clients. A removal queues lines for others, whose
// flush may fail in the next round, so it ends only after a flush that leaves nobody marked.
void Server::settle()
{
    for (;;) {
        for (auto &[number, connection] : connections)
            if (closing.count(number) == 0 && connection->hasOutput() && !connection->flush())
                closing.insert(number);
        if (closing.empty())
            return;
        while (!closing.empty()) {
            int number = *closing.begin();
            // Taken out before world.leave, which can add numbers to the set through sendLine;
            // reading begin() afresh each time picks those up as well.
            closing.erase(closing.begin());
            auto found = connections.find(number);
            if (found == connections.end())
                continue;
            printf("client %d disconnected%s\n", number,
                   found->second->overflowed() ? ": not reading" : "");
            connections.erase(found);
            // Others may now be told of the departure, and fail in turn.
            world.leave(number);
        }
    }
}

// Only queues; the bytes leave in settle(). A client whose queue refuses the line is marked and
// not erased, because the world may be walking its sessions and run() its poll list at this
// moment.
void Server::sendLine(int session, const std::string &line)
{
    auto found = connections.find(session);
    if (found == connections.end() || closing.count(session) > 0)
        return;
    if (!found->second->queueLine(line))
        closing.insert(session);
}

void Server::loggedIn(int session, const std::string &name, int object_id)
{
    printf("client %d logged in as %s, object %d\n", session, name.c_str(), object_id);
}

// Counts from the same start as the world's time zero, on a clock that changes to the system time
// do not move.
WorldTime Server::elapsed() const
{
    return std::chrono::duration_cast<WorldTime>(std::chrono::steady_clock::now() - start);
}
