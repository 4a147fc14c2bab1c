// ocmain.cpp -- the entry point: builds the global instances and enters the GLUT main loop
#include <GL/freeglut.h>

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

int main(int argc, char **argv)
{
    error = new Error();
    config = new Config();
    config->readDefaultFiles();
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

    // A value the rc file leaves unset falls back to its default.
    const char *server = config->server != nullptr ? config->server : SOCKET_DEFAULT_SERVER;
    int port = config->port != 0 ? config->port : SOCKET_DEFAULT_PORT;
    sock = new Socket(server, port);

    glutInit(&argc, argv);
    if (config->screen_width != 0 && config->screen_height != 0 && config->bpp != 0) {
        display->width = config->screen_width;
        display->height = config->screen_height;
        display->bpp = config->bpp;
    }
    display->openScreen();
    glutMainLoop();

    display->closeScreen();
    delete sock;
    // The destructors below write debug lines, so debug outlives them.
    delete display;
    delete landscape;
    delete input;
    delete menu;
    delete scene;
    delete perlin;
    delete debug;
    delete error;
    delete config;
    return 0;
}
