// ocinput.cpp -- keyboard and mouse callbacks
#include "ocinput.h"

#include <cmath>

#include <GL/gl.h>
#include <plib/puGLUT.h>

#include "ocangle.h"
#include "occonfig.h"
#include "occonnection.h"
#include "occonsole.h"
#include "ocdebug.h"
#include "ocdisplay.h"
#include "ocerror.h"
#include "ocmenu.h"
#include "ocobject.h"
#include "ocprotocol.h"

// The callbacks are plain functions, so what they share sits in globals. mouseMotion dereferences
// input without a null test, so the object has to exist before motion events are delivered.
Input *input = nullptr;
sgVec3 move_xyz;
sgVec3 move_hpr;
int line_mode = 0;

namespace {

constexpr unsigned char KEY_CTRL_C = 3;
constexpr unsigned char KEY_TAB = 9;
constexpr unsigned char KEY_ESCAPE = 27;
// GLUT's wheel, reported as buttons when no wheel callback is registered.
constexpr int WHEEL_UP = 3;
constexpr int WHEEL_DOWN = 4;

// acceptInput gives the line PUI's keyboard focus, so the characters keyPressed hands to
// puKeyboard land in it; rejectInput takes the focus away again before the line is hidden.
void toggleInputLine()
{
    puInput *line = console->input_line;
    if (line->isVisible()) {
        line->rejectInput();
        line->hide();
        return;
    }
    console->prompt = CMD_SAY;  // TAB opens the line for speech
    line->reveal();
    line->setCursor(0);
    line->acceptInput();
}

void requestMove(unsigned char key)
{
    // One request at a time: a key that arrives before the answer is dropped, not queued.
    if (player->isMovePending())
        return;
    // The half turn sets which way '8' walks: at heading 0, facing is -180, its sine 0 and its
    // cosine -1, so '8' adds 10 to y and '2' takes 10 off.
    const double facing = move_hpr[0] - 180;
    switch (key) {
    case '8':
        move_xyz[0] += degreesSin(facing) * INPUT_STEP;
        move_xyz[1] -= degreesCos(facing) * INPUT_STEP;
        break;
    case '2':
        move_xyz[0] -= degreesSin(facing) * INPUT_STEP;
        move_xyz[1] += degreesCos(facing) * INPUT_STEP;
        break;
    case '4':
        move_hpr[0] += INPUT_TURN;
        // The wrap snaps to 0 instead of subtracting 360: 345 turns to 355 and stays, while 348
        // would reach 358 and becomes 0.
        if (move_hpr[0] > INPUT_HEADING_WRAP)
            move_hpr[0] = 0;
        break;
    case '6':
        move_hpr[0] -= INPUT_TURN;
        // A right turn keeps the remainder, unlike the left one: 5 goes to -5 and then 355.
        if (move_hpr[0] < 0)
            move_hpr[0] += 360;
        break;
    }
    sendMoveRequest();
}

void toggleLineMode()
{
    line_mode = !line_mode;
    glPolygonMode(GL_FRONT_AND_BACK, line_mode ? GL_LINE : GL_FILL);
}

void toggleMenuBar()
{
    if (menu->menu_bar->isVisible())
        menu->menu_bar->hide();
    else
        menu->menu_bar->reveal();
}

void changePitch(float degrees)
{
    // Clamped after the step, so a wheel notch at 73 ends at 75, not 78.
    display->pitch += degrees;
    clampPitch();
}

// The modern controls' keys; what has no binding goes to the debug output.
void modernKey(unsigned char key, int x, int y)
{
    // The keys named here win over the motion bindings: press sees only what falls through to the
    // default.
    switch (key) {
    case KEY_CTRL_C:
    case 'x': quitClient(0);
    case '+': changePitch(1); break;
    case '-': changePitch(-1); break;
    case KEY_ESCAPE: break;  // it let the pointer go
    default:
        if (!input->press(key, false))
            debug->print("Unsupported key received: %d at (%d,%d)", key, x, y);
        break;
    }
}

void modernSpecialKey(int key, int x, int y)
{
    switch (key) {
    case GLUT_KEY_F1: config->camera = 0; break;
    case GLUT_KEY_F2: config->camera = 1; break;
    // The keypad's switch has line mode on 'w'; here that letter goes to press instead.
    case GLUT_KEY_F3: toggleLineMode(); break;
    case GLUT_KEY_F12: break;
    case GLUT_KEY_INSERT: toggleMenuBar(); break;
    case GLUT_KEY_PAGE_UP: console->chat_history.pageBack(); break;
    case GLUT_KEY_PAGE_DOWN: console->chat_history.pageForward(); break;
    default:
        if (!input->press(key, true))
            debug->print("Unsupported special key received: %d at (%d,%d)", key, x, y);
        break;
    }
}

}  // namespace

// Reads config and prints to debug, so both must be set up first. With nomousetrap at 1 the
// pointer is not wanted at the start, but a click can still ask for it through wantPointer.
Input::Input()
    : last_x(0), last_y(0), held(), latched(), awaiting_answer(false), unsent_turn(0),
      pointer_wanted(config->modernControls() && config->nomousetrap != 1), settling(false), grab_wait(0),
      focus_wait(0), repeat_asked(false)
{
    debug->print("Input constructor");
}

Input::~Input() { debug->print("Input destructor"); }

