// wsworld.cpp -- the world's sessions: login, moves, speech, map answers and interest
#include "wsworld.h"

#include <cassert>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "wsmaptoken.h"

namespace {

constexpr int CMD_MOVE = 50;
constexpr int CMD_NAME = 51;
constexpr int CMD_PLAYER_ID = 52;
constexpr int CMD_REMOVE_OBJECT = 53;
constexpr int CMD_SAY = 54;
constexpr int CMD_ADD_OBJECT = 55;
constexpr int CMD_TIME = 56;
constexpr int CMD_MAP = 189;
constexpr int CMD_PROMPT = 220;
constexpr int CMD_HIDE_SAY = 223;

constexpr char BLANK = ' ';
// A longer run of digits names no command, and cannot overflow an int.
constexpr size_t COMMAND_MAX_DIGITS = 9;
// Names and speech keep the printable bytes, the blank among them.
constexpr unsigned char FIRST_PRINTABLE_BYTE = 32;
constexpr unsigned char LAST_PRINTABLE_BYTE = 126;
// A name goes out as one word in speech lines: a blank inside it goes as this.
constexpr char NAME_BLANK_ON_THE_WIRE = '_';

// Every line the world sends is far shorter: the longest carries a map token.
constexpr size_t WORLD_LINE_BUFFER = 1024;

// The same seed every run: the fixed objects stand where they stood last time.
constexpr uint64_t WORLD_SEED = 0x6F726D656C;

std::string lineOf(const char *format, ...) __attribute__((format(printf, 1, 2)));

std::string lineOf(const char *format, ...)
{
    char buffer[WORLD_LINE_BUFFER];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf returns the length the whole line needs, without the terminator, so a result below
    // the buffer size means nothing was cut.
    int length = vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    assert(length >= 0 && static_cast<size_t>(length) < sizeof buffer);
    return std::string(buffer, static_cast<size_t>(length));
}

// The command number of a line, or -1 when its first token is not a number;
// argument gets what follows the token and one blank.
int commandOf(const std::string &line, std::string &argument)
{
    size_t start = line.find_first_not_of(BLANK);
    if (start == std::string::npos)
        return -1;
    size_t end = line.find(BLANK, start);
    // At least 1, because start is on a non-blank. For "51  Ann" start is 0 and end is 2, giving
    // number 51 and argument " Ann": only one blank is taken off. A sign is no digit, so "-5"
    // gives -1. On -1 the argument is left as it was.
    size_t digits = (end == std::string::npos ? line.size() : end) - start;
    if (digits > COMMAND_MAX_DIGITS)
        return -1;
    int number = 0;
    for (size_t i = start; i < start + digits; i++) {
        if (line[i] < '0' || line[i] > '9')
            return -1;
        number = number * 10 + (line[i] - '0');
    }
    argument = end == std::string::npos ? std::string() : line.substr(end + 1);
    return number;
}

std::string keepBytes(const std::string &text, unsigned char first, unsigned char last)
{
    std::string kept;
    for (char byte : text) {
        // Gives the byte's value from 0 to 255 whether or not char is signed. 0xC3 is 195 and
        // falls outside the printable range, so the bytes of non-ASCII letters disappear.
        unsigned char value = static_cast<unsigned char>(byte);
        if (value >= first && value <= last)
            kept.push_back(byte);
    }
    return kept;
}

std::string withoutOuterBlanks(const std::string &text)
{
    size_t start = text.find_first_not_of(BLANK);
    if (start == std::string::npos)
        return std::string();
    // The last non-blank is sure to exist here. In "  a b " start is 2 and the last is 4, so 4 + 1
    // - 2 = 3 bytes remain: "a b".
    return text.substr(start, text.find_last_not_of(BLANK) + 1 - start);
}

// The whole name, blanks inside it too; the cut may leave one at its end.
std::string playerName(const std::string &argument)
{
    std::string name = withoutOuterBlanks(keepBytes(argument, FIRST_PRINTABLE_BYTE, LAST_PRINTABLE_BYTE));
    return withoutOuterBlanks(name.substr(0, SERVER_NAME_LIMIT));
}

std::string speech(const std::string &argument)
{
    // Filtering comes before trimming: in "hi \r" the blank is at the end only once the carriage
    // return has gone.
    std::string text = keepBytes(argument, FIRST_PRINTABLE_BYTE, LAST_PRINTABLE_BYTE);
    return withoutOuterBlanks(text).substr(0, SERVER_SAY_LIMIT);
}

// Works on its own copy, so the object keeps its real name. "Ann Lee" goes out as "Ann_Lee", which
// leaves the name a single word and lets the reader tell where the speech begins.
std::string wireName(std::string name)
{
    for (char &byte : name)
        if (byte == BLANK)
            byte = NAME_BLANK_ON_THE_WIRE;
    return name;
}

// strtod skips leading white space, so calls in a row walk through the numbers of an argument.
// Without a number the cursor stays put and the result is false. It also accepts "inf" and "nan",
// which the caller has to rule out.
bool readDouble(const char *&cursor, double &value)
{
    char *end;
    value = strtod(cursor, &end);
    if (end == cursor)
        return false;
    cursor = end;
    return true;
}

// Reads like readDouble, but stops at a decimal point: from "1.5 2 3" it gets 1, and the next call
// fails on ".5". A number too large for a long comes back as LONG_MAX or LONG_MIN, so the caller
// must check the range.
bool readLong(const char *&cursor, long &value)
{
    char *end;
    value = strtol(cursor, &end, 10);
    if (end == cursor)
        return false;
    cursor = end;
    return true;
}

bool insideWorld(double x, double y)
{
    return x >= 0 && x < SERVER_WORLD_SIZE && y >= 0 && y < SERVER_WORLD_SIZE;
}

// The division is in whole nanoseconds: a 250 ms tick at speed 4 becomes 62500000 ns.
WorldTime scaled(WorldTime duration, int speed) { return duration / speed; }

}  // namespace

