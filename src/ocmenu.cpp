// ocmenu.cpp -- the menu bar and the actions of its entries
#include "ocmenu.h"

#include <GL/freeglut.h>
#include <plib/ssg.h>
#include <plib/puGLUT.h>

#include "occonfig.h"
#include "occonsole.h"
#include "ocdebug.h"
#include "ocdisplay.h"
#include "ocerror.h"

// Builds the menu bar and carries out what its entries ask for. PUI calls an action when its entry
// is picked; the action changes GL, ssg, PUI or window state and, for most settings, records the
// choice in the shared config. The actions ignore their widget argument, so other code can call
// them with null. Leaving full screen takes several frames, so that action only sets a counter,
// which Menu::update works down frame by frame.
Menu *menu = nullptr;
puDialogBox *about_dialog = nullptr;

namespace {

constexpr int FULLSCREEN_ON = 1;

constexpr int ABOUT_X = 150;
constexpr int ABOUT_Y = 50;
constexpr int ABOUT_WIDTH = 400;
constexpr int ABOUT_HEIGHT = 100;
constexpr int ABOUT_TEXT_X = 10;
constexpr int ABOUT_TEXT_Y = 70;
constexpr int ABOUT_OK_X = 180;
constexpr int ABOUT_OK_Y = 10;
// The grey the default scheme's white at 0.6 gives over the cleared black.
constexpr float ABOUT_FACE[4] = {0.6f, 0.6f, 0.6f, 1};

// PUI stacks each entry above the one before: the arrays run bottom-first.
char *ormel_entries[] = {const_cast<char *>("Exit"), nullptr};
// Entry and action are paired by index, and the null ends both lists.
puCallback ormel_actions[] = {menuExit, nullptr};

char *settings_entries[] = {
    const_cast<char *>("Smooth"),       const_cast<char *>("Flat"),
    const_cast<char *>("Fog"),          const_cast<char *>("No Fog"),
    const_cast<char *>("Wireframe"),    const_cast<char *>("No Wireframe"),
    const_cast<char *>("Mousetrap"),    const_cast<char *>("No Mousetrap"),
    const_cast<char *>("Mouse"),        const_cast<char *>("No Mouse"),
    const_cast<char *>("Textures"),     const_cast<char *>("No Textures"),
    const_cast<char *>("Toggle Fullscreen"), nullptr};
// Must keep the order of settings_entries: index 2 is "Fog" there and menuFog here. An entry added
// to one array alone shifts every later pair.
puCallback settings_actions[] = {
    menuSmooth,   menuFlat,        menuFog,         menuNoFog,      menuWireframe,
    menuNoWireframe, menuMousetrap, menuNoMousetrap, menuMouse,     menuNoMouse,
    menuTextures, menuNoTextures,  menuToggleFullscreen, nullptr};

char *help_entries[] = {const_cast<char *>("About..."), nullptr};
puCallback help_actions[] = {menuAbout, nullptr};

// The rc file runs actions before the window exists; GL, ssg and PUI wait for it.
bool windowOpen() { return display != nullptr && display->isOpen(); }

// GLUT only queues these requests, so display's width and height still hold the old size on
// return.
void requestWindowedSize()
{
    glutReshapeWindow(display->windowed_width, display->windowed_height);
    glutPositionWindow(0, 0);
}

}  // namespace

Menu::Menu() : menu_bar(nullptr), windowed_retries(0) { debug->print("Menu constructor"); }

Menu::~Menu() { debug->print("Menu destructor"); }

// Needs PUI running, which is why this work is not in the constructor.
void Menu::build()
{
    menu_bar = new puMenuBar(-1);
    menu_bar->add_submenu("Ormel", ormel_entries, ormel_actions);
    menu_bar->add_submenu("Settings", settings_entries, settings_actions);
    menu_bar->add_submenu("Help", help_entries, help_actions);
    // Ends the group; widgets made before this call would become children of the bar.
    menu_bar->close();
    if (config->nomenu)
        menu_bar->hide();
}

void Menu::update()
{
    if (windowed_retries == 0)
        return;
    // Counting down before the test bounds the effort: from 60, a window that never takes the size
    // is asked 60 more times, then left alone.
    windowed_retries--;
    if (display->width == display->windowed_width && display->height == display->windowed_height)
        windowed_retries = 0;
    else
        requestWindowedSize();
}

