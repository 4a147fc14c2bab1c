// occonnection.cpp -- what the protocol and the frame loop need of the connection: the socket to a server, or a replay
#include "occonnection.h"

#include <cstdio>

Connection *sock = nullptr;

int Connection::formatLine(char *buffer, const char *format, va_list args)
{
    int length = vsnprintf(buffer, CONNECTION_LINE_SIZE, format, args);
    const int room = CONNECTION_LINE_SIZE - 3;
    if (length < 0)
        length = 0;
    if (length > room)
        length = room;
    buffer[length] = '\0';
    return length;
}
