// ocmenu.cpp -- the menu bar and the actions of its entries
#include "ocmenu.h"

#include <GL/gl.h>
#include <plib/ssg.h>
#include <plib/puGLUT.h>

#include "occonfig.h"
#include "ocdebug.h"
#include "ocdisplay.h"

Menu *menu = nullptr;

namespace {

// The rc file runs actions before the window exists; GL, ssg and PUI wait for it.
bool windowOpen() { return display != nullptr && display->isOpen(); }

}  // namespace

Menu::Menu() : menu_bar(nullptr) { debug->print("Menu constructor"); }

Menu::~Menu() { debug->print("Menu destructor"); }

void Menu::build()
{
    // not yet: the menu bar with its three menus and fifteen entries.
}

void menuNoTextures(puObject *)
{
    config->notexture = 1;
    // ssgOverrideTexture needs ssg's context; the screen opening applies the
    // recorded setting once ssgInit has run.
    if (windowOpen())
        ssgOverrideTexture(true);
}

void menuNoMouse(puObject *)
{
    config->nomouse = 1;
    if (windowOpen())
        puHideCursor();
}

void menuNoMousetrap(puObject *)
{
    config->nomousetrap = 1;
    config->mousetrap = 0;
}

void menuMousetrap(puObject *)
{
    config->nomousetrap = 0;
    config->mousetrap = 1;
}

void menuNoFog(puObject *)
{
    config->nofog = 1;
    if (windowOpen())
        glDisable(GL_FOG);
}
