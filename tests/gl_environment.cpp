// gl_environment.cpp -- main of the GL tests: one real window, opened as the client opens it
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include "occonfig.h"
#include "occonsole.h"
#include "ocdebug.h"
#include "ocdisplay.h"
#include "ocerror.h"
#include "ocinput.h"
#include "oclandscape.h"
#include "ocmenu.h"
#include "ocperlin.h"
#include "ocprotocol.h"
#include "ocscene.h"

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (getenv("DISPLAY") == nullptr) {
        fprintf(stderr, "the GL tests need an X server: run them through run_in_xvfb.py\n");
        return 1;
    }
    error = new Error();
    config = new Config();
    debug = new Debug();
    display = new Display();
    landscape = new Landscape();
    input = new Input();
    menu = new Menu();
    scene = new Scene();
    protocol = new Protocol();
    perlin = new Perlin();
    console = new Console();

    glutInit(&argc, argv);
    display->openScreen();
    // The first reshape arrives through the event loop; tests need it done.
    glutMainLoopEvent();
    return RUN_ALL_TESTS();
}
