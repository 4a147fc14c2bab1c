// occhathistory.h -- the last lines of speech, kept for a while above the console in the bottom-left corner
#pragma once

#include <deque>
#include <string>
#include <vector>

class puText;

// Seconds a line of speech stays in the history.
constexpr double CHAT_LINE_SECONDS = 30;
// Yellow: clearly apart from the white speech labels above the objects.
constexpr float CHAT_COLOUR[4] = {1, 1, 0, 1};
// Pixels between the top of the entry line and the newest line.
constexpr int CHAT_GAP = 5;

class ChatHistory {
public:
    ChatHistory();

    // One widget per line `lines` allows (0: none, and nothing is ever kept),
    // `left` pixels from the window's edge, the lowest with its foot at
    // `bottom`; needs PUI.
    void init(int lines, int left, int bottom);
    // A copy of the line ("NAME: TEXT") becomes the newest; a full history drops its oldest.
    void add(const char *line);
    // Drops the lines said CHAT_LINE_SECONDS ago or longer, and shows the
    // rest, the oldest on top and the newest at the bottom.
    void update();

    // The lines kept, the oldest first.
    std::vector<std::string> lines() const;
    // The widget of row `row`, 0 the lowest.
    puText *row(int row) const { return rows[row]; }

    // Seconds of the clock that times the lines; tests replace it.
    double (*clock)();

private:
    struct Line {
        std::string text;
        double said;
    };
    void show();

    std::deque<Line> kept;
    std::vector<puText *> rows;  // PUI's
};
