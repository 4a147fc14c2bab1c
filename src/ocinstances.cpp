// ocinstances.cpp -- the global instances: built in start-up order, freed in shutdown order
#include "ocinstances.h"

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

void createInstances()
{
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
}

void deleteInstances()
{
    delete display;
    delete landscape;
    delete input;
    delete menu;
    delete scene;
    delete perlin;
    delete debug;
    delete error;
    delete config;
}
