// testsupport.h -- shared helpers for the unit tests: globals, temporary folders, a loopback peer
#pragma once

#include <cstddef>
#include <string>

// Fresh error, config and debug globals for one test; the previous ones come back after.
class TestGlobals {
public:
    TestGlobals();
    ~TestGlobals();
};

// A new temporary folder that becomes the working directory; removed afterwards.
class TempWorkingDirectory {
public:
    TempWorkingDirectory();
    ~TempWorkingDirectory();
    const std::string &path() const { return dir; }

private:
    std::string dir;
    std::string previous;
};

// A TCP listener on 127.0.0.1 with an ephemeral port, standing in for the world server.
class TestServer {
public:
    TestServer();
    ~TestServer();

    int port() const { return listen_port; }
    // Waits (at most timeout_ms) for the client; false on time-out.
    bool accept(int timeout_ms = 10000);
    void sendRaw(const std::string &bytes);
    // Receives until a CR LF ends a line (at most timeout_ms); false on time-out or close.
    bool receiveLine(std::string *line, int timeout_ms = 10000);
    // Closes the accepted connection (the client sees the server leave).
    void closeClient();
    // Shuts the accepted connection down both ways without closing it, which
    // wakes a sendRaw or receiveLine blocked on it in another thread.
    void shutdownClient();
    void closeListener();

private:
    int listen_fd;
    int client_fd;
    int listen_port;
    std::string received;
};

// Bytes of heap the program holds now, from whichever allocator the build uses.
size_t heapInUse();

// A heap copy of the text (delete[]), as the program hands texts on.
char *heapText(const std::string &text);

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string &path);

// An AC3D MATERIAL line (with its LF) of the given name and shininess, red and dull.
std::string acMaterialLine(const std::string &name, const std::string &shininess = "0");
void writeFile(const std::string &path, const std::string &contents);
