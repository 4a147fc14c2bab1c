// ocwindowfocus.cpp -- whether the client's window has the keyboard's focus, asked of the X server now and then
#include "ocwindowfocus.h"

#include <GL/glx.h>
#include <X11/Xlib.h>

namespace {

int ignoreError(Display *, XErrorEvent *) { return 0; }

// Xlib's own handler ends the process on an error. A window manager may
// destroy the frame around the window between two questions about it (when
// it restarts, say): that answer is only lost, the next comes a check later.
class IgnoredErrors {
public:
    explicit IgnoredErrors(Display *x) : x(x), previous(XSetErrorHandler(ignoreError)) {}
    ~IgnoredErrors()
    {
        XSync(x, False);
        XSetErrorHandler(previous);
    }
    IgnoredErrors(const IgnoredErrors &) = delete;
    IgnoredErrors &operator=(const IgnoredErrors &) = delete;

private:
    Display *x;
    XErrorHandler previous;
};

// The child of the root that holds the window: the window itself, or the
// frame a window manager put around it. Only the window's own ancestors are
// asked about, and they live as long as it does.
Window topLevel(Display *x, Window window)
{
    for (;;) {
        Window root = 0, parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(x, window, &root, &parent, &children, &count) == 0)
            return window;
        if (children != nullptr)
            XFree(children);
        if (parent == root || parent == 0)
            return window;
        window = parent;
    }
}

// Keys go to the window under the pointer.
bool pointerOver(Display *x, Window top)
{
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x_in = 0, y_in = 0;
    unsigned int buttons = 0;
    if (XQueryPointer(x, DefaultRootWindow(x), &root, &child, &root_x, &root_y, &x_in, &y_in, &buttons) == 0)
        return false;
    return child == top;
}

}  // namespace

bool WindowFocus::hasFocus(double now)
{
    if (!asked || now - asked_at >= WINDOW_FOCUS_CHECK_INTERVAL) {
        has_focus = ask();
        asked = true;
        asked_at = now;
    }
    return has_focus;
}

bool WindowFocus::ask()
{
    Display *x = glXGetCurrentDisplay();
    const GLXDrawable window = glXGetCurrentDrawable();
    if (x == nullptr || window == 0)
        return true;
    IgnoredErrors ignored(x);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x, &focus, &revert);
    if (focus == None)
        return false;
    const Window top = topLevel(x, window);
    // Without a window manager the focus mostly follows the pointer; the
    // root as the focus sends the keys to the window under it too.
    if (focus == PointerRoot || focus == DefaultRootWindow(x))
        return pointerOver(x, top);
    return focus == window || focus == top;
}
