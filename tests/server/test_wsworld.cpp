// test_wsworld.cpp -- the world driven through its interface with a fake clock: sessions, moves, interest, speech, life
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "wsmaptoken.h"
#include "wsworld.h"

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

namespace {

// Drives a World from outside, with text lines for numbered sessions and a clock handed in by the
// test, and checks the lines it sends back. Each test builds a Stage, whose World reports to a
// RecordingOutput that sorts lines by session and notes object lines out of place; the Stage's
// destructor fails the test if there were any. join and walk bring players into position, and take
// empties a session's lines so that the next comparison sees just what followed. advance is given
// the absolute time, not a step, so the values grow within a test.
const WorldSetup EMPTY_WORLD = {0, 0, 0, false, 0};
// Without fixed objects the ids are small enough to write out: the first player is 1 and, in this
// setup, its three bees are 2 to 4.
const WorldSetup ONLY_BEES = {0, 0, 0, false, SERVER_BEES_PER_PLAYER};
const WorldSetup ONLY_CHARACTERS = {0, 0, 0, true, 0};

// What one client has been told.
struct Peer {
    Lines lines;
    // Ids added by a 55 and not yet removed by a 53. Taking the lines leaves this set alone, so
    // the check spans the whole test.
    std::set<int> held;
};

// Checks every line as it goes out: an object is added only when the client
// does not hold it, and moved or removed only while it does.
class RecordingOutput : public WorldOutput {
public:
    void sendLine(int session, const std::string &line) override
    {
        Peer &peer = peers[session];
        peer.lines.push_back(line);
        int command, id;
        if (sscanf(line.c_str(), "%d %d", &command, &id) != 2)
            return;
        bool held = peer.held.count(id) > 0;
        // Speech (54) and its hiding (223) are not checked against held, because a player's words
        // also reach clients too far away to hold the speaker. A fault is kept for the end and the
        // recording goes on.
        if ((command == 55 && held) || ((command == 50 || command == 53) && !held))
            faults.push_back("client " + std::to_string(session) + " got " + line);
        if (command == 55)
            peer.held.insert(id);
        else if (command == 53)
            peer.held.erase(id);
    }
    void loggedIn(int session, const std::string &name, int object_id) override
    {
        logins.push_back(std::to_string(session) + " " + name + " " + std::to_string(object_id));
    }

    std::map<int, Peer> peers;
    Lines faults;
    Lines logins;
};

struct Placed {
    int id;
    double x, y, heading;
    std::string model;
};

bool parseAdd(const std::string &line, Placed &placed)
{
    char model[64];
    // %63s leaves room for the closing zero in model's 64 bytes; change both sizes together. On
    // false, placed may already be partly filled.
    if (sscanf(line.c_str(), "55 %d %lf %lf %lf %63s", &placed.id, &placed.x, &placed.y,
               &placed.heading, model) != 5)
        return false;
    placed.model = model;
    return true;
}

bool parseMove(const std::string &line, Placed &placed)
{
    return sscanf(line.c_str(), "50 %d %lf %lf %lf", &placed.id, &placed.x, &placed.y,
                  &placed.heading) == 4;
}

// A world and its recorder; every test ends with no line out of place.
class Stage {
public:
    explicit Stage(const WorldSetup &setup = EMPTY_WORLD, int speed = 1)
        : world(output, speed, setup)
    {
    }
    ~Stage() { EXPECT_EQ(output.faults, Lines()); }