World::World(WorldOutput &output, int speed, const WorldSetup &setup)
    : output(output),
      random(WORLD_SEED),
      say_duration(scaled(std::chrono::seconds(SERVER_SAY_SECONDS), speed)),
      bees_per_player(setup.bees_per_player)
{
    assert(speed > 0);
    tick.interval = scaled(std::chrono::milliseconds(SERVER_TICK_MS), speed);
    day.interval = scaled(std::chrono::seconds(SERVER_DAY_STEP_SECONDS), speed);
    chatter.interval = scaled(std::chrono::seconds(SERVER_CHAT_SECONDS), speed);
    // The first run comes one interval after time zero, not at zero.
    for (Periodic *timer : {&tick, &day, &chatter})
        timer->next = timer->interval;
    // Draws from the generator before any login can. Bees later use the same sequence, so an
    // earlier draw would move the fixed objects.
    populate(setup);
}

std::string World::moveLine(int id, const Object &object)
{
    return lineOf("%d %d %f %f %f", CMD_MOVE, id, object.x, object.y, object.heading);
}

std::string World::sayLine(int id, const Object &object)
{
    return lineOf("%d %d %s %s", CMD_SAY, id, wireName(object.name).c_str(), object.saying.c_str());
}

std::string World::hideLine(int id) { return lineOf("%d %d", CMD_HIDE_SAY, id); }

std::string World::timeLine(int time) { return lineOf("%d %d", CMD_TIME, time); }

int World::addObject(const char *model, double x, double y, double heading)
{
    // Ids start at 1 and are not reused, which leaves 0 free to mean "no owner". References into
    // the map survive later insertions, and login relies on that.
    int id = next_id++;
    Object &object = objects[id];
    object.x = x;
    object.y = y;
    object.heading = heading;
    object.model = model;
    return id;
}

void World::connect(int session)
{
    // From here on the session exists but is not logged in; until then receive() ignores its
    // lines.
    sessions.try_emplace(session);
    output.sendLine(session, lineOf("%d %d", CMD_PROMPT, CMD_NAME));
}

void World::receive(int session, const std::string &line)
{
    auto found = sessions.find(session);
    if (found == sessions.end())
        return;
    Session &state = found->second;
    std::string argument;
    int command = commandOf(line, argument);
    // Map requests are answered before login as well. Otherwise a session without a player may
    // only give its name, and one with a player cannot give another.
    if (command == CMD_MAP) {
        answerMap(session, argument);
        return;
    }
    if (!state.logged_in) {
        if (command == CMD_NAME)
            login(session, state, argument);
        return;
    }
    if (command == CMD_MOVE)
        move(session, state, argument);
    else if (command == CMD_SAY)
        say(state, argument);
}

void World::leave(int session)
{
    auto found = sessions.find(session);
    if (found == sessions.end())
        return;
    // Both values are copied because the erase destroys the session. It goes first so that the
    // removal lines below are not addressed to it.
    bool logged_in = found->second.logged_in;
    int player = found->second.object_id;
    sessions.erase(found);
    // A session without a player has object_id 0. Going on would match every object whose owner is
    // 0 and take the trees and characters out of the world.
    if (!logged_in)
        return;

    // The player first, then its bees: ids in order.
    std::vector<int> gone = {player};
    for (const auto &[id, object] : objects)
        if (object.owner == player)
            gone.push_back(id);
    // Erasing from the interest set tells whether that client was ever shown the object, so nobody
    // is sent a removal for an id it does not hold.
    for (auto &[number, other] : sessions)
        for (int id : gone)
            if (other.interest.erase(id) > 0)
                output.sendLine(number, lineOf("%d %d", CMD_REMOVE_OBJECT, id));
    for (int id : gone)
        objects.erase(id);
    refreshInterest();
}

