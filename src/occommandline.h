// occommandline.h -- the client's own command-line options, handled before anything else starts
#pragma once

struct StartUp;

enum class CommandLineOutcome {
    run,      // start the client; the arguments left go on to glutInit
    done,     // an option did all there was to do: end with status 0
    refused,  // an option was misused (the message is written): end with status 1
};

// Takes the client's own options out of argv (--help and --version act at
// once: the first one found prints its text to standard output; --record,
// --replay, --replay-speed and --replay-exit go into how). Every other
// argument is left in place, in order, for glutInit.
CommandLineOutcome readCommandLine(int *argc, char **argv, StartUp *how);
