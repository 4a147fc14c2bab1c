// ocinput.h -- keyboard and mouse callbacks
#pragma once

#include <plib/sg.h>

// The view pitch stays within plus or minus this many degrees.
constexpr float INPUT_PITCH_LIMIT = 75;
// One movement key walks this many world units or turns this many degrees.
constexpr float INPUT_STEP = 10;
constexpr float INPUT_TURN = 10;
// A heading above this after a left turn or a mouse look becomes 0.
constexpr float INPUT_HEADING_WRAP = 355;

class Input {
public:
    Input();
    ~Input();

    int last_x;
    int last_y;
};

void keyPressed(unsigned char key, int x, int y);
void specialKeyPressed(int key, int x, int y);
void mouseButton(int button, int state, int x, int y);
void mouseMotion(int x, int y);

// Working copies of the player's position and orientation, refreshed by every key.
extern sgVec3 move_xyz;
extern sgVec3 move_hpr;
// Set: polygons are drawn as lines.
extern int line_mode;

extern Input *input;
