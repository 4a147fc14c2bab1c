// ocinput_modern.cpp -- the modern controls: held keys that walk, turn and strafe, and mouse look with the pointer grabbed
#include "ocinput.h"

#include <cctype>
#include <cmath>

#include <GL/freeglut.h>
#include <plib/pu.h>

#include "ocangle.h"
#include "occonfig.h"
#include "occonsole.h"
#include "ocdebug.h"
#include "ocdisplay.h"
#include "ocobject.h"

namespace {

struct Binding {
    int key;  // a letter in lower case, or a GLUT special key
    bool special;
    Motion motion;
};

constexpr Binding BINDINGS[INPUT_BINDINGS] = {
    {'w', false, Motion::forward},      {GLUT_KEY_UP, true, Motion::forward},   {'8', false, Motion::forward},
    {'s', false, Motion::back},         {GLUT_KEY_DOWN, true, Motion::back},    {'2', false, Motion::back},
    {'a', false, Motion::turn_left},    {GLUT_KEY_LEFT, true, Motion::turn_left}, {'4', false, Motion::turn_left},
    {'d', false, Motion::turn_right},   {GLUT_KEY_RIGHT, true, Motion::turn_right}, {'6', false, Motion::turn_right},
    {'q', false, Motion::strafe_left},  {'e', false, Motion::strafe_right},
};

constexpr int KEY_CTRL_A = 1;
constexpr int KEY_CTRL_Z = 26;

// The binding of a key, or -1. With Ctrl or Shift let go or pressed
// between the key's down and up, GLUT names it otherwise at each: both
// come to its lower-case letter.
int findBinding(int key, bool special)
{
    if (!special) {
        if (key >= KEY_CTRL_A && key <= KEY_CTRL_Z)
            key = 'a' + key - KEY_CTRL_A;
        key = tolower(key);
    }
    for (int i = 0; i < INPUT_BINDINGS; i++)
        if (BINDINGS[i].key == key && BINDINGS[i].special == special)
            return i;
    return -1;
}

float wrapHeading(float heading)
{
    heading = fmodf(heading, 360);
    return heading < 0 ? heading + 360 : heading;
}

// Where keys go now: only to the entry line while it is shown.
bool movementTakesKeys() { return player != nullptr && !console->input_line->isVisible(); }

}  // namespace

bool Input::press(int key, bool special)
{
    int binding = findBinding(key, special);
    if (binding < 0)
        return false;
    if (!movementTakesKeys() || held[binding])
        return true;
    held[binding] = true;
    latched[int(BINDINGS[binding].motion)] = true;
    requestHeldMove();
    return true;
}

void Input::release(int key, bool special)
{
    int binding = findBinding(key, special);
    if (binding >= 0)
        held[binding] = false;
}

void Input::releaseAll()
{
    for (bool &key : held)
        key = false;
    for (bool &motion : latched)
        motion = false;
}

bool Input::isActive(Motion motion) const
{
    if (latched[int(motion)])
        return true;
    for (int i = 0; i < INPUT_BINDINGS; i++)
        if (held[i] && BINDINGS[i].motion == motion)
            return true;
    return false;
}

// One request for every motion asked for: a step ahead or back and one to
// the side come to one step of INPUT_STEP on the diagonal, which the server
// takes as it takes any step; a turn goes with them.
void Input::requestHeldMove()
{
    if (!movementTakesKeys() || player->isMovePending())
        return;
    const int ahead = int(isActive(Motion::forward)) - int(isActive(Motion::back));
    const int left = int(isActive(Motion::strafe_left)) - int(isActive(Motion::strafe_right));
    const int turn = int(isActive(Motion::turn_left)) - int(isActive(Motion::turn_right));
    for (bool &motion : latched)
        motion = false;
    if (ahead == 0 && left == 0 && turn == 0)
        return;

    const sgCoord at = player->getCoord();
    sgCopyVec3(move_xyz, at.xyz);
    sgCopyVec3(move_hpr, at.hpr);
    const double step = ahead != 0 && left != 0 ? INPUT_STEP / sqrt(2.0) : INPUT_STEP;
    // As the keypad's step: facing (-sin h, cos h); the left is at h + 90.
    const double facing = move_hpr[0] - 180;
    const double side = move_hpr[0] - 90;
    move_xyz[0] += degreesSin(facing) * step * ahead + degreesSin(side) * step * left;
    move_xyz[1] -= degreesCos(facing) * step * ahead + degreesCos(side) * step * left;
    move_hpr[0] = wrapHeading(move_hpr[0] + turn * INPUT_TURN);
    sendMoveRequest();
    awaiting_answer = true;
    unsent_turn = 0;
}

void Input::update()
{
    if (!config->modernControls())
        return;
    if (!repeat_asked) {
        repeat_asked = true;
        if (!detectAutoRepeat())
            debug->print("X cannot tell auto-repeat from new key presses");
    }
    if (player == nullptr) {
        awaiting_answer = false;
        unsent_turn = 0;
    } else if (awaiting_answer && !player->isMovePending()) {
        awaiting_answer = false;
        if (unsent_turn != 0) {
            const sgCoord at = player->getCoord();
            player->move(at.xyz[0], at.xyz[1], wrapHeading(at.hpr[0] + unsent_turn));
            unsent_turn = 0;
        }
    }
    if (!movementTakesKeys())
        releaseAll();
    requestHeldMove();
    keepGrab();
}

// Takes the grab when it is wanted and the window has the keys; lets it go
// when they go elsewhere (another window took the focus), to take it again
// when they come back.
void Input::keepGrab()
{
    if (settling) {
        settling = false;
        debug->print("Pointer grabbed");
    }
    if (focus_wait > 0)
        focus_wait--;
    if (grab_wait > 0)
        grab_wait--;
    if (grab.isTaken() && focus_wait == 0) {
        focus_wait = INPUT_FOCUS_CHECK_FRAMES;
        if (!grab.windowHasFocus()) {
            grab.release();
            releaseAll();
            debug->print("Pointer freed: the window lost the focus");
        }
    }
    if (!pointer_wanted || grab.isTaken() || grab_wait > 0)
        return;
    grab_wait = INPUT_GRAB_RETRY_FRAMES;
    if (!grab.windowHasFocus() || !grab.take())
        return;
    focus_wait = INPUT_FOCUS_CHECK_FRAMES;
    glutWarpPointer(display->width / 2, display->height / 2);
    settling = true;
}

void Input::freePointer()
{
    pointer_wanted = false;
    settling = false;
    if (!grab.isTaken())
        return;
    grab.release();
    debug->print("Pointer freed");
}

void Input::lookByPointer(int x, int y)
{
    if (!grab.isTaken())
        return;
    const int centre_x = display->width / 2;
    const int centre_y = display->height / 2;
    if (x == centre_x && y == centre_y)
        return;
    // The motion of events from before the grab would be a jump.
    if (!settling) {
        const float degrees = float(config->mouse_sensitivity);
        look((centre_x - x) * degrees, (centre_y - y) * degrees);
    }
    glutWarpPointer(centre_x, centre_y);
}

void Input::look(float turn, float pitch)
{
    if (player == nullptr)
        return;
    const sgCoord at = player->getCoord();
    player->move(at.xyz[0], at.xyz[1], wrapHeading(at.hpr[0] + turn));
    if (player->isMovePending())
        unsent_turn += turn;
    display->pitch += pitch;
    clampPitch();
    debug->print("Looking at heading %.2f, pitch %.2f", player->getCoord().hpr[0], display->pitch);
}