void clampPitch()
{
    if (display->pitch > INPUT_PITCH_LIMIT)
        display->pitch = INPUT_PITCH_LIMIT;
    if (display->pitch < -INPUT_PITCH_LIMIT)
        display->pitch = -INPUT_PITCH_LIMIT;
}

void sendMoveRequest()
{
    // Only x, y and the heading are sent, never z. The formatted text is the caller's to free with
    // delete[], and it goes through "%s" so that it is not read as a format itself.
    char *request = debug->format("%d %f %f %f", CMD_MOVE, move_xyz[0], move_xyz[1], move_hpr[0]);
    sock->send("%s", request);
    delete[] request;
    player->setMovePending();
}

void keyPressed(unsigned char key, int x, int y)
{
    // Also before the player exists and while the entry line takes the
    // keys: the pointer is held from the start.
    if (key == KEY_ESCAPE && config->modernControls())
        input->freePointer();
    if (player == nullptr && !console->input_line->isVisible()) {
        // With reconnect the world may be long in coming: the quit keys work at any time.
        if (config->reconnect != 0 && (key == KEY_CTRL_C || key == 'x'))
            quitClient(0);
        return;
    }
    // PUI sees every key first; the key table runs whatever it did with it.
    puKeyboard(key, PU_DOWN);
    // Starting afresh from the object's own position keeps a request that was never granted from
    // adding to the next one.
    if (player != nullptr) {
        sgCoord at = player->getCoord();
        sgCopyVec3(move_xyz, at.xyz);
        sgCopyVec3(move_hpr, at.hpr);
    }
    // Tested before the visibility check below, since TAB must also close an open line.
    if (key == KEY_TAB) {
        toggleInputLine();
        return;
    }
    // While the line is open, '8' or 'x' is text and must not walk or quit.
    if (console->input_line->isVisible())
        return;
    if (config->modernControls()) {
        modernKey(key, x, y);
        return;
    }

    switch (key) {
    case KEY_CTRL_C:
    case 'x': quitClient(0);
    case '+': changePitch(1); break;
    case '-': changePitch(-1); break;
    case '8':
    case '2':
    case '4':
    case '6': requestMove(key); break;
    case 'w': toggleLineMode(); break;
    default: error->report(ERROR_WARNING, "Unsupported key received: %d at (%d,%d)", key, x, y); break;
    }
}

void specialKeyPressed(int key, int x, int y)
{
    // GLUT's special key codes overlap the character codes; the offset is how PUI tells them
    // apart.
    puKeyboard(key + PU_KEY_GLUT_SPECIAL_OFFSET, PU_DOWN);
    if (config->modernControls()) {
        modernSpecialKey(key, x, y);
        return;
    }
    switch (key) {
    case GLUT_KEY_F1: config->camera = 0; break;
    case GLUT_KEY_F2: config->camera = 1; break;
    // Listed only so that it raises no warning.
    case GLUT_KEY_F12: break;
    case GLUT_KEY_INSERT: toggleMenuBar(); break;
    default: error->report(ERROR_WARNING, "Unsupported special key received: %d at (%d,%d)", key, x, y); break;
    }
}

void keyReleased(unsigned char key, int, int)
{
    // Not held back by an open entry line, so a key pressed before TAB still gets its release.
    if (config->modernControls())
        input->release(key, false);
}

void specialKeyReleased(int key, int, int)
{
    if (config->modernControls())
        input->release(key, true);
}

void pointerEntry(int state)
{
    if (config->modernControls() && state == GLUT_LEFT)
        input->releaseAll();
}

void mouseButton(int button, int state, int x, int y)
{
    const int taken = puMouse(button, state, x, y);
    debug->print("mouseDown: %d %d %d %d", button, state, x, y);
    // A wheel notch arrives as a press and a release; acting on the press alone makes it 5
    // degrees, not 10.
    if (!config->modernControls() || state != GLUT_DOWN)
        return;
    if (button == WHEEL_UP)
        changePitch(INPUT_WHEEL_PITCH);
    else if (button == WHEEL_DOWN)
        changePitch(-INPUT_WHEEL_PITCH);
    else if (button == GLUT_LEFT_BUTTON && !taken)
        input->wantPointer();
}

void mouseMotion(int x, int y)
{
    puMouse(x, y);
    if (config->modernControls()) {
        input->lookByPointer(x, y);
        input->last_x = x;
        input->last_y = y;
        return;
    }
    // Old minus new: a drag from x 100 to 90 gives 10, which turns the heading left by 10 degrees,
    // one a pixel.
    int dx = input->last_x - x;
    int dy = input->last_y - y;
    // Eye mode looks around; the server hears of the heading with the next movement key.
    if (player != nullptr && config->camera != 0) {
        sgCoord at = player->getCoord();
        sgCopyVec3(move_hpr, at.hpr);
        move_hpr[0] += dx;
        if (move_hpr[0] > INPUT_HEADING_WRAP)
            move_hpr[0] = 0;
        if (move_hpr[0] < 0)
            move_hpr[0] += 360;
        // Turns the local object without a request. keyPressed reads the heading back from the
        // player, which is how the next request comes to carry it.
        player->move(at.xyz[0], at.xyz[1], move_hpr[0]);
        display->pitch += dy;
        clampPitch();
    }
    // Kept up to date even when nothing turned, so a later look starts from the latest point and
    // does not jump.
    input->last_x = x;
    input->last_y = y;
}
