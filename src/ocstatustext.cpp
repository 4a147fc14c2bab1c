// ocstatustext.cpp -- the centred text that says what is happening while there is no world to show
#include "ocstatustext.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <plib/pu.h>

#include "occonfig.h"
#include "ocdebug.h"
#include "ocdisplay.h"
#include "ocobject.h"
#include "ocprotocol.h"
#include "octext.h"

namespace {

// White, as the frame rate and the name question are.
constexpr float STATUS_COLOUR[4] = {1, 1, 1, 1};
// Pixels between the two lines beyond the font's own height.
constexpr int STATUS_LINE_SPACING = 6;

}  // namespace

StatusText::StatusText() : headline_line(nullptr), detail_line(nullptr), texts(), shown(false) {}

void StatusText::init()
{
    for (puText **line : {&headline_line, &detail_line}) {
        *line = new puText(0, 0);
        (*line)->setColour(PUCOL_LABEL, STATUS_COLOUR[0], STATUS_COLOUR[1], STATUS_COLOUR[2], STATUS_COLOUR[3]);
        (*line)->setLabel(EMPTY_LABEL);
        (*line)->hide();
    }
}

void StatusText::place(puText *line, const char *text, int window_width, int y)
{
    line->setLabel(text);
    const int width = line->getLabelFont().getStringWidth(text);
    line->setPosition((window_width - width) / 2, y);
    line->reveal();
}

void StatusText::show(const ConnectionStatus &status, int window_width, int window_height)
{
    if (headline_line == nullptr)
        return;
    // Copied only when changed: PUI redraws from the same text either way.
    if (!shown || strcmp(texts.headline, status.headline) != 0 || strcmp(texts.detail, status.detail) != 0) {
        texts = status;
        debug->print("Status text: %s | %s", texts.headline, texts.detail);
    }
    puFont font = headline_line->getLabelFont();
    const int pitch = font.getStringHeight() + font.getStringDescender() + STATUS_LINE_SPACING;
    // Above the middle, where the pointer trap leaves the pointer.
    const int middle = window_height / 2;
    place(headline_line, texts.headline, window_width, middle + 2 * pitch);
    if (texts.detail[0] != '\0')
        place(detail_line, texts.detail, window_width, middle + pitch);
    else
        detail_line->hide();
    shown = true;
}

void StatusText::hide()
{
    if (headline_line == nullptr || !shown)
        return;
    headline_line->hide();
    detail_line->hide();
    shown = false;
    debug->print("Status text hidden");
}

void updateStatusText(StatusText &status)
{
    ConnectionStatus said;
    if (sock->describe(&said)) {
        status.show(said, display->width, display->height);
        return;
    }
    const bool told = config->status_text != 0 || config->reconnect != 0;
    if (!told || scene_ready) {
        status.hide();
        return;
    }
    snprintf(said.headline, sizeof said.headline, "Waiting for the world...");
    const int objects = objectCount();
    const long maps = protocol->maps_received;
    snprintf(said.detail, sizeof said.detail, "so far %d object%s and %ld map deliver%s", objects,
             objects == 1 ? "" : "s", maps, maps == 1 ? "y" : "ies");
    status.show(said, display->width, display->height);
}
