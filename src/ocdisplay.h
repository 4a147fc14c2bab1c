// ocdisplay.h -- the GLUT window and the per-frame loop
#pragma once

constexpr int DISPLAY_DEFAULT_WIDTH = 640;
constexpr int DISPLAY_DEFAULT_HEIGHT = 480;
constexpr int DISPLAY_DEFAULT_BPP = 16;
constexpr const char *DISPLAY_WINDOW_TITLE = "ormel";

class Display {
public:
    Display();
    ~Display();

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

private:
    bool open;
};

// GLUT callbacks registered by openScreen.
void drawFrame();
void reshape(int width, int height);

// Set once the tile under the player's object has its map data; never cleared.
extern bool scene_ready;

extern Display *display;
