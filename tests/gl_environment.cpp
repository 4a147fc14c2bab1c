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
#include "ocmapquad.h"
#include "ocmenu.h"
#include "ocperlin.h"
#include "ocprotocol.h"
#include "ocscene.h"
#include "ocsocket.h"
#include "gl_environment.h"

#include <filesystem>

TestServer *gl_server = nullptr;

namespace {

constexpr const char *BATCH_MARKER = "-- end of batch --";

}  // namespace

std::vector<std::string> linesSentByClient()
{
    sock->send("%s", BATCH_MARKER);
    std::vector<std::string> lines;
    std::string line;
    while (gl_server->receiveLine(&line) && line != BATCH_MARKER)
        lines.push_back(line);
    return lines;
}

FreshMapTree::FreshMapTree(bool with_cache) : previous(map_root)
{
    if (with_cache)
        std::filesystem::create_directory("cache");
    map_root = new MapQuad(nullptr, 0, 0, 0);
}

FreshMapTree::~FreshMapTree()
{
    delete map_root;
    map_root = previous;
}

std::string patternGrid()
{
    // Printable, no blanks; cells 8 rows or columns apart never match.
    std::string grid;
    for (int cell = 0; cell < 256; cell++)
        grid += char('!' + cell * 7 % 94);
    return grid;
}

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
    map_root = new MapQuad(nullptr, 0, 0, 0);
    // Frames drain the connection, so there has to be one.
    TestServer server;
    gl_server = &server;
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
