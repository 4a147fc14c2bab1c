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

}  // namespace

Socket::Socket(const char *server_text, int port, Recorder *recorder)
    : server(copyText(server_text)), port(port), socket_fd(-1), stopping(false), lost(false), receiving(false),
      recorder(recorder)
{
    if (sem_init(&stopped, 0, 0) != 0)
        error->report(ERROR_FATAL, "CreateSemaphore failed, low on resources?");
    if (pthread_create(&thread, nullptr, receiveThread, this) != 0)
        error->report(ERROR_FATAL, "CreateThread failed, low on resources?");
    receiving = true;
    // The receive thread opens the queue once it has connected.
    queue.waitOpen();
}

Socket::~Socket()
{
    // Closing the queue wakes a thread that waits for room, shutdown one
    // blocked in recv, the post one that has lost the connection; the flag
    // tells the thread it was asked to stop.
    stopping = true;
    queue.close();
    if (socket_fd >= 0)
        shutdown(socket_fd, SHUT_RDWR);
    sem_post(&stopped);
    if (receiving)
        pthread_join(thread, nullptr);
    sem_destroy(&stopped);
    delete recorder;
    delete[] server;
    if (socket_fd >= 0)
        close(socket_fd);
}

void Socket::connectToServer()
{
    struct in_addr address;
    if (inet_pton(AF_INET, server, &address) != 1) {
        struct addrinfo hints;
        memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        struct addrinfo *found = nullptr;
        if (getaddrinfo(server, nullptr, &hints, &found) == 0 && found != nullptr) {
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
        if (inet_pton(AF_INET, server, &address) != 1)
            error->report(ERROR_FATAL, "Host '%s' not found, can not connect: ", server);
    }

    socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket_fd < 0)
        error->report(ERROR_FATAL, "Could not create a new socket.");

    struct sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr = address;
    if (connect(socket_fd, reinterpret_cast<struct sockaddr *>(&peer), sizeof peer) != 0)
        error->report(ERROR_FATAL, "Connection to '%s' failed.", server);
}

void *Socket::receiveThread(void *self)
{
    static_cast<Socket *>(self)->receiveLoop();
    return nullptr;
}

void Socket::receiveLoop()
{
    connectToServer();
    if (recorder != nullptr)
        recorder->start();
    queue.open();

    char *block = new char[SOCKET_BLOCK_SIZE];
    for (;;) {
        ssize_t received = recv(socket_fd, block, SOCKET_BLOCK_SIZE - 1, 0);
        if (stopping)
            break;
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0) {
            // What the server sent before it left is carried out first.
            queue.waitUntilTakerFindsNone();
            if (!stopping) {
                lost = true;
                // The thread ends with the socket, which joins it.
                while (sem_wait(&stopped) != 0 && errno == EINTR) {
                }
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
    queue.queueLine(line);
}

char *Socket::nextLine() { return took(queue.nextLine()); }

const char *Socket::lossReason() const { return lost ? SOCKET_LOSS_REASON : nullptr; }

void Socket::send(const char *format, ...)
{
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
