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
#include "ocsocket.h"
#include "testsupport.h"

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
    // Frames drain the connection, so there has to be one.
    TestServer server;
    sock = new Socket("127.0.0.1", server.port());
    if (!server.accept()) {
        fprintf(stderr, "the test server saw no connection\n");
        return 1;
    }

    // Settings the rc file may make, so the tests can see the screen opening apply them.
    config->camera = 1;
    config->nosmooth = 1;
    config->notexture = 1;
    glutInit(&argc, argv);
    display->openScreen();
    // The first reshape arrives through the event loop; tests need it done.
    glutMainLoopEvent();
    int status = RUN_ALL_TESTS();
    delete sock;
    return status;
}
