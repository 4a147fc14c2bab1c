// occommandline.cpp -- the client's own command-line options, handled before anything else starts
#include "occommandline.h"

#include <cstdio>
#include <cstring>

namespace {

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
    "nomenu, fullscreen, lod, cache_files, chat_lines (ormel(1) says what each\n"
    "does).\n"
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
    "client in it, and stops it when the client ends.\n";

CommandLineOutcome printUsage();

CommandLineOutcome printVersion()
{
    printf("ormel %s\n", ORMEL_VERSION);
    return CommandLineOutcome::done;
}

// One row per option, in the order the usage text lists them.
struct ProgramOption {
    const char *name;
    const char *summary;
    CommandLineOutcome (*act)();
};

const ProgramOption PROGRAM_OPTIONS[] = {
    {"--help", "show this text and end", printUsage},
    {"--version", "show the version and end", printVersion},
};

CommandLineOutcome printUsage()
{
    fputs("usage: ormel", stdout);
    for (const ProgramOption &option : PROGRAM_OPTIONS)
        printf(" [%s]", option.name);
    fputs(" [GLUT OPTION...]\n\n", stdout);
    fputs(USAGE_INTRO, stdout);
    for (const ProgramOption &option : PROGRAM_OPTIONS)
        printf("  %-11s %s\n", option.name, option.summary);
    fputs(USAGE_DETAILS, stdout);
    return CommandLineOutcome::done;
}

}  // namespace

CommandLineOutcome readCommandLine(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        for (const ProgramOption &option : PROGRAM_OPTIONS)
            if (strcmp(argv[i], option.name) == 0)
                return option.act();
    return CommandLineOutcome::run;
}
