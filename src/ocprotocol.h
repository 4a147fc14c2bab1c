// ocprotocol.h -- carries out the server's command lines
#pragma once

// Map data: requested by the client with level and position, delivered by the server.
constexpr int CMD_MAP = 189;

class Protocol {
public:
    void dispatch(const char *input);
};

extern Protocol *protocol;
