// occonfig.cpp -- reads the rc file: keyword=value lines
#include "occonfig.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ocerror.h"
#include "ocmenu.h"
#include "ocsocket.h"
#include "octext.h"

// Turns rc text and single command-line settings into the fields of a Config, which the rest of
// the client reaches through this pointer. A file passes through readFile, readText and parseLine,
// while a command-line setting enters at applySetting. Both paths meet in applyPair, which cuts
// out keyword and value and hands them to setOption. Settings take effect in the order they
// arrive, on top of the constructor's defaults. Some keywords call menu functions instead of
// storing a field here, and warnings go through the global error object, so that must exist before
// anything is read.
Config *config = nullptr;

namespace {

// strtol clamped to int; false when the text does not begin with a number.
bool readNumber(const char *text, int *result)
{
    char *end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    // strtol leaves end at text when it found no digits. *result is then untouched, so a caller
    // can pass a field directly and keep its old value. Trailing text is accepted: "80abc" reads
    // as 80.
    if (end == text)
        return false;
    // Where long is wider than int, a plain cast would change the number: 99999999999 becomes
    // 2147483647 here instead.
    if (value > INT_MAX)
        value = INT_MAX;
    else if (value < INT_MIN)
        value = INT_MIN;
    *result = static_cast<int>(value);
    return true;
}

// A value that is not a number counts as 0.
int numberOrZero(const char *text)
{
    int value = 0;
    return readNumber(text, &value) ? value : 0;
}

// NUL counts as an end too, so scans that stop here stay inside the string even when the last line
// has no LF.
bool endsLine(char c) { return c == '\0' || c == '\n' || c == '\r'; }

void warnOutside(const char *keyword, int value, int least, int most, int used)
{
    error->report(ERROR_WARNING, "%s=%d is outside %d to %d; %d is used.", keyword, value, least, most, used);
}

// A heap copy of the value, or null for an empty one.
char *copyOrNull(const char *value)
{
    // Null stands for "not set", so an empty value switches the setting off. Otherwise the caller
    // owns the copy and frees it with delete[].
    if (value[0] == '\0')
        return nullptr;
    char *copy = new char[strlen(value) + 1];
    strcpy(copy, value);
    return copy;
}

// A fraction held within least..most; a value that is no finite number leaves it.
void readFraction(const char *keyword, const char *text, double least, double most, double *result)
{
    char *end = nullptr;
    const double value = strtod(text, &end);
    // NaN has to be stopped here: it compares false with both limits, so the clamp below would let
    // it through. An overflowing number such as 1e999 comes back infinite and is ignored as well.
    if (end == text || !std::isfinite(value))
        return;
    const double used = value < least ? least : value > most ? most : value;
    if (used != value)
        error->report(ERROR_WARNING, "%s=%g is outside %g to %g; %g is used.", keyword, value, least, most, used);
    *result = used;
}

// readFile takes the file in blocks of this size.
constexpr size_t CONFIG_READ_BLOCK_SIZE = 4096;

}  // namespace

// Both string pointers start as null because setOption deletes the old string before storing a new
// one. A port of 0 means that none has been accepted yet.
Config::Config()
    : server(nullptr), port(0), debug(0), protocol_debug(0), screen_width(0),
      screen_height(0), bpp(0), mousetrap(0), nomousetrap(0), notexture(0),
      wireframe(0), nomouse(0), nofog(0), nosmooth(0), nomenu(0), camera(0),
      fullscreen(0), lod(CONFIG_DEFAULT_LOD), cache_files(CONFIG_DEFAULT_CACHE_FILES),
      chat_lines(CONFIG_DEFAULT_CHAT_LINES), fps_max(CONFIG_DEFAULT_FPS_MAX),
      fps_max_unfocused(CONFIG_DEFAULT_FPS_MAX_UNFOCUSED), reconnect(0), status_text(0),
      controls(CONFIG_CONTROLS_KEYPAD), mouse_sensitivity(CONFIG_DEFAULT_MOUSE_SENSITIVITY),
      chat_scrollback(CONFIG_DEFAULT_CHAT_SCROLLBACK), chat_log(nullptr),
      record_max_mb(CONFIG_DEFAULT_RECORD_MAX_MB)
{
}

Config::~Config()
{
    delete[] server;
    delete[] chat_log;
}

void Config::readDefaultFiles()
{
    const char *home = getenv("HOME");
    if (home != nullptr) {
        char path[CONFIG_PATH_SIZE];
        // snprintf returns the length the whole path needs, without its NUL: 4095 still fits the
        // buffer, 4096 means it was cut.
        int length = snprintf(path, sizeof path, "%s/.ormelrc", home);
        // A cut path would name another file: skip the candidate instead.
        if (length > 0 && length < CONFIG_PATH_SIZE && readFile(path))
            return;
    }
    static const char *const others[] = {"/etc/ormelrc", "ormelrc", "ormel3d.ini"};
    // The first file that opens ends the search, even an empty one; settings from several files
    // are never merged.
    for (const char *path : others)
        if (readFile(path))
            return;
    error->report(ERROR_WARNING, "No ormelrc or ormel3d.ini file found.");
}

