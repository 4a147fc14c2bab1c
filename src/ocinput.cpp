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

Input *input = nullptr;
sgVec3 move_xyz;
sgVec3 move_hpr;
int line_mode = 0;

namespace {

constexpr unsigned char KEY_CTRL_C = 3;
constexpr unsigned char KEY_TAB = 9;

void clampPitch()
{
    if (display->pitch > INPUT_PITCH_LIMIT)
        display->pitch = INPUT_PITCH_LIMIT;
    if (display->pitch < -INPUT_PITCH_LIMIT)
        display->pitch = -INPUT_PITCH_LIMIT;
}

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

// Asks the server for the changed move_xyz and move_hpr; only its answer moves the object.
void requestMove(unsigned char key)
{
    if (player->isMovePending())
        return;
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
        if (move_hpr[0] > INPUT_HEADING_WRAP)
            move_hpr[0] = 0;
        break;
    case '6':
        move_hpr[0] -= INPUT_TURN;
        if (move_hpr[0] < 0)
            move_hpr[0] += 360;
        break;
    }
    char *request = debug->format("%d %f %f %f", CMD_MOVE, move_xyz[0], move_xyz[1], move_hpr[0]);
    sock->send("%s", request);
    delete[] request;
    player->setMovePending();
}

void toggleLineMode()
{
    line_mode = !line_mode;
    glPolygonMode(GL_FRONT_AND_BACK, line_mode ? GL_LINE : GL_FILL);
}

}  // namespace

Input::Input() : last_x(0), last_y(0) { debug->print("Input constructor"); }

Input::~Input() { debug->print("Input destructor"); }

void keyPressed(unsigned char key, int x, int y)
{
    if (player == nullptr && !console->input_line->isVisible()) {
        // With reconnect the world may be long in coming: the quit keys work at any time.
        if (config->reconnect != 0 && (key == KEY_CTRL_C || key == 'x'))
            endProcess(0);
        return;
    }
    // PUI sees every key first; the key table runs whatever it did with it.
    puKeyboard(key, PU_DOWN);
    if (player != nullptr) {
        sgCoord at = player->getCoord();
        sgCopyVec3(move_xyz, at.xyz);
        sgCopyVec3(move_hpr, at.hpr);
    }
    if (key == KEY_TAB) {
        toggleInputLine();
        return;
    }
    if (console->input_line->isVisible())
        return;

    switch (key) {
    case KEY_CTRL_C:
    case 'x': endProcess(0);
    case '+':
        display->pitch += 1;
        clampPitch();
        break;
    case '-':
        display->pitch -= 1;
        clampPitch();
        break;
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
    puKeyboard(key + PU_KEY_GLUT_SPECIAL_OFFSET, PU_DOWN);
    switch (key) {
    case GLUT_KEY_F1: config->camera = 0; break;
    case GLUT_KEY_F2: config->camera = 1; break;
    case GLUT_KEY_F12: break;
    case GLUT_KEY_INSERT:
        if (menu->menu_bar->isVisible())
            menu->menu_bar->hide();
        else
            menu->menu_bar->reveal();
        break;
    default: error->report(ERROR_WARNING, "Unsupported special key received: %d at (%d,%d)", key, x, y); break;
    }
}

void mouseButton(int button, int state, int x, int y)
{
    puMouse(button, state, x, y);
    debug->print("mouseDown: %d %d %d %d", button, state, x, y);
}

void mouseMotion(int x, int y)
{
    puMouse(x, y);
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
        player->move(at.xyz[0], at.xyz[1], move_hpr[0]);
        display->pitch += dy;
        clampPitch();
    }
    input->last_x = x;
    input->last_y = y;
}
