// ocmain.cpp -- the entry point: builds the global instances and enters the GLUT main loop
#include <GL/freeglut.h>

#include "occonfig.h"
#include "ocdisplay.h"
#include "ocerror.h"
#include "ocinstances.h"
#include "ocsocket.h"

int main(int argc, char **argv)
{
    error = new Error();
    config = new Config();
    config->readDefaultFiles();
    createInstances();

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
    deleteInstances();
    return 0;
}
