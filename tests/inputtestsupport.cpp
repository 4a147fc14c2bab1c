// inputtestsupport.cpp -- what the tests of the keypad's and the modern controls share: the player placed, the input's state kept
#include "inputtestsupport.h"

#include <GL/gl.h>

#include "occonfig.h"
#include "ocdisplay.h"
#include "ocinput.h"
#include "ocprotocol.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Drives the client's input as a user and a server would: keys go straight to the keyPressed
// handler, and the player is placed by dispatching protocol lines as if they had been received.
// KeptInputState surrounds each test, saving the settings that keys can change and restoring them
// afterwards.
std::string pressed(unsigned char key, int x, int y)
{
    CaptureStderr();
    keyPressed(key, x, y);
    return GetCapturedStderr();
}

void typeText(const std::string &text)
{
    for (char c : text)
        keyPressed(c, 0, 0);
}

KeptInputState::KeptInputState()
    : pitch(display->pitch), camera(config->camera), lines(line_mode), last_x(input->last_x),
      last_y(input->last_y), controls(config->controls), sensitivity(config->mouse_sensitivity)
{
}

KeptInputState::~KeptInputState()
{
    // Keys and pointer are let go first, so anything these calls change is then overwritten by the
    // saved values.
    input->releaseAll();
    input->freePointer();
    display->pitch = pitch;
    config->camera = camera;
    line_mode = lines;
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    input->last_x = last_x;
    input->last_y = last_y;
    config->controls = controls;
    config->mouse_sensitivity = sensitivity;
}

void InputTest::placePlayer(float heading)
{
    protocol->dispatch(("52 " + std::to_string(INPUT_TEST_PLAYER_ID)).c_str());
    std::string add = "55 " + std::to_string(INPUT_TEST_PLAYER_ID) + " 100 200 " + std::to_string(heading) + " player.ac";
    protocol->dispatch(add.c_str());
    answerMove(100, 200, heading);
    // Throws away what the client sent during the placing, so a test's next call sees only lines
    // its own input caused.
    linesSentByClient();
}

void InputTest::answerMove(float x, float y, float heading)
{
    std::string line = "50 " + std::to_string(INPUT_TEST_PLAYER_ID) + " " + std::to_string(x) + " " +
                       std::to_string(y) + " " + std::to_string(heading);
    protocol->dispatch(line.c_str());
}
