// occommandline.cpp -- the client's own command-line options, handled before anything else starts
#include "occommandline.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ocdatafolder.h"
#include "ocinstances.h"

namespace {

// The usage text fits a terminal of 80 columns.
constexpr int USAGE_COLUMNS = 79;
// The summaries of the options start in this column.
constexpr int USAGE_SUMMARY_COLUMN = 29;

constexpr const char *USAGE_SYNOPSIS =
    "usage: ormel [OPTION]... [X OPTION]...\n"
    "  or:  ormel --replay FILE [--replay-speed X] [--replay-exit] [OPTION]...\n"
    "\n";

// Holds no line breaks of its own: printWrapped splits at blanks only, so a newline in here would
// be counted as part of a word and put the column wrong.
constexpr const char *USAGE_INTRO =
    "The graphical client of a networked 3D world. It connects to a world server "
    "(127.0.0.1 port 4000 unless the rc file or --server names another), opens its "
    "window and shows the world around the player.";

constexpr const char *USAGE_FORMS =
    "A long option takes its value after a blank or an \"=\" (--server=HOST), and "
    "may be shortened while it stays unique (--vers).";

constexpr const char *USAGE_X_OPTIONS =
    "The X options go to GLUT: -display DISPLAY, -geometry WxH+X+Y, -iconic, "
    "-direct, -indirect, -gldebug and -sync.";

// Written as it stands, without printWrapped, so its lines are broken by hand and have to keep
// within USAGE_COLUMNS themselves.
constexpr const char *USAGE_DETAILS =
    "\n"
    "Settings come from the first of these rc files that exists:\n"
    "  ~/.ormelrc, /etc/ormelrc, ./ormelrc, ./ormel3d.ini\n"
    "one keyword=value a line: server, port, screen_width, screen_height, bpp,\n"
    "debug, protocol_debug, notexture, nomouse, nomousetrap, nofog, nosmooth,\n"
    "nomenu, fullscreen, lod, cache_files, chat_lines, fps_max, fps_max_unfocused,\n"
    "reconnect, status_text, controls, mouse_sensitivity, chat_scrollback,\n"
    "chat_log, record_max_mb (ormel(1) says what each does).\n"
    "The working directory needs a cache/ folder for the map data; gfx/bumpnoise.rgb\n"
    "and data/ (the models) come from the installed data folder when it has none.\n"
    "\n"
    "Keys: 8 / 2 step forward / back, 4 / 6 turn left / right, + / - look up / down,\n"
    "TAB talk (type, then Enter), F1 / F2 camera behind you / through your eyes,\n"
    "Insert the menu bar, w wireframe, x or Ctrl-C quit. With controls=modern (as\n"
    "ormel-world starts it): W / S or Up / Down walk and A / D or Left / Right turn\n"
    "while held, Q / E step sideways, the mouse looks around (Esc lets it go), F3\n"
    "wireframe, Page Up / Page Down the chat history. First the bottom line asks\n"
    "for your name: type it and press Enter.\n"
    "\n"
    "The local world server: ormel-server, beside this program, serves a small world\n"
    "on 127.0.0.1 port 4000 (ormel-server --help); ormel-world starts it and the\n"
    "client in it, and stops it when the client ends.\n"
    "\n";

// A printf format, unlike the texts above: printUsage puts the path of the document in for %s, and
// a percent sign meant as text would have to be doubled.
constexpr const char *USAGE_RECORDING =
    "A recording holds every line the server sent, with its time, and every line "
    "the client sent; --replay plays it back without a network connection, and "
    "warns once if the client sends other lines than it did (the file and the "
    "replay: %s).";

// GLUT's own options, which glutInit takes out of the arguments it is given.
struct GlutOption {
    const char *name;
    const char *value;  // the name of the value that follows it, or null
};

// These names are matched whole and with their single dash; shortening and the "=" form work for
// the program's own options only.
const GlutOption GLUT_OPTIONS[] = {
    {"-display", "DISPLAY"}, {"-geometry", "WxH+X+Y"}, {"-iconic", nullptr}, {"-direct", nullptr},
    {"-indirect", nullptr},  {"-gldebug", nullptr},    {"-sync", nullptr},
};

// Writes the words of text from the column given, wrapped to USAGE_COLUMNS;
// the lines after the first start at indent. Ends with a newline.
void printWrapped(const char *text, int column, int indent)
{
    // The caller says in column where the cursor already stands; the function cannot know it, and
    // a wrong number shifts the first line's break.
    const char *word = text;
    bool first = true;
    while (*word != '\0') {
        while (*word == ' ')
            word++;
        const int length = int(strcspn(word, " "));
        if (length == 0)
            break;
        // The 1 is the blank before the word: at column 70 a word of 8 ends at 79 and stays, one
        // of 9 starts a new line. The first word is printed where the cursor stands, however long
        // it is.
        if (!first && column + 1 + length > USAGE_COLUMNS) {
            // An empty string padded to the width indent gives that many blanks, and none for 0.
            printf("\n%*s", indent, "");
            column = indent;
        } else if (!first) {
            putchar(' ');
            column++;
        }
        printf("%.*s", length, word);
        column += length;
        word += length;
        first = false;
    }
    putchar('\n');
}

// Declared ahead because the two need each other: the option table points to printUsage, and
// printUsage walks the table.
CommandLineOutcome printUsage(const char *, StartUp *);

CommandLineOutcome printVersion(const char *, StartUp *)
{
    char licence[DATA_PATH_SIZE];
    DataFolder::findDocument(licence, sizeof licence, "copyright");
    printf("ormel %s\n"
           "Copyright (c) %s\n"
           "License MIT: see %s.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n",
           ORMEL_VERSION, ORMEL_COPYRIGHT, licence);
    // Any outcome but run stops the reading, so arguments after --version are not looked at, not
    // even wrong ones.
    return CommandLineOutcome::done;
}

// HOST[:PORT]: the rc file's server and, when given, its port, set as -o sets them.
CommandLineOutcome setServer(const char *text, StartUp *how)
{
    const char *colon = strrchr(text, ':');
    const size_t host_length = colon != nullptr ? size_t(colon - text) : strlen(text);
    const char *port = colon != nullptr ? colon + 1 : nullptr;
    // The host has to end at the first blank or colon, which must also be the last colon.
    // "world:4001" gives 5 both ways and passes; "a:b:1" gives a host length of 3 but stops at 1,
    // and is refused.
    const bool host_fits = host_length > 0 && strcspn(text, " :") == host_length;
    // No colon at all is fine, but "world:" with nothing after it is refused, and so is a sign or
    // a letter in the port.
    const bool port_fits = port == nullptr || (*port != '\0' && strspn(port, "0123456789") == strlen(port));
    if (!host_fits || !port_fits) {
        refuseCommandLine("--server takes HOST or HOST:PORT (a number), not '%s'", text);
        return CommandLineOutcome::refused;
    }
    how->settings.push_back("server=" + std::string(text, host_length));
    if (port != nullptr)
        how->settings.push_back(std::string("port=") + port);
    return CommandLineOutcome::run;
}

CommandLineOutcome addSetting(const char *text, StartUp *how)
{
    const char *equals = strchr(text, '=');
    // The keyword must not be empty, the value may be: "=4000" is refused here, "port=" goes
    // through.
    if (equals == nullptr || equals == text) {
        refuseCommandLine("-o takes KEYWORD=VALUE, not '%s'", text);
        return CommandLineOutcome::refused;
    }
    how->settings.push_back(text);
    return CommandLineOutcome::run;
}

CommandLineOutcome setRecord(const char *file, StartUp *how)
{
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
    // strtod alone would let too much pass: end == text catches a text without a number, *end one
    // with a tail such as "2x", and isfinite the "inf" and "nan" it reads as numbers.
    if (end == text || *end != '\0' || !std::isfinite(speed) || speed < 0) {
        refuseCommandLine("--replay-speed takes a number of 0 or more, not \"%s\".", text);
        return CommandLineOutcome::refused;
    }
    how->replay_speed = speed;
    // Noted apart from the speed, so that checkTogether can refuse the option without --replay
    // whatever number it was given.
    how->replay_speed_given = true;
    return CommandLineOutcome::run;
}

CommandLineOutcome setReplayExit(const char *, StartUp *how)
{
    how->replay_exit = true;
    return CommandLineOutcome::run;
}

// One row per option, in the order the usage text lists them.
struct ProgramOption {
    char short_name;    // 0: none
    const char *name;   // the long name, without its "--"
    const char *value;  // the name of the value that follows it, or null
    const char *summary;
    // Called by actOn with the option's value, or with null when the row names no value; the
    // functions for such rows leave the parameter unnamed.
    CommandLineOutcome (*act)(const char *value, StartUp *how);
};

// Both the parser and the usage text read this table, so a new row is enough for an option to be
// accepted and listed. A new name can also make a shortened form ambiguous that was unique before.
const ProgramOption PROGRAM_OPTIONS[] = {
    {'h', "help", nullptr, "show this text and end", printUsage},
    {'V', "version", nullptr, "show the version and the licence, and end", printVersion},
    {0, "server", "HOST[:PORT]", "connect to HOST, at PORT when given, in place of the rc file's server "
     "and port", setServer},
    {'o', "option", "KEYWORD=VALUE", "set an rc keyword once the rc file is read, with the rc file's "
     "checks and warnings; may be given again", addSetting},
    {0, "record", "FILE", "write every line received and sent to FILE", setRecord},
    {0, "replay", "FILE", "play the recording FILE back instead of connecting", setReplay},
    {0, "replay-speed", "X", "X times as fast as recorded (0: a recorded moment a frame)", setReplaySpeed},
    {0, "replay-exit", nullptr, "end with the recording: status 0, or 1 if it diverged", setReplayExit},
};

CommandLineOutcome printUsage(const char *, StartUp *)
{
    fputs(USAGE_SYNOPSIS, stdout);
    printWrapped(USAGE_INTRO, 0, 0);
    putchar('\n');
    for (const ProgramOption &option : PROGRAM_OPTIONS) {
        char names[64];
        // The columns line up because a missing short name is replaced by as many blanks: "-o, "
        // and its substitute are both four characters.
        int length = snprintf(names, sizeof names, "  %c%c%s--%s%s%s", option.short_name != 0 ? '-' : ' ',
                              option.short_name != 0 ? option.short_name : ' ',
                              option.short_name != 0 ? ", " : "  ", option.name,
                              option.value != nullptr ? " " : "", option.value != nullptr ? option.value : "");
        fputs(names, stdout);
        // The option with KEYWORD=VALUE comes to 28 characters, so one blank leads to its summary
        // in column 29. From 29 characters on, the summary would start on a line of its own.
        if (length >= USAGE_SUMMARY_COLUMN) {
            printf("\n%*s", USAGE_SUMMARY_COLUMN, "");
        } else {
            printf("%*s", USAGE_SUMMARY_COLUMN - length, "");
        }
        printWrapped(option.summary, USAGE_SUMMARY_COLUMN, USAGE_SUMMARY_COLUMN);
    }
    putchar('\n');
    printWrapped(USAGE_FORMS, 0, 0);
    printWrapped(USAGE_X_OPTIONS, 0, 0);
    fputs(USAGE_DETAILS, stdout);
    char document[DATA_PATH_SIZE];
    DataFolder::findDocument(document, sizeof document, "recording.md");
    // Large enough with one byte to spare: the two characters of %s go away when the path is put
    // in, and the closing zero needs one.
    std::string recording(strlen(USAGE_RECORDING) + strlen(document), '\0');
    snprintf(recording.data(), recording.size(), USAGE_RECORDING, document);
    // Passed as a C string, so that the zeros left at the end of the buffer are not printed.
    printWrapped(recording.c_str(), 0, 0);
    return CommandLineOutcome::done;
}

const GlutOption *findGlutOption(const char *argument)
{
    for (const GlutOption &option : GLUT_OPTIONS)
        if (strcmp(argument, option.name) == 0)
            return &option;
    return nullptr;
}

const ProgramOption *findShort(char name)
{
    // Rows without a short name hold 0 here and are never found, since readShort stops at the zero
    // that ends the argument.
    for (const ProgramOption &option : PROGRAM_OPTIONS)
        if (option.short_name == name)
            return &option;
    return nullptr;
}

// The option a long name names: itself, or the only one it begins. Null with
// the message written when it names none or several.
const ProgramOption *findLong(const char *name, size_t length)
{
    const ProgramOption *found = nullptr;
    int beginning = 0;
    for (const ProgramOption &option : PROGRAM_OPTIONS) {
        // A length of 0, as in "--=x", matches every row and so ends as ambiguous.
        if (strncmp(option.name, name, length) != 0)
            continue;
        // A full name wins at once over longer ones it begins: "--replay" is found although
        // "replay-speed" and "replay-exit" start the same way.
        if (option.name[length] == '\0')
            return &option;
        found = &option;
        beginning++;
    }
    // "--vers" begins only "version" and is taken; "--re" begins "record" and the three replay
    // options, so it is refused with all four listed.
    if (beginning == 1)
        return found;
    if (beginning == 0) {
        refuseCommandLine("unknown option '--%.*s'", int(length), name);
        return nullptr;
    }
    std::string names;
    for (const ProgramOption &option : PROGRAM_OPTIONS)
        if (strncmp(option.name, name, length) == 0)
            names += std::string(names.empty() ? "" : ", ") + "--" + option.name;
    refuseCommandLine("option '--%.*s' is ambiguous: %s", int(length), name, names.c_str());
    return nullptr;
}

// The walk over the arguments: where it is, and the ones kept for GLUT.
struct Arguments {
    int count;
    char **values;
    int at;
    // Never greater than at, so arguments can be moved forward within the same array without
    // overwriting one that is still to be read.
    int kept;
    StartUp *how;
};

// Acts on one option, taking its value from attached (the text after "=",
// or after a short option's letter) or else from the next argument.
CommandLineOutcome actOn(const ProgramOption &option, const char *spelled, const char *attached, Arguments &args)
{
    const char *value = nullptr;
    // Tests for null, not for an empty text, so "--help=" is refused as well.
    if (option.value == nullptr && attached != nullptr) {
        refuseCommandLine("%s takes no value", spelled);
        return CommandLineOutcome::refused;
    }
    if (option.value != nullptr) {
        value = attached;
        // Moving at past the value keeps readCommandLine from reading it again as an argument. The
        // next argument is taken even if it starts with a dash; an attached empty value, as in
        // "--record=", counts as given.
        if (value == nullptr && args.at + 1 < args.count)
            value = args.values[++args.at];
        if (value == nullptr) {
            refuseCommandLine("%s needs a %s after it.", spelled, option.value);
            return CommandLineOutcome::refused;
        }
    }
    return option.act(value, args.how);
}

CommandLineOutcome readLong(const char *argument, Arguments &args)
{
    const char *name = argument + 2;
    // The first "=" divides name from value, so "--option=port=4001" passes "port=4001" on whole.
    const char *equals = strchr(name, '=');
    const size_t length = equals != nullptr ? size_t(equals - name) : strlen(name);
    const ProgramOption *option = findLong(name, length);
    if (option == nullptr)
        return CommandLineOutcome::refused;
    // Messages name the option in full even when it was shortened: "--vers=1" is answered with
    // "--version takes no value".
    const std::string spelled = std::string("--") + option->name;
    return actOn(*option, spelled.c_str(), equals != nullptr ? equals + 1 : nullptr, args);
}

// Short options, bundled or not: "-hV", "-oport=4001", "-o port=4001".
CommandLineOutcome readShort(const char *argument, Arguments &args)
{
    for (const char *letter = argument + 1; *letter != '\0'; letter++) {
        const ProgramOption *option = findShort(*letter);
        if (option == nullptr) {
            refuseCommandLine("unknown option '-%c'", *letter);
            return CommandLineOutcome::refused;
        }
        const char spelled[] = {'-', *letter, '\0'};
        // For an option with a value, the rest of the argument is that value: "-oport=4001" gives
        // "port=4001". In "-hV" the h takes none, so V is left as the next letter.
        const char *attached = option->value != nullptr && letter[1] != '\0' ? letter + 1 : nullptr;
        const CommandLineOutcome outcome = actOn(*option, spelled, attached, args);
        // After an attached value the remaining letters are used up and must not be read as
        // options. A value from the next argument needs no such stop, as the letter was then the
        // last one.
        if (outcome != CommandLineOutcome::run || attached != nullptr)
            return outcome;
    }
    return CommandLineOutcome::run;
}

// An X option stays for glutInit, with its value.
CommandLineOutcome keepForGlut(const GlutOption &option, Arguments &args)
{
    // In "ormel --server h -iconic" the last argument moves from slot 3 to slot 1, which leaves
    // glutInit "ormel -iconic".
    args.values[args.kept++] = args.values[args.at];
    if (option.value == nullptr)
        return CommandLineOutcome::run;
    if (args.at + 1 >= args.count) {
        refuseCommandLine("%s needs a %s after it.", option.name, option.value);
        return CommandLineOutcome::refused;
    }
    args.values[args.kept++] = args.values[++args.at];
    return CommandLineOutcome::run;
}

CommandLineOutcome readArgument(Arguments &args, bool *options_ended)
{
    const char *argument = args.values[args.at];
    // A lone "-" is refused like a plain word. After "--" everything is, a second "--" included,
    // since the program takes no operands.
    if (*options_ended || argument[0] != '-' || argument[1] == '\0') {
        refuseCommandLine("unexpected argument '%s'", argument);
        return CommandLineOutcome::refused;
    }
    if (strcmp(argument, "--") == 0) {
        *options_ended = true;
        return CommandLineOutcome::run;
    }
    // Looked up before the short options, since "-direct" would otherwise be read as a bundle of
    // letters starting with d.
    if (const GlutOption *glut = findGlutOption(argument))
        return keepForGlut(*glut, args);
    if (argument[1] == '-')
        return readLong(argument, args);
    return readShort(argument, args);
}

// What the options set must make sense together.
CommandLineOutcome checkTogether(const StartUp &how, int count, char **kept)
{
    const char *problem = nullptr;
    bool direct = false;
    bool indirect = false;
    // Starts at 1 because slot 0 is the program's name. The X options have no field in StartUp, so
    // they are looked for among the arguments kept.
    for (int i = 1; i < count; i++) {
        direct = direct || strcmp(kept[i], "-direct") == 0;
        indirect = indirect || strcmp(kept[i], "-indirect") == 0;
    }
    if (how.replay == nullptr && (how.replay_speed_given || how.replay_exit))
        problem = "--replay-speed and --replay-exit go with --replay";
    else if (how.replay != nullptr && how.record != nullptr)
        problem = "--record and --replay do not go together: a replay has no connection to record";
    else if (direct && indirect)
        problem = "-direct and -indirect do not go together";
    if (problem == nullptr)
        return CommandLineOutcome::run;
    // The full stop is added here, so the messages above carry none.
    refuseCommandLine("%s.", problem);
    return CommandLineOutcome::refused;
}

}  // namespace

// Only writes the message and returns; the caller still has to return CommandLineOutcome::refused
// to stop the start.
void refuseCommandLine(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    fputs("ormel: ", stderr);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    fputs("\nTry 'ormel --help' for more information.\n", stderr);
    fflush(stderr);
}

CommandLineOutcome readCommandLine(int *argc, char **argv, StartUp *how)
{
    // Both at and kept start at 1, which leaves the program's name in place for glutInit.
    Arguments args{*argc, argv, 1, 1, how};
    bool options_ended = false;
    for (; args.at < args.count; args.at++) {
        const CommandLineOutcome outcome = readArgument(args, &options_ended);
        if (outcome != CommandLineOutcome::run)
            return outcome;
    }
    *argc = args.kept;
    // Keeps the array ended by a null as main received it. The slot exists, since kept is at most
    // the old count. An early return above skips this and leaves *argc as it was.
    argv[args.kept] = nullptr;
    return checkTogether(*how, args.kept, argv);
}
