// ocinstances.h -- start-up and shutdown: the global instances, the connection and the window, in their order
#pragma once

#include <string>
#include <vector>

class Config;

// What differs between the program's own start and the harnesses (GL tests,
// benchmarks, fuzzers) that bring the client up in their process.
struct StartUp {
    // The program reads the rc file; a harness keeps the defaults, so that
    // its runs do not depend on the user's settings.
    bool read_rc_file = true;
    // "keyword=value" texts from the command line (-o, --server), applied in
    // order once the rc file is read, as its lines are.
    std::vector<std::string> settings;
    // Runs on the settings once they are read, before anything uses them.
    void (*adjust)(Config &settings) = nullptr;
    // Unset (null, 0): the configured server and port, else the defaults.
    const char *server = nullptr;
    int port = 0;
    // Unset (0): the configured size when it sets all three values, else the display's own.
    int width = 0;
    int height = 0;
    // A file to record the session to, or null.
    const char *record = nullptr;
    // A recording to play back in place of a connection, or null; its speed
    // (0: each frame takes the next recorded moment) and whether the
    // process ends with the recording.
    const char *replay = nullptr;
    double replay_speed = 1;
    bool replay_speed_given = false;
    bool replay_exit = false;
    // The program runs GLUT's main loop; a harness gets control back once
    // the window is up and its first events (the first reshape) are handled.
    bool enter_main_loop = true;
};

// Builds the global instances, connects, opens the window and, when asked
// to, enters the main loop; the shutdown follows if that loop returns. The
// arguments go to glutInit. Returns the exit status: COMMAND_LINE_MISUSE
// (nothing connected, no window) when a setting names no rc keyword.
int startUp(int *argc, char **argv, const StartUp &how);

// Connects `sock` to the server, or makes it the replay of a recording: the
// one step that makes the connection.
void connectServer(const StartUp &how);

// A new connection starts as the first did (reconnect, and its replay): the
// world's objects go (the server sends them anew), the world waits to be
// shown again, and the name given before answers the server's first
// question for it. The chat history, the console, the camera and the map
// cache stay.
void startWorldOver();

// The shutdown after the main loop: closes the screen, frees the connection
// and then what shutdown frees. Protocol, console and the map tree stay
// until the process ends.
void shutDown();
