// ocmenu.h -- the menu bar and the actions of its entries
#pragma once

class puObject;
class puMenuBar;
class puDialogBox;

constexpr const char *MENU_ABOUT_TEXT = "Ormel 3D 0.00/O3";
// Frames on which leaving full screen re-asks for the windowed size: freeglut
// under some X servers restores the size from before full screen instead.
constexpr int MENU_WINDOWED_RETRIES = 60;

class Menu {
public:
    Menu();
    ~Menu();

    void build();
    // Once a frame: finishes what an action had to leave to a later frame.
    void update();

    puMenuBar *menu_bar;
    // Frames left in which to insist on the windowed size.
    int windowed_retries;
};

void menuExit(puObject *widget);
void menuToggleFullscreen(puObject *widget);
void menuTextures(puObject *widget);
void menuMouse(puObject *widget);
void menuNoWireframe(puObject *widget);
void menuWireframe(puObject *widget);
void menuFog(puObject *widget);
void menuFlat(puObject *widget);
void menuSmooth(puObject *widget);
void menuAbout(puObject *widget);
// Actions the rc file runs too, before any window or GL context exists: then
// they only record the setting, and the screen opening applies it.
void menuNoTextures(puObject *widget);
void menuNoMouse(puObject *widget);
void menuNoMousetrap(puObject *widget);
void menuMousetrap(puObject *widget);
void menuNoFog(puObject *widget);

void showAbout(const char *text);
// The OK button's callback; PUI frees the dialog once it has handled the click or key.
void closeAbout(puObject *widget);

extern puDialogBox *about_dialog;
extern Menu *menu;
