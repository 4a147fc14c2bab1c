// test_occhathistory.cpp -- the chat history: how many lines, for how long, in which order and place
#include <gtest/gtest.h>
#include <plib/pu.h>

#include <string>
#include <vector>

#include "occhathistory.h"

namespace {

using Lines = std::vector<std::string>;

double now;
double fakeClock() { return now; }

// The labels of the rows shown, the lowest first; the rows above them must be hidden.
Lines shownRows(const ChatHistory &history, int rows)
{
    Lines shown;
    bool hidden_below = false;
    for (int row = 0; row < rows; row++) {
        if (!history.row(row)->isVisible()) {
            hidden_below = true;
            continue;
        }
        EXPECT_FALSE(hidden_below) << "row " << row << " is shown above a hidden one";
        shown.push_back(history.row(row)->getLabel());
    }
    return shown;
}

// The widgets stay with PUI after the history goes, so a test leaves them
// hidden, with the constant empty label: no later frame draws them.
void hideEverything(ChatHistory &history)
{
    while (history.isScrolledBack())
        history.pageForward();
    now += 2 * CHAT_LINE_SECONDS;
    history.update();
}

}  // namespace

TEST(ChatHistoryTest, KeepsTheNewestLinesForTheirTimeTheNewestAtTheBottom)
{
    constexpr int ROWS = 3, LEFT = 5, BOTTOM = 55;
    ChatHistory history;
    history.clock = fakeClock;
    history.init(ROWS, LEFT, BOTTOM);

    // (when, the line said then or null for a frame alone, the lines kept after it, the rows shown)
    struct Step {
        double at;
        const char *said;
        Lines kept, rows;
    };
    const Step steps[] = {
        {0, "Ann: one", {"Ann: one"}, {"Ann: one"}},
        {10, "Bob: two", {"Ann: one", "Bob: two"}, {"Bob: two", "Ann: one"}},
        {20, "Cy: three", {"Ann: one", "Bob: two", "Cy: three"}, {"Cy: three", "Bob: two", "Ann: one"}},
        // Full: the oldest goes before its time.
        {25, "Di: four", {"Bob: two", "Cy: three", "Di: four"}, {"Di: four", "Cy: three", "Bob: two"}},
        {39.5, nullptr, {"Bob: two", "Cy: three", "Di: four"}, {"Di: four", "Cy: three", "Bob: two"}},
        {40, nullptr, {"Cy: three", "Di: four"}, {"Di: four", "Cy: three"}},
        {54.9, nullptr, {"Di: four"}, {"Di: four"}},
        {55, nullptr, {}, {}},
    };
    for (const Step &step : steps) {
        now = step.at;
        if (step.said != nullptr)
            history.add(step.said);
        history.update();
        EXPECT_EQ(history.lines(), step.kept) << "at " << step.at;
        EXPECT_EQ(shownRows(history, ROWS), step.rows) << "at " << step.at;
    }

    // On the left, stacked upwards from the bottom without overlapping, in yellow.
    int x = 0, y = 0, below = 0;
    for (int row = 0; row < ROWS; row++) {
        history.row(row)->getPosition(&x, &y);
        EXPECT_EQ(x, LEFT);
        if (row == 0)
            EXPECT_EQ(y, BOTTOM);
        else
            EXPECT_GE(y - below, history.row(row)->getLabelFont().getStringHeight()) << "row " << row;
        below = y;
        float colour[4];
        history.row(row)->getColour(PUCOL_LABEL, &colour[0], &colour[1], &colour[2], &colour[3]);
        EXPECT_EQ(std::vector<float>(colour, colour + 4), (std::vector<float>{1, 1, 0, 1}));
    }
}

TEST(ChatHistoryTest, NoRowsKeepNoLines)
{
    ChatHistory history;
    history.clock = fakeClock;
    now = 0;
    history.init(0, 5, 55);
    history.add("Ann: hello");
    history.update();
    EXPECT_EQ(history.lines(), Lines{});
}

