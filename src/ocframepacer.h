// ocframepacer.h -- holds the frame loop to the configured frame rate
#pragma once

// Frames follow each other at most frames_per_second a second: a frame that
// comes early waits until it is due, one that comes late starts at once and
// the frames after it are due from then on, so a slow frame is never made up
// for by a burst of fast ones.
class FramePacer {
public:
    // clock gives seconds; sleep_until waits until the clock reads the time given.
    FramePacer(double (*clock)(), void (*sleep_until)(double seconds));

    // Returns once the next frame is due; at once when frames_per_second is 0 or less.
    void waitForFrame(int frames_per_second);

private:
    double (*clock)();
    void (*sleep_until)(double seconds);
    bool started;
    double due;  // when the next frame may start
};

// The lower of two caps, 0 (no cap) counting as above every other.
int lowerFrameCap(int a, int b);
