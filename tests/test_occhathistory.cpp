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
