// ocframewatch.h -- what the frame loop knows of its own frames: whether they come, and a summary once a second
#pragma once

// freeglut draws no frame for a window it believes unseen (covered,
// unmapped, minimised). One that has shown no frame for this long is taken
// for such a window: far longer than the wait between a frame's end and the
// next frame's start, which is only the handling of the window's events.
constexpr double FRAME_WATCH_UNSEEN_AFTER = 0.1;
// The summary's period, in seconds.
constexpr double FRAME_WATCH_PERIOD = 1.0;
// From this debug level on the frame loop writes the summary as a debug line.
constexpr int FRAME_WATCH_DEBUG_LEVEL = 2;

struct FrameSummary {
    double seconds = 0;      // the period's length
    int frames = 0;          // frames shown within it
    double longest_gap = 0;  // seconds between two frames shown, the later one within the period
    long lines = 0;          // lines carried out within it
};

// Times are seconds of one clock, given by the caller.
class FrameWatch {
public:
    // The watch begins: a window that shows no frame counts from here.
    void start(double now);
    void frameShown(double now);
    void linesCarriedOut(int count);
    // False once no frame has been shown (nor the watch begun) for FRAME_WATCH_UNSEEN_AFTER.
    bool framesCome(double now) const;
    // True once a period has passed since the last summary: `summary` then
    // holds that period, and the next begins.
    bool summaryDue(double now, FrameSummary *summary);

private:
    double last_shown = 0;  // the watch's start until a frame is shown
    bool shown_any = false;
    FrameSummary current;
    double period_start = 0;
};
