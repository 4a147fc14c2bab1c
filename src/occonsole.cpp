// occonsole.cpp -- the status line and the one-line text entry in the bottom-left corner
#include "occonsole.h"

#include <chrono>
#include <cstdio>

#include <GL/gl.h>
#include <plib/puGLUT.h>

#include "occonfig.h"
#include "ocdisplay.h"
#include "ocmenu.h"

Console *console = nullptr;
double last_frame_time = 0;
char fps_text[CONSOLE_FPS_TEXT_SIZE];

namespace {

constexpr int CONSOLE_NAME_PROMPT = 51;

}  // namespace

double getTime()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

Console::Console() : status_text(nullptr), input_line(nullptr), prompt(0), clock(getTime) {}

void Console::init()
{
    puInit();
    if (config->nomouse != 1)
        puShowCursor();
    puSetDefaultStyle(PUSTYLE_SMALL_SHADED);
    puSetDefaultColourScheme(1, 1, 1, 0.6f);

    status_text = new puText(CONSOLE_MARGIN, CONSOLE_MARGIN);
    status_text->setColour(PUCOL_LABEL, 1, 1, 1, 1);
    status_text->setLabel("[status_text]");

    // Its height of 25 comes from the first reshape, before the first frame.
    input_line = new puInput(CONSOLE_MARGIN, CONSOLE_INPUT_HEIGHT,
                             display->width - CONSOLE_MARGIN, CONSOLE_INPUT_HEIGHT);
    input_line->setValue("");
    input_line->setLabel("");
    input_line->acceptInput();
    input_line->setCursor(0);
    // not yet: the consoleInput callback.
    input_line->hide();

    menu->build();
}

void Console::draw()
{
    if (prompt != CONSOLE_NAME_PROMPT) {
        double now = clock();
        double rate = 1 / (now - last_frame_time);
        snprintf(fps_text, sizeof fps_text, "%1.1f", rate);
        // A second reading: the rate spans from here to the next frame's first one.
        last_frame_time = clock();
        status_text->setLabel(fps_text);
    }
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glAlphaFunc(GL_GREATER, 0.1f);
    puDisplay();
    glDisable(GL_BLEND);
}
