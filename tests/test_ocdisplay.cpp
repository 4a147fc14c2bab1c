// test_ocdisplay.cpp -- the window as opened, the frame loop's line intake, reshape
#include <GL/freeglut.h>
#include <gtest/gtest.h>
#include <plib/puGLUT.h>
#include <plib/ssg.h>

#include "occonfig.h"
#include "occonsole.h"
#include "ocdisplay.h"
#include "ocsocket.h"
#include "testsupport.h"

TEST(DisplayTest, OpenScreenAppliesTheSettings)
{
    EXPECT_TRUE(display->isOpen());
    EXPECT_EQ(glutGet(GLUT_WINDOW_WIDTH), 640);
    EXPECT_EQ(glutGet(GLUT_WINDOW_HEIGHT), 480);
    EXPECT_EQ(glutGet(GLUT_WINDOW_DOUBLEBUFFER), 1);
    EXPECT_GT(glutGet(GLUT_WINDOW_DEPTH_SIZE), 0);
    // The rc file asked for camera 1: the window always starts in mode 0.
    EXPECT_EQ(config->camera, 0);
    EXPECT_EQ(display->pitch, 0);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    GLint shade = 0;
    glGetIntegerv(GL_SHADE_MODEL, &shade);
    EXPECT_EQ(shade, GL_FLAT);  // nosmooth was set
    // notexture from the rc file waits for ssgInit, then takes effect.
    EXPECT_TRUE(ssgGetCurrentContext()->textureOverridden());
}

TEST(DisplayTest, DrawFrameTakesEveryQueuedLine)
{
    for (const char *text : {"52 1", "56 10", "hello"})
        sock->queueLine(heapText(text));
    drawFrame();
    char *left = sock->nextLine();
    EXPECT_EQ(left, nullptr);
    delete[] left;
}

TEST(DisplayTest, ReshapeKeepsSizeViewportAndInputLine)
{
    struct Case {
        int width, height, line_width;
    };
    // The line keeps one pixel when the window is narrower than its margin.
    const Case cases[] = {{800, 600, 795}, {640, 480, 635}, {5, 40, 1}, {2, 40, 1}};
    for (const Case &c : cases) {
        reshape(c.width, c.height);
        EXPECT_EQ(display->width, c.width);
        EXPECT_EQ(display->height, c.height);
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[0], 0);
        EXPECT_EQ(viewport[1], 0);
        EXPECT_EQ(viewport[2], c.width);
        EXPECT_EQ(viewport[3], c.height);
        int w = 0, h = 0, x = 0, y = 0;
        console->input_line->getSize(&w, &h);
        console->input_line->getPosition(&x, &y);
        EXPECT_EQ(w, c.line_width) << "window width " << c.width;
        EXPECT_EQ(h, CONSOLE_INPUT_HEIGHT);
        EXPECT_EQ(x, 5);
        EXPECT_EQ(y, 25);
    }
    reshape(640, 480);
}

TEST(DisplayTest, CloseScreenKeepsTheWindow)
{
    int window = glutGetWindow();
    display->closeScreen();
    EXPECT_EQ(glutGetWindow(), window);
    EXPECT_NE(window, 0);
}
