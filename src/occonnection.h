// occonnection.h -- what the protocol and the frame loop need of the connection: the socket to a server, or a replay
#pragma once

#include <cstdarg>

// A sent line is formatted into this many bytes, its CR LF and NUL included.
constexpr int CONNECTION_LINE_SIZE = 10240;
// Each line of what the window says about the connection fits this many
// bytes: the longest, "Could not connect: " and a reason of the system's.
constexpr int CONNECTION_STATUS_SIZE = 320;

// What the window says about a connection that is not simply up: a headline
// ("Connecting to HOST port PORT...") and a line under it.
struct ConnectionStatus {
    char headline[CONNECTION_STATUS_SIZE];
    char detail[CONNECTION_STATUS_SIZE];
};

// The lines of the world, from a server or from a recording. Only the main
// thread calls these. Whoever makes one (start-up) may replace it by another
// behind `sock`: the frame loop and the protocol hold no other pointer to it.
class Connection {
public:
    virtual ~Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // The oldest line received and not yet taken (the caller owns it,
    // delete[]), or null at once when there is none yet.
    virtual char *nextLine() = 0;
    // Sends the formatted text as one line; a failure only warns.
    virtual void send(const char *format, ...) __attribute__((format(printf, 2, 3))) = 0;
    // False once the connection has been lost and every line received
    // before has been taken and carried out: nextLine gives no more, and the
    // frame loop reports the loss.
    virtual bool isOpen() const = 0;
    // Why the connection was lost, as the loss is reported; null while it is open.
    virtual const char *lossReason() const = 0;
    // Fills in what the window is to say while the connection is being made
    // or made again; false while there is nothing to say (it is up).
    virtual bool describe(ConnectionStatus *) const { return false; }

protected:
    Connection() = default;
    // Every nextLine returns through here. A line sent after a line was taken
    // and before the next is asked for answers that line: a replay of the
    // session sends it too, where a line sent on the user's input it cannot.
    char *took(char *line)
    {
        answering = line != nullptr;
        return line;
    }
    bool isAnswering() const { return answering; }
    // The line send writes, without its CR LF, into a CONNECTION_LINE_SIZE
    // buffer; a text too long is cut so that CR LF still fit. Its length.
    static int formatLine(char *buffer, const char *format, va_list args);

private:
    bool answering = false;
};

// The connection of the whole program, made by start-up.
extern Connection *sock;
