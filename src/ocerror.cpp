// ocerror.cpp -- warnings and fatal errors on the standard error stream
#include "ocerror.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

Error *error = nullptr;

Error::Error() : message(new char[ERROR_MESSAGE_SIZE]) {}

Error::~Error() { delete[] message; }

void Error::report(int level, const char *format, ...)
{
    const char *prefix = "";
    if (level == ERROR_FATAL)
        prefix = "FATAL ERROR: ";
    else if (level == ERROR_WARNING)
        prefix = "WARNING: ";

    // The lock keeps the shared buffer and the line whole when both threads report.
    std::lock_guard<std::mutex> guard(lock);
    va_list args;
    va_start(args, format);
    vsnprintf(message, ERROR_MESSAGE_SIZE, format, args);
    va_end(args);
    fprintf(stderr, "%s%s\n", prefix, message);
    fflush(stderr);

    // The receive thread reports too, while GLUT, PUI and Mesa draw on the main one.
    if (level == ERROR_FATAL)
        endProcess(1);
}

void endProcess(int status)
{
    // The protocol debug file is among the streams flushed.
    fflush(nullptr);
    _exit(status);
}
