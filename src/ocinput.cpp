// ocinput.cpp -- keyboard and mouse callbacks
#include "ocinput.h"

#include "ocdebug.h"

Input *input = nullptr;

Input::Input() : last_x(0), last_y(0) { debug->print("Input constructor"); }

Input::~Input() { debug->print("Input destructor"); }

// not yet: keys, PUI first, movement requests, the console's TAB.
void keyPressed(unsigned char, int, int) {}

// not yet: camera modes, the menu bar toggle.
void specialKeyPressed(int, int, int) {}

// not yet: PUI's clicks and the debug line.
void mouseButton(int, int, int, int) {}

// not yet: PUI's pointer and eye-mode looking.
void mouseMotion(int, int) {}