bool Config::readFile(const char *path)
{
    // Printed before the file is opened, so candidates that turn out to be absent are announced
    // too.
    printf("Reading configuration from: %s\n", path);
    fflush(stdout);
    FILE *file = fopen(path, "r");
    if (file == nullptr)
        return false;
    std::string text;
    char block[CONFIG_READ_BLOCK_SIZE];
    size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0)
        text.append(block, got);
    fclose(file);
    readText(text.data(), text.size());
    return true;
}

void Config::readText(const char *text, size_t length)
{
    // The pieces fgets would give: up to and with an LF, at most
    // CONFIG_PIECE_LENGTH characters, each a line of its own. A NUL inside a
    // piece ends what parseLine sees of it, as it does after fgets.
    char piece[CONFIG_PIECE_LENGTH + 1];
    int line_number = 0;
    for (size_t at = 0; at < length;) {
        size_t piece_length = std::min(length - at, size_t(CONFIG_PIECE_LENGTH));
        const char *lf = static_cast<const char *>(memchr(text + at, '\n', piece_length));
        // The LF belongs to its piece, hence the 1. Without an LF in reach the piece keeps its
        // full size: a line of 200 characters, LF included, gives pieces of 159 and 41.
        if (lf != nullptr)
            piece_length = size_t(lf - (text + at)) + 1;
        memcpy(piece, text + at, piece_length);
        piece[piece_length] = '\0';
        at += piece_length;
        // Counted before the comment test, so comment lines keep their place in the numbering.
        // Pieces are counted, not lines: that 200-character line advances it by two.
        line_number++;
        if (piece[0] == '#')
            continue;
        parseLine(piece, line_number);
    }
}

void Config::parseLine(const char *line, int line_number)
{
    const char *start = line;
    while (*start == ' ')
        start++;

    const char *equals = nullptr;
    for (int i = 0; i < CONFIG_EQUALS_WINDOW; i++) {
        // Tested before the "=", so a blank or short line without one is passed over silently; the
        // warning below is for text that fills the whole window. An "=" at the last index, 31,
        // still leaves room for a keyword of 31 characters.
        if (endsLine(start[i]))
            return;
        if (start[i] == '=') {
            equals = start + i;
            break;
        }
    }
    if (equals == nullptr) {
        error->report(ERROR_WARNING, "ormelrc: parse error at line #%d\n", line_number);
        return;
    }

    // The result is dropped, so an unknown keyword in an rc file goes unreported, whereas
    // applySetting passes it back to its caller.
    applyPair(start, equals);
}

bool Config::applySetting(const char *text)
{
    while (*text == ' ')
        text++;
    // No window applies here: the "=" may stand anywhere in the argument.
    const char *equals = strchr(text, '=');
    return equals != nullptr && applyPair(text, equals);
}

// Blanks around the "=" are allowed but end the keyword and the value: "port = 80 x" gives "port"
// and "80".
bool Config::applyPair(const char *start, const char *equals)
{
    char keyword[CONFIG_KEYWORD_LENGTH + 1];
    int keyword_length = 0;
    // A keyword longer than any known one is cut, and so stays unknown.
    for (const char *c = start; c < equals && *c != ' ' && keyword_length < CONFIG_KEYWORD_LENGTH; c++)
        keyword[keyword_length++] = *c;
    keyword[keyword_length] = '\0';

    const char *value_start = equals + 1;
    while (*value_start == ' ')
        value_start++;
    char value[CONFIG_VALUE_LENGTH + 1];
    int value_length = 0;
    // Longer values are cut at their limit.
    for (const char *c = value_start;
         !endsLine(*c) && *c != ' ' && value_length < CONFIG_VALUE_LENGTH; c++)
        value[value_length++] = *c;
    value[value_length] = '\0';

    return setOption(keyword, value);
}

