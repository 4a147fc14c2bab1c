// ocreconnect.cpp -- the connection that comes back (rc keyword reconnect): a new socket after each loss, with back-off
#include "ocreconnect.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <unistd.h>

#include "ocerror.h"
#include "ocrecorder.h"
#include "octext.h"

// Keeps one Socket at a time behind the Connection interface and moves between connecting,
// connected and waiting. Nothing here runs on a timer: nextLine drives the state, so it must be
// called regularly even when no line is expected. A failed attempt or a loss goes through lose,
// which sets the time from which nextLine replaces the socket.
Reconnect::Reconnect(const char *server_text, int port, Recorder *recorder, double (*clock)(), void (*start_over)())
    : server(copyText(server_text)), port(port), recorder(recorder), clock(clock), start_over(start_over),
      socket(new Socket(server_text, port, recorder, true)), state(State::connecting), failures(0),
      lost_connection(false), ever_connected(false), connected_at(0), next_attempt(0),
      random(unsigned(std::chrono::steady_clock::now().time_since_epoch().count()) ^ unsigned(getpid()))
{
    socket->waitForConnect();
    followAttempt(clock());
}

Reconnect::~Reconnect()
{
    delete socket;
    delete[] server;
}

double Reconnect::delayFor(int attempt)
{
    // Attempts 1, 2 and 5 give 1, 2 and 16 s; attempt 6 would give 32 and is held at 30. The
    // jitter comes after the cap, so the longest wait is just under 36 s.
    const double doubled = RECONNECT_DELAY_LEAST_S * std::pow(2.0, std::max(0, attempt - 1));
    const double delay = std::min(doubled, RECONNECT_DELAY_MOST_S);
    return delay * (1 + RECONNECT_JITTER * std::uniform_real_distribution<double>(0, 1)(random));
}

void Reconnect::lose(bool was_connected, double now)
{
    // Cleared before the increment below, so a loss after a steady connection counts as attempt 1
    // and waits about a second.
    if (was_connected && now - connected_at >= RECONNECT_STEADY_S)
        failures = 0;
    failures++;
    lost_connection = was_connected;
    next_attempt = now + delayFor(failures);
    state = State::waiting;
}

void Reconnect::connectAgain()
{
    // The lost socket's thread ends as it is deleted; the next one records on.
    delete socket;
    socket = new Socket(server, port, recorder, true);
    state = State::connecting;
}

void Reconnect::followAttempt(double now)
{
    if (socket->isConnected()) {
        state = State::connected;
        connected_at = now;
        // ever_connected is still false at the first connection, so start_over is skipped then.
        if (ever_connected && start_over != nullptr)
            start_over();
        ever_connected = true;
    } else if (!socket->isOpen()) {
        lose(false, now);
    }
}

char *Reconnect::nextLine()
{
    const double now = clock();
    // One frame starts the attempt, the next ones follow it.
    if (state == State::waiting && now >= next_attempt) {
        connectAgain();
        return took(nullptr);
    }
    if (state == State::connecting)
        followAttempt(now);
    if (state != State::connected)
        return took(nullptr);
    char *line = socket->nextLine();
    // Tested only once no line came, so lines the socket still yields after closing are handed on
    // before the loss is declared.
    if (line == nullptr && !socket->isOpen())
        lose(true, now);
    return took(line);
}

void Reconnect::send(const char *format, ...)
{
    // The lost socket would still take a line or two into the void.
    if (state != State::connected) {
        error->report(ERROR_WARNING, "Could not send data over the network.");
        return;
    }
    char *buffer = new char[CONNECTION_LINE_SIZE];
    va_list args;
    va_start(args, format);
    formatLine(buffer, format, args);
    va_end(args);
    // The text is already formatted; passed as the format itself, a percent sign in it would be
    // read as a directive.
    socket->send("%s", buffer);
    delete[] buffer;
}

bool Reconnect::describe(ConnectionStatus *status) const
{
    if (state == State::connected)
        return false;
    if (state == State::connecting) {
        snprintf(status->headline, sizeof status->headline, "Connecting to %s port %d...", server, port);
        if (failures > 0)
            snprintf(status->detail, sizeof status->detail, "attempt %d", failures);
        else
            status->detail[0] = '\0';
        return true;
    }
    // The lost socket is kept until connectAgain, so its failure text can still be asked for here.
    snprintf(status->headline, sizeof status->headline, "%s: %s.",
             lost_connection ? "Connection lost" : "Could not connect", socket->failure());
    // Rounded up and at least 1: 0.3 s left shows 1, and so does a wait already over.
    const int seconds = std::max(1, int(std::ceil(next_attempt - clock())));
    snprintf(status->detail, sizeof status->detail, "Reconnecting in %d s... (attempt %d)", seconds, failures);
    return true;
}
