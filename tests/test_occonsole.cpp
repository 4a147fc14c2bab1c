// test_occonsole.cpp -- the status line and entry line as set up, the frame rate text
#include <gtest/gtest.h>
#include <plib/puGLUT.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gl_environment.h"
#include "occonsole.h"

namespace {

// The window's lower-left corner that the console's lines lie in, in pixels.
constexpr int CORNER_SIZE = 120;

// Hands out the given readings in turn, so draw's two readings per frame are exact.
std::vector<double> readings;
size_t next_reading;

double fakeClock() { return readings.at(next_reading++); }

class FrameRateTest : public testing::Test {
protected:
    void SetUp() override
    {
        saved_clock = console->clock;
        saved_prompt = console->prompt;
        console->clock = fakeClock;
        next_reading = 0;
        last_frame_time = 0;
    }
    void TearDown() override
    {
        console->clock = saved_clock;
        console->prompt = saved_prompt;
    }
    double (*saved_clock)();
    int saved_prompt;
};

// The lit pixels of the window's lower-left corner with only the widgets drawn, on black.
struct CornerPixels {
    int lit = 0, white = 0;
    int lowest_x = CORNER_SIZE, lowest_y = CORNER_SIZE, highest_y = -1;
};

CornerPixels drawnCorner()
{
    std::vector<unsigned char> pixels(CORNER_SIZE * CORNER_SIZE * 4);
    {
        KeptGlState gl;
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        puDisplay();
        glFinish();
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, CORNER_SIZE, CORNER_SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
    CornerPixels corner;
    for (int y = 0; y < CORNER_SIZE; y++) {
        for (int x = 0; x < CORNER_SIZE; x++) {
            const unsigned char *p = &pixels[4 * (CORNER_SIZE * y + x)];
            if (p[0] == 0 && p[1] == 0 && p[2] == 0)
                continue;
            corner.lit++;
            corner.white += p[0] == 255 && p[1] == 255 && p[2] == 255;
            corner.lowest_x = std::min(corner.lowest_x, x);
            corner.lowest_y = std::min(corner.lowest_y, y);
            corner.highest_y = std::max(corner.highest_y, y);
        }
    }
    return corner;
}

}  // namespace

TEST(ConsoleTest, InitBuildsStatusLineAndHiddenEntryLine)
{
    int x = 0, y = 0;
    console->status_text->getPosition(&x, &y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 5);
    console->input_line->getPosition(&x, &y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 25);
    EXPECT_TRUE(console->input_line->isAcceptingInput());
    EXPECT_STREQ(console->input_line->getStringValue(), "");
    EXPECT_EQ(console->prompt, 0);

    // What the user sees: the status text in white, in from the window's
    // corner by the margin, and nothing of the hidden entry line above it.
    const char *saved_status = console->status_text->getLabel();
    console->status_text->setLabel("WWWW");
    const CornerPixels hidden = drawnCorner();
    console->input_line->reveal();
    const CornerPixels shown = drawnCorner();
    console->clearInputLine();
    console->status_text->setLabel(saved_status);

    ASSERT_GT(hidden.lit, 0) << "no status text drawn";
    EXPECT_EQ(hidden.white, hidden.lit) << "the status text is not white";
    EXPECT_GE(hidden.lowest_x, 5);
    EXPECT_GE(hidden.lowest_y, 5);
    EXPECT_LT(hidden.highest_y, 25) << "the entry line is drawn while hidden";
    // The control: shown, the entry line draws above the status text.
    EXPECT_GE(shown.highest_y, 25);
}

TEST_F(FrameRateTest, ShowsTheRateOfTheLastFrame)
{
    // The first frame divides by the time since the clock's start.
    readings = {1.0, 1.0, 1.02, 1.02, 1.0425, 1.05};
    struct Expected {
        const char *text;
    };
    const Expected frames[] = {{"1.0"}, {"50.0"}, {"44.4"}};
    for (const Expected &frame : frames) {
        console->draw();
        EXPECT_STREQ(console->status_text->getLabel(), frame.text);
    }
    EXPECT_DOUBLE_EQ(last_frame_time, 1.05);
}

TEST_F(FrameRateTest, NamePromptKeepsTheStatusText)
{
    readings = {2.0, 2.0};
    console->draw();
    console->prompt = 51;
    console->status_text->setLabel("By what name do you wish to be known?");
    console->draw();
    console->draw();
    EXPECT_STREQ(console->status_text->getLabel(), "By what name do you wish to be known?");
    EXPECT_EQ(next_reading, 2u);  // no clock reading while the question stands
}

TEST(ConsoleTest, EntryLineHoldsAtMost79Characters)
{
    FreshConsole fresh;
    puInput *line = console->input_line;
    line->reveal();
    for (int i = 0; i < 85; i++)
        puKeyboard('a' + i % 26, PU_DOWN);
    std::string typed;
    for (int i = 0; i < 79; i++)
        typed += char('a' + i % 26);
    EXPECT_EQ(line->getStringValue(), typed);

    // Room made by a deletion, or by a selection that the character replaces, takes one.
    puKeyboard('\b', PU_DOWN);
    puKeyboard('!', PU_DOWN);
    line->setSelectRegion(0, 3);
    puKeyboard('?', PU_DOWN);
    std::string value = line->getStringValue();
    EXPECT_EQ(value.size(), 77u);
    EXPECT_EQ(value.front(), '?');
    EXPECT_EQ(value.back(), '!');
}
