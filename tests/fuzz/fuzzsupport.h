// fuzzsupport.h -- what the fuzz harnesses share: captured standard streams, failures, work folders
#pragma once

#include <cstdio>
#include <string>

#include "ocerror.h"

// Swaps one of the C library's standard streams (glibc lets a program assign
// stdout and stderr) for a memory stream while it lives. The client writes its
// warnings through that FILE *, while AddressSanitizer and libFuzzer write
// their reports elsewhere, so a finding during a capture is still seen.
class StreamCapture {
public:
    explicit StreamCapture(FILE **stream);
    ~StreamCapture();
    StreamCapture(const StreamCapture &) = delete;
    StreamCapture &operator=(const StreamCapture &) = delete;

    // What was written since the capture began or since the last take.
    std::string take();

private:
    void open();
    void close();

    FILE **stream;
    FILE *saved;
    FILE *memory;
    char *buffer;
    size_t size;
};

// Prints the message on the process's own standard error, whatever stream
// is captured, and aborts: libFuzzer keeps the input that led here.
[[noreturn]] void fuzzFailure(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The text with control characters and bytes above 126 written as \xHH, cut
// after `limit` characters (the full length is then named).
std::string printable(const std::string &text, size_t limit = 200);

// A new folder under /tmp, removed when the process exits normally.
std::string makeWorkFolder();

// A clock for Error that moves on a whole warning window at each reading:
// the limits on a flood of warnings leave none of an input's out, whatever
// came before it.
Error::Clock::time_point nextWarningWindow();

// Keeps the process, and every thread it starts from now on, on the core it
// runs on: a wait and its wake-up between the harness's threads hand over
// within one core, which costs about half the time.
void pinToCurrentCore();

// libFuzzer reads its flags after LLVMFuzzerInitialize and takes paths
// relative to the working directory: a harness that changes it first makes
// every path argument absolute and sends crash files to where the run started.
void anchorFuzzerPaths(int *argc, char ***argv);