    Lines take(int session)
    {
        // The swap leaves the session's list empty. A session that has been sent nothing gets an
        // empty entry here, so asking for it is fine.
        Lines lines;
        lines.swap(output.peers[session].lines);
        return lines;
    }
    // Only the lines that start with prefix; the others are dropped too.
    Lines take(int session, const std::string &prefix)
    {
        Lines kept;
        for (const std::string &line : take(session))
            if (line.compare(0, prefix.size(), prefix) == 0)
                kept.push_back(line);
        return kept;
    }
    // Connects and logs in; the player's id. The lines from 52 on stay to be taken.
    int join(int session, const std::string &name)
    {
        world.connect(session);
        // Drops the 220 51 prompt, so that the lines left for the caller start with the 52.
        take(session);
        world.receive(session, "51 " + name);
        // Looks at the recorded lines in place instead of taking them, so the caller can still
        // check the greeting. Without a 52 the login failed and the result is -1.
        for (const std::string &line : output.peers[session].lines)
            if (line.compare(0, 3, "52 ") == 0)
                return atoi(line.c_str() + 3);
        return -1;
    }
    // Moves in straight steps that the world accepts, facing 0.
    void walk(int session, double from_x, double from_y, double to_x, double to_y)
    {
        // Rounding up keeps each step at 10 units or less, under the 10.5 a move may cover. From
        // 2315 to 2760 is 445 units, so 45 steps of about 9.9. A walk of no length sends nothing.
        int steps = static_cast<int>(std::ceil(std::hypot(to_x - from_x, to_y - from_y) / 10));
        for (int i = 1; i <= steps; i++) {
            char line[128];
            // Each point is worked out from the start, not from the point before, so rounding does
            // not add up along the way.
            snprintf(line, sizeof line, "50 %f %f 0", from_x + (to_x - from_x) * i / steps,
                     from_y + (to_y - from_y) * i / steps);
            world.receive(session, line);
        }
    }

    // Must stay declared before world, which is handed it on construction: members are built in
    // this order and destroyed in reverse, so the recorder outlives the world.
    RecordingOutput output;
    World world;
};

}  // namespace

TEST(WorldSession, NameRules)
{
    struct Case {
        std::string line;
        const char *name;  // null: asked again
    };
    // The order of cleaning matters. Control and non-ASCII bytes go first, then the blanks at the
    // ends: "\x01 \x02 Bob" becomes two blanks and Bob, then Bob. Trimming first would leave those
    // blanks in front. Blanks inside a name stay as they are.
    const Case cases[] = {
        {"51 Ann", "Ann"},
        {"51   Ann  Bee ", "Ann  Bee"},
        {"51 A\tn\x7fn\x01", "Ann"},
        {"51 caf\xc3\xa9", "caf"},
        {"51 " + std::string(40, 'n'), "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"},
        // The cut leaves a blank at the end, which goes too.
        {"51 " + std::string(31, 'n') + " Bee", "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"},
        {"51 \x01 \x02 Bob", "Bob"},
        {"51", nullptr},
        {"51 ", nullptr},
        {"51    ", nullptr},
        {"51 \x01 \x02\x7f ", nullptr},
    };
    for (const Case &c : cases) {
        Stage stage;
        stage.world.connect(1);
        EXPECT_EQ(stage.take(1), Lines{"220 51"}) << c.line;
        stage.world.receive(1, c.line);
        Lines lines = stage.take(1);
        if (c.name == nullptr) {
            EXPECT_EQ(lines, Lines{"220 51"}) << c.line;
            EXPECT_EQ(stage.output.logins, Lines()) << c.line;
        } else {
            ASSERT_FALSE(lines.empty()) << c.line;
            EXPECT_EQ(lines[0], "52 1") << c.line;
            EXPECT_EQ(stage.output.logins, Lines{std::string("1 ") + c.name + " 1"}) << c.line;
        }
    }
}

TEST(WorldSession, LoginOrderStartPointsAndWhatIsIgnored)
{
    Stage stage;
    stage.world.connect(1);
    stage.take(1);
    // Before the login these lines get no answer at all, not even a new prompt. The last one has a
    // letter l where the digit 1 belongs.
    for (const char *early : {"50 2310 2298 0", "54 hello", "56 3", "52 1", "hello", "", "5l Ann"})
        stage.world.receive(1, early);
    EXPECT_EQ(stage.take(1), Lines());

    stage.world.receive(1, "51 Ann");
    // The greeting has a fixed order: the player's id, the player's own object, the time of day,
    // and then whatever else is near, here nothing.
    EXPECT_EQ(stage.take(1),
              (Lines{"52 1", "55 1 2300.000000 2298.000000 0.000000 player.ac", "56 12"}));
    // A second login does not rename the player, and 50x and -50 are not taken for the move
    // command 50.
    for (const char *later : {"51 Bob", "999 1 2 3", "50x 2310 2298 0", "-50 2310 2298 0"})
        stage.world.receive(1, later);
    EXPECT_EQ(stage.take(1), Lines());

    // Player k starts 15 * (k % 8) units east; everyone near sees the newcomer.
    const char *starts[] = {"2315", "2330", "2345", "2360", "2375", "2390", "2405", "2300"};
    // Ann was player 0, so P1 starts at 2315 and P8 is back at 2300, as 8 % 8 is 0. The session
    // number is k + 1 because Ann has session 1.
    for (int k = 1; k <= 8; k++) {
        int id = stage.join(k + 1, "P" + std::to_string(k));
        std::string added = "55 " + std::to_string(id) + " " + starts[k - 1] +
                            ".000000 2298.000000 0.000000 player.ac";
        Lines lines = stage.take(k + 1);
        ASSERT_GE(lines.size(), 4u) << k;
        EXPECT_EQ(lines[1], added) << k;
        EXPECT_EQ(lines[3], "55 1 2300.000000 2298.000000 0.000000 player.ac") << k;
        EXPECT_EQ(stage.take(1), Lines{added}) << k;
    }

    // A client that never logged in leaves without a trace.
    stage.world.connect(20);
    stage.world.leave(20);
    EXPECT_EQ(stage.take(1), Lines());
}

