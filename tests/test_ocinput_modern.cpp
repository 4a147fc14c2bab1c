// test_ocinput_modern.cpp -- the modern controls: held keys, side steps, the answer that lets the next request go, mouse look, the grab, no warnings
#include <gtest/gtest.h>
#include <GL/freeglut.h>
#include <plib/puGLUT.h>

#include <string>
#include <vector>

#include "inputtestsupport.h"
#include "occonfig.h"
#include "occonsole.h"
#include "ocdisplay.h"
#include "ocinput.h"
#include "ocobject.h"
#include "ocprotocol.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

constexpr unsigned char KEY_CTRL_W = 23;
constexpr unsigned char KEY_ESCAPE = 27;
// freeglut's codes for the modifier keys.
constexpr int KEY_SHIFT_LEFT = 112;
constexpr int KEY_CONTROL_LEFT = 114;
constexpr int WHEEL_UP = 3;
constexpr int WHEEL_DOWN = 4;

// A key as GLUT reports it: a character, or a special key.
struct Key {
    int code;
    bool special;
};

void down(Key key)
{
    if (key.special)
        specialKeyPressed(key.code, 0, 0);
    else
        keyPressed((unsigned char)key.code, 0, 0);
}

void up(Key key)
{
    if (key.special)
        specialKeyReleased(key.code, 0, 0);
    else
        keyReleased((unsigned char)key.code, 0, 0);
}

class ModernInputTest : public InputTest {
protected:
    ModernInputTest()
    {
        config->controls = CONFIG_CONTROLS_MODERN;
        // No player: what an earlier test left pending is forgotten.
        input->update();
    }

    // A frame's turn for the input, after the server's lines.
    std::string frame()
    {
        CaptureStderr();
        input->update();
        return GetCapturedStderr();
    }
};

}  // namespace

