// wsoptions.h -- the server's command line
#pragma once

#include <string>

constexpr const char *SERVER_DEFAULT_BIND = "127.0.0.1";
constexpr int SERVER_DEFAULT_PORT = 4000;
constexpr int SERVER_MAX_PORT = 65535;
// The speed divides every world timer; only tests need more than 1.
constexpr int SERVER_MIN_SPEED = 1;
constexpr int SERVER_MAX_SPEED = 1000;

struct Options {
    enum class Outcome { run, help, version, bad };

    // Reads argv left to right; on bad, error says what is wrong.
    Outcome parse(int argc, const char *const *argv, std::string &error);
    static const char *usage();
    static const char *version();  // "ormel-server VERSION" and a newline

    std::string bind = SERVER_DEFAULT_BIND;
    int port = SERVER_DEFAULT_PORT;  // 0: the system picks a free port
    int speed = SERVER_MIN_SPEED;
};
