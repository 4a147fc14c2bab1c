// test_ocinput.cpp -- the key table, movement requests, the entry line's keys, special keys and mouse look
#include <gtest/gtest.h>
#include <GL/freeglut.h>
#include <plib/puGLUT.h>

#include <string>
#include <vector>

#include "gl_environment.h"
#include "inputtestsupport.h"
#include "occonfig.h"
#include "occonsole.h"
#include "ocdisplay.h"
#include "ocinput.h"
#include "ocmenu.h"
#include "ocobject.h"
#include "ocprotocol.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The player stands at (100, 200). A step is 10 units along the heading and a turn is 10 degrees,
// and the request carries the position and heading wanted, not the difference.
TEST_F(InputTest, MovementKeysRequestTheStepOrTurnAndWaitForTheAnswer)
{
    struct Case {
        float heading;
        unsigned char key;
        const char *request;
    };
    // Heading 0 looks along +y and 90 along -x, so '8' at 90 asks for x = 100 - 10 = 90. Turns
    // wrap at both ends: 347 + 10 = 357 is above 355 and becomes 0, while 5 - 10 = -5 becomes 355.
    const Case cases[] = {
        {0, '8', "50 100.000000 210.000000 0.000000"},
        {0, '2', "50 100.000000 190.000000 0.000000"},
        {90, '8', "50 90.000000 200.000000 90.000000"},
        {90, '2', "50 110.000000 200.000000 90.000000"},
        {180, '8', "50 100.000000 190.000000 180.000000"},
        {340, '4', "50 100.000000 200.000000 350.000000"},
        {350, '4', "50 100.000000 200.000000 0.000000"},  // 360 is above 355
        {347, '4', "50 100.000000 200.000000 0.000000"},
        {0, '6', "50 100.000000 200.000000 350.000000"},
        {5, '6', "50 100.000000 200.000000 355.000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.heading) + " key " + char(c.key));
        // A new object for each case, because the move still pending from the case before would
        // hold the key back.
        deleteAllObjects();
        placePlayer(c.heading);
        EXPECT_EQ(pressed(c.key), "");
        // Reading the lines also takes them away, so the check after the second key sees just what
        // that key sent.
        EXPECT_EQ(linesSentByClient(), Lines{c.request});
        EXPECT_TRUE(player->isMovePending());
        // Only the server's answer moves the object.
        expectCoord(player->getCoord(), 100, 200, player->getCoord().xyz[2], c.heading, "not moved");

        keyPressed(c.key, 0, 0);
        EXPECT_EQ(linesSentByClient(), Lines{}) << "a second key before the answer";
    }
}

TEST_F(InputTest, TheAnswerClearsThePendingMoveAndTheNextKeyStartsFromIt)
{
    placePlayer(0);
    keyPressed('8', 0, 0);
    // Drops the first request, so that the last comparison sees the second alone.
    linesSentByClient();
    answerMove(100, 210, 0);
    EXPECT_FALSE(player->isMovePending());
    keyPressed('8', 0, 0);
    // 210 + 10: the step is counted from the answered position, not from where the player was
    // placed.
    EXPECT_EQ(linesSentByClient(), Lines{"50 100.000000 220.000000 0.000000"});
}

// No player is placed here. The keys cover a step, exit, pitch and the entry line, and the checks
// after the loop show that none of them had its effect.
TEST_F(InputTest, WithoutThePlayersObjectKeysAreIgnored)
{
    // Not even the exit keys: the process is still here.
    for (unsigned char key : {'8', 'X', 'x', '\x03', '+', '\t'})
        EXPECT_EQ(pressed(key), "") << int(key);
    EXPECT_EQ(linesSentByClient(), Lines{});
    EXPECT_EQ(display->pitch, 0.0f);
    EXPECT_FALSE(console->input_line->isVisible());
}

TEST_F(InputTest, ExitKeysEndTheProcessWithStatusZero)
{
    placePlayer(0);
    // EXPECT_EXIT runs the key in a child process, so the test itself survives and can try the
    // second key. Key code 3 is Ctrl+C.
    EXPECT_EXIT(keyPressed('x', 0, 0), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(keyPressed(3, 0, 0), testing::ExitedWithCode(0), "");
}

TEST_F(InputTest, PitchKeysStopAtTheLimits)
{
    placePlayer(0);
    display->pitch = 0;
    // One degree a press: 80 presses from 0 would give 80, and the 200 after them would go from 75
    // to -125. The single '+' at the end moves at once, so presses beyond a limit are not stored
    // up.
    for (int i = 0; i < 80; i++)
        keyPressed('+', 0, 0);
    EXPECT_EQ(display->pitch, 75.0f);
    for (int i = 0; i < 200; i++)
        keyPressed('-', 0, 0);
    EXPECT_EQ(display->pitch, -75.0f);
    keyPressed('+', 0, 0);
    EXPECT_EQ(display->pitch, -74.0f);
}

TEST_F(InputTest, LineModeKeyTogglesThePolygonMode)
{
    placePlayer(0);
    line_mode = 0;
    // GL returns two values here, for front and back faces, and the key must switch both. The
    // second press brings back filled polygons, which leaves the shared GL state as it was.
    GLint mode[2];
    for (GLint expected : {GL_LINE, GL_FILL}) {
        keyPressed('w', 0, 0);
        glGetIntegerv(GL_POLYGON_MODE, mode);
        EXPECT_EQ(mode[0], expected);
        EXPECT_EQ(mode[1], expected);
    }
    EXPECT_EQ(line_mode, 0);
}

TEST_F(InputTest, KeysOutsideTheTableWarnWithThePointerPosition)
{
    placePlayer(0);
    struct Case {
        unsigned char key;
        const char *warning;
    };
    // Keys are case-sensitive: 'x' exits and 'w' toggles the lines, but their capitals are
    // unknown. The warning gives the key's code in decimal.
    const Case cases[] = {
        {'X', "WARNING: Unsupported key received: 88 at (12,34)\n"},
        {'W', "WARNING: Unsupported key received: 87 at (12,34)\n"},
        {'a', "WARNING: Unsupported key received: 97 at (12,34)\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pressed(c.key, 12, 34), c.warning);
    EXPECT_EQ(linesSentByClient(), Lines{});
}

TEST_F(InputTest, TabOpensTheLineForSpeechAndClosesIt)
{
    placePlayer(0);
    // Set to something other than 54 first, to show that TAB itself chooses the speech prompt.
    console->prompt = 51;
    keyPressed(KEY_TAB, 0, 0);
    EXPECT_TRUE(console->input_line->isVisible());
    EXPECT_TRUE(console->input_line->isAcceptingInput());
    EXPECT_EQ(console->prompt, 54);

    // While the line is shown, keys only reach PUI.
    EXPECT_EQ(pressed('8'), "");
    // Outside the entry line this key draws a warning, so the silence proves that it did not reach
    // the key table.
    EXPECT_EQ(pressed('X'), "");
    EXPECT_STREQ(console->input_line->getStringValue(), "8X");
    EXPECT_EQ(linesSentByClient(), Lines{});
    EXPECT_FALSE(player->isMovePending());

    // TAB with text: PUI ends the input, the line is sent, and the line opens again at once.
    keyPressed(KEY_TAB, 0, 0);
    // A sent line is the prompt's number, a space and the text.
    EXPECT_EQ(linesSentByClient(), Lines{"54 8X"});
    EXPECT_TRUE(console->input_line->isVisible());
    EXPECT_TRUE(console->input_line->isAcceptingInput());
    EXPECT_STREQ(console->input_line->getStringValue(), "");

    // TAB with an empty line closes it.
    keyPressed(KEY_TAB, 0, 0);
    EXPECT_FALSE(console->input_line->isVisible());
    EXPECT_FALSE(console->input_line->isAcceptingInput());
    EXPECT_EQ(linesSentByClient(), Lines{});
}

TEST_F(InputTest, EnterSendsTheLineAndThenReachesTheKeyTable)
{
    placePlayer(0);
    keyPressed(KEY_TAB, 0, 0);
    typeText("hello");
    // Two things happen on one key: PUI ends the input, which sends and hides the line, and the
    // key then goes on to the table, which does not know 13.
    EXPECT_EQ(pressed(KEY_ENTER, 3, 4), "WARNING: Unsupported key received: 13 at (3,4)\n");
    EXPECT_EQ(linesSentByClient(), Lines{"54 hello"});
    EXPECT_FALSE(console->input_line->isVisible());
    // Hidden but still accepting input, unlike after TAB on an empty line, which ends both.
    EXPECT_TRUE(console->input_line->isAcceptingInput());

    // An empty line is not sent; it stays shown and ready for typing.
    keyPressed(KEY_TAB, 0, 0);
    // No warning this time: the line is still shown, so the key stops there.
    EXPECT_EQ(pressed(KEY_ENTER), "");
    EXPECT_EQ(linesSentByClient(), Lines{});
    EXPECT_TRUE(console->input_line->isVisible());
    EXPECT_TRUE(console->input_line->isAcceptingInput());
    typeText("again");
    EXPECT_EQ(pressed(KEY_ENTER, 3, 4), "WARNING: Unsupported key received: 13 at (3,4)\n");
    EXPECT_EQ(linesSentByClient(), Lines{"54 again"});
}

TEST_F(InputTest, ThePromptsLineTakesKeysBeforeThePlayerExists)
{
    // The server's 220 opens the line with the prompt it names, without a player's object or a
    // TAB.
    protocol->dispatch("220 51");
    // An Enter before the name sends nothing and loses no key typed after it.
    keyPressed(KEY_ENTER, 0, 0);
    EXPECT_EQ(linesSentByClient(), Lines{});
    typeText("traveller");
    keyPressed(KEY_ENTER, 0, 0);
    EXPECT_EQ(linesSentByClient(), Lines{"51 traveller"});
    // After the answer to prompt 51 the line is back at 54, so later text goes out as speech.
    EXPECT_EQ(console->prompt, 54);
    EXPECT_FALSE(console->input_line->isVisible());
}

TEST_F(InputTest, SpecialKeysSetTheCameraAndToggleTheMenuBar)
{
    // With or without the player's object, and with the entry line shown.
    protocol->dispatch("220 54");
    const std::string no_output;
    CaptureStderr();
    specialKeyPressed(GLUT_KEY_F2, 0, 0);
    EXPECT_EQ(config->camera, 1);
    // F12 is accepted without a warning and leaves the camera alone, which is why the capture
    // spans all three keys.
    specialKeyPressed(GLUT_KEY_F12, 0, 0);
    EXPECT_EQ(config->camera, 1);
    specialKeyPressed(GLUT_KEY_F1, 0, 0);
    EXPECT_EQ(config->camera, 0);
    EXPECT_EQ(GetCapturedStderr(), no_output);

    ASSERT_TRUE(menu->menu_bar->isVisible());
    specialKeyPressed(GLUT_KEY_INSERT, 0, 0);
    EXPECT_FALSE(menu->menu_bar->isVisible());
    specialKeyPressed(GLUT_KEY_INSERT, 0, 0);
    EXPECT_TRUE(menu->menu_bar->isVisible());

    CaptureStderr();
    specialKeyPressed(GLUT_KEY_F3, 5, 6);
    specialKeyPressed(GLUT_KEY_LEFT, 7, 8);
    // The codes are GLUT's own: 3 for F3 and 100 for the left arrow.
    EXPECT_EQ(GetCapturedStderr(), "WARNING: Unsupported special key received: 3 at (5,6)\n"
                                   "WARNING: Unsupported special key received: 100 at (7,8)\n");
}

TEST_F(InputTest, MouseLooksAroundOnlyInEyeMode)
{
    placePlayer(350);
    display->pitch = 70;
    config->camera = 0;
    input->last_x = 100;
    input->last_y = 100;
    // Outside eye mode a motion just updates the last position; heading and pitch stay.
    mouseMotion(80, 90);
    EXPECT_EQ(player->getCoord().hpr[0], 350.0f);
    EXPECT_EQ(display->pitch, 70.0f);
    EXPECT_EQ(input->last_x, 80);
    EXPECT_EQ(input->last_y, 90);

    // F2 keeps the last position, so the first motion is a small one: dx 20, dy 10.
    specialKeyPressed(GLUT_KEY_F2, 0, 0);
    int moves = player->getMoveCount();
    mouseMotion(60, 80);
    expectCoord(player->getCoord(), 100, 200, player->getCoord().xyz[2], 0, "350 + 20 wraps to 0");
    // 70 + 10 would be 80 and is held at 75. The heading came to 370, and anything above 355
    // becomes exactly 0, not 10.
    EXPECT_EQ(display->pitch, 75.0f);
    EXPECT_EQ(player->getMoveCount(), moves + 1);

    struct Case {
        int x;
        float heading;
    };
    // Each x is measured from the one before, starting at 60 with heading 0, and moving left adds
    // to the heading: 70 gives -10, so 350; 75 gives 345; 60 gives 360, so 0; 70 gives 350 again;
    // 63 gives 357, so 0.
    const Case turns[] = {{70, 350}, {75, 345}, {60, 0}, {70, 350}, {63, 0}};
    for (const Case &turn : turns) {
        mouseMotion(turn.x, 80);
        EXPECT_EQ(player->getCoord().hpr[0], turn.heading) << turn.x;
    }
    mouseMotion(63, 300);
    // 220 down from 75 would be -145, so one large motion stops at the limit just as single key
    // presses do.
    EXPECT_EQ(display->pitch, -75.0f);
    EXPECT_EQ(linesSentByClient(), Lines{}) << "looking is local";

    // The next step starts from the looked-at heading.
    keyPressed('8', 0, 0);
    EXPECT_EQ(linesSentByClient(), Lines{"50 100.000000 210.000000 0.000000"});
}

TEST_F(InputTest, MouseButtonsWriteTheirDebugLine)
{
    int saved_debug = config->debug;
    config->debug = 1;
    CaptureStderr();
    mouseButton(GLUT_LEFT_BUTTON, GLUT_DOWN, 320, 240);
    mouseButton(GLUT_LEFT_BUTTON, GLUT_UP, 320, 240);
    // Put back before the comparison, so that the tests after this one keep their setting whatever
    // it finds.
    config->debug = saved_debug;
    // Press and release share the same word; the second number tells them apart, 0 for down and 1
    // for up.
    EXPECT_EQ(GetCapturedStderr(), "DEBUG: mouseDown: 0 0 320 240\nDEBUG: mouseDown: 0 1 320 240\n");
}
