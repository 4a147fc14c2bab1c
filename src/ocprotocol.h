// ocprotocol.h -- carries out the server's command lines
#pragma once

class Protocol {
public:
    void dispatch(const char *input);
};

extern Protocol *protocol;
