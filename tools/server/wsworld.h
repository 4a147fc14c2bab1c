// wsworld.h -- the world: objects, sessions, interest, bees, characters, speech, time of day
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "wsrandom.h"

// Time since the world was made; the caller's clock, so tests can drive it.
using WorldTime = std::chrono::nanoseconds;

// Player k starts at (SERVER_START_X + SERVER_START_SPACING * (k % SERVER_START_COLUMNS),
// SERVER_START_Y), facing +y.
constexpr double SERVER_START_X = 2300;
constexpr double SERVER_START_Y = 2298;
constexpr double SERVER_START_SPACING = 15;
constexpr int SERVER_START_COLUMNS = 8;

// The client steps 10 units; the rest covers six-decimal printing.
constexpr double SERVER_MAX_STEP = 10.5;
constexpr double SERVER_MAX_HEADING = 360;
constexpr size_t SERVER_NAME_LIMIT = 32;
constexpr size_t SERVER_SAY_LIMIT = 200;

// The gap between entering and leaving keeps objects at the edge from churning;
// leaving below 500 keeps a bee from moving after the client dropped it itself.
constexpr double SERVER_INTEREST_RADIUS = 450;
constexpr double SERVER_INTEREST_DROP = 470;

constexpr int SERVER_START_TIME = 12;
// Every world timer is divided by the speed.
constexpr int SERVER_DAY_STEP_SECONDS = 5;
constexpr int SERVER_SAY_SECONDS = 8;
constexpr int SERVER_CHAT_SECONDS = 20;
constexpr int SERVER_TICK_MS = 250;

// Players and the characters look alike.
constexpr const char *SERVER_PLAYER_MODEL = "player.ac";

constexpr int SERVER_TREES = 40;
constexpr int SERVER_HOUSES = 6;
constexpr int SERVER_ROCKS = 20;
// Fixed objects lie in a ring around the start point, leaving the start clear.
constexpr double SERVER_PLACE_RADIUS = 1200;
constexpr double SERVER_PLACE_CLEARING = 40;
// The houses stand closer, so a newcomer sees one from the start point.
constexpr double SERVER_HOUSE_NEAR = 150;
constexpr double SERVER_HOUSE_FAR = 400;
constexpr double SERVER_CHARACTER_NEAR = 40;
constexpr double SERVER_CHARACTER_FAR = 80;

constexpr int SERVER_BEES_PER_PLAYER = 3;
constexpr double SERVER_BEE_SPREAD = 60;  // from the player at login
constexpr double SERVER_BEE_STEP = 4;
constexpr double SERVER_BEE_LEASH = 150;  // farther than this, a bee heads home
constexpr double SERVER_BEE_TURN = 30;    // degrees a wandering bee turns at most per step

// A periodic timer that fell behind runs at most this many times in one advance.
constexpr int SERVER_TIMER_CATCH_UP = 4;

// What the world fills itself with; tests ask for an empty one.
struct WorldSetup {
    int trees = SERVER_TREES;
    int houses = SERVER_HOUSES;
    int rocks = SERVER_ROCKS;
    bool characters = true;
    int bees_per_player = SERVER_BEES_PER_PLAYER;
};

// Where the world's lines go: the server queues them on the client's socket.
class WorldOutput {
public:
    virtual ~WorldOutput() = default;
    // One line without its terminator, for the client of that session.
    virtual void sendLine(int session, const std::string &line) = 0;
    virtual void loggedIn(int session, const std::string &name, int object_id) = 0;
};

// Knows clients only by session number, and reaches them only through output.
class World {
public:
    World(WorldOutput &output, int speed, const WorldSetup &setup = WorldSetup());

    void connect(int session);
    // One received line of a connected session.
    void receive(int session, const std::string &line);
    // The session is gone; its player and bees leave the world.
    void leave(int session);

    // Runs, in order of time, every timer due by now; now never goes back.
    void advance(WorldTime now);
    // When the next timer is due.
    WorldTime nextDeadline() const;

private:
    struct Object {
        double x = 0, y = 0, heading = 0;
        std::string model;
        std::string name;  // the speaker's name, for players and characters
        int owner = 0;     // a bee's player object; 0 for everything else
        bool heard_everywhere = false;  // players reach every client, characters only those near
        std::string saying;             // empty while silent
        WorldTime hide_at{};
    };
    struct Session {
        bool logged_in = false;
        int object_id = 0;
        std::set<int> interest;  // ids sent with 55 and not yet with 53
    };
    struct Periodic {
        WorldTime interval;
        WorldTime next;
    };

    // The lines that both the sessions and the world's life send.
    static std::string moveLine(int id, const Object &object);
    static std::string sayLine(int id, const Object &object);
    static std::string hideLine(int id);
    static std::string timeLine(int time);

    int addObject(const char *model, double x, double y, double heading);
    void login(int session, Session &state, const std::string &argument);
    void move(int session, Session &state, const std::string &argument);
    void say(Session &state, const std::string &argument);
    void answerMap(int session, const std::string &argument);

    void refreshInterest();
    void refreshInterest(int session, Session &state);
    void sendAdd(int session, int id, const Object &object);
    void sendToHolders(int id, const std::string &line);
    void sendToLoggedIn(const std::string &line);

    // wsworld_life.cpp: what lives in the world by itself.
    void populate(const WorldSetup &setup);
    // A new object at a random place in the ring [near, far] around the start point.
    int placeAround(const char *model, double near, double far);
    void makeBees(int player_id);
    void stepBees();
    void stepDay();
    void chat();
    void hideSpeech(int id, Object &object);

    WorldOutput &output;
    Random random;
    WorldTime now{};
    WorldTime say_duration;
    Periodic tick, day, chatter;
    int bees_per_player;
    std::map<int, Object> objects;
    std::map<int, Session> sessions;
    std::vector<int> characters;
    int next_id = 1;
    int logins = 0;
    int time_of_day = SERVER_START_TIME;
    size_t chat_turn = 0;
};
