// occommandline.h -- the client's own command-line options, handled before anything else starts
#pragma once

struct StartUp;

// The exit status of a command line the client cannot take, as GNU programs give it.
constexpr int COMMAND_LINE_MISUSE = 2;

enum class CommandLineOutcome {
    run,      // start the client; the arguments left go on to glutInit
    done,     // an option did all there was to do: end with status 0
    refused,  // the command line was misused (the message is written): end with COMMAND_LINE_MISUSE
};

// Takes the client's own options out of argv, as GNU's rules read them:
// long options with "=VALUE" or the value after them, unique abbreviations
// of them, short options that may be bundled, "--" ending the options.
// --help and --version act at once (the first one found prints its text to
// standard output); the others go into how. GLUT's X options stay in argv,
// in order, for glutInit; any other argument is refused.
CommandLineOutcome readCommandLine(int *argc, char **argv, StartUp *how);

// Writes "ormel: " and the text, then the line that points at --help, to
// standard error: what every refusal of the command line says.
void refuseCommandLine(const char *format, ...) __attribute__((format(printf, 1, 2)));
