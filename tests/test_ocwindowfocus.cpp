// test_ocwindowfocus.cpp -- whether the window has the keyboard's focus, as the X server of the GL tests says
#include <gtest/gtest.h>

#include <GL/glx.h>
#include <X11/Xlib.h>

#include "ocwindowfocus.h"

namespace {

// Puts the focus and the pointer back where the X server had them.
class KeptFocus {
public:
    // Notes the focus window, its revert mode and the pointer's place on the root. XQueryPointer
    // insists on filling the child, the window coordinates and the buttons too; those are dropped.
    explicit KeptFocus(::Display *x) : x(x)
    {
        XGetInputFocus(x, &focus, &revert);
        Window child = 0;
        int window_x = 0, window_y = 0;
        unsigned int buttons = 0;
        XQueryPointer(x, DefaultRootWindow(x), &root, &child, &pointer_x, &pointer_y, &window_x, &window_y,
                      &buttons);
    }
    ~KeptFocus()
    {
        XSetInputFocus(x, focus, revert, CurrentTime);
        // With None as the source window the move is unconditional, and the saved coordinates are
        // relative to the root.
        XWarpPointer(x, None, root, 0, 0, 0, 0, pointer_x, pointer_y);
        // Xlib buffers requests; this waits until the server has handled them, so the next test
        // starts from the restored state.
        XSync(x, False);
    }
    // A copy would put the focus and the pointer back a second time.
    KeptFocus(const KeptFocus &) = delete;
    KeptFocus &operator=(const KeptFocus &) = delete;

private:
    ::Display *x;
    Window focus = 0;
    int revert = 0;
    Window root = 0;
    int pointer_x = 0, pointer_y = 0;
};

}  // namespace

TEST(WindowFocus, KeysGoToTheWindowWithTheFocusOrUnderThePointer)
{
    ::Display *x = glXGetCurrentDisplay();
    const Window window = glXGetCurrentDrawable();
    ASSERT_NE(x, nullptr);
    XWindowAttributes attributes = {};
    ASSERT_NE(XGetWindowAttributes(x, window, &attributes), 0);
    // Focus can only be given to a window that is shown.
    ASSERT_EQ(attributes.map_state, IsViewable);
    const Window root = DefaultRootWindow(x);
    KeptFocus kept(x);
    struct Case {
        const char *name;
        Window focus;
        bool pointer_inside;
        bool focused;
    };
    // With PointerRoot or the root as focus, keys go to the window under the pointer, so those
    // rows come in pairs that differ only in the pointer.
    const Case cases[] = {
        {"the window itself, the pointer outside", window, false, true},
        {"nothing", None, true, false},
        {"the window under the pointer, inside", PointerRoot, true, true},
        {"the window under the pointer, outside", PointerRoot, false, false},
        {"the root, the pointer inside", root, true, true},
        {"the root, the pointer outside", root, false, false},
    };
    WindowFocus focus;
    double now = 0;
    for (const Case &c : cases) {
        XSetInputFocus(x, c.focus, RevertToPointerRoot, CurrentTime);
        // Outside: past the window's far corner, on the screen still.
        const int to_x = c.pointer_inside ? attributes.width / 2 : attributes.x + attributes.width + 20;
        const int to_y = c.pointer_inside ? attributes.height / 2 : attributes.y + attributes.height + 20;
        // Inside, the target is the window's middle in its own coordinates: a width of 200 gives x
        // = 100. Outside, it is a point in the root's coordinates.
        if (c.pointer_inside)
            XWarpPointer(x, None, window, 0, 0, 0, 0, to_x, to_y);
        else
            XWarpPointer(x, None, root, 0, 0, 0, 0, to_x, to_y);
        XSync(x, False);
        // One WindowFocus serves all cases, so a whole interval must pass before each question or
        // it would repeat the previous case's answer.
        now += WINDOW_FOCUS_CHECK_INTERVAL;
        EXPECT_EQ(focus.hasFocus(now), c.focused) << c.name;
    }
}

TEST(WindowFocus, TheXServerIsAskedAgainOnlyOnceTheIntervalHasPassed)
{
    ::Display *x = glXGetCurrentDisplay();
    const Window window = glXGetCurrentDrawable();
    ASSERT_NE(x, nullptr);
    KeptFocus kept(x);
    WindowFocus focus;
    XSetInputFocus(x, window, RevertToPointerRoot, CurrentTime);
    XSync(x, False);
    EXPECT_TRUE(focus.hasFocus(10));
    XSetInputFocus(x, None, RevertToPointerRoot, CurrentTime);
    XSync(x, False);
    // The focus is already gone, but only nine tenths of the interval have passed, so the old
    // answer stands.
    EXPECT_TRUE(focus.hasFocus(10 + WINDOW_FOCUS_CHECK_INTERVAL * 0.9));
    // Exactly one interval after the first question counts as passed. The call in between did not
    // restart the interval.
    EXPECT_FALSE(focus.hasFocus(10 + WINDOW_FOCUS_CHECK_INTERVAL));
}