// An unusable name only repeats the prompt. Otherwise the player is made and the client learns its
// id, its own object and the time, then its surroundings, then its bees.
void World::login(int session, Session &state, const std::string &argument)
{
    std::string name = playerName(argument);
    if (name.empty()) {
        output.sendLine(session, lineOf("%d %d", CMD_PROMPT, CMD_NAME));
        return;
    }
    // Counts successful logins only. The third player has logins 2 and starts at x = 2300 + 15 * 2
    // = 2330; the ninth is back in column 0.
    int column = logins++ % SERVER_START_COLUMNS;
    int id = addObject(SERVER_PLAYER_MODEL, SERVER_START_X + SERVER_START_SPACING * column,
                       SERVER_START_Y, 0);
    Object &player = objects[id];
    player.name = name;
    player.heard_everywhere = true;
    state.logged_in = true;
    state.object_id = id;
    // The player holds its own object, so sendToHolders returns its accepted moves to it.
    // refreshInterest skips this id and thus never drops it.
    state.interest.insert(id);
    output.loggedIn(session, name, id);

    output.sendLine(session, lineOf("%d %d", CMD_PLAYER_ID, id));
    sendAdd(session, id, player);
    output.sendLine(session, timeLine(time_of_day));
    refreshInterest();
    makeBees(id);
}

void World::move(int session, Session &state, const std::string &argument)
{
    Object &player = objects[state.object_id];
    const char *cursor = argument.c_str();
    double x, y, heading;
    // The reads run left to right and stop at the first failure, so no unset number is tested.
    // From (2300, 2298) a step to (2307, 2305) is about 9.9 long and passes; (2308, 2306) is about
    // 11.3 away and is refused.
    bool valid = readDouble(cursor, x) && readDouble(cursor, y) && readDouble(cursor, heading) &&
                 std::isfinite(x) && std::isfinite(y) && std::isfinite(heading) &&
                 std::hypot(x - player.x, y - player.y) <= SERVER_MAX_STEP && heading >= 0 &&
                 heading <= SERVER_MAX_HEADING && insideWorld(x, y);
    if (!valid) {
        // The answer clears the client's move-pending flag all the same.
        output.sendLine(session, moveLine(state.object_id, player));
        return;
    }
    // Adding 0 turns -0 into 0, so it is never printed with a sign.
    player.x = x + 0.0;
    player.y = y + 0.0;
    player.heading = heading + 0.0;
    // Sent before the refresh, so a client that comes into range just now gets the new position in
    // its add line alone and not a move as well.
    sendToHolders(state.object_id, moveLine(state.object_id, player));
    refreshInterest();
}

void World::say(Session &state, const std::string &argument)
{
    std::string text = speech(argument);
    if (text.empty())
        return;
    Object &player = objects[state.object_id];
    player.saying = text;
    // A new speech replaces the old one and its end, so the earlier deadline no longer counts. The
    // time is that of the latest advance().
    player.hide_at = now + say_duration;
    // Goes to clients that do not hold the speaker's object too, and to the speaker.
    sendToLoggedIn(sayLine(state.object_id, player));
}

void World::answerMap(int session, const std::string &argument)
{
    const char *cursor = argument.c_str();
    long level, x, y;
    // A malformed request, or one for a node that does not exist, gets no answer. The values are
    // narrowed to int only after isMapNode has accepted them.
    if (!readLong(cursor, level) || !readLong(cursor, x) || !readLong(cursor, y) ||
        !isMapNode(level, x, y))
        return;
    int node_level = static_cast<int>(level);
    int node_x = static_cast<int>(x);
    int node_y = static_cast<int>(y);
    output.sendLine(session, lineOf("%d %d %d %d %s", CMD_MAP, node_level, node_x, node_y,
                                    mapToken(node_level, node_x, node_y).c_str()));
}

void World::refreshInterest()
{
    for (auto &[number, state] : sessions)
        if (state.logged_in)
            refreshInterest(number, state);
}

// Compares what the client holds with what is near, and sends the difference. At distance 460
// nothing changes: an object already held stays, and one not held is not added until it is within
// 450.
void World::refreshInterest(int session, Session &state)
{
    const Object &own = objects[state.object_id];
    for (const auto &[id, object] : objects) {
        if (id == state.object_id)
            continue;
        double distance = std::hypot(object.x - own.x, object.y - own.y);
        bool held = state.interest.count(id) > 0;
        if (held && distance > SERVER_INTEREST_DROP) {
            state.interest.erase(id);
            output.sendLine(session, lineOf("%d %d", CMD_REMOVE_OBJECT, id));
        } else if (!held && distance <= SERVER_INTEREST_RADIUS) {
            state.interest.insert(id);
            sendAdd(session, id, object);
        }
    }
}

void World::sendAdd(int session, int id, const Object &object)
{
    output.sendLine(session, lineOf("%d %d %f %f %f %s", CMD_ADD_OBJECT, id, object.x, object.y,
                                    object.heading, object.model.c_str()));
    // The speech follows its object's add line, so a client that arrives in the middle of it still
    // sees the text, and knows the id by then.
    if (!object.saying.empty())
        output.sendLine(session, sayLine(id, object));
}

// Reaches only clients that have the object, so no line about an id arrives ahead of its add line.
// Output must not change the sessions while this loop walks them.
void World::sendToHolders(int id, const std::string &line)
{
    for (const auto &[number, state] : sessions)
        if (state.logged_in && state.interest.count(id) > 0)
            output.sendLine(number, line);
}

void World::sendToLoggedIn(const std::string &line)
{
    for (const auto &[number, state] : sessions)
        if (state.logged_in)
            output.sendLine(number, line);
}
