// ocdebug.h -- optional debug lines, the text formatter, the protocol debug file
#pragma once

#include <cstdio>

// Texts from print and format are built in buffers of this size; longer ones are cut.
constexpr int DEBUG_TEXT_SIZE = 1000;

constexpr const char *PROTOCOL_DEBUG_FILE = "protocol.debug";

class Debug {
public:
    Debug();
    ~Debug();

    // "DEBUG: " and the text on stderr, only while config's debug is above 0.
    void print(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // A new DEBUG_TEXT_SIZE buffer holding the text; the caller owns it (delete[]).
    char *format(const char *format, ...) __attribute__((format(printf, 2, 3)));

private:
    FILE *protocol_file;
};

extern Debug *debug;
