// ocerror.cpp -- warnings and fatal errors on the standard error stream
#include "ocerror.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

Error *error = nullptr;

Error::Error(Clock::time_point (*clock)()) : message(new char[ERROR_MESSAGE_SIZE]), clock(clock) {}

Error::~Error() { delete[] message; }

void Error::report(int level, const char *format, ...)
{
    const char *prefix = "";
    if (level == ERROR_FATAL)
        prefix = "FATAL ERROR: ";
    else if (level == ERROR_WARNING || level == ERROR_WARNING_ONCE)
        prefix = "WARNING: ";

    // The lock keeps the shared buffer and the line whole when both threads report.
    std::lock_guard<std::mutex> guard(lock);
    const bool limited = level != ERROR_FATAL && level != ERROR_WARNING_ONCE;
    if (limited) {
        const Clock::time_point now = clock();
        writeLeftOut(limiter.takeEndedCount(now));
        // Past the limit of any text, a flood costs no formatting.
        if (!limiter.admitAny(now))
            return;
    } else if (level == ERROR_FATAL) {
        writeLeftOut(limiter.takeCount());
    }
    va_list args;
    va_start(args, format);
    vsnprintf(message, ERROR_MESSAGE_SIZE, format, args);
    va_end(args);
    if (limited && !limiter.admitText(message))
        return;
    fprintf(stderr, "%s%s\n", prefix, message);
    fflush(stderr);

    // The receive thread reports too, while GLUT, PUI and Mesa draw on the main one.
    if (level == ERROR_FATAL)
        endProcess(1);
}

void Error::reportLeftOut()
{
    std::lock_guard<std::mutex> guard(lock);
    writeLeftOut(limiter.takeEndedCount(clock()));
}

void Error::writeLeftOut(long count)
{
    if (count == 0)
        return;
    fprintf(stderr, "WARNING: %ld warnings left out: too many within one second.\n", count);
    fflush(stderr);
}

void endProcess(int status)
{
    // The protocol debug file is among the streams flushed.
    fflush(nullptr);
    _exit(status);
}