TEST(ChatHistoryTest, PagesBackThroughTheScrollbackWithTheMarkAndForwardToTheNewest)
{
    constexpr int ROWS = 3, BOTTOM = 55, KEPT = 10, SAID = 30;
    ChatHistory history;
    history.clock = fakeClock;
    history.init(ROWS, 5, BOTTOM, KEPT);
    now = 0;
    for (int n = 1; n <= SAID; n++)
        history.add(("Ann: " + std::to_string(n)).c_str());
    history.update();
    EXPECT_EQ(history.lines().size(), size_t(KEPT)) << "the older ones go";
    EXPECT_EQ(shownRows(history, ROWS), (Lines{"Ann: 30", "Ann: 29", "Ann: 28"}));
    EXPECT_FALSE(history.mark()->isVisible());
    // The mark stands above the top row.
    int x = 0, y = 0, top_y = 0;
    history.mark()->getPosition(&x, &y);
    history.row(ROWS - 1)->getPosition(&x, &top_y);
    EXPECT_GT(y, top_y);

    // (Page Up or Down, the rows shown after it, the lowest first; none: the newest, unmarked)
    struct Step {
        bool back;
        Lines rows;
        bool marked;
    };
    const Step steps[] = {
        {true, {"Ann: 27", "Ann: 26", "Ann: 25"}, true},
        {true, {"Ann: 24", "Ann: 23", "Ann: 22"}, true},
        // No further than the oldest kept: line 21.
        {true, {"Ann: 23", "Ann: 22", "Ann: 21"}, true},
        {true, {"Ann: 23", "Ann: 22", "Ann: 21"}, true},
        {false, {"Ann: 26", "Ann: 25", "Ann: 24"}, true},
        {false, {"Ann: 29", "Ann: 28", "Ann: 27"}, true},
        {false, {"Ann: 30", "Ann: 29", "Ann: 28"}, false},
        {false, {"Ann: 30", "Ann: 29", "Ann: 28"}, false},
    };
    int index = 0;
    for (const Step &step : steps) {
        if (step.back)
            history.pageBack();
        else
            history.pageForward();
        history.update();
        EXPECT_EQ(shownRows(history, ROWS), step.rows) << "step " << index;
        EXPECT_EQ(history.mark()->isVisible(), step.marked) << "step " << index;
        EXPECT_EQ(history.isScrolledBack(), step.marked) << "step " << index;
        index++;
    }

    // Scrolled back, what is said meanwhile leaves the rows where they are,
    // and their age does not hide them.
    history.pageBack();
    now = 100;
    history.add("Bob: new");
    history.update();
    EXPECT_EQ(shownRows(history, ROWS), (Lines{"Ann: 27", "Ann: 26", "Ann: 25"}));
    EXPECT_EQ(history.linesBack(), 4);
    history.pageForward();
    history.pageForward();
    // Back at the newest, the lines of their time show only.
    EXPECT_EQ(shownRows(history, ROWS), (Lines{"Bob: new"}));
    // A page back from there shows the lines just above it, old as they are.
    history.pageBack();
    EXPECT_EQ(shownRows(history, ROWS), (Lines{"Ann: 30", "Ann: 29", "Ann: 28"}));
    float colour[4];
    history.mark()->getColour(PUCOL_LABEL, &colour[0], &colour[1], &colour[2], &colour[3]);
    EXPECT_EQ(std::vector<float>(colour, colour + 4), (std::vector<float>{1, 0.5f, 0, 1}));
    hideEverything(history);
    EXPECT_EQ(shownRows(history, ROWS), Lines{});
    EXPECT_FALSE(history.mark()->isVisible());
}

TEST(ChatHistoryTest, WithoutAScrollbackTheRowsAreAllThatIsKept)
{
    constexpr int ROWS = 2;
    ChatHistory history;
    history.clock = fakeClock;
    history.init(ROWS, 5, 55);
    now = 0;
    for (const char *line : {"Ann: 1", "Ann: 2", "Ann: 3"})
        history.add(line);
    EXPECT_EQ(history.lines(), (Lines{"Ann: 2", "Ann: 3"}));
    history.pageBack();
    EXPECT_EQ(shownRows(history, ROWS), (Lines{"Ann: 3", "Ann: 2"}));
    // Their time up, they are gone for good.
    history.pageForward();
    now = CHAT_LINE_SECONDS;
    history.update();
    history.pageBack();
    EXPECT_EQ(shownRows(history, ROWS), Lines{});
    EXPECT_FALSE(history.isScrolledBack());
}
