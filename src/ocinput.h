// ocinput.h -- keyboard and mouse callbacks
#pragma once

#include <plib/sg.h>

#include "ocpointergrab.h"

// The view pitch stays within plus or minus this many degrees.
constexpr float INPUT_PITCH_LIMIT = 75;
// One movement key walks this many world units or turns this many degrees.
constexpr float INPUT_STEP = 10;
constexpr float INPUT_TURN = 10;
// A heading above this after a left turn or a mouse look becomes 0.
constexpr float INPUT_HEADING_WRAP = 355;
// Degrees one notch of the mouse wheel pitches the view (modern controls):
// the keys' single degree would take dozens of notches.
constexpr float INPUT_WHEEL_PITCH = 5;
// Frames between two tries of a grab X refused, and between two looks at
// whether the window still has the focus: each asks the X server.
constexpr int INPUT_GRAB_RETRY_FRAMES = 30;
constexpr int INPUT_FOCUS_CHECK_FRAMES = 15;

// What the modern controls' held keys ask for.
enum class Motion { forward, back, turn_left, turn_right, strafe_left, strafe_right };
constexpr int INPUT_MOTIONS = 6;
// The keys bound to motions (letters in either case, and the arrows).
constexpr int INPUT_BINDINGS = 14;

class Input {
public:
    Input();
    ~Input();

    int last_x;
    int last_y;

    // The modern controls, from here on; none of it runs with the keypad's.
    // Once a frame, after the server's lines: the next move request for the
    // keys held, once the last one is answered; the pointer grab.
    void update();
    // A key went down or up (`special`: a GLUT special key); false for a key
    // bound to no motion. Down, it asks for the move at once when none is
    // pending; a key pressed and let go before the answer still counts once.
    // A key-down of a key held is its auto-repeat, and changes nothing.
    bool press(int key, bool special);
    void release(int key, bool special);
    // Forgets every key held: keys go elsewhere now, so their key-ups may never come.
    void releaseAll();
    // Turns the player's object and pitches the view, in degrees.
    void look(float turn, float pitch);
    // Grabbed pointer motion to window point (x, y): looks by its distance
    // from the window's centre, times mouse_sensitivity, and warps back there.
    void lookByPointer(int x, int y);
    // Esc lets the pointer go; a click the widgets do not take wants it again.
    void freePointer();
    void wantPointer()
    {
        pointer_wanted = true;
        grab_wait = 0;
    }
    // True once the grabbed pointer's motion turns the view.
    bool isLooking() const { return grab.isTaken() && !settling; }

private:
    bool isActive(Motion motion) const;
    void requestHeldMove();
    void keepGrab();

    bool held[INPUT_BINDINGS];
    bool latched[INPUT_MOTIONS];
    // A move request has gone out and its answer has not been seen yet.
    bool awaiting_answer;
    // Degrees the mouse turned while a request was out: the answer sets the
    // heading that was asked for, and these go on top of it.
    float unsent_turn;
    PointerGrab grab;
    bool pointer_wanted;
    // Grabbed, until the events from before the grab have gone by.
    bool settling;
    int grab_wait;
    int focus_wait;
    // X has been asked to tell auto-repeat from new presses.
    bool repeat_asked;
};

void keyPressed(unsigned char key, int x, int y);
void specialKeyPressed(int key, int x, int y);
void mouseButton(int button, int state, int x, int y);
void mouseMotion(int x, int y);
// The modern controls' key-ups and the pointer leaving the window.
void keyReleased(unsigned char key, int x, int y);
void specialKeyReleased(int key, int x, int y);
void pointerEntry(int state);

// Shared by the keypad's and the modern controls' files.
void clampPitch();
// Asks the server for move_xyz and move_hpr's heading; the player's move is
// pending until the answer, and only the answer moves the object.
void sendMoveRequest();

// Working copies of the player's position and orientation, refreshed by every key.
extern sgVec3 move_xyz;
extern sgVec3 move_hpr;
// Set: polygons are drawn as lines.
extern int line_mode;

extern Input *input;
