// ocreconnect.h -- the connection that comes back (rc keyword reconnect): a new socket after each loss, with back-off
#pragma once

#include <random>

#include "occonnection.h"
#include "ocsocket.h"

// The first wait after a loss, doubling with each attempt that fails (or
// connection lost at once) up to the longest; each wait is longer by up to
// the jitter's share, never shorter, so that clients a server dropped
// together do not come back together.
constexpr double RECONNECT_DELAY_LEAST_S = 1;
constexpr double RECONNECT_DELAY_MOST_S = 30;
constexpr double RECONNECT_JITTER = 0.2;
// A connection that stood this long starts the waits again from the first:
// one a server drops at once keeps them growing, so it is not hammered.
constexpr double RECONNECT_STEADY_S = RECONNECT_DELAY_MOST_S;

class Recorder;

class Reconnect : public Connection {
public:
    // Connects once and waits for it, as start-up waits for the connection;
    // a failure is not fatal but retried as a loss is. The recorder, if any,
    // is start-up's and fed by each socket in turn. clock gives
    // seconds; start_over runs when a connection stands after a loss,
    // before its first line is handed on.
    Reconnect(const char *server, int port, Recorder *recorder, double (*clock)(), void (*start_over)());
    ~Reconnect() override;

    // The current socket's lines while it is up; null while waiting or
    // connecting, which this moves on (every frame asks).
    char *nextLine() override;
    // To the current socket; while there is no connection it only warns.
    void send(const char *format, ...) override __attribute__((format(printf, 2, 3)));
    // Never lost for good.
    bool isOpen() const override { return true; }
    const char *lossReason() const override { return nullptr; }
    // While connecting or waiting to: what happened and what comes next.
    bool describe(ConnectionStatus *status) const override;

    bool isConnected() const { return state == State::connected; }
    // Attempts since the last steady connection (the one the window names).
    int attemptNumber() const { return failures; }
    // The wait before attempt n (1 the first), its jitter drawn: exposed for the tests.
    double delayFor(int attempt);

private:
    enum class State { connected, waiting, connecting };

    void connectAgain();
    // The socket is down: the wait for the next attempt begins.
    void lose(bool was_connected, double now);
    // Moves from connecting to connected or waiting as the socket has.
    void followAttempt(double now);

    char *server;  // as given: each attempt looks the name up again
    int port;
    Recorder *recorder;  // not owned; null when not recording
    double (*clock)();
    void (*start_over)();
    Socket *socket;  // owned; the attempt in progress, or the socket lost
    State state;
    int failures;
    bool lost_connection;  // the wait follows a loss, not a failed attempt
    bool ever_connected;
    double connected_at;
    double next_attempt;
    std::minstd_rand random;
};