void menuExit(puObject *)
{
    debug->print("Exit selected from menu");
    quitClient(0);
}

void menuToggleFullscreen(puObject *)
{
    if (config->fullscreen == FULLSCREEN_ON) {
        requestWindowedSize();
        // The request above may be undone by the X server, so update() repeats it until the size
        // fits.
        menu->windowed_retries = MENU_WINDOWED_RETRIES;
        config->fullscreen = 0;
    } else {
        glutFullScreen();
        // Drops retries left from an earlier switch, which would otherwise pull the window out of
        // full screen again.
        menu->windowed_retries = 0;
        config->fullscreen = FULLSCREEN_ON;
    }
}

void menuNoTextures(puObject *)
{
    config->notexture = 1;
    // ssgOverrideTexture needs ssg's context; the screen opening applies the
    // recorded setting once ssgInit has run.
    if (windowOpen())
        ssgOverrideTexture(true);
}

void menuTextures(puObject *)
{
    // Calls ssg unconditionally, so unlike menuNoTextures it needs the open window.
    ssgOverrideTexture(false);
    config->notexture = 0;
}

void menuNoMouse(puObject *)
{
    config->nomouse = 1;
    if (windowOpen())
        puHideCursor();
}

void menuMouse(puObject *)
{
    config->nomouse = 0;
    puShowCursor();
}

void menuNoMousetrap(puObject *)
{
    // The two flags are opposites and are set together; only config is touched, so no window is
    // needed.
    config->nomousetrap = 1;
    config->mousetrap = 0;
}

void menuMousetrap(puObject *)
{
    config->nomousetrap = 0;
    config->mousetrap = 1;
}

void menuNoWireframe(puObject *)
{
    glClearColor(0.4f, 0.7f, 1.0f, 1.0f);
    glEnable(GL_LIGHTING);
    glEnable(GL_FOG);
    glEnable(GL_LIGHT0);
    glShadeModel(GL_SMOOTH);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    config->wireframe = 0;
}

void menuWireframe(puObject *)
{
    // Takes effect at the next glClear. With lighting and fog off, the lines keep their plain
    // colours against white.
    glClearColor(1, 1, 1, 0);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_LIGHT0);
    glShadeModel(GL_FLAT);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    config->wireframe = 1;
}

void menuNoFog(puObject *)
{
    // Recorded first, so the choice is kept even when there is no GL context yet.
    config->nofog = 1;
    if (windowOpen())
        glDisable(GL_FOG);
}

void menuFog(puObject *) { glEnable(GL_FOG); }

void menuFlat(puObject *)
{
    config->nosmooth = 1;
    glShadeModel(GL_FLAT);
}

void menuSmooth(puObject *)
{
    config->nosmooth = 0;
    glShadeModel(GL_SMOOTH);
}

void menuAbout(puObject *) { showAbout(MENU_ABOUT_TEXT); }

void showAbout(const char *text)
{
    // Only one dialog at a time: a second would leave the first unreachable.
    closeAbout(nullptr);
    about_dialog = new puDialogBox(ABOUT_X, ABOUT_Y);
    // Opaque, so the chat history beneath does not read through it.
    puFrame *frame = new puFrame(0, 0, ABOUT_WIDTH, ABOUT_HEIGHT);
    frame->setColourScheme(ABOUT_FACE[0], ABOUT_FACE[1], ABOUT_FACE[2], ABOUT_FACE[3]);
    puText *message = new puText(ABOUT_TEXT_X, ABOUT_TEXT_Y);
    message->setLabel(text);
    puOneShot *ok = new puOneShot(ABOUT_OK_X, ABOUT_OK_Y, "OK");
    ok->makeReturnDefault(TRUE);
    ok->setCallback(closeAbout);
    about_dialog->close();
    about_dialog->reveal();
}

void closeAbout(puObject *)
{
    if (about_dialog == nullptr)
        return;
    // PUI still touches the button after this callback; it frees the queued
    // dialog, with its children, once the click or key is handled.
    puDeleteObject(about_dialog);
    // Null means no dialog is open, so a repeated call returns early instead of queuing the same
    // dialog twice.
    about_dialog = nullptr;
}
