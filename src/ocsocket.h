// ocsocket.h -- the TCP connection to the world server, its receive thread and line queue
#pragma once

#include <atomic>
#include <cstdarg>
#include <pthread.h>

#include "oclinecutter.h"
#include "oclinequeue.h"

// Receive blocks and formatted send lines both use buffers of this size.
constexpr int SOCKET_BLOCK_SIZE = 10240;

constexpr const char *SOCKET_DEFAULT_SERVER = "127.0.0.1";
constexpr int SOCKET_DEFAULT_PORT = 4000;

class Recorder;

class Socket : public LineSink {
public:
    // Returns once the receive thread has connected; any failure is fatal.
    // With a recorder (which the socket then owns) every line received and
    // sent is recorded too.
    Socket(const char *server, int port, Recorder *recorder = nullptr);
    virtual ~Socket();
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    // The oldest queued line (the caller owns it, delete[]), or null.
    virtual char *nextLine();
    // Sends the formatted text and CR LF in one blocking send; failures warn.
    virtual void send(const char *format, ...) __attribute__((format(printf, 2, 3)));

    // Waits while the queue is full, so the server meets TCP's flow control.
    void queueLine(char *line) override;

    // The server text: after a name lookup, the dotted quad that was found.
    const char *getServer() const { return server; }
    // The queue of received lines, whose counts tell how full it is.
    LineQueue &lineQueue() { return queue; }

protected:
    // A stand-in that hands on lines from elsewhere: no connection, no thread.
    Socket();
    // Every nextLine returns through here. A line sent after a line was taken
    // and before the next is asked for answers that line: a replay of the
    // session sends it too, where a line sent on the user's input it cannot.
    char *took(char *line)
    {
        answering = line != nullptr;
        return line;
    }
    bool isAnswering() const { return answering; }
    // The line send writes, without its CR LF, into a SOCKET_BLOCK_SIZE
    // buffer; a text too long is cut so that CR LF still fit. Its length.
    static int formatLine(char *buffer, const char *format, va_list args);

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
    bool receiving;  // the receive thread runs
    Recorder *recorder;  // owned; null when not recording
    bool answering;
};

extern Socket *sock;