TEST(WorldSession, StandardWorldGreetsWithWhatIsNear)
{
    Stage stage(WorldSetup{});
    int id = stage.join(1, "Ann");
    Lines lines = stage.take(1);
    // 66 fixed objects and 2 characters come first.
    EXPECT_EQ(id, 69);
    // Three greeting lines, three bees and at least one other object. This also keeps the
    // subtraction for bees_from from wrapping around.
    ASSERT_GT(lines.size(), 6u);
    EXPECT_EQ(lines[0], "52 69");
    EXPECT_EQ(lines[1], "55 69 2300.000000 2298.000000 0.000000 player.ac");
    EXPECT_EQ(lines[2], "56 12");

    int previous = 0;
    const std::set<std::string> fixed_models = {"house.ac", "rock.ac", "tree.ac"};
    size_t bees_from = lines.size() - SERVER_BEES_PER_PLAYER;
    for (size_t i = 3; i < lines.size(); i++) {
        Placed placed;
        ASSERT_TRUE(parseAdd(lines[i], placed)) << lines[i];
        double distance = std::hypot(placed.x - SERVER_START_X, placed.y - SERVER_START_Y);
        // Objects after the greeting come in rising id order. The player's own 69 stands at index
        // 1, outside this loop, so it does not disturb the order.
        EXPECT_GT(placed.id, previous) << lines[i];
        previous = placed.id;
        EXPECT_TRUE(placed.heading >= 0 && placed.heading < 360) << lines[i];
        // The bees got the highest ids, 70 to 72, and so fill the last three lines. Testing for
        // them first leaves just the characters 67 and 68 for the branch on ids from 67 up.
        if (i >= bees_from) {
            EXPECT_EQ(placed.model, "bee.ac") << lines[i];
            EXPECT_LT(distance, SERVER_BEE_SPREAD) << lines[i];
        } else if (placed.id >= 67) {
            EXPECT_EQ(placed.model, "player.ac") << lines[i];
            EXPECT_TRUE(distance >= SERVER_CHARACTER_NEAR && distance <= SERVER_CHARACTER_FAR)
                << lines[i];
        } else {
            EXPECT_TRUE(distance > SERVER_PLACE_CLEARING && distance <= SERVER_INTEREST_RADIUS)
                << lines[i];
            EXPECT_EQ(fixed_models.count(placed.model), 1u) << lines[i];
        }
    }
    EXPECT_EQ(previous, 72);

    // A second world with the same setup must send the very same lines, so the scattered places
    // and headings have to be repeatable from run to run.
    Stage again(WorldSetup{});
    again.join(1, "Ann");
    EXPECT_EQ(again.take(1), lines);
}

