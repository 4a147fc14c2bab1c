// ocerror.h -- warnings, which the caller survives, and fatal errors, which end the process
#pragma once

#include <mutex>

// Every report is formatted into one buffer of this size; longer texts are cut.
constexpr int ERROR_MESSAGE_SIZE = 1024;

constexpr int ERROR_FATAL = -1;
constexpr int ERROR_WARNING = 1;

class Error {
public:
    Error();
    ~Error();

    // level ERROR_FATAL: "FATAL ERROR: " and the text, then the process ends
    // with status 1; ERROR_WARNING: "WARNING: " and the text; other levels:
    // the text alone. One whole line per call, also from two threads at once.
    void report(int level, const char *format, ...) __attribute__((format(printf, 3, 4)));

private:
    char *message;
    std::mutex lock;
};

// Ends the process at once with the status, every stream flushed: exit()
// would run exit handlers and static destructors under the receive thread's feet.
[[noreturn]] void endProcess(int status);

extern Error *error;
