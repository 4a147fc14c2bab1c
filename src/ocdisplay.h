// ocdisplay.h -- the GLUT window and the per-frame loop (ocdisplay_loop.cpp)
#pragma once

#include "ocframepacer.h"
#include "ocframewatch.h"
#include "ocstatustext.h"
#include "ocwindowfocus.h"

constexpr int DISPLAY_DEFAULT_WIDTH = 640;
constexpr int DISPLAY_DEFAULT_HEIGHT = 480;
constexpr int DISPLAY_DEFAULT_BPP = 16;
constexpr const char *DISPLAY_WINDOW_TITLE = "ormel";
constexpr int DISPLAY_LEAST_SIZE = 1;
// A frame stops taking the server's lines once it has spent this many
// seconds on them, and draws: a burst of costly lines (a move of the player
// to a far place rebuilds the terrain's rings, milliseconds each) is carried
// out over several frames, in order. 30 ms leaves room within 100 ms for the
// last line taken, the drawing and a loaded machine's delays, and most of a
// busy second to the lines.
constexpr double FRAME_LINE_TIME_BUDGET = 0.03;

class Display {
public:
    Display();
    ~Display();

    // Start-up, after glutInit: the rc file's window size, when it sets all
    // of screen_width, screen_height and bpp, held within the screen's size
    // (a window past it gains nothing, and one of 32767 x 32767 has a colour
    // buffer past 2^31 bytes). openScreen then holds it within the largest
    // viewport too, once there is a context to ask.
    void useConfiguredSize();
    void openScreen();
    void closeScreen();
    // True once openScreen has initialised the scene graph (GL may be used).
    bool isOpen() const { return open; }

    int bpp;
    int width;
    int height;
    int windowed_width;
    int windowed_height;
    float pitch;
    // Holds drawFrame to config's fps_max, or fps_max_unfocused while the window has no focus.
    FramePacer pacer;
    // What is happening while the world is not shown.
    StatusText status;
    // The frames shown, and whether they come at all.
    FrameWatch watch;
    WindowFocus focus;
    // The frame loop's clock (the time budget, the watch, the focus); tests replace it.
    double (*clock)();

private:
    void keepWithinViewport();

    bool open;
};

// GLUT callbacks registered by openScreen. drawFrame is one frame: the
// server's lines carried out (a lost connection reported once they are), the
// world and the console drawn. serveUnseenWindow is a timer that comes
// fps_max_unfocused times a second: while freeglut draws no frame, it
// carries out the lines as a frame would, and reports a lost connection.
void drawFrame();
void serveUnseenWindow(int);
void reshape(int width, int height);

// Set once the tile under the player's object has its map data; cleared only
// when a new connection starts the world over (reconnect).
extern bool scene_ready;

extern Display *display;