TEST(WorldMove, StepsHeadingsAndNumbers)
{
    // A refused move is answered with the place and heading the world still holds, which puts the
    // client back where it was. Others are told nothing.
    const char *refused = "50 1 2300.000000 2298.000000 0.000000";
    struct Case {
        const char *line;
        const char *answer;  // null: refused
    };
    // A step may cover 10.5 units, measured in a straight line: 7 and 7 give 9.9, while 8 and 7
    // give 10.6. Headings run from 0 to 360 with both ends allowed. Not-a-number needs its own
    // rows because comparisons such as x > limit are false for it, so a plain range check could
    // let it pass. Minus zero is accepted but must print without its sign.
    const Case cases[] = {
        {"50 2310 2298 0", "50 1 2310.000000 2298.000000 0.000000"},
        {"50 2310.5 2298 0", "50 1 2310.500000 2298.000000 0.000000"},
        {"50 2310.6 2298 0", nullptr},
        {"50 2307 2305 90", "50 1 2307.000000 2305.000000 90.000000"},  // 9.9 diagonally
        {"50 2308 2305 90", nullptr},                                   // 10.6 diagonally
        {"50 2300 2298 360", "50 1 2300.000000 2298.000000 360.000000"},
        {"50 2300 2298 360.1", nullptr},
        {"50 2300 2298 -0.1", nullptr},
        {"50 2300 2298 -0", "50 1 2300.000000 2298.000000 0.000000"},
        {"50 nan 2298 0", nullptr},
        {"50 2300 inf 0", nullptr},
        {"50 2300 2298 nan", nullptr},
        {"50 2300 2298 -inf", nullptr},
        {"50 2300 2298", nullptr},
        {"50 x 2298 0", nullptr},
        {"50", nullptr},
        {"50 2300 2298 45 and more", "50 1 2300.000000 2298.000000 45.000000"},
    };
    for (const Case &c : cases) {
        Stage stage;
        stage.join(1, "Ann");
        stage.join(2, "Bob");  // 15 units away: sees every accepted move
        stage.take(1);
        stage.take(2);
        stage.world.receive(1, c.line);
        EXPECT_EQ(stage.take(1), Lines{c.answer ? c.answer : refused}) << c.line;
        EXPECT_EQ(stage.take(2), c.answer ? Lines{c.answer} : Lines()) << c.line;
    }
}

TEST(WorldMove, EdgeOfTheWorld)
{
    Stage stage;
    stage.join(1, "Ann");
    // A jump would be refused, so the corner has to be reached on foot: about 3251 units, which
    // walk splits into 326 steps.
    stage.walk(1, SERVER_START_X, SERVER_START_Y, 0, 0);
    stage.take(1);
    // A refusal keeps heading 0; an accepted move takes heading 10.
    struct Case {
        const char *line;
        const char *answer;
    };
    // The rows share one stage and stay within a step of the corner, so a refusal here comes from
    // the edge and not from the distance. Minus zero equals 0 and is therefore inside.
    const Case cases[] = {
        {"50 -0.5 0 10", "50 1 0.000000 0.000000 0.000000"},
        {"50 0 -0.001 10", "50 1 0.000000 0.000000 0.000000"},
        {"50 -0 -0 10", "50 1 0.000000 0.000000 10.000000"},
    };
    for (const Case &c : cases) {
        stage.world.receive(1, c.line);
        EXPECT_EQ(stage.take(1), Lines{c.answer}) << c.line;
    }
}

TEST(WorldInterest, EnterAt450KeepTo470DropPast470)
{
    Stage stage;
    stage.join(1, "Ann");  // stays at 2300
    stage.join(2, "Bob");  // starts at 2315
    // Ends 460 units from Ann, between the two limits. They have held each other since the start,
    // so no 53 may have gone out yet.
    stage.walk(2, 2315, SERVER_START_Y, 2760, SERVER_START_Y);
    EXPECT_EQ(stage.take(1, "53"), Lines());
    stage.take(2);

    struct Step {
        const char *bob_x;
        Lines ann;
        Lines bob;
    };
    // Distances are bob_x - 2300. At 470 exactly both still hold each other; at 470.5 each gets
    // the move first and then the 53. On the way back 450.001 is not enough and 450 is. The gap
    // between the limits keeps a player who hovers near one of them from being added and removed
    // over and over. Each row is at most 10 units from the last, so every move is accepted.
    const Step steps[] = {
        {"2770", {"50 2 2770.000000 2298.000000 0.000000"},
         {"50 2 2770.000000 2298.000000 0.000000"}},
        {"2770.5", {"50 2 2770.500000 2298.000000 0.000000", "53 2"},
         {"50 2 2770.500000 2298.000000 0.000000", "53 1"}},
        {"2780", {}, {"50 2 2780.000000 2298.000000 0.000000"}},
        {"2771", {}, {"50 2 2771.000000 2298.000000 0.000000"}},
        {"2761", {}, {"50 2 2761.000000 2298.000000 0.000000"}},
        {"2751", {}, {"50 2 2751.000000 2298.000000 0.000000"}},
        {"2750.001", {}, {"50 2 2750.001000 2298.000000 0.000000"}},
        {"2750", {"55 2 2750.000000 2298.000000 0.000000 player.ac"},
         {"50 2 2750.000000 2298.000000 0.000000",
          "55 1 2300.000000 2298.000000 0.000000 player.ac"}},
    };
    for (const Step &step : steps) {
        stage.world.receive(2, std::string("50 ") + step.bob_x + " 2298 0");
        EXPECT_EQ(stage.take(1), step.ann) << step.bob_x;
        EXPECT_EQ(stage.take(2), step.bob) << step.bob_x;
    }
}

