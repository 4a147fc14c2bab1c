// ocframewatch.cpp -- what the frame loop knows of its own frames: whether they come, and a summary once a second
#include "ocframewatch.h"

void FrameWatch::start(double now)
{
    last_shown = now;
    shown_any = false;
    current = FrameSummary();
    period_start = now;
}

void FrameWatch::frameShown(double now)
{
    // The first frame has no frame before it: the time from the start is no gap between frames.
    if (shown_any && now - last_shown > current.longest_gap)
        current.longest_gap = now - last_shown;
    shown_any = true;
    last_shown = now;
    current.frames++;
}

void FrameWatch::linesCarriedOut(int count) { current.lines += count; }

bool FrameWatch::framesCome(double now) const { return now - last_shown < FRAME_WATCH_UNSEEN_AFTER; }

bool FrameWatch::summaryDue(double now, FrameSummary *summary)
{
    if (now - period_start < FRAME_WATCH_PERIOD)
        return false;
    current.seconds = now - period_start;
    *summary = current;
    current = FrameSummary();
    period_start = now;
    return true;
}
