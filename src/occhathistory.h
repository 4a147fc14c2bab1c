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
// Above the rows while they show older lines; orange, apart from the lines themselves.
constexpr const char *CHAT_MARK_TEXT = "-- scrolled back (Page Down) --";
constexpr float CHAT_MARK_COLOUR[4] = {1, 0.5f, 0, 1};

class ChatHistory {
public:
    ChatHistory();

    // One widget per line `lines` allows (0: none, and nothing is ever kept),
    // `left` pixels from the window's edge, the lowest with its foot at
    // `bottom`, and the mark above them; keeps the last `scrollback` lines
    // (at least `lines`) to scroll back through. Needs PUI.
    void init(int lines, int left, int bottom, int scrollback = 0);
    // A copy of the line ("NAME: TEXT") becomes the newest; a full history
    // drops its oldest. Scrolled back, the rows keep showing the same lines.
    void add(const char *line);
    // Unless scrolled back: shows the newest lines said less than
    // CHAT_LINE_SECONDS ago, the oldest on top and the newest at the
    // bottom. Keeping no more lines than the rows, it drops the older ones.
    void update();
    // Page Up: the page of lines older than the rows show, at most back to
    // the oldest kept, whatever their age; the mark shows.
    void pageBack();
    // Page Down: the page of newer lines; past the newest, back to update's
    // view of the newest lines, without the mark.
    void pageForward();
    bool isScrolledBack() const { return scrolled; }
    // While scrolled back: how many kept lines are newer than the lowest row's.
    int linesBack() const { return int(back); }

    // The lines kept, the oldest first.
    std::vector<std::string> lines() const;
    // The widget of row `row`, 0 the lowest.
    puText *row(int row) const { return rows[row]; }
    puText *mark() const { return mark_text; }

    // Seconds of the clock that times the lines; tests replace it.
    double (*clock)();

private:
    struct Line {
        std::string text;
        double said;
    };
    void show();
    // Rows the newest lines said within CHAT_LINE_SECONDS fill.
    size_t recentRows(double now) const;
    size_t mostBack() const;
    void reportScroll() const;

    std::deque<Line> kept;
    std::vector<puText *> rows;  // PUI's
    puText *mark_text;           // PUI's
    size_t capacity;
    bool scrolled;
    size_t back;
};
