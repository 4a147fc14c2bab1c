// ocerror.h -- warnings, which the caller survives, and fatal errors, which end the process
#pragma once

#include <mutex>

#include "ocwarninglimiter.h"

// Every report is formatted into one buffer of this size; longer texts are cut.
constexpr int ERROR_MESSAGE_SIZE = 1024;

constexpr int ERROR_FATAL = -1;
constexpr int ERROR_WARNING = 1;
// A warning that reports something stopping or a state changed once
// ("recording stopped", "the replay differs"): written as "WARNING: " and
// the text whatever the limits' count, as a fatal error is, since leaving it
// out would hide the change for good. A caller gives it once per change.
constexpr int ERROR_WARNING_ONCE = 2;

class Error {
public:
    using Clock = WarningLimiter::Clock;

    // The clock times the windows of the warning limits (tests give their own).
    explicit Error(Clock::time_point (*clock)() = Clock::now);
    ~Error();

    // level ERROR_FATAL: "FATAL ERROR: " and the text, then the process ends
    // with status 1; ERROR_WARNING: "WARNING: " and the text; other levels:
    // the text alone. One whole line per call, also from two threads at once.
    // ERROR_WARNING_ONCE: the same, never left out. Every other level is
    // held to the warning limits: what they leave out is counted, and the
    // count written once its window has ended.
    void report(int level, const char *format, ...) __attribute__((format(printf, 3, 4)));
    // Writes the count of a window that has ended with warnings left out; the
    // frame loop calls it, so a count comes even when no warning follows.
    void reportLeftOut();

private:
    void writeLeftOut(long count);

    char *message;
    std::mutex lock;
    Clock::time_point (*clock)();
    WarningLimiter limiter;
};

// Ends the process at once with the status, every stream flushed: exit()
// would run exit handlers and static destructors under the receive thread's feet.
[[noreturn]] void endProcess(int status);

extern Error *error;
