// ocwindowfocus.h -- whether the client's window has the keyboard's focus, asked of the X server now and then
#pragma once

// The X server is asked again after this many seconds at the earliest: a
// few round trips each time, and a change of focus is followed well within
// a person's notice.
constexpr double WINDOW_FOCUS_CHECK_INTERVAL = 0.25;

// The window is the GL context's current drawable, so one is asked about
// only while GLUT's window is current. Times are seconds of one clock.
class WindowFocus {
public:
    // Whether the keys go to the window, as last asked; asks again once the interval has passed.
    bool hasFocus(double now);

private:
    // Without an X window to ask about (no GLX context current) the window counts as focused.
    static bool ask();

    bool has_focus = true;
    bool asked = false;
    double asked_at = 0;
};
