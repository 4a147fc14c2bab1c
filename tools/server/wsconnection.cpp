// wsconnection.cpp -- one client socket: bounded lines in, bounded output queue out
#include "wsconnection.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

Connection::Connection(int socket, int number) : socket_fd(socket), client_number(number) {}

Connection::~Connection() { close(socket_fd); }

bool Connection::receive(std::vector<std::string> &lines)
{
    char block[SERVER_RECEIVE_BLOCK];
    ssize_t got = recv(socket_fd, block, sizeof block, 0);
    if (got > 0) {
        reader.feed(block, static_cast<size_t>(got), lines);
        return true;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return true;
    return false;
}

bool Connection::queueLine(const std::string &text)
{
    if (output_overflowed)
        return false;
    output.append(text);
    output.append("\r\n");
    // The socket may well take it at once; only what it refuses counts.
    if (output.size() - output_sent > SERVER_OUTPUT_LIMIT)
        flush();
    if (output.size() - output_sent > SERVER_OUTPUT_LIMIT) {
        output_overflowed = true;
        output.clear();
        output.shrink_to_fit();
        output_sent = 0;
        return false;
    }
    return true;
}

bool Connection::flush()
{
    while (hasOutput()) {
        ssize_t sent = send(socket_fd, output.data() + output_sent, output.size() - output_sent,
                            MSG_NOSIGNAL);
        if (sent < 0) {
            int failure = errno;
            if (failure == EINTR)
                continue;
            // Keeps the queue no bigger than what is still unsent.
            output.erase(0, output_sent);
            output_sent = 0;
            return failure == EAGAIN || failure == EWOULDBLOCK;
        }
        output_sent += static_cast<size_t>(sent);
    }
    output.clear();
    output_sent = 0;
    return true;
}
