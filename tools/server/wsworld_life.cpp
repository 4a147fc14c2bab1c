// wsworld_life.cpp -- what lives in the world by itself: fixed objects, characters, bees, the day, the timers
#include "wsworld.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

#include "wsmaptoken.h"

namespace {

// Keeps rounding from carrying a placed object over either bound of its ring.
constexpr double PLACE_MARGIN = 1;
constexpr double FULL_TURN = 360;
constexpr double DEGREES_PER_RADIAN = 180 / std::numbers::pi;

constexpr const char *BEE_MODEL = "bee.ac";
constexpr const char *CHARACTER_NAMES[] = {"Alder", "Brisa"};
// Said in turns, so the two talk with each other.
constexpr const char *CHARACTER_LINES[] = {
    "Fine weather for walking, Brisa.",
    "It is. The bees think so too.",
    "Do you see the houses past the trees?",
    "I do. Nobody has lived there for years.",
    "Then the rocks are the oldest folk here.",
    "And the quietest. Welcome, travellers!",
};

double clampToWorld(double value)
{
    // The upper bound is one unit short of the world's size, because insideWorld excludes the size
    // itself.
    return std::fmin(std::fmax(value, 0.0), SERVER_WORLD_SIZE - 1.0);
}

double normalHeading(double heading)
{
    // fmod keeps the sign: -30 stays -30 and becomes 330, while 725 becomes 5.
    heading = std::fmod(heading, FULL_TURN);
    if (heading < 0)
        heading += FULL_TURN;
    // A tiny negative value comes back as 360 itself.
    return heading >= FULL_TURN ? 0 : heading;
}

// Heading h faces (-sin h, cos h): heading 0 faces +y.
double headingTowards(double dx, double dy)
{
    // For dx = 10, dy = 0 atan2 gives -90 degrees, so the heading is 270, and (-sin 270, cos 270)
    // is indeed (1, 0).
    return normalHeading(std::atan2(-dx, dy) * DEGREES_PER_RADIAN);
}

}  // namespace

// The order of the kinds and their counts decide which random numbers each object gets: one more
// tree shifts every house, rock and character after it.
void World::populate(const WorldSetup &setup)
{
    const struct {
        int count;
        const char *model;
        double near, far;
    } fixed[] = {{setup.trees, "tree.ac", SERVER_PLACE_CLEARING, SERVER_PLACE_RADIUS},
                 {setup.houses, "house.ac", SERVER_HOUSE_NEAR, SERVER_HOUSE_FAR},
                 {setup.rocks, "rock.ac", SERVER_PLACE_CLEARING, SERVER_PLACE_RADIUS}};
    for (const auto &kind : fixed)
        for (int i = 0; i < kind.count; i++)
            placeAround(kind.model, kind.near, kind.far);
    if (!setup.characters)
        return;
    for (const char *name : CHARACTER_NAMES) {
        int id = placeAround(SERVER_PLAYER_MODEL, SERVER_CHARACTER_NEAR, SERVER_CHARACTER_FAR);
        Object &character = objects[id];
        character.name = name;
        // Replaces the random heading, so that the character looks at the start point.
        character.heading =
            headingTowards(SERVER_START_X - character.x, SERVER_START_Y - character.y);
        characters.push_back(id);
    }
}

int World::placeAround(const char *model, double near, double far)
{
    double inner = near + PLACE_MARGIN;
    double outer = far - PLACE_MARGIN;
    // The square root spreads them evenly over the ring's area.
    double radius = std::sqrt(random.uniform(inner * inner, outer * outer));
    // Each draw has its own statement. As arguments of one call their order would be up to the
    // compiler, and the same seed could give different places.
    double angle = random.uniform(0, 2 * std::numbers::pi);
    double heading = random.uniform(0, FULL_TURN);
    return addObject(model, SERVER_START_X + radius * std::cos(angle),
                     SERVER_START_Y + radius * std::sin(angle), heading);
}

void World::makeBees(int player_id)
{
    const Object &player = objects[player_id];
    // Taken straight from the player and used without a square root below, so the bees gather more
    // densely near it than at the edge of the spread.
    double player_x = player.x, player_y = player.y;
    for (int i = 0; i < bees_per_player; i++) {
        double radius = random.uniform(0, SERVER_BEE_SPREAD - PLACE_MARGIN);
        double angle = random.uniform(0, 2 * std::numbers::pi);
        double heading = random.uniform(0, FULL_TURN);
        int id = addObject(BEE_MODEL, clampToWorld(player_x + radius * std::cos(angle)),
                           clampToWorld(player_y + radius * std::sin(angle)), heading);
        objects[id].owner = player_id;
    }
    // Once for all the bees, after each has its owner and place.
    if (bees_per_player > 0)
        refreshInterest();
}