TEST(WorldInterest, DepartureRemovesThePlayerAndItsBees)
{
    Stage stage(ONLY_BEES);
    EXPECT_EQ(stage.join(1, "Ann"), 1);  // bees 2, 3, 4
    EXPECT_EQ(stage.join(2, "Bob"), 5);  // bees 6, 7, 8
    stage.take(1);
    stage.take(2);

    stage.world.leave(2);
    // The player goes first, then the bees that came with the login, in id order.
    EXPECT_EQ(stage.take(1), (Lines{"53 5", "53 6", "53 7", "53 8"}));

    // Only Ann's bees go on; ids are not given out again.
    stage.world.advance(250ms);
    std::set<int> moved;
    for (const std::string &line : stage.take(1)) {
        Placed placed;
        ASSERT_TRUE(parseMove(line, placed)) << line;
        moved.insert(placed.id);
    }
    EXPECT_EQ(moved, (std::set<int>{2, 3, 4}));
    // Bob's 5 to 8 stay used up, so Cid gets 9. A reused id could be mistaken for the object that
    // had it before.
    EXPECT_EQ(stage.join(3, "Cid"), 9);
}

TEST(WorldSpeech, TextRulesAndWhoHearsIt)
{
    struct Case {
        std::string line;
        std::string text;  // empty: ignored
    };
    // Speech is cleaned as names are: odd bytes out, blanks trimmed at the ends and kept inside,
    // the rest cut to its limit. Words with nothing left are dropped without an answer.
    const Case cases[] = {
        {"54 hello", "hello"},
        {"54    hello  there   ", "hello  there"},
        {"54 \thi\x7f there\x01", "hi there"},
        {"54 caf\xc3\xa9 au lait", "caf au lait"},
        {"54 " + std::string(250, 'x'), std::string(SERVER_SAY_LIMIT, 'x')},
        {"54", ""},
        {"54    ", ""},
        {"54 \x01\x02", ""},
    };
    for (const Case &c : cases) {
        Stage stage;
        stage.join(1, "Ann");
        stage.join(2, "Bob");
        stage.world.connect(3);  // not logged in
        // Players are heard by every logged-in client, near or far.
        stage.walk(2, 2315, SERVER_START_Y, 2815, SERVER_START_Y);
        // Bob now stands 515 units from Ann. The 53 proves that he is out of her sight, so what he
        // hears below cannot depend on being near.
        ASSERT_EQ(stage.take(1, "53"), Lines{"53 2"});
        stage.take(2);
        stage.take(3);
        stage.world.receive(1, c.line);
        // The speaker gets the same line as everyone else, made of the id, the name and the
        // cleaned text.
        Lines heard = c.text.empty() ? Lines() : Lines{"54 1 Ann " + c.text};
        EXPECT_EQ(stage.take(1), heard) << c.line;
        EXPECT_EQ(stage.take(2), heard) << c.line;
        EXPECT_EQ(stage.take(3), Lines()) << c.line;
    }
}

