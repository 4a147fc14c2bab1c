// occommandline.cpp -- the client's own command-line options, handled before anything else starts
#include "occommandline.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ocinstances.h"

namespace {

// Picks the client's own options out of argv before GLUT sees it. readCommandLine looks each
// argument up in PROGRAM_OPTIONS and calls the row's handler, which either stores into the
// caller's StartUp or prints and ends the run. Arguments without a row are moved down to close the
// gaps. Once the loop has passed every argument, checkTogether judges the combination, so the
// order of the options does not matter to it. The usage text is built from the same table.
constexpr const char *USAGE_INTRO =
    "The graphical client of a networked 3D world. It connects to a world server\n"
    "(127.0.0.1 port 4000 unless the rc file names another), opens its window and\n"
    "shows the world around the player. Every other argument goes to GLUT, such as\n"
    "-display DISPLAY.\n"
    "\n";

constexpr const char *USAGE_DETAILS =
    "\n"
    "Settings come from the first of these rc files that exists:\n"
    "  ~/.ormelrc, /etc/ormelrc, ./ormelrc, ./ormel3d.ini\n"
    "one keyword=value a line: server, port, screen_width, screen_height, bpp,\n"
    "debug, protocol_debug, notexture, nomouse, nomousetrap, nofog, nosmooth,\n"
    "nomenu, fullscreen, lod, cache_files, chat_lines, fps_max (ormel(1) says what\n"
    "each does).\n"
    "The working directory needs a cache/ folder for the map data; gfx/bumpnoise.rgb\n"
    "and data/ (the models) come from the installed data folder when it has none.\n"
    "\n"
    "Keys: 8 / 2 step forward / back, 4 / 6 turn left / right, + / - look up / down,\n"
    "TAB talk (type, then Enter), F1 / F2 camera behind you / through your eyes,\n"
    "Insert the menu bar, w wireframe, x or Ctrl-C quit. First the bottom line asks\n"
    "for your name: type it and press Enter.\n"
    "\n"
    "The local world server: ormel-server, beside this program, serves a small world\n"
    "on 127.0.0.1 port 4000 (ormel-server --help); ormel-world starts it and the\n"
    "client in it, and stops it when the client ends.\n"
    "\n"
    "A recording holds every line the server sent, with its time, and every line\n"
    "the client sent; --replay plays it back without a network connection, and\n"
    "warns once if the client sends other lines than it did (docs/recording.md).\n";

// Declared ahead because the table needs its address, while its body loops over the table.
CommandLineOutcome printUsage(const char *, StartUp *);

CommandLineOutcome printVersion(const char *, StartUp *)
{
    printf("ormel %s\n", ORMEL_VERSION);
    return CommandLineOutcome::done;
}

CommandLineOutcome setRecord(const char *file, StartUp *how)
{
    // Keeps the pointer into argv, not a copy, so the argument strings must live as long as this
    // setting is read. A repeated option overwrites the earlier one.
    how->record = file;
    return CommandLineOutcome::run;
}

CommandLineOutcome setReplay(const char *file, StartUp *how)
{
    how->replay = file;
    return CommandLineOutcome::run;
}

CommandLineOutcome setReplaySpeed(const char *text, StartUp *how)
{
    char *end = nullptr;
    const double speed = strtod(text, &end);
    // The whole argument must be the number: "2x" stops at the x and is refused, and so is an
    // empty one, where end never moves. strtod also accepts "inf" and "nan" and overflows "1e999"
    // to infinity; isfinite stops these, as a NaN would pass the test for below 0.
    if (end == text || *end != '\0' || !std::isfinite(speed) || speed < 0) {
        fprintf(stderr, "ormel: --replay-speed takes a number of 0 or more, not \"%s\".\n", text);
        return CommandLineOutcome::refused;
    }
    how->replay_speed = speed;
    return CommandLineOutcome::run;
}

CommandLineOutcome setReplayExit(const char *, StartUp *how)
{
    how->replay_exit = true;
    return CommandLineOutcome::run;
}

// One row per option, in the order the usage text lists them.
struct ProgramOption {
    const char *name;
    const char *value;  // the name of the value that follows it, or null
    const char *summary;
    // Gets null when the row's value is null. Returning run lets the reading go on; any other
    // outcome ends it at once.
    CommandLineOutcome (*act)(const char *value, StartUp *how);
};

const ProgramOption PROGRAM_OPTIONS[] = {
    {"--help", nullptr, "show this text and end", printUsage},
    {"--version", nullptr, "show the version and end", printVersion},
    {"--record", "FILE", "write every line received and sent to FILE", setRecord},
    {"--replay", "FILE", "play the recording FILE back instead of connecting", setReplay},
    {"--replay-speed", "X", "X times as fast as recorded (0: a recorded moment a frame)", setReplaySpeed},
    {"--replay-exit", nullptr, "end with the recording: status 0, or 1 if it diverged", setReplayExit},
};

CommandLineOutcome printUsage(const char *, StartUp *)
{
    // Both the synopsis and the list below walk the table, so a new row shows up in each without
    // further work here.
    fputs("usage: ormel", stdout);
    for (const ProgramOption &option : PROGRAM_OPTIONS)
        if (option.value == nullptr)
            printf(" [%s]", option.name);
        else
            printf(" [%s %s]", option.name, option.value);
    fputs(" [GLUT OPTION...]\n\n", stdout);
    fputs(USAGE_INTRO, stdout);
    for (const ProgramOption &option : PROGRAM_OPTIONS) {
        // Name, blank and value together must stay within 31 characters or snprintf cuts them; the
        // longest now, "--replay-speed X", takes 16. Beyond 19 the summary would leave its column.
        char named[32];
        snprintf(named, sizeof named, "%s%s%s", option.name, option.value != nullptr ? " " : "",
                 option.value != nullptr ? option.value : "");
        printf("  %-19s %s\n", named, option.summary);
    }
    fputs(USAGE_DETAILS, stdout);
    return CommandLineOutcome::done;
}

const ProgramOption *findOption(const char *argument)
{
    // Only the full name matches: "--replay-speed" is not taken for "--replay", and
    // "--replay=FILE" finds no row and is left for GLUT.
    for (const ProgramOption &option : PROGRAM_OPTIONS)
        if (strcmp(argument, option.name) == 0)
            return &option;
    return nullptr;
}

// What the options set must make sense together.
CommandLineOutcome checkTogether(const StartUp &how, bool speed_given)
{
    // At most one problem is reported. With --record and --replay-exit but no --replay, it is the
    // first.
    const char *problem = nullptr;
    if (how.replay == nullptr && (speed_given || how.replay_exit))
        problem = "--replay-speed and --replay-exit go with --replay";
    else if (how.replay != nullptr && how.record != nullptr)
        problem = "--record and --replay do not go together: a replay has no connection to record";
    if (problem == nullptr)
        return CommandLineOutcome::run;
    fprintf(stderr, "ormel: %s.\n", problem);
    return CommandLineOutcome::refused;
}

}  // namespace

