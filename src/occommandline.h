// occommandline.h -- the client's own command-line options, handled before anything else starts
#pragma once

enum class CommandLineOutcome {
    run,   // start the client; the arguments go on to glutInit
    done,  // an option did all there was to do: end with status 0
};

// Looks for the client's own options (--help, --version) in argv; the first
// one found prints its text to standard output. Every other argument is left
// in place for glutInit.
CommandLineOutcome readCommandLine(int argc, char **argv);
