// ocdisplay.cpp -- the GLUT window: its size, opening it with its callbacks, and its reshape
#include "ocdisplay.h"

#include <climits>

#include <GL/freeglut.h>
#include <plib/ssg.h>
#include <plib/puGLUT.h>

#include "occlock.h"
#include "occonfig.h"
#include "occonsole.h"
#include "ocdebug.h"
#include "ocinput.h"
#include "ocscene.h"

Display *display = nullptr;

Display::Display()
    : bpp(DISPLAY_DEFAULT_BPP), width(DISPLAY_DEFAULT_WIDTH), height(DISPLAY_DEFAULT_HEIGHT),
      windowed_width(DISPLAY_DEFAULT_WIDTH), windowed_height(DISPLAY_DEFAULT_HEIGHT), pitch(0),
      pacer(getTime, sleepUntil), clock(getTime), open(false)
{
    debug->print("Display constructor");
}

Display::~Display()
{
    closeScreen();
    debug->print("Display destructor");
}

namespace {

// The bound from the screen's size in pixels, or none when GLUT knows no size.
int screenBound(GLenum what)
{
    const int size = glutGet(what);
    return size > 0 ? size : INT_MAX;
}

}  // namespace

void Display::useConfiguredSize()
{
    if (config->screen_width == 0 || config->screen_height == 0 || config->bpp == 0)
        return;
    width = Config::keepWithin("screen_width", config->screen_width, DISPLAY_LEAST_SIZE,
                               screenBound(GLUT_SCREEN_WIDTH));
    height = Config::keepWithin("screen_height", config->screen_height, DISPLAY_LEAST_SIZE,
                                screenBound(GLUT_SCREEN_HEIGHT));
    bpp = config->bpp;
}

void Display::keepWithinViewport()
{
    // GL requires the largest viewport to cover the screen, so only a driver
    // that breaks that rule makes this cut in a size held to the screen.
    GLint most[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, most);
    if (most[0] <= 0 || most[1] <= 0)
        return;
    const int kept_width = Config::keepWithin("screen_width", width, DISPLAY_LEAST_SIZE, most[0]);
    const int kept_height = Config::keepWithin("screen_height", height, DISPLAY_LEAST_SIZE, most[1]);
    if (kept_width == width && kept_height == height)
        return;
    width = kept_width;
    height = kept_height;
    glutReshapeWindow(width, height);
}

void Display::openScreen()
{
    debug->print("Opening screen...");
    config->camera = 0;
    pitch = 0;

    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(width, height);
    glutInitWindowPosition(0, 0);
    glutCreateWindow(DISPLAY_WINDOW_TITLE);
    keepWithinViewport();
    // Closing the window ends the main loop, so the orderly shutdown runs.
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);

    glutReshapeFunc(reshape);
    glutDisplayFunc(drawFrame);
    glutKeyboardFunc(keyPressed);
    glutSpecialFunc(specialKeyPressed);
    glutMouseFunc(mouseButton);
    glutPassiveMotionFunc(mouseMotion);
    glutMotionFunc(mouseMotion);
    // Only the modern controls act on these.
    glutKeyboardUpFunc(keyReleased);
    glutSpecialUpFunc(specialKeyReleased);
    glutEntryFunc(pointerEntry);
    // Frames count as coming from here: the first is drawn once the window is mapped.
    watch.start(clock());
    serveUnseenWindow(0);

    if (config->nomousetrap != 1)
        glutWarpPointer(width / 2, height / 2);

    debug->print("ssgInit");
    ssgInit();
    open = true;
    // The rc file could only record this: ssg had no context then.
    if (config->notexture == 1)
        ssgOverrideTexture(true);

    scene->init();
    console->init();
    status.init();

    glEnable(GL_DEPTH_TEST);
    if (config->nofog != 0)
        glDisable(GL_FOG);
    glShadeModel(config->nosmooth != 0 ? GL_FLAT : GL_SMOOTH);
    debug->print("Screen opened.");
}

void Display::closeScreen()
{
    debug->print("Closing screen...");
    debug->print("Screen closed.");
}

void reshape(int width, int height)
{
    display->width = width;
    display->height = height;
    glViewport(0, 0, width, height);
    // A window narrower than the margin still leaves the line one pixel wide.
    int line_width = width - CONSOLE_MARGIN;
    if (line_width < 1)
        line_width = 1;
    console->input_line->setSize(line_width, CONSOLE_INPUT_HEIGHT);
}
