// occhathistory.cpp -- the last lines of speech, kept for a while above the console in the bottom-left corner
#include "occhathistory.h"

#include <plib/pu.h>

#include "occlock.h"
#include "octext.h"

namespace {

// Pixels between two lines beyond the font's own height.
constexpr int CHAT_LINE_SPACING = 3;

}  // namespace

ChatHistory::ChatHistory() : clock(getTime) {}

void ChatHistory::init(int lines, int left, int bottom)
{
    for (int i = 0; i < lines; i++) {
        puText *text = new puText(0, 0);
        text->setColour(PUCOL_LABEL, CHAT_COLOUR[0], CHAT_COLOUR[1], CHAT_COLOUR[2], CHAT_COLOUR[3]);
        text->setLabel(EMPTY_LABEL);
        text->hide();
        // The font is the widget's own, so the pitch follows it.
        puFont font = text->getLabelFont();
        int pitch = font.getStringHeight() + font.getStringDescender() + CHAT_LINE_SPACING;
        text->setPosition(left, bottom + i * pitch);
        rows.push_back(text);
    }
}

void ChatHistory::add(const char *line)
{
    if (rows.empty())
        return;
    if (kept.size() == rows.size())
        kept.pop_front();
    kept.push_back({line, clock()});
    show();
}

void ChatHistory::update()
{
    double now = clock();
    while (!kept.empty() && now - kept.front().said >= CHAT_LINE_SECONDS)
        kept.pop_front();
    show();
}

std::vector<std::string> ChatHistory::lines() const
{
    std::vector<std::string> texts;
    for (const Line &line : kept)
        texts.push_back(line.text);
    return texts;
}

// Every label is set again after a change: the texts may have moved in memory.
void ChatHistory::show()
{
    for (size_t row = 0; row < rows.size(); row++) {
        if (row < kept.size()) {
            rows[row]->setLabel(kept[kept.size() - 1 - row].text.c_str());
            rows[row]->reveal();
        } else {
            rows[row]->setLabel(EMPTY_LABEL);
            rows[row]->hide();
        }
    }
}
