// occonfig.h -- the user's settings, read from the first rc file found
#pragma once

#include <climits>
#include <cstddef>

// A line is read in pieces of at most this many characters, as fgets gives them.
constexpr int CONFIG_PIECE_LENGTH = 159;
// The "=" must come within this many characters of the first non-blank one.
constexpr int CONFIG_EQUALS_WINDOW = 32;
constexpr int CONFIG_KEYWORD_LENGTH = 31;
constexpr int CONFIG_VALUE_LENGTH = 127;
// Room for the home directory path of the first candidate.
constexpr int CONFIG_PATH_SIZE = 4096;

constexpr int CONFIG_DEFAULT_LOD = 7;
// The reach of the rings, in tiles. Their first build, every ring's data
// from the cache, grows with its square: at 72 it builds 25,600 tiles in
// about 70 ms, at 80 up to 30,976 in 85 to 115 ms (BM_InitialWorld in
// bench/bench_world.cpp). Below 0 it would mean nothing.
constexpr int CONFIG_LOD_LEAST = 0;
constexpr int CONFIG_LOD_MOST = 72;
constexpr int CONFIG_PORT_LEAST = 1;
constexpr int CONFIG_PORT_MOST = 65535;
// The map cache folder holds at most this many files.
constexpr int CONFIG_DEFAULT_CACHE_FILES = 20000;
constexpr int CONFIG_CACHE_FILES_LEAST = 1;
constexpr int CONFIG_CACHE_FILES_MOST = INT_MAX;
// Lines of speech the chat history shows; more would climb over the window.
constexpr int CONFIG_DEFAULT_CHAT_LINES = 5;
constexpr int CONFIG_CHAT_LINES_LEAST = 0;
constexpr int CONFIG_CHAT_LINES_MOST = 20;
// What players expect of a peer; 0 draws as fast as the machine can. Above
// the most a frame would have to take less than a millisecond.
constexpr int CONFIG_DEFAULT_FPS_MAX = 60;
constexpr int CONFIG_FPS_MAX_LEAST = 0;
constexpr int CONFIG_FPS_MAX_MOST = 1000;
// While the window has no input focus or is not seen: enough for what goes
// on in a window in the background, a third of the default's drawing.
constexpr int CONFIG_DEFAULT_FPS_MAX_UNFOCUSED = 20;
constexpr int CONFIG_FPS_MAX_UNFOCUSED_LEAST = 0;
constexpr int CONFIG_FPS_MAX_UNFOCUSED_MOST = 1000;
// The controls: the keypad's steps, or held keys, strafing and a grabbed mouse.
constexpr int CONFIG_CONTROLS_KEYPAD = 0;
constexpr int CONFIG_CONTROLS_MODERN = 1;
// Degrees the view turns for a pixel the grabbed pointer moves. Below the
// least a turn would take metres of desk; above the most a pixel jumps past
// what the eye can follow.
constexpr double CONFIG_DEFAULT_MOUSE_SENSITIVITY = 0.2;
constexpr double CONFIG_MOUSE_SENSITIVITY_LEAST = 0.01;
constexpr double CONFIG_MOUSE_SENSITIVITY_MOST = 10;
// Lines of speech the modern controls scroll back through. Each holds up to
// about a kilobyte, so the most keeps a flood of speech within 10 MB.
constexpr int CONFIG_DEFAULT_CHAT_SCROLLBACK = 200;
constexpr int CONFIG_CHAT_SCROLLBACK_LEAST = 0;
constexpr int CONFIG_CHAT_SCROLLBACK_MOST = 10000;
// record_max_mb, the size bound of a recording in MiB: a gigabyte holds hours
// of the busiest world, and a replay reads no more than that.
constexpr int CONFIG_DEFAULT_RECORD_MAX_MB = 1024;
constexpr int CONFIG_RECORD_MAX_MB_LEAST = 1;
constexpr int CONFIG_RECORD_MAX_MB_MOST = 1024;
constexpr long long CONFIG_MEGABYTE = 1024 * 1024;

class Config {
public:
    Config();
    ~Config();

    void readDefaultFiles();
    // Announces the path and reads the file, if it opens, as readText does.
    bool readFile(const char *path);
    // rc text held in memory, read in the pieces fgets would give a file's
    // text: numbered from 1, comments skipped, the rest through parseLine.
    void readText(const char *text, size_t length);
    void parseLine(const char *line, int line_number);
    // One "keyword=value" from the command line, read and applied as an rc
    // line is; false when it names no keyword (or has no "=").
    bool applySetting(const char *text);
    // Applies the keyword; false when it is none the client knows.
    bool setOption(const char *keyword, const char *value);

    // The value, held within least..most; one outside gives a warning that
    // names the keyword and the value used instead.
    static int keepWithin(const char *keyword, int value, int least, int most);
    bool modernControls() const { return controls == CONFIG_CONTROLS_MODERN; }

    char *server;   // owned; null when the rc file names none
    int port;
    int debug;
    int protocol_debug;
    int screen_width;
    int screen_height;
    int bpp;
    int mousetrap;
    int nomousetrap;
    int notexture;
    int wireframe;
    int nomouse;
    int nofog;
    int nosmooth;
    int nomenu;
    int camera;
    int fullscreen;  // 0 windowed, 1 full screen, 2 asked for by the rc file
    int lod;
    int cache_files;
    int chat_lines;  // CONFIG_CHAT_LINES_LEAST (none) to CONFIG_CHAT_LINES_MOST
    int fps_max;  // frames a second at most, CONFIG_FPS_MAX_LEAST to MOST; 0: no limit
    int fps_max_unfocused;  // the same while the window has no focus or is not seen
    int reconnect;  // not 0: a lost connection (or a failed first connect) is retried, not fatal
    int status_text;  // not 0: the window says "Waiting for the world..." until it shows it
    int controls;  // CONFIG_CONTROLS_KEYPAD or CONFIG_CONTROLS_MODERN
    double mouse_sensitivity;  // degrees a pixel, CONFIG_MOUSE_SENSITIVITY_LEAST to MOST
    int chat_scrollback;  // CONFIG_CHAT_SCROLLBACK_LEAST to MOST
    char *chat_log;  // owned; null when no speech is logged
    int record_max_mb;  // the size bound of a recording, CONFIG_RECORD_MAX_MB_LEAST to MOST

private:
    // The keyword runs from start to the first blank or the "=" at equals,
    // the value from after it and its blanks to the next blank or line end.
    bool applyPair(const char *start, const char *equals);
};

extern Config *config;
