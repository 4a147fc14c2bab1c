// ocsocket.cpp -- the TCP connection to the world server, its receive thread and line queue
#include "ocsocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ocerror.h"
#include "ocrecorder.h"
#include "octext.h"

namespace {

constexpr int SOCKET_SERVER_TEXT_SIZE = 16;  // "255.255.255.255" and its NUL
constexpr const char *SOCKET_LOSS_REASON = "Could not receive data from host, connection closed?";
// The failure of a connection the server ended in order: no system error to tell.
constexpr const char *SOCKET_CLOSED_BY_SERVER = "the server closed the connection";

}  // namespace

Socket::Socket(const char *server_text, int port, Recorder *recorder, bool retrying)
    : server(copyText(server_text)), port(port), socket_fd(-1), retrying(retrying), stopping(false),
      connected(false), lost(false), drained(false), receiving(false), recorder(recorder), failure_text()
{
    if (sem_init(&stopped, 0, 0) != 0)
        error->report(ERROR_FATAL, "CreateSemaphore failed, low on resources?");
    if (pthread_create(&thread, nullptr, receiveThread, this) != 0)
        error->report(ERROR_FATAL, "CreateThread failed, low on resources?");
    receiving = true;
    // The receive thread opens the queue once it has connected.
    if (!retrying)
        waitForConnect();
}

Socket::~Socket()
{
    // Closing the queue wakes a thread that waits for room, shutdown one
    // blocked in recv, the post one that has lost the connection; the flag
    // tells the thread it was asked to stop.
    stopping = true;
    queue.close();
    if (connected)
        shutdown(socket_fd, SHUT_RDWR);
    sem_post(&stopped);
    if (receiving)
        pthread_join(thread, nullptr);
    sem_destroy(&stopped);
    delete[] server;
    if (socket_fd >= 0)
        close(socket_fd);
}

void Socket::warnFailure(const char *what, const char *reason)
{
    snprintf(failure_text, sizeof failure_text, "%s", reason);
    // A connection failed or lost: never left out, even after a flood of the server's warnings.
    error->report(ERROR_WARNING_ONCE, "%s %s port %d: %s.", what, server, port, reason);
}

bool Socket::connectToServer()
{
    struct in_addr address;
    if (inet_pton(AF_INET, server, &address) != 1) {
        struct addrinfo hints;
        memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        struct addrinfo *found = nullptr;
        const int looked_up = getaddrinfo(server, nullptr, &hints, &found);
        if (looked_up == 0 && found != nullptr) {
            const unsigned char *bytes = reinterpret_cast<const unsigned char *>(
                &reinterpret_cast<struct sockaddr_in *>(found->ai_addr)->sin_addr);
            char *dotted = new char[SOCKET_SERVER_TEXT_SIZE];
            snprintf(dotted, SOCKET_SERVER_TEXT_SIZE, "%d.%d.%d.%d", bytes[0], bytes[1],
                     bytes[2], bytes[3]);
            delete[] server;
            server = dotted;
        }
        if (found != nullptr)
            freeaddrinfo(found);
        if (inet_pton(AF_INET, server, &address) != 1) {
            const char *reason = looked_up == EAI_SYSTEM ? strerror(errno)
                                 : looked_up != 0       ? gai_strerror(looked_up)
                                                        : "no IPv4 address";
            warnFailure("Could not look up the host", reason);
            if (!retrying)
                error->report(ERROR_FATAL, "Host '%s' not found, can not connect: ", server);
            return false;
        }
    }

    socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket_fd < 0) {
        warnFailure("Could not make a socket for", strerror(errno));
        if (!retrying)
            error->report(ERROR_FATAL, "Could not create a new socket.");
        return false;
    }

    struct sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr = address;
    if (connect(socket_fd, reinterpret_cast<struct sockaddr *>(&peer), sizeof peer) != 0) {
        warnFailure("Could not connect to", strerror(errno));
        if (!retrying)
            error->report(ERROR_FATAL, "Connection to '%s' failed.", server);
        return false;
    }
    return true;
}

void Socket::waitUntilDestroyed()
{
    while (sem_wait(&stopped) != 0 && errno == EINTR) {
    }
}

void *Socket::receiveThread(void *self)
{
    static_cast<Socket *>(self)->receiveLoop();
    return nullptr;
}

void Socket::receiveLoop()
{
    if (!connectToServer()) {
        // Retrying: the socket is lost without a connection, and then waitForConnect returns.
        lost = true;
        queue.open();
        waitUntilDestroyed();
        return;
    }
    if (recorder != nullptr)
        recorder->connectionStood(server, port);
    // Before the queue opens: the constructor (or waitForConnect) returns to a socket that sends.
    connected = true;
    queue.open();

    char *block = new char[SOCKET_BLOCK_SIZE];
    for (;;) {
        ssize_t received = recv(socket_fd, block, SOCKET_BLOCK_SIZE - 1, 0);
        if (stopping)
            break;
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0) {
            const int reason = received < 0 ? errno : 0;
            if (!stopping) {
                // An orderly close has no reason beyond the fatal text's own.
                if (reason != 0)
                    warnFailure("Lost the connection to", strerror(reason));
                else
                    snprintf(failure_text, sizeof failure_text, "%s", SOCKET_CLOSED_BY_SERVER);
                if (recorder != nullptr)
                    recorder->connectionLost(failure_text);
                // Every line the server sent before it left is queued by now.
                lost = true;
                // The thread ends with the socket, which joins it.
                waitUntilDestroyed();
            }
            break;
        }
        block[received] = '\0';
        cutter.feed(block, static_cast<size_t>(received), *this);
    }
    delete[] block;
}

void Socket::queueLine(char *line)
{
    // At its arrival, before a full queue may keep it waiting.
    if (recorder != nullptr)
        recorder->received(line);
    // The queue takes over the line here; another thread may then take and delete it, so nothing
    // may touch it afterwards.
    queue.queueLine(line);
}

char *Socket::nextLine()
{
    // Read before the queue: once the loss is seen, an empty queue means
    // every line before it has been taken and carried out.
    const bool gone = lost;
    char *line = queue.nextLine();
    if (line == nullptr && gone)
        drained = true;
    return took(line);
}

const char *Socket::lossReason() const { return isOpen() ? nullptr : SOCKET_LOSS_REASON; }

void Socket::send(const char *format, ...)
{
    // Not yet connected (a retrying socket), or it never was: nothing to send on.
    if (!connected) {
        error->report(ERROR_WARNING, "Could not send data over the network.");
        return;
    }
    char *buffer = new char[CONNECTION_LINE_SIZE];
    va_list args;
    va_start(args, format);
    int length = formatLine(buffer, format, args);
    va_end(args);
    if (recorder != nullptr)
        recorder->sent(buffer, isAnswering());
    buffer[length++] = CR;
    buffer[length++] = LF;
    buffer[length] = '\0';

    const char *cursor = buffer;
    int left = length;
    while (left > 0) {
        ssize_t sent = ::send(socket_fd, cursor, static_cast<size_t>(left), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0) {
            error->report(ERROR_WARNING, "Could not send data over the network.");
            break;
        }
        cursor += sent;
        left -= static_cast<int>(sent);
    }
    delete[] buffer;
}
