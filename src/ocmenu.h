// ocmenu.h -- the menu bar and the actions of its entries
#pragma once

class puObject;
class puMenuBar;

class Menu {
public:
    Menu();
    ~Menu();

    void build();

    puMenuBar *menu_bar;
};

// Actions the rc file runs too, before any window or GL context exists: then
// they only record the setting, and the screen opening applies it.
void menuNoTextures(puObject *widget);
void menuNoMouse(puObject *widget);
void menuNoMousetrap(puObject *widget);
void menuMousetrap(puObject *widget);
void menuNoFog(puObject *widget);

extern Menu *menu;
