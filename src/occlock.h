// occlock.h -- the client's one clock: seconds from the monotonic clock, and waiting until a time
#pragma once

constexpr double MILLISECONDS_PER_SECOND = 1000.0;

// Seconds from the monotonic high-resolution clock.
double getTime();
// Waits until getTime() reads the time given.
void sleepUntil(double seconds);