TEST_F(ModernInputTest, KeysAskForStepsTurnsAndSideSteps)
{
    struct Case {
        float heading;
        std::vector<Key> keys;  // pressed together
        const char *request;
    };
    const Case cases[] = {
        {0, {{'w', false}}, "50 100.000000 210.000000 0.000000"},
        {0, {{'W', false}}, "50 100.000000 210.000000 0.000000"},
        {0, {{KEY_CTRL_W, false}}, "50 100.000000 210.000000 0.000000"},
        {90, {{GLUT_KEY_UP, true}}, "50 90.000000 200.000000 90.000000"},
        {0, {{'8', false}}, "50 100.000000 210.000000 0.000000"},
        {0, {{'s', false}}, "50 100.000000 190.000000 0.000000"},
        {90, {{GLUT_KEY_DOWN, true}}, "50 110.000000 200.000000 90.000000"},
        {0, {{'a', false}}, "50 100.000000 200.000000 10.000000"},
        // A turn wraps at 360, not at the keypad's 355.
        {346, {{GLUT_KEY_LEFT, true}}, "50 100.000000 200.000000 356.000000"},
        {355, {{'4', false}}, "50 100.000000 200.000000 5.000000"},
        {0, {{'d', false}}, "50 100.000000 200.000000 350.000000"},
        {5, {{GLUT_KEY_RIGHT, true}}, "50 100.000000 200.000000 355.000000"},
        {0, {{'q', false}}, "50 90.000000 200.000000 0.000000"},
        {0, {{'E', false}}, "50 110.000000 200.000000 0.000000"},
        {30, {{'w', false}}, "50 95.000000 208.660248 30.000000"},
        // Ahead and aside make one step of 10 on the diagonal, which the server takes.
        {0, {{'w', false}, {'q', false}}, "50 92.928932 207.071060 0.000000"},
        {0, {{'w', false}, {'e', false}}, "50 107.071068 207.071075 0.000000"},
        {0, {{'s', false}, {'q', false}}, "50 92.928932 192.928925 0.000000"},
        {0, {{'w', false}, {'a', false}}, "50 100.000000 210.000000 10.000000"},
        {90, {{'q', false}, {'d', false}}, "50 100.000000 190.000000 80.000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.heading) + " " + c.request);
        deleteAllObjects();
        placePlayer(c.heading);
        // The first key asks at once; the others, held with it, go into the
        // next request, the one after the answer.
        CaptureStderr();
        for (Key key : c.keys)
            down(key);
        EXPECT_EQ(GetCapturedStderr(), "");
        std::vector<std::string> sent = linesSentByClient();
        ASSERT_EQ(sent.size(), 1u);
        if (c.keys.size() == 1) {
            EXPECT_EQ(sent[0], c.request);
        } else {
            answerMove(100, 200, c.heading);
            frame();
            EXPECT_EQ(linesSentByClient(), Lines{c.request});
        }
        EXPECT_TRUE(player->isMovePending());
        for (Key key : c.keys)
            up(key);
        answerMove(100, 200, c.heading);
        frame();
        EXPECT_EQ(linesSentByClient(), Lines{}) << "let go";
    }
}

TEST_F(ModernInputTest, AHeldKeyAsksAgainOnceEachAnswerHasComeAndStopsWhenLetGo)
{
    placePlayer(0);
    keyPressed('w', 0, 0);
    EXPECT_EQ(linesSentByClient(), Lines{"50 100.000000 210.000000 0.000000"});
    // One request out at a time: frames and auto-repeat send nothing before the answer.
    frame();
    keyPressed('w', 0, 0);
    EXPECT_EQ(linesSentByClient(), Lines{});
    for (int y = 210; y < 250; y += 10) {
        answerMove(100, y, 0);
        frame();
        EXPECT_EQ(linesSentByClient(), Lines{"50 100.000000 " + std::to_string(y + 10) + ".000000 0.000000"});
        frame();
        EXPECT_EQ(linesSentByClient(), Lines{});
    }
    // Let go with Shift held: GLUT names the key 'W' then.
    keyReleased('W', 0, 0);
    answerMove(100, 250, 0);
    frame();
    EXPECT_EQ(linesSentByClient(), Lines{});

    // A key pressed and let go while a request is out still counts, once.
    keyPressed('s', 0, 0);
    linesSentByClient();
    keyPressed('d', 0, 0);
    keyReleased('d', 0, 0);
    keyReleased('s', 0, 0);
    answerMove(100, 240, 0);
    frame();
    EXPECT_EQ(linesSentByClient(), Lines{"50 100.000000 240.000000 350.000000"});
    answerMove(100, 240, 350);
    frame();
    EXPECT_EQ(linesSentByClient(), Lines{});

    // Opposite keys held together ask for nothing.
    keyPressed('a', 0, 0);
    linesSentByClient();
    keyPressed('d', 0, 0);
    answerMove(100, 240, 0);
    frame();
    EXPECT_EQ(linesSentByClient(), Lines{});
    keyReleased('a', 0, 0);
    keyReleased('d', 0, 0);
}

TEST_F(ModernInputTest, KeysThatMayNeverComeUpAreForgotten)
{
    placePlayer(0);
    // The entry line takes the keys from here on.
    keyPressed('w', 0, 0);
    linesSentByClient();
    keyPressed(KEY_TAB, 0, 0);
    answerMove(100, 210, 0);
    frame();
    keyPressed(KEY_TAB, 0, 0);
    frame();
    EXPECT_EQ(linesSentByClient(), Lines{});
    // While it is shown, movement keys are the line's text.
    keyPressed(KEY_TAB, 0, 0);
    specialKeyPressed(GLUT_KEY_UP, 0, 0);
    keyPressed('w', 0, 0);
    frame();
    EXPECT_EQ(linesSentByClient(), Lines{});
    EXPECT_STREQ(console->input_line->getStringValue(), "w");
    keyPressed(KEY_TAB, 0, 0);
    linesSentByClient();
    keyPressed(KEY_TAB, 0, 0);
    keyReleased('w', 0, 0);

    // The pointer left the window: its key-ups go elsewhere.
    specialKeyPressed(GLUT_KEY_UP, 0, 0);
    EXPECT_EQ(linesSentByClient(), Lines{"50 100.000000 220.000000 0.000000"});
    pointerEntry(GLUT_LEFT);
    answerMove(100, 220, 0);
    frame();
    EXPECT_EQ(linesSentByClient(), Lines{});
}

TEST_F(ModernInputTest, KeysWithoutABindingModifiersAndTheEnterThatSendsOnlyGoToTheDebugOutput)
{
    placePlayer(0);
    auto unbound = [] {
        keyPressed('X', 1, 2);
        keyPressed('1', 1, 2);
        specialKeyPressed(KEY_SHIFT_LEFT, 3, 4);
        specialKeyPressed(KEY_CONTROL_LEFT, 3, 4);
        specialKeyPressed(GLUT_KEY_F5, 3, 4);
        keyPressed(KEY_TAB, 0, 0);
        typeText("hi");
        keyPressed(KEY_ENTER, 5, 6);
    };
    CaptureStderr();
    unbound();
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(linesSentByClient(), Lines{"54 hi"});

    const int saved_debug = config->debug;
    config->debug = 1;
    CaptureStderr();
    unbound();
    config->debug = saved_debug;
    EXPECT_EQ(GetCapturedStderr(), "DEBUG: Unsupported key received: 88 at (1,2)\n"
                                   "DEBUG: Unsupported key received: 49 at (1,2)\n"
                                   "DEBUG: Unsupported special key received: 112 at (3,4)\n"
                                   "DEBUG: Unsupported special key received: 114 at (3,4)\n"
                                   "DEBUG: Unsupported special key received: 5 at (3,4)\n"
                                   "DEBUG: got val: hi\n"
                                   "DEBUG: Unsupported key received: 13 at (5,6)\n");
    linesSentByClient();

    // The keypad's controls warn for the same keys, as they always did.
    config->controls = CONFIG_CONTROLS_KEYPAD;
    CaptureStderr();
    specialKeyPressed(KEY_SHIFT_LEFT, 3, 4);
    keyPressed('q', 1, 2);
    EXPECT_EQ(GetCapturedStderr(), "WARNING: Unsupported special key received: 112 at (3,4)\n"
                                   "WARNING: Unsupported key received: 113 at (1,2)\n");
}

TEST_F(ModernInputTest, F3DrawsLinesAndThePitchFollowsKeysAndWheelInBothCameraModes)
{
    placePlayer(0);
    GLint mode[2];
    keyPressed('w', 0, 0);
    glGetIntegerv(GL_POLYGON_MODE, mode);
    EXPECT_EQ(mode[0], GL_FILL) << "w walks";
    EXPECT_EQ(linesSentByClient(), Lines{"50 100.000000 210.000000 0.000000"});
    specialKeyPressed(GLUT_KEY_F3, 0, 0);
    glGetIntegerv(GL_POLYGON_MODE, mode);
    EXPECT_EQ(mode[0], GL_LINE);
    specialKeyPressed(GLUT_KEY_F3, 0, 0);
    EXPECT_EQ(line_mode, 0);

    for (int camera : {0, 1}) {
        config->camera = camera;
        display->pitch = 0;
        keyPressed('+', 0, 0);
        EXPECT_EQ(display->pitch, 1.0f);
        mouseButton(WHEEL_UP, GLUT_DOWN, 10, 10);
        mouseButton(WHEEL_UP, GLUT_UP, 10, 10);
        EXPECT_EQ(display->pitch, 1 + INPUT_WHEEL_PITCH);
        for (int notch = 0; notch < 40; notch++)
            mouseButton(WHEEL_DOWN, GLUT_DOWN, 10, 10);
        EXPECT_EQ(display->pitch, -INPUT_PITCH_LIMIT);
        keyPressed('-', 0, 0);
        EXPECT_EQ(display->pitch, -INPUT_PITCH_LIMIT);
    }
    // The keypad's controls leave the wheel alone.
    config->controls = CONFIG_CONTROLS_KEYPAD;
    display->pitch = 0;
    mouseButton(WHEEL_UP, GLUT_DOWN, 10, 10);
    EXPECT_EQ(display->pitch, 0.0f);
}

TEST_F(ModernInputTest, LookingTurnsThePlayerAndTheAnswerKeepsWhatTurnedMeanwhile)
{
    placePlayer(0);
    display->pitch = 0;
    input->look(-20, 10);
    EXPECT_EQ(player->getCoord().hpr[0], 340.0f);
    EXPECT_EQ(display->pitch, 10.0f);
    input->look(30, 70);
    EXPECT_EQ(player->getCoord().hpr[0], 10.0f);
    EXPECT_EQ(display->pitch, INPUT_PITCH_LIMIT);
    EXPECT_EQ(linesSentByClient(), Lines{}) << "looking is local";

    // A step goes out; the view turns on while it is out; the answer sets
    // the heading asked for, and the turn since goes on top of it.
    keyPressed('w', 0, 0);
    EXPECT_EQ(linesSentByClient(), Lines{"50 98.263519 209.848083 10.000000"});
    input->look(15, 0);
    EXPECT_EQ(player->getCoord().hpr[0], 25.0f);
    keyReleased('w', 0, 0);
    answerMove(98.263519f, 209.848083f, 10);
    frame();
    EXPECT_EQ(player->getCoord().hpr[0], 25.0f);
    EXPECT_EQ(linesSentByClient(), Lines{});
    keyPressed('a', 0, 0);
    EXPECT_EQ(linesSentByClient(), Lines{"50 98.263519 209.848083 35.000000"});
}

TEST_F(ModernInputTest, TheGrabbedPointerLooksByTheSensitivityAndEscFreesIt)
{
    placePlayer(0);
    display->pitch = 0;
    config->mouse_sensitivity = 0.5;
    const int centre_x = display->width / 2, centre_y = display->height / 2;
    // Free, the pointer looks at nothing.
    mouseMotion(centre_x + 40, centre_y);
    EXPECT_EQ(player->getCoord().hpr[0], 0.0f);

    input->wantPointer();
    frame();
    EXPECT_FALSE(input->isLooking()) << "the events from before the grab go by first";
    frame();
    ASSERT_TRUE(input->isLooking());
    // 40 to the right turns 20 to the right; 20 up looks 10 up.
    mouseMotion(centre_x + 40, centre_y);
    EXPECT_EQ(player->getCoord().hpr[0], 340.0f);
    mouseMotion(centre_x, centre_y - 20);
    EXPECT_EQ(display->pitch, 10.0f);
    // The warp's own motion back to the centre turns nothing.
    mouseMotion(centre_x, centre_y);
    EXPECT_EQ(player->getCoord().hpr[0], 340.0f);
    EXPECT_EQ(display->pitch, 10.0f);

    keyPressed(KEY_ESCAPE, 0, 0);
    EXPECT_FALSE(input->isLooking());
    mouseMotion(centre_x - 100, centre_y + 100);
    EXPECT_EQ(player->getCoord().hpr[0], 340.0f);
    EXPECT_EQ(display->pitch, 10.0f);

    // A click the widgets do not take wants the pointer again.
    mouseButton(GLUT_LEFT_BUTTON, GLUT_DOWN, centre_x, centre_y);
    mouseButton(GLUT_LEFT_BUTTON, GLUT_UP, centre_x, centre_y);
    frame();
    frame();
    EXPECT_TRUE(input->isLooking());
    EXPECT_EQ(linesSentByClient(), Lines{});

    // Esc lets it go before the player exists too, and while the entry line
    // takes the keys (the name question shows it from the start).
    for (bool line_shown : {false, true}) {
        deleteAllObjects();
        if (line_shown)
            protocol->dispatch("220 51");
        input->wantPointer();
        frame();
        frame();
        ASSERT_TRUE(input->isLooking()) << line_shown;
        keyPressed(KEY_ESCAPE, 0, 0);
        EXPECT_FALSE(input->isLooking()) << line_shown;
    }
}
