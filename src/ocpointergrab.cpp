// ocpointergrab.cpp -- the pointer held inside the window and hidden, for mouse look by relative motion; held keys told from repeats
#include "ocpointergrab.h"

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <plib/pu.h>

#include "occonfig.h"

PointerGrab::PointerGrab() : taken(false) {}

bool PointerGrab::take()
{
    if (taken)
        return true;
    Display *x = glXGetCurrentDisplay();
    const Window window = glXGetCurrentDrawable();
    if (x == nullptr || window == None)
        return false;
    const unsigned int events = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    // Events keep going to GLUT's window as they do without the grab.
    if (XGrabPointer(x, window, True, events, GrabModeAsync, GrabModeAsync, window, None, CurrentTime) !=
        GrabSuccess)
        return false;
    taken = true;
    glutSetCursor(GLUT_CURSOR_NONE);
    puHideCursor();
    return true;
}

void PointerGrab::release()
{
    if (!taken)
        return;
    taken = false;
    Display *x = glXGetCurrentDisplay();
    if (x != nullptr) {
        XUngrabPointer(x, CurrentTime);
        XFlush(x);
    }
    glutSetCursor(GLUT_CURSOR_INHERIT);
    if (config->nomouse != 1)
        puShowCursor();
}

bool PointerGrab::windowHasFocus() const
{
    Display *x = glXGetCurrentDisplay();
    const Window window = glXGetCurrentDrawable();
    if (x == nullptr || window == None)
        return false;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    return focus == window || focus == PointerRoot;
}

bool detectAutoRepeat()
{
    Display *x = glXGetCurrentDisplay();
    Bool supported = False;
    return x != nullptr && XkbSetDetectableAutoRepeat(x, True, &supported) && supported;
}
