// ocprotocol.cpp -- carries out the server's command lines
//
// This is the one place where server text is parsed: every item is bounded
// here, so the objects, the terrain and the console receive numbers and
// bounded texts only.
#include "ocprotocol.h"

#include <cassert>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <plib/puGLUT.h>
#include <plib/ssg.h>

#include "occonnection.h"
#include "occonsole.h"
#include "ocdebug.h"
#include "ocerror.h"
#include "ocmapquad.h"
#include "ocobject.h"
#include "ocscene.h"

Protocol *protocol = nullptr;
int player_id = -1;
bool time_folding = false;

namespace {

// What sscanf's %s and blank directives count as blanks.
constexpr const char *BLANKS = " \t\n\v\f\r";

// The scanf widths below are literals; they must match the named limits.
static_assert(PROTOCOL_SAY_LIMIT == 999, "the CMD_SAY text width is written as %999");
static_assert(MAP_TOKEN_LENGTH == 256, "the CMD_MAP token width is written as %256s");

// The time of day runs over 40 steps: 0 is night, 20 noon, then back.
constexpr int TIME_CYCLE = 40;
constexpr int TIME_NOON = 20;

// The value of the token's leading digits after an optional sign, 0 without
// digits; values beyond int saturate rather than overflow.
int commandNumber(const char *token, const char *end)
{
    const char *p = token;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        p++;
    }
    long long value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + (*p - '0');
        if (value > INT_MAX) {
            value = INT_MAX;
            break;
        }
    }
    return int(negative ? -value : value);
}

// They are truncated to integers later, also as differences of two of them.
bool isUsableCoordinate(float value) { return std::isfinite(value) && fabsf(value) <= PROTOCOL_COORDINATE_LIMIT; }

bool areUsableCoordinates(float x, float y, float heading)
{
    return isUsableCoordinate(x) && isUsableCoordinate(y) && isUsableCoordinate(heading);
}

// Copies the word at `text` (up to `limit` characters) into `word`, which holds
// limit + 1 bytes; returns the word's full length.
size_t copyWord(const char *text, char *word, size_t limit)
{
    size_t length = strcspn(text, BLANKS);
    size_t kept = length < limit ? length : limit;
    memcpy(word, text, kept);
    word[kept] = '\0';
    return length;
}

// When the limit cut the argument text inside an item, that item goes whole:
// cut, a number or a name would read as another one. Returns whether it went.
bool dropCutItem(char *args, const char *rest)
{
    if (strnlen(rest, PROTOCOL_ARGUMENT_LIMIT + 1) <= size_t(PROTOCOL_ARGUMENT_LIMIT))
        return false;
    if (strchr(BLANKS, rest[PROTOCOL_ARGUMENT_LIMIT]) != nullptr)
        return false;
    size_t kept = PROTOCOL_ARGUMENT_LIMIT;
    while (kept > 0 && strchr(BLANKS, args[kept - 1]) == nullptr)
        kept--;
    args[kept] = '\0';
    return true;
}

void moveObject(const char *args)
{
    int id;
    float x, y, heading;
    if (sscanf(args, "%d %f %f %f", &id, &x, &y, &heading) < 4 || !areUsableCoordinates(x, y, heading)) {
        error->report(ERROR_WARNING, "Invalid parameters to protocol command CMD_MOVE.");
        return;
    }
    Object *o = findObject(id);
    if (o == nullptr) {
        error->report(ERROR_WARNING, "Object %d not found!", id);
        return;
    }
    o->move(x, y, heading);
    if (o == player) {
        player->clearMovePending();
        map_root->updateLods(x, y);
    }
}

void setPlayerId(const char *args)
{
    int id;
    if (sscanf(args, "%d", &id) == 1)
        player_id = id;
}

void removeObject(const char *args)
{
    int id;
    if (sscanf(args, "%d", &id) < 1)
        return;
    delete findObject(id);
}

void say(const char *args)
{
    int id;
    int used = 0;
    if (sscanf(args, "%d %n", &id, &used) < 1 || used == 0)
        return;
    // An over-long name is cut, and the rest of its word is not taken for the text.
    char name[PROTOCOL_NAME_LIMIT + 1];
    const char *rest = args + used;
    size_t name_length = copyWord(rest, name, PROTOCOL_NAME_LIMIT);
    if (name_length == 0)
        return;
    char text[PROTOCOL_SAY_LIMIT + 1];
    if (sscanf(rest + name_length, " %999[^\n]", text) < 1)
        return;
    debug->print("id=%d name=%s str=%s", id, name, text);
    char *line = debug->format("%s: %s", name, text);
    // Also when the speaker is not here: speech from out of reach can be read there.
    console->chat_history.add(line);
    console->chat_log.add(line);
    Object *o = findObject(id);
    if (o == nullptr) {
        delete[] line;
        return;
    }
    o->setLabelText(line);
    o->showLabel();
}

