// ocpointergrab.h -- the pointer held inside the window and hidden, for mouse look by relative motion; held keys told from repeats
#pragma once

// The window is the one whose GL context is current: GLUT's.
class PointerGrab {
public:
    PointerGrab();

    // Confines the pointer to the window and hides it (GLUT's pointer and
    // PUI's); false when X refuses, as it does before the window is
    // viewable or while another client holds the pointer.
    bool take();
    // Lets the pointer go and shows it again (PUI's unless config's nomouse is 1).
    void release();
    bool isTaken() const { return taken; }
    // Whether keys reach the window: it has the input focus, or the focus
    // follows the pointer (no window manager). Asks the X server.
    bool windowHasFocus() const;

private:
    bool taken;
};

// Asks the X server to send a held key's auto-repeat as key-downs alone,
// without the key-ups X puts between them otherwise (XKB's detectable
// auto-repeat), to this client; false when the server cannot.
bool detectAutoRepeat();