CommandLineOutcome readCommandLine(int *argc, char **argv, StartUp *how)
{
    // The next free slot in argv; argv[0], the program's name, stays. It never passes i, so a move
    // only overwrites an argument already read. From "ormel --record f -display :0" it ends at 3,
    // with "ormel -display :0" left.
    int kept = 1;
    // Noted apart, since a speed stored in StartUp does not show whether it was given or was there
    // from the start.
    bool speed_given = false;
    for (int i = 1; i < *argc; i++) {
        const ProgramOption *option = findOption(argv[i]);
        if (option == nullptr) {
            argv[kept++] = argv[i];
            continue;
        }
        const char *value = nullptr;
        if (option->value != nullptr) {
            // The value is whatever argument comes next, even one that looks like an option:
            // "--record --replay" records to a file named "--replay". Only the end of argv counts
            // as a missing value.
            if (i + 1 >= *argc) {
                fprintf(stderr, "ormel: %s needs a %s after it.\n", option->name, option->value);
                return CommandLineOutcome::refused;
            }
            // Steps i past the value too, so the loop does not look it up as an option or keep it
            // for GLUT.
            value = argv[++i];
        }
        speed_given = speed_given || option->act == setReplaySpeed;
        const CommandLineOutcome outcome = option->act(value, how);
        // Leaves before checkTogether, so "--replay-exit --help" prints the usage text and is not
        // refused. *argc still has its old count here, though argv may be partly compacted; the
        // caller is meant to end the program.
        if (outcome != CommandLineOutcome::run)
            return outcome;
    }
    *argc = kept;
    // Keeps the rule that argv ends with a null pointer after its last argument.
    argv[kept] = nullptr;
    return checkTogether(*how, speed_given);
}