// `cut`: the limit cut the argument text inside its last item.
void addObject(const char *args, bool cut)
{
    int id;
    float x, y, heading;
    int used = 0;
    char file_name[PROTOCOL_MODEL_NAME_LIMIT + 1];
    size_t name_length = 0;
    if (sscanf(args, "%d %f %f %f %n", &id, &x, &y, &heading, &used) == 4 && used > 0) {
        name_length = copyWord(args + used, file_name, PROTOCOL_MODEL_NAME_LIMIT);
        // The name ran past the argument text's limit.
        if (name_length == 0 && cut)
            name_length = PROTOCOL_MODEL_NAME_LIMIT + 1;
    }
    if (name_length == 0 || id <= 0 || !areUsableCoordinates(x, y, heading)) {
        error->report(ERROR_WARNING, "Invalid parameters to protocol command CMD_ADD_OBJECT.");
        return;
    }
    if (objectCount() >= OBJECT_LIMIT) {
        error->report(ERROR_WARNING, "Too many objects (at most %d); CMD_ADD_OBJECT for %d refused.", OBJECT_LIMIT, id);
        return;
    }
    // Cut, it could name another file.
    if (name_length > size_t(PROTOCOL_MODEL_NAME_LIMIT)) {
        error->report(ERROR_WARNING, "Model file name too long in CMD_ADD_OBJECT; the object has no model.");
        file_name[0] = '\0';
    }

    Object *o;
    if (id == player_id) {
        player = new Player();
        o = player;
    } else {
        o = new Object();
    }
    o->load(id, file_name);
    if (o == player) {
        // The frame loop and the keys read the player's coordinates before the server first moves it.
        o->initCoord(x, y, heading);
        sock->send("%d %f %f %f", CMD_MOVE, x, y, heading);
    } else {
        sgCoord coord;
        sgSetCoord(&coord, x, y, 0, heading, 0, 0);
        o->setCoord(coord);
    }
}

void setTime(const char *args)
{
    int t;
    if (sscanf(args, "%d", &t) < 1)
        return;
    t %= TIME_CYCLE;
    if (t == 0)
        time_folding = false;
    if (time_folding || t > TIME_NOON) {
        t = TIME_CYCLE - t;
        time_folding = true;
    }
    ssgGetLight(0)->setPosition(t / 10.0f - 1.0f, 0.0f, 0.1f);
    scene->setDaylight(float(t) / TIME_NOON);

    float c = t / 20.0f;
    float red = c / 1.6f;
    float green = c / 1.3f;
    float blue = c;
    if (red > 0.4f)
        red = 0.4f;
    if (green > 0.7f)
        green = 0.7f;
    if (blue > 1.0f)
        blue = 1.0f;
    const float colour[4] = {red + 0.1f, green + 0.1f, blue + 0.1f, 1.0f};
    glFogfv(GL_FOG_COLOR, colour);
    glClearColor(colour[0], colour[1], colour[2], colour[3]);
}

void deliverMap(const char *args)
{
    // The token and its NUL; receiveMap takes the buffer over.
    char *data = new char[MAP_TOKEN_LENGTH + 1];
    int level, x, y;
    int used = 0;
    int read = sscanf(args, "%d %d %d %256s%n", &level, &x, &y, data, &used);
    // A longer token is refused rather than cut.
    if (read < 4 || (args[used] != '\0' && strchr(BLANKS, args[used]) == nullptr)) {
        error->report(ERROR_WARNING, "Invalid parameters to protocol command CMD_MAP.");
        delete[] data;
        return;
    }
    protocol->maps_received++;
    receiveMap(level, x, y, data);
}

void prompt(const char *args)
{
    // Nothing read leaves the prompt number as it was.
    sscanf(args, "%d", &console->prompt);
    // After a reconnect the name given before answers, unasked.
    if (console->prompt == CMD_NAME && console->takeNameAgain())
        return;
    if (console->prompt == CMD_NAME)
        console->status_text->setLabel(PROTOCOL_NAME_QUESTION);
    console->input_line->reveal();
}

void hideSay(const char *args)
{
    int id;
    if (sscanf(args, "%d", &id) < 1)
        return;
    Object *o = findObject(id);
    if (o != nullptr)
        o->hideLabel();
}

}  // namespace

void Protocol::dispatch(const char *input)
{
    assert(input);
    // The command token is read in place, so its length needs no bound.
    const char *token = input + strspn(input, BLANKS);
    const char *token_end = token + strcspn(token, BLANKS);
    int number = commandNumber(token, token_end);

    char args[PROTOCOL_ARGUMENT_LIMIT + 1];
    const char *rest = *token_end != '\0' ? token_end + 1 : token_end;
    snprintf(args, sizeof args, "%s", rest);
    // Speech is text: cut, it is only shorter.
    bool cut = number != CMD_SAY && dropCutItem(args, rest);

    switch (number) {
    case CMD_MOVE: moveObject(args); break;
    case CMD_PLAYER_ID: setPlayerId(args); break;
    case CMD_REMOVE_OBJECT: removeObject(args); break;
    case CMD_SAY: say(args); break;
    case CMD_ADD_OBJECT: addObject(args, cut); break;
    case CMD_TIME: setTime(args); break;
    case CMD_MAP: deliverMap(args); break;
    case CMD_PROMPT: prompt(args); break;
    case CMD_HIDE_SAY: hideSay(args); break;
    default: error->report(ERROR_WARNING, "Unknown protocol command received: 0x%X", unsigned(number)); break;
    }
}
