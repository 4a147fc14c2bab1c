// test_occonsole.cpp -- the status line and entry line as set up, the frame rate text
#include <gtest/gtest.h>
#include <plib/puGLUT.h>

#include <string>
#include <vector>

#include "gl_environment.h"
#include "occonsole.h"

namespace {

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

}  // namespace

TEST(ConsoleTest, InitBuildsStatusLineAndHiddenEntryLine)
{
    int x = 0, y = 0;
    console->status_text->getPosition(&x, &y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 5);
    float colour[4];
    console->status_text->getColour(PUCOL_LABEL, &colour[0], &colour[1], &colour[2], &colour[3]);
    for (float component : colour)
        EXPECT_FLOAT_EQ(component, 1.0f);

    console->input_line->getPosition(&x, &y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 25);
    EXPECT_FALSE(console->input_line->isVisible());
    EXPECT_TRUE(console->input_line->isAcceptingInput());
    EXPECT_STREQ(console->input_line->getStringValue(), "");
    EXPECT_EQ(console->prompt, 0);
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