// Works in two passes: every bee moves first, then the clients' interest is brought up to date,
// and only then are the moves sent.
void World::stepBees()
{
    bool any = false;
    for (auto &[id, bee] : objects) {
        if (bee.owner == 0)
            continue;
        any = true;
        // The owner is sure to exist, since leave() removes the bees together with their player.
        // Otherwise this lookup would add an object in the middle of the loop.
        const Object &owner = objects[bee.owner];
        double home_x = owner.x - bee.x, home_y = owner.y - bee.y;
        // A bee beyond the leash turns straight for its player; within it, it turns at random by
        // up to 30 degrees either way.
        if (std::hypot(home_x, home_y) > SERVER_BEE_LEASH)
            bee.heading = headingTowards(home_x, home_y);
        else
            bee.heading =
                normalHeading(bee.heading + random.uniform(-SERVER_BEE_TURN, SERVER_BEE_TURN));
        double step = random.uniform(0, SERVER_BEE_STEP);
        double radians = bee.heading / DEGREES_PER_RADIAN;
        bee.x = clampToWorld(bee.x - std::sin(radians) * step);
        bee.y = clampToWorld(bee.y + std::cos(radians) * step);
    }
    if (!any)
        return;
    // Before the moves go out, so a client that has just lost a bee gets no move for it after the
    // removal.
    refreshInterest();
    for (const auto &[id, bee] : objects)
        if (bee.owner != 0)
            sendToHolders(id, moveLine(id, bee));
}

void World::stepDay()
{
    time_of_day++;
    sendToLoggedIn(timeLine(time_of_day));
}

void World::chat()
{
    if (characters.empty())
        return;
    // Two characters share six lines: turn 0 is Alder with the first line, turn 1 Brisa with the
    // second, and turn 6 is Alder's first again. An odd number of lines would swap the speakers on
    // each round.
    int id = characters[chat_turn % characters.size()];
    Object &character = objects[id];
    character.saying = CHARACTER_LINES[chat_turn % std::size(CHARACTER_LINES)];
    character.hide_at = now + say_duration;
    chat_turn++;
    sendToHolders(id, sayLine(id, character));
}

void World::hideSpeech(int id, Object &object)
{
    // An empty text also takes the object out of nextDeadline(); if it stayed, the loop in
    // advance() would meet the same deadline forever.
    object.saying.clear();
    std::string line = hideLine(id);
    // Whoever holds a character now has seen its words: at the time or with its 55.
    if (object.heard_everywhere)
        sendToLoggedIn(line);
    else
        sendToHolders(id, line);
}

void World::advance(WorldTime until)
{
    if (until < now)
        until = now;
    // Skips runs after a long stall. With a 250 ms tick due at 10 s and until at 20 s, next
    // becomes 19.25 s, and the tick runs at 19.25, 19.5, 19.75 and 20 s.
    for (Periodic *timer : {&tick, &day, &chatter})
        if (until - timer->next > timer->interval * SERVER_TIMER_CATCH_UP)
            timer->next = until - timer->interval * (SERVER_TIMER_CATCH_UP - 1);

    // The deadline is computed afresh after each event because an event can set a new one: chat()
    // starts a speech that may end before until.
    for (WorldTime due = nextDeadline(); due <= until; due = nextDeadline()) {
        now = due;
        // One event per pass. When several share a deadline, the others still match it on the next
        // pass: at 5 s and speed 1 the bees step first, then the day.
        if (tick.next == due) {
            tick.next += tick.interval;
            stepBees();
        } else if (day.next == due) {
            day.next += day.interval;
            stepDay();
        } else if (!characters.empty() && chatter.next == due) {
            chatter.next += chatter.interval;
            chat();
        } else {
            // No timer matched, so the deadline is the end of a speech. One is hidden per pass,
            // lowest id first; others ending at the same time follow in later passes.
            for (auto &[id, object] : objects)
                if (!object.saying.empty() && object.hide_at == due) {
                    hideSpeech(id, object);
                    break;
                }
        }
    }
    // Time also moves on when nothing was due, so a speech received before the next call is timed
    // from here.
    now = until;
}

WorldTime World::nextDeadline() const
{
    WorldTime due = std::min(tick.next, day.next);
    // Must agree with the test in advance(): without characters chatter.next is never stepped, and
    // counting it here would leave a deadline that no branch clears.
    if (!characters.empty())
        due = std::min(due, chatter.next);
    for (const auto &[id, object] : objects)
        if (!object.saying.empty())
            due = std::min(due, object.hide_at);
    return due;
}