TEST(WorldSpeech, HideTimerRestartsWhenTheSpeakerSpeaksAgain)
{
    Stage stage;
    stage.join(1, "Ann");
    stage.join(2, "Bob");
    stage.walk(2, 2315, SERVER_START_Y, 2900, SERVER_START_Y);  // far, and still told
    stage.world.receive(1, "54 one");
    // Words are hidden 8 s after they were spoken. Counted from "one" that would be at 8 s;
    // speaking again at 5 s moves it to 13 s.
    stage.world.advance(5s);
    stage.world.receive(1, "54 two");
    stage.world.advance(6s);
    // A newcomer sees the words of whoever is talking, right after the speaker.
    stage.join(3, "Cid");
    // Cid starts at 2330, 570 units from Bob, so Bob is missing from the greeting. The time reads
    // 13 because at speed 1 it moves on every 5 s.
    EXPECT_EQ(stage.take(3), (Lines{"52 3", "55 3 2330.000000 2298.000000 0.000000 player.ac",
                                    "56 13", "55 1 2300.000000 2298.000000 0.000000 player.ac",
                                    "54 1 Ann two"}));

    stage.world.advance(13s - 1ns);
    for (int session : {1, 2, 3})
        EXPECT_EQ(stage.take(session, "223"), Lines()) << session;
    stage.world.advance(13s);
    for (int session : {1, 2, 3})
        EXPECT_EQ(stage.take(session, "223"), Lines{"223 1"}) << session;
    // The timer of "one" was replaced, not kept beside the new one, so no second 223 follows.
    stage.world.advance(60s);
    EXPECT_EQ(stage.take(1, "223"), Lines());
}

TEST(WorldLife, CharactersTakeTurnsForThoseNearThem)
{
    Stage stage(ONLY_CHARACTERS);  // Alder is 1, Brisa 2
    stage.join(1, "Ann");
    stage.join(2, "Bob");
    stage.walk(2, 2315, SERVER_START_Y, 2900, SERVER_START_Y);
    stage.take(1);
    stage.take(2);

    // The characters speak in turn every 20 s, and their words last 8 s: Alder from 20 to 28,
    // Brisa from 40 to 48.
    stage.world.advance(20s - 1ns);
    EXPECT_EQ(stage.take(1, "54"), Lines());
    stage.world.advance(20s);
    Lines first = stage.take(1, "54");
    ASSERT_EQ(first.size(), 1u);
    // The compared start is 11 characters long for both names, which is why substr(11) further
    // down gives the bare words.
    EXPECT_EQ(first[0].compare(0, 11, "54 1 Alder "), 0) << first[0];
    stage.world.advance(28s);
    EXPECT_EQ(stage.take(1, "223"), Lines{"223 1"});
    stage.world.advance(40s);
    Lines second = stage.take(1, "54");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].compare(0, 11, "54 2 Brisa "), 0) << second[0];
    EXPECT_NE(second[0].substr(11), first[0].substr(11));
    stage.world.advance(48s);
    EXPECT_EQ(stage.take(1, "223"), Lines{"223 2"});

    // Bob stands 600 units from the start point, around which the characters are placed. Unlike a
    // player's words, theirs do not reach him.
    EXPECT_EQ(stage.take(2, "54"), Lines());
    EXPECT_EQ(stage.take(2, "223"), Lines());
}

TEST(WorldLife, TimeOfDayCountsUpAtTheSpeed)
{
    Stage stage(EMPTY_WORLD, 4);  // a step every 1.25 s
    stage.join(1, "Ann");
    stage.world.connect(2);
    stage.take(1);
    stage.take(2);
    stage.world.advance(1250ms - 1ns);
    EXPECT_EQ(stage.take(1), Lines());
    stage.world.advance(1250ms);
    EXPECT_EQ(stage.take(1), Lines{"56 13"});
    stage.world.advance(2500ms);
    EXPECT_EQ(stage.take(1), Lines{"56 14"});
    // A stalled clock catches up a few steps, not every one it missed.
    stage.world.advance(1h);
    // The jump to 1 h skips over 2800 steps of 1.25 s, yet just four are sent. Bob's greeting
    // below still says 18, so the missed steps are given up and not applied silently.
    EXPECT_EQ(stage.take(1), (Lines{"56 15", "56 16", "56 17", "56 18"}));
    EXPECT_EQ(stage.take(2), Lines());
    EXPECT_EQ(stage.join(3, "Bob"), 2);
    EXPECT_EQ(stage.take(3)[2], "56 18");
}