bool Config::setOption(const char *keyword, const char *value)
{
    if (strcmp(keyword, "server") == 0) {
        delete[] server;
        server = copyText(value);
    } else if (strcmp(keyword, "port") == 0) {
        int number = 0;
        // Text that is no number leaves the port alone. With port=70000 and nothing accepted
        // before, the warning names SOCKET_DEFAULT_PORT as the one used.
        if (readNumber(value, &number)) {
            // A port outside the range is refused: the one set before, or the default, stays.
            if (number >= CONFIG_PORT_LEAST && number <= CONFIG_PORT_MOST)
                port = number;
            else
                warnOutside(keyword, number, CONFIG_PORT_LEAST, CONFIG_PORT_MOST,
                            port != 0 ? port : SOCKET_DEFAULT_PORT);
        }
    } else if (strcmp(keyword, "screen_width") == 0) {
        readNumber(value, &screen_width);
    } else if (strcmp(keyword, "screen_height") == 0) {
        readNumber(value, &screen_height);
    } else if (strcmp(keyword, "bpp") == 0) {
        readNumber(value, &bpp);
    } else if (strcmp(keyword, "notexture") == 0) {
        if (numberOrZero(value) == 1)
            menuNoTextures(nullptr);
    } else if (strcmp(keyword, "nomousetrap") == 0) {
        // Unlike the neighbouring switches, this one acts on other values too: anything but 1,
        // even text, calls menuMousetrap.
        if (numberOrZero(value) == 1)
            menuNoMousetrap(nullptr);
        else
            menuMousetrap(nullptr);
    } else if (strcmp(keyword, "nomouse") == 0) {
        if (numberOrZero(value) == 1)
            menuNoMouse(nullptr);
    } else if (strcmp(keyword, "nosmooth") == 0) {
        nosmooth = numberOrZero(value);
    } else if (strcmp(keyword, "nofog") == 0) {
        if (numberOrZero(value) == 1)
            menuNoFog(nullptr);
    } else if (strcmp(keyword, "nomenu") == 0) {
        nomenu = numberOrZero(value);
    } else if (strcmp(keyword, "camera") == 0) {
        camera = numberOrZero(value);
    } else if (strcmp(keyword, "fullscreen") == 0) {
        fullscreen = numberOrZero(value) == 1 ? 2 : 0;
    } else if (strcmp(keyword, "debug") == 0) {
        debug = numberOrZero(value);
    } else if (strcmp(keyword, "protocol_debug") == 0) {
        protocol_debug = numberOrZero(value);
    } else if (strcmp(keyword, "lod") == 0) {
        lod = keepWithin(keyword, numberOrZero(value), CONFIG_LOD_LEAST, CONFIG_LOD_MOST);
    } else if (strcmp(keyword, "cache_files") == 0) {
        int files = 0;
        // numberOrZero would turn a mistyped value into 0 and so into the least, 1; this way the
        // earlier setting stays.
        if (readNumber(value, &files))
            cache_files = keepWithin(keyword, files, CONFIG_CACHE_FILES_LEAST, CONFIG_CACHE_FILES_MOST);
    } else if (strcmp(keyword, "chat_lines") == 0) {
        chat_lines = keepWithin(keyword, numberOrZero(value), CONFIG_CHAT_LINES_LEAST, CONFIG_CHAT_LINES_MOST);
    } else if (strcmp(keyword, "fps_max") == 0) {
        fps_max = keepWithin(keyword, numberOrZero(value), CONFIG_FPS_MAX_LEAST, CONFIG_FPS_MAX_MOST);
    } else if (strcmp(keyword, "fps_max_unfocused") == 0) {
        fps_max_unfocused = keepWithin(keyword, numberOrZero(value), CONFIG_FPS_MAX_UNFOCUSED_LEAST,
                                       CONFIG_FPS_MAX_UNFOCUSED_MOST);
    } else if (strcmp(keyword, "reconnect") == 0) {
        reconnect = numberOrZero(value);
    } else if (strcmp(keyword, "status_text") == 0) {
        status_text = numberOrZero(value);
    } else if (strcmp(keyword, "controls") == 0) {
        // The match is exact, including case. Any other word leaves controls as it was, and the
        // warning names the mode still in force.
        if (strcmp(value, "keypad") == 0)
            controls = CONFIG_CONTROLS_KEYPAD;
        else if (strcmp(value, "modern") == 0)
            controls = CONFIG_CONTROLS_MODERN;
        else
            error->report(ERROR_WARNING, "controls=%s is neither keypad nor modern; %s is used.", value,
                          modernControls() ? "modern" : "keypad");
    } else if (strcmp(keyword, "mouse_sensitivity") == 0) {
        readFraction(keyword, value, CONFIG_MOUSE_SENSITIVITY_LEAST, CONFIG_MOUSE_SENSITIVITY_MOST,
                     &mouse_sensitivity);
    } else if (strcmp(keyword, "chat_scrollback") == 0) {
        chat_scrollback = keepWithin(keyword, numberOrZero(value), CONFIG_CHAT_SCROLLBACK_LEAST,
                                     CONFIG_CHAT_SCROLLBACK_MOST);
    } else if (strcmp(keyword, "chat_log") == 0) {
        // Freed first so that a repeated keyword does not leak; a later empty chat_log cancels an
        // earlier one.
        delete[] chat_log;
        chat_log = copyOrNull(value);
    } else if (strcmp(keyword, "record_max_mb") == 0) {
        int megabytes = 0;
        if (readNumber(value, &megabytes))
            record_max_mb =
                keepWithin(keyword, megabytes, CONFIG_RECORD_MAX_MB_LEAST, CONFIG_RECORD_MAX_MB_MOST);
    } else {
        return false;
    }
    return true;
}

int Config::keepWithin(const char *keyword, int value, int least, int most)
{
    // Both limits are themselves allowed: lod=72 passes silently, lod=100 becomes 72 with a
    // warning.
    const int used = value < least ? least : value > most ? most : value;
    if (used != value)
        warnOutside(keyword, value, least, most, used);
    return used;
}
