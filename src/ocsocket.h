// ocsocket.h -- the TCP connection to the world server, its receive thread and line queue
#pragma once

#include <atomic>
#include <pthread.h>
#include <semaphore.h>

#include "occonnection.h"
#include "oclinecutter.h"
#include "oclinequeue.h"

// Receive blocks take the buffer of a formatted send line.
constexpr int SOCKET_BLOCK_SIZE = CONNECTION_LINE_SIZE;

constexpr const char *SOCKET_DEFAULT_SERVER = "127.0.0.1";
constexpr int SOCKET_DEFAULT_PORT = 4000;

class Recorder;

// Room for the system's reason of a failure ("Connection refused") or a loss.
constexpr int SOCKET_FAILURE_SIZE = 256;

class Socket : public Connection, public LineSink {
public:
    // Returns once the receive thread has connected; any failure is fatal.
    // With a recorder every line received and sent is recorded too; the
    // recorder is the caller's and outlives the socket. retrying: returns at
    // once instead (waitForConnect waits), and a failure to connect is not
    // fatal: it warns, as always, and then leaves the socket lost with its reason.
    Socket(const char *server, int port, Recorder *recorder = nullptr, bool retrying = false);
    ~Socket() override;

    // The oldest queued line.
    char *nextLine() override;
    // Sends the formatted text and CR LF in one blocking send; failures warn.
    void send(const char *format, ...) override __attribute__((format(printf, 2, 3)));
    // False once the server has closed the connection (or receiving failed)
    // and the frame loop has taken every line that came before; for a
    // retrying socket also once connecting failed.
    bool isOpen() const override { return !drained && !(lost && !connected); }
    const char *lossReason() const override;

    // Waits until the receive thread has connected, or failed to.
    void waitForConnect() { queue.waitOpen(); }
    // True once the connection stands and lines may come.
    bool isConnected() const { return connected; }
    // Once the socket is lost: what went wrong, in the system's words
    // ("Connection refused"), or that the server closed the connection.
    const char *failure() const { return failure_text; }

    // Waits while the queue is full, so the server meets TCP's flow control.
    void queueLine(char *line) override;

    // The server text: after a name lookup, the dotted quad that was found.
    const char *getServer() const { return server; }
    int getPort() const { return port; }
    // The queue of received lines, whose counts tell how full it is.
    LineQueue &lineQueue() { return queue; }

private:
    static void *receiveThread(void *self);
    void receiveLoop();
    // False when connecting failed (and that was not fatal).
    bool connectToServer();
    // Before the fatal report or the loss: one warning with the host, the
    // port and the reason, which the socket keeps as its failure.
    void warnFailure(const char *what, const char *reason);
    // The thread waits here, once lost, until the socket is destroyed.
    void waitUntilDestroyed();

    char *server;
    int port;
    int socket_fd;
    bool retrying;
    LineCutter cutter;  // holds the pending text
    // Its lock carries the connected signal first, then guards the queue.
    LineQueue queue;
    pthread_t thread;
    std::atomic<bool> stopping;
    std::atomic<bool> connected;
    // Set by the receive thread once the connection is gone, after it has
    // queued every line that came before (or, retrying, once connecting
    // failed); it waits then until the socket is destroyed, which posts `stopped`.
    std::atomic<bool> lost;
    // The frame loop found no line left after the loss: it reports the loss
    // in that same frame, so no second frame has to come (a covered window
    // may draw none). A socket that never connected has no lines to wait for.
    bool drained;
    sem_t stopped;
    bool receiving;  // the receive thread runs
    Recorder *recorder;  // not owned; null when not recording
    // Written by the receive thread before it sets lost.
    char failure_text[SOCKET_FAILURE_SIZE];
};
