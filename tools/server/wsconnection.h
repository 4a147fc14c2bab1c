// wsconnection.h -- one client socket: bounded lines in, bounded output queue out
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "wslinereader.h"

// A client that lets more unsent output than this pile up is not reading.
constexpr size_t SERVER_OUTPUT_LIMIT = 1024 * 1024;
// One receive takes at most this much, so a flooding client cannot starve the others.
constexpr size_t SERVER_RECEIVE_BLOCK = 16 * 1024;

// Owns a connected, non-blocking stream socket and closes it.
class Connection {
public:
    Connection(int socket, int number);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    int socket() const { return socket_fd; }
    // Counts connections from 1; the world knows the client by it.
    int number() const { return client_number; }

    // One receive: appends the lines it completes. False once the peer has
    // closed the connection or the socket failed.
    bool receive(std::vector<std::string> &lines);

    // Queues text followed by CR LF. False, and nothing more is queued, once
    // the unsent output has passed SERVER_OUTPUT_LIMIT.
    bool queueLine(const std::string &text);
    // Sends as much queued output as the socket takes. False on a socket error.
    bool flush();

    bool hasOutput() const { return output.size() > output_sent; }
    bool overflowed() const { return output_overflowed; }

private:
    int socket_fd;
    int client_number;
    LineReader reader;
    std::string output;
    size_t output_sent = 0;  // bytes of output already sent
    bool output_overflowed = false;
};
