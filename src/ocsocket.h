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

class Socket : public Connection, public LineSink {
public:
    // Returns once the receive thread has connected; any failure is fatal.
    // With a recorder (which the socket then owns) every line received and
    // sent is recorded too.
    Socket(const char *server, int port, Recorder *recorder = nullptr);
    ~Socket() override;

    // The oldest queued line.
    char *nextLine() override;
    // Sends the formatted text and CR LF in one blocking send; failures warn.
    void send(const char *format, ...) override __attribute__((format(printf, 2, 3)));
    // False once the server has closed the connection (or receiving failed)
    // and the frame loop has taken every line that came before.
    bool isOpen() const override { return !lost; }
    const char *lossReason() const override;

    // Waits while the queue is full, so the server meets TCP's flow control.
    void queueLine(char *line) override;

    // The server text: after a name lookup, the dotted quad that was found.
    const char *getServer() const { return server; }
    // The queue of received lines, whose counts tell how full it is.
    LineQueue &lineQueue() { return queue; }

private:
    static void *receiveThread(void *self);
    void receiveLoop();
    void connectToServer();

    char *server;
    int port;
    int socket_fd;
    LineCutter cutter;  // holds the pending text
    // Its lock carries the connected signal first, then guards the queue.
    LineQueue queue;
    pthread_t thread;
    std::atomic<bool> stopping;
    // Set by the receive thread once the connection is gone and the lines
    // before have been carried out; it waits then until the socket is
    // destroyed, which posts `stopped`.
    std::atomic<bool> lost;
    sem_t stopped;
    bool receiving;  // the receive thread runs
    Recorder *recorder;  // owned; null when not recording
};
