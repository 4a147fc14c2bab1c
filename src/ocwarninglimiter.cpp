// ocwarninglimiter.cpp -- decides which warnings of a flood are written and counts the rest
#include "ocwarninglimiter.h"

// A warning is counted first against the window's total, then against its own text's count; both
// checks add what they refuse to left_out, which the take methods hand over as they clear the
// window.
WarningLimiter::WarningLimiter() : open(false), any_text(0), left_out(0) {}

bool WarningLimiter::admitAny(Clock::time_point now)
{
    if (!open) {
        open = true;
        opened_at = now;
    }
    if (any_text < WARNING_MAX_OF_ANY_TEXT) {
        any_text++;
        return true;
    }
    left_out++;
    return false;
}

bool WarningLimiter::admitText(const char *text)
{
    // A new text starts at 0, so its 100th warning passes and its 101st is left out.
    if (++of_text[text] <= WARNING_MAX_OF_ONE_TEXT)
        return true;
    left_out++;
    return false;
}

long WarningLimiter::takeEndedCount(Clock::time_point now)
{
    if (!open || now - opened_at < WARNING_WINDOW)
        return 0;
    return takeCount();
}

long WarningLimiter::takeCount()
{
    long count = left_out;
    open = false;
    any_text = 0;
    left_out = 0;
    of_text.clear();
    return count;
}
