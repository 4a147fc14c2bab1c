// occhathistory.cpp -- the last lines of speech, kept for a while above the console in the bottom-left corner
#include "occhathistory.h"

#include <algorithm>

#include <plib/pu.h>

#include "occlock.h"
#include "ocdebug.h"
#include "octext.h"

namespace {

// Pixels between two lines beyond the font's own height.
constexpr int CHAT_LINE_SPACING = 3;

puText *newRow(int left, int bottom, int index, const float colour[4], const char *label)
{
    puText *text = new puText(0, 0);
    text->setColour(PUCOL_LABEL, colour[0], colour[1], colour[2], colour[3]);
    text->setLabel(label);
    text->hide();
    // The font is the widget's own, so the pitch follows it.
    puFont font = text->getLabelFont();
    int pitch = font.getStringHeight() + font.getStringDescender() + CHAT_LINE_SPACING;
    text->setPosition(left, bottom + index * pitch);
    return text;
}

}  // namespace

ChatHistory::ChatHistory() : clock(getTime), mark_text(nullptr), capacity(0), scrolled(false), back(0) {}

void ChatHistory::init(int lines, int left, int bottom, int scrollback)
{
    for (int i = 0; i < lines; i++)
        rows.push_back(newRow(left, bottom, i, CHAT_COLOUR, EMPTY_LABEL));
    if (lines > 0)
        mark_text = newRow(left, bottom, lines, CHAT_MARK_COLOUR, CHAT_MARK_TEXT);
    capacity = size_t(std::max(lines, scrollback));
}

void ChatHistory::add(const char *line)
{
    if (rows.empty())
        return;
    if (kept.size() == capacity)
        kept.pop_front();
    kept.push_back({line, clock()});
    if (scrolled)
        back = std::min(back + 1, mostBack());
    show();
}

void ChatHistory::update()
{
    // Without a scrollback an old line can never show again.
    if (capacity == rows.size()) {
        double now = clock();
        while (!kept.empty() && now - kept.front().said >= CHAT_LINE_SECONDS)
            kept.pop_front();
    }
    show();
}

void ChatHistory::pageBack()
{
    if (kept.empty())
        return;
    // From the newest lines, the page just above what the rows show now.
    size_t page = scrolled ? rows.size() : recentRows(clock());
    back = std::min(scrolled ? back + page : page, mostBack());
    scrolled = true;
    show();
    reportScroll();
}

void ChatHistory::pageForward()
{
    if (!scrolled)
        return;
    back = back > rows.size() ? back - rows.size() : 0;
    scrolled = back > 0;
    show();
    reportScroll();
}

std::vector<std::string> ChatHistory::lines() const
{
    std::vector<std::string> texts;
    for (const Line &line : kept)
        texts.push_back(line.text);
    return texts;
}

size_t ChatHistory::recentRows(double now) const
{
    size_t shown = 0;
    while (shown < rows.size() && shown < kept.size() &&
           now - kept[kept.size() - 1 - shown].said < CHAT_LINE_SECONDS)
        shown++;
    return shown;
}

size_t ChatHistory::mostBack() const { return kept.size() > rows.size() ? kept.size() - rows.size() : 0; }

// Every label is set again after a change: the texts may have moved in memory.
void ChatHistory::show()
{
    const size_t first = scrolled ? back : 0;
    const size_t shown = scrolled ? std::min(rows.size(), kept.size() - back) : recentRows(clock());
    for (size_t row = 0; row < rows.size(); row++) {
        if (row < shown) {
            rows[row]->setLabel(kept[kept.size() - 1 - first - row].text.c_str());
            rows[row]->reveal();
        } else {
            rows[row]->setLabel(EMPTY_LABEL);
            rows[row]->hide();
        }
    }
    if (mark_text != nullptr) {
        if (scrolled)
            mark_text->reveal();
        else
            mark_text->hide();
    }
}

void ChatHistory::reportScroll() const
{
    if (!scrolled) {
        debug->print("Chat history shows the newest lines");
        return;
    }
    const size_t top = std::min(rows.size(), kept.size() - back) - 1;
    debug->print("Chat history scrolled back %zu lines: %s", back, kept[kept.size() - 1 - back - top].text.c_str());
}
