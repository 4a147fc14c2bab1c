// occonsole.cpp -- the status line and the one-line text entry in the bottom-left corner
#include "occonsole.h"

#include <cstdio>
#include <cstring>

#include <GL/gl.h>
#include <plib/puGLUT.h>

#include "occlock.h"
#include "occonfig.h"
#include "occonnection.h"
#include "ocdebug.h"
#include "ocdisplay.h"
#include "ocerror.h"
#include "ocmenu.h"
#include "ocprotocol.h"
#include "octext.h"

Console *console = nullptr;
double last_frame_time = 0;
char fps_text[CONSOLE_FPS_TEXT_SIZE];

namespace {

constexpr int CONSOLE_NAME_PROMPT = CMD_NAME;
constexpr int CONSOLE_SAY_PROMPT = CMD_SAY;
// The entry line stands on y 25 and is 25 high; the chat history starts above it.
constexpr int CHAT_BOTTOM = CONSOLE_INPUT_HEIGHT + CONSOLE_INPUT_HEIGHT + CHAT_GAP;

// PUI's entry box grows its text without a bound; this one stops at the limit.
class ConsoleLine : public puInput {
public:
    ConsoleLine(int minx, int miny, int maxx, int maxy) : puInput(minx, miny, maxx, maxy) {}

    int checkKey(int key, int updown) override
    {
        if (updown == PU_DOWN && isVisible() && isAcceptingInput() && insertsCharacter(key) &&
            lengthAfterInsert() > CONSOLE_INPUT_LIMIT)
            return TRUE;  // taken and refused, so no other widget acts on it
        return puInput::checkKey(key, updown);
    }

private:
    static bool insertsCharacter(int key) { return key >= ' ' && key < PU_KEY_GLUT_SPECIAL_OFFSET && key != 0x7F; }

    // A typed character replaces the selected text, if any.
    int lengthAfterInsert()
    {
        int length = int(strlen(getStringValue()));
        int start = 0, end = 0;
        getSelectRegion(&start, &end);
        if (start >= 0 && end > start)
            length -= end - start;
        return length + 1;
    }
};

}  // namespace

Console::Console()
    : status_text(nullptr), input_line(nullptr), prompt(0), clock(getTime), given_name(), name_again(false),
      name_due(false)
{
}

bool Console::takeNameAgain()
{
    name_due = name_again;
    name_again = false;
    return name_due;
}

void Console::sendNameAgain()
{
    if (!name_due)
        return;
    name_due = false;
    sock->send("%d %s", CONSOLE_NAME_PROMPT, given_name);
    prompt = CONSOLE_SAY_PROMPT;
}

void Console::init()
{
    puInit();
    // Before any widget: each takes its fonts from PUI's defaults when it is made.
    AtlasFont::installForPui(&atlas_fonts);
    if (config->nomouse != 1)
        puShowCursor();
    puSetDefaultStyle(PUSTYLE_SMALL_SHADED);
    puSetDefaultColourScheme(1, 1, 1, 0.6f);

    status_text = new puText(CONSOLE_MARGIN, CONSOLE_MARGIN);
    status_text->setColour(PUCOL_LABEL, 1, 1, 1, 1);
    status_text->setLabel("[status_text]");

    // Its height of 25 comes from the first reshape, before the first frame.
    input_line = new ConsoleLine(CONSOLE_MARGIN, CONSOLE_INPUT_HEIGHT,
                                 display->width - CONSOLE_MARGIN, CONSOLE_INPUT_HEIGHT);
    input_line->setCallback(consoleInput);
    clearInputLine();
    // Scrolling back is the modern controls' (Page Up and Down).
    chat_history.init(config->chat_lines, CONSOLE_MARGIN, CHAT_BOTTOM,
                      config->modernControls() ? config->chat_scrollback : 0);
    if (config->chat_log != nullptr)
        chat_log.open(config->chat_log);

    menu->build();
}

void Console::clearInputLine()
{
    input_line->setValue("");
    input_line->setLabel(EMPTY_LABEL);
    input_line->acceptInput();
    input_line->setCursor(0);
    input_line->hide();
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
    chat_history.update();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glAlphaFunc(GL_GREATER, 0.1f);
    puDisplay();
    glDisable(GL_BLEND);
}

void quitClient(int status)
{
    console->chat_log.finish(CHAT_LOG_EXIT_SECONDS);
    endProcess(status);
}

void consoleInput(puObject *)
{
    puInput *line = console->input_line;
    const char *text = line->getStringValue();
    debug->print("got val: %s", text);
    // PUI has already stopped the line accepting input. An empty one stays
    // shown and takes keys again: left as PUI leaves it, every key typed
    // next would be lost until a click into the line.
    if (text[0] == '\0') {
        line->acceptInput();
        return;
    }
    sock->send("%d %s", console->prompt, text);
    if (console->prompt == CONSOLE_NAME_PROMPT) {
        snprintf(console->given_name, sizeof console->given_name, "%s", text);
        console->prompt = CONSOLE_SAY_PROMPT;
    }
    console->clearInputLine();
}
