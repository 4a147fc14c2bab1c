// ocframepacer.cpp -- holds the frame loop to the configured frame rate
#include "ocframepacer.h"

FramePacer::FramePacer(double (*clock)(), void (*sleep_until)(double seconds))
    : clock(clock), sleep_until(sleep_until), started(false), due(0)
{
}

void FramePacer::waitForFrame(int frames_per_second)
{
    if (frames_per_second <= 0) {
        // A cap set later starts its count afresh.
        started = false;
        return;
    }
    const double interval = 1.0 / frames_per_second;
    const double now = clock();
    if (!started || now >= due) {
        started = true;
        due = now + interval;
        return;
    }
    sleep_until(due);
    // From the time it was due, not from the wake-up: lateness of the sleep does not add up.
    due += interval;
}

int lowerFrameCap(int a, int b)
{
    if (a <= 0)
        return b;
    if (b <= 0)
        return a;
    return a < b ? a : b;
}