TEST(WorldLife, BeesWanderOnALeash)
{
    Stage stage(ONLY_BEES);
    stage.join(1, "Ann");
    std::map<int, Placed> bees;
    for (const std::string &line : stage.take(1)) {
        Placed placed;
        // Ann's own 55 parses as well, so the model has to tell the bees apart.
        if (parseAdd(line, placed) && placed.model == "bee.ac")
            bees[placed.id] = placed;
    }
    ASSERT_EQ(bees.size(), 3u);
    for (const auto &[id, bee] : bees)
        EXPECT_LT(std::hypot(bee.x - SERVER_START_X, bee.y - SERVER_START_Y), SERVER_BEE_SPREAD);

    // Ann runs off; her bees follow her home.
    const double ann_x = SERVER_START_X + 300, ann_y = SERVER_START_Y;
    stage.walk(1, SERVER_START_X, SERVER_START_Y, ann_x, ann_y);
    stage.take(1);
    // Coordinates arrive with six decimals, so a distance worked out from them can come out
    // slightly above the world's own.
    const double rounding = 1e-5;
    std::map<int, bool> leashed;
    for (int tick = 1; tick <= 1000; tick++) {
        stage.world.advance(tick * 250ms);
        Lines lines = stage.take(1, "50 ");
        ASSERT_EQ(lines.size(), bees.size()) << tick;
        for (const std::string &line : lines) {
            Placed now;
            ASSERT_TRUE(parseMove(line, now)) << line;
            ASSERT_EQ(bees.count(now.id), 1u) << line;
            Placed &before = bees[now.id];
            EXPECT_LE(std::hypot(now.x - before.x, now.y - before.y), SERVER_BEE_STEP + rounding)
                << line;
            EXPECT_TRUE(now.heading >= 0 && now.heading < 360) << line;
            double home = std::hypot(now.x - ann_x, now.y - ann_y);
            double home_before = std::hypot(before.x - ann_x, before.y - ann_y);
            // Ann's run can leave a bee beyond its leash. From there a step may not take it
            // further away from her.
            if (home_before > SERVER_BEE_LEASH) {
                EXPECT_LE(home, home_before + rounding) << line;
            }
            if (home <= SERVER_BEE_LEASH)
                leashed[now.id] = true;
            // A bee inside the leash may step out of it, but by one step at most, since beyond it
            // the rule above holds.
            if (leashed[now.id]) {
                EXPECT_LE(home, SERVER_BEE_LEASH + SERVER_BEE_STEP + rounding) << line;
            }
            // before refers to the entry in bees, so this sets the starting point for the next
            // tick.
            before = now;
        }
    }
    EXPECT_EQ(leashed.size(), bees.size());
}

TEST(WorldMap, AnsweredForNodesOnlyAndBeforeLogin)
{
    struct Case {
        const char *line;
        const char *answer;  // null: ignored
    };
    // Each answer ends in a blank, to which the token is joined below. Numbers that are missing,
    // broken or outside the map get silence, not an error line.
    const Case cases[] = {
        {"189 12 2300 2308", "189 12 2300 2308 "},
        {"189 8 0 0", "189 8 0 0 "},
        {"189 12 2097151 2097151", "189 12 2097151 2097151 "},
        {"189 7 0 0", nullptr},
        {"189 13 0 0", nullptr},
        {"189 8 -1 0", nullptr},
        {"189 8 0 2097152", nullptr},
        {"189 8 1.5 0", nullptr},
        {"189 8 0", nullptr},
        {"189", nullptr},
        {"189 a b c", nullptr},
        {"189x 8 0 0", nullptr},
    };
    Stage stage;
    stage.world.connect(1);
    stage.take(1);
    for (const Case &c : cases) {
        stage.world.receive(1, c.line);
        Lines lines = stage.take(1);
        if (c.answer == nullptr) {
            EXPECT_EQ(lines, Lines()) << c.line;
            continue;
        }
        int level, x, y;
        ASSERT_EQ(sscanf(c.line, "189 %d %d %d", &level, &x, &y), 3);
        EXPECT_EQ(lines, Lines{c.answer + mapToken(level, x, y)}) << c.line;
    }
    // The same after login.
    stage.world.receive(1, "51 Ann");
    stage.take(1);
    // Level 9 nodes are 4096 units wide, so 4097 lies just inside the one that starts at 4096. The
    // reply repeats the numbers asked for, not that corner.
    stage.world.receive(1, "189 9 4097 4097");
    EXPECT_EQ(stage.take(1), Lines{"189 9 4097 4097 " + mapToken(9, 4097, 4097)});
}
