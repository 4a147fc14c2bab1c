// test_ocprotocol.cpp -- the dispatcher of the server's lines: warnings, objects, the player, time, maps, prompts
#include <gtest/gtest.h>
#include <plib/puGLUT.h>
#include <plib/ssg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gl_environment.h"
#include "occonsole.h"
#include "ocmapquad.h"
#include "ocobject.h"
#include "ocprotocol.h"
#include "ocscene.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

namespace fs = std::filesystem;

// Longer walks than this mean the links form a loop.
constexpr int LIST_WALK_LIMIT = 100;

// Each test starts with no objects, no player id and no folding, in a fresh
// map tree whose working directory sees the build's models in data/.
class ProtocolTest : public testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the objects' guard ends while
    // the map tree still stands.
    FreshMapTree tree;
    FreshObjects objects;
};

// What the line wrote on stderr.
std::string dispatched(const std::string &line)
{
    // The capture covers this one dispatch only. Tests call protocol->dispatch directly for set-up
    // lines whose output they don't compare.
    CaptureStderr();
    protocol->dispatch(line.c_str());
    return GetCapturedStderr();
}

// The newline belongs to the expected text: compared with the whole output, it shows that exactly
// one warning was written and nothing after it.
std::string warning(const std::string &text) { return "WARNING: " + text + "\n"; }

// Walks the links from first_object towards newer objects. In a loop the walk stops at 100 ids, so
// the comparison fails on a long list where the test would otherwise hang.
std::vector<int> idsOldestFirst()
{
    std::vector<int> ids;
    for (Object *o = first_object; o != nullptr && ids.size() < LIST_WALK_LIMIT; o = o->getNewer())
        ids.push_back(o->getId());
    return ids;
}

// For failure messages only, since some lines carry a whole map grid. A line of exactly 40
// characters stays as it is.
std::string shortened(const std::string &line) { return line.size() > 40 ? line.substr(0, 40) + "..." : line; }

// Fog, sky and sun as found.
class KeepTimeOfDay {
public:
    // Fog, clear colour and light 0 are global state that outlives a test, so this object must be
    // made before the first time command is dispatched.
    KeepTimeOfDay()
    {
        glGetFloatv(GL_FOG_COLOR, fog);
        glGetFloatv(GL_COLOR_CLEAR_VALUE, sky);
        ssgGetLight(0)->getPosition(sun);
        ssgGetLight(0)->getColour(GL_AMBIENT, ambient);
        ssgGetLight(0)->getColour(GL_DIFFUSE, diffuse);
    }
    // As a destructor this also runs when a failed ASSERT leaves the test early, so later tests
    // still find the scene's own light and colours.
    ~KeepTimeOfDay()
    {
        glFogfv(GL_FOG_COLOR, fog);
        glClearColor(sky[0], sky[1], sky[2], sky[3]);
        ssgGetLight(0)->setPosition(sun);
        ssgGetLight(0)->setColour(GL_AMBIENT, ambient);
        ssgGetLight(0)->setColour(GL_DIFFUSE, diffuse);
    }

private:
    GLfloat fog[4], sky[4];
    sgVec3 sun;
    sgVec4 ambient, diffuse;
};

// What light 0 adds to a surface facing `normal` under fixed-function
// lighting: its ambient colour, and its diffuse colour as far as the surface
// faces the sun (a directional light). Red stands for all three: the light is grey.
float sunLight(const sgVec3 normal)
{
    sgVec4 ambient, diffuse;
    sgVec3 sun;
    ssgGetLight(0)->getColour(GL_AMBIENT, ambient);
    ssgGetLight(0)->getColour(GL_DIFFUSE, diffuse);
    ssgGetLight(0)->getPosition(sun);
    // The stored position isn't of unit length: its height stays 0.1 while x moves. Without
    // normalising, the product below would grow with the sun's distance as well as with its angle.
    sgNormaliseVec3(sun);
    // A surface turned away from the sun has a negative product and keeps the ambient part only.
    // For flat ground at noon the sun is at (1, 0, 0.1), so the product is about 0.0995 and the
    // light 0.4 + 0.0995. At time 10 the sun stands overhead and the sum is 0.1 + 0.25 = 0.35,
    // still below noon.
    return ambient[0] + diffuse[0] * std::max(0.0f, sgScalarProductVec3(normal, sun));
}

// Ground normals all round, from steep to flat.
std::vector<std::array<float, 3>> groundNormals()
{
    // Elevation goes up in 5 degree steps and azimuth round in 10 degree steps. The small
    // allowance in the loop's limit keeps the last elevation, 90 degrees or flat ground, when the
    // summed floats end slightly above pi / 2.
    constexpr float STEP = 5 * SG_DEGREES_TO_RADIANS;
    std::vector<std::array<float, 3>> normals;
    for (float elevation = STEP; elevation <= SG_PI / 2 + 1e-3f; elevation += STEP)
        for (float azimuth = 0; azimuth < 2 * SG_PI; azimuth += 2 * STEP)
            normals.push_back({std::cos(elevation) * std::cos(azimuth), std::cos(elevation) * std::sin(azimuth),
                               std::sin(elevation)});
    return normals;
}

}  // namespace

// Sends bad, unknown and incomplete lines one after another to a world with a single object, then
// checks that this world is as it was. An empty expected text means the line must be ignored in
// silence.
TEST_F(ProtocolTest, MalformedAndUnknownLinesWarnOrStaySilent)
{
    Object *seven = new Object();
    seven->load(7, "");
    // This is the object's one counted move, so a count of 1 at the end shows that no refused
    // CMD_MOVE got through.
    seven->move(10, 20, 30);
    const sgCoord before = seven->getCoord();
    // The sun is recorded because the table also has time commands without a readable number,
    // which must not shift it.
    sgVec3 sun_before;
    ssgGetLight(0)->getPosition(sun_before);

    const std::string move = warning("Invalid parameters to protocol command CMD_MOVE.");
    const std::string add = warning("Invalid parameters to protocol command CMD_ADD_OBJECT.");
    const std::string map = warning("Invalid parameters to protocol command CMD_MAP.");
    // The longest grid that is accepted. The table sends it once as it is, without a warning, and
    // once with one character more, which is refused.
    const std::string grid(MAP_TOKEN_LENGTH, 'g');
    struct Case {
        std::string line, stderr_text;
    };
    // A line without a leading number counts as command 0. Unknown commands are reported as
    // unsigned hexadecimal: 51 is 0x33, and -5 wraps in 32 bits to 0xFFFFFFFB. For coordinates,
    // nan, inf and sizes such as 1e30 are refused just like missing numbers; for new objects, ids
    // of 0 and below are refused too.
    const Case cases[] = {
        {"hello", warning("Unknown protocol command received: 0x0")},
        {"", warning("Unknown protocol command received: 0x0")},
        {"51 x", warning("Unknown protocol command received: 0x33")},
        {"999", warning("Unknown protocol command received: 0x3E7")},
        {"-5 x", warning("Unknown protocol command received: 0xFFFFFFFB")},
        {"50", move},
        {"50 7 1.5 2.5", move},
        {"50 99 1 2 3", warning("Object 99 not found!")},
        {"50 7 nan 2 3", move},
        {"50 7 1 inf 3", move},
        {"50 7 1 2 1e30", move},
        {"50 7 -1e30 2 3", move},
        {"55", add},
        {"55 1 2 3", add},
        {"55 5 nan 2 3 rock.ac", add},
        {"55 5 1 -inf 3 rock.ac", add},
        {"55 5 1 2 1e30 rock.ac", add},
        {"55 0 1 2 3 rock.ac", add},
        {"55 -1 1 2 3 rock.ac", add},
        {"189 8 0", map},
        {"189 12 0 0 " + grid, ""},
        {"189 12 512 0 " + grid + "g", map},
        // Commands without their numbers, and ids nobody has.
        {"52", ""},
        {"52 x", ""},
        {"53", ""},
        {"53 x", ""},
        {"53 99", ""},
        {"54", ""},
        {"54 7", ""},
        {"54 7 Ann", ""},
        {"54 99 Bob hi", ""},
        {"56", ""},
        {"56 x", ""},
        {"223", ""},
        {"223 x", ""},
        {"223 99", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dispatched(c.line), c.stderr_text) << "line '" << shortened(c.line) << "'";

    // None of them changed anything.
    EXPECT_EQ(player_id, -1);
    // Only the original object is left, so none of the refused add lines left a half-made object
    // in the list.
    EXPECT_EQ(idsOldestFirst(), std::vector<int>{7});
    expectCoord(seven->getCoord(), before.xyz[0], before.xyz[1], before.xyz[2], before.hpr[0], "object 7");
    EXPECT_EQ(seven->getMoveCount(), 1);
    EXPECT_STREQ(seven->getLabelText(), "");
    sgVec3 sun_after;
    ssgGetLight(0)->getPosition(sun_after);
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(sun_after[k], sun_before[k]) << k;
}

// Follows the order the server uses: 52 names the player's id, then a 55 with that id creates the
// Player. The same 55 for another id gives a plain Object, which is stood on the ground and sends
// nothing back.
TEST_F(ProtocolTest, ThePlayersObjectIsAPlayerThatEchoesItsPosition)
{
    // Reading the sent lines also empties them, so each later comparison sees only what was sent
    // since the last call.
    linesSentByClient();
    EXPECT_EQ(dispatched("52 4"), "");
    EXPECT_EQ(player_id, 4);
    // The id alone makes no player; the pointer stays null until the object arrives.
    EXPECT_EQ(player, nullptr);

    EXPECT_EQ(dispatched("55 4 1000.5 2000.25 90 player.ac"), "");
    ASSERT_NE(player, nullptr);
    Player *first = player;
    EXPECT_EQ(last_object, static_cast<Object *>(first));
    EXPECT_EQ(first->getId(), 4);
    EXPECT_STREQ(first->getFileName(), "player.ac");
    // A radius above zero shows that the model was really loaded.
    EXPECT_GT(first->getRadius(), 0.0f);
    // Not stood on the ground: the server's move does that.
    expectCoord(first->getCoord(), 1000.5f, 2000.25f, 0, 90, "the player's object");
    EXPECT_EQ(first->getMoveCount(), 0);
    EXPECT_FALSE(first->isMovePending());
    // The echo is the client's own command 50: x, y and heading with six decimals, and no id.
    EXPECT_EQ(linesSentByClient(), std::vector<std::string>{"50 1000.500000 2000.250000 90.000000"});
    // Adding the player builds no terrain under it; that too waits for the server's move.
    EXPECT_EQ(map_root->findQuad(TILE_LEVEL, 1000, 2000), nullptr);

    EXPECT_EQ(dispatched("55 4 10 20 30 player.ac"), "");
    // A second add with the player's id makes another Player and `player` moves on to it. The
    // first one isn't deleted: it stays in the list as the oldest object, under the same id.
    EXPECT_NE(player, first);
    EXPECT_EQ(last_object, static_cast<Object *>(player));
    EXPECT_EQ(first_object, static_cast<Object *>(first));
    EXPECT_EQ(idsOldestFirst(), (std::vector<int>{4, 4}));
    EXPECT_EQ(linesSentByClient(), std::vector<std::string>{"50 10.000000 20.000000 30.000000"});
    Player *second = player;

    EXPECT_EQ(dispatched("55 5 300.5 400.25 45 rock.ac"), "");
    Object *rock = last_object;
    ASSERT_EQ(rock->getId(), 5);
    // The cast gives null for an object that isn't a Player, so this checks the type that was made
    // and not just the pointer.
    EXPECT_EQ(dynamic_cast<Player *>(rock), nullptr);
    EXPECT_EQ(player, second);
    expectCoord(rock->getCoord(), 300.5f, 400.25f, scene->getHeight(300.5f, 400.25f) + 0.1f, 45, "another object");
    // Unlike the player's object, this one was placed by a move, which stood it 0.1 above the
    // ground and counts as its first.
    EXPECT_EQ(rock->getMoveCount(), 1);
    EXPECT_TRUE(linesSentByClient().empty());

    // Naming the id of an existing object does not make it the player's.
    EXPECT_EQ(dispatched("52 5"), "");
    EXPECT_EQ(player, second);
}

TEST_F(ProtocolTest, ModelNamesAreBoundedAt79Characters)
{
    // The ending takes 3 of the characters, so the name is exactly as long as the limit: 76 times
    // 'm' and ".ac" make 79.
    const std::string fits = std::string(PROTOCOL_MODEL_NAME_LIMIT - 3, 'm') + ".ac";
    // There is no such model, and the loader's warning quotes the name in full, which shows that
    // nothing was cut off before the file was opened.
    EXPECT_EQ(dispatched("55 6 1 2 3 " + fits), warning("ssgLoadAC: Failed to open 'data/" + fits + "' for reading"));
    EXPECT_EQ(std::string(last_object->getFileName()), fits);

    EXPECT_EQ(dispatched("55 8 1 2 3 " + fits + "x"),
              warning("Model file name too long in CMD_ADD_OBJECT; the object has no model."));
    // One character more costs the object its model but not its existence: it is in the list under
    // its id, with nothing below its transform and a radius of 0.
    ASSERT_EQ(last_object->getId(), 8);
    EXPECT_STREQ(last_object->getFileName(), "");
    EXPECT_EQ(last_object->getTransform()->getNumKids(), 0);
    EXPECT_EQ(last_object->getRadius(), 0.0f);
}

// The argument text keeps 1023 characters: an item that the cut falls inside
// is dropped whole, so it never reads as a shorter number or name.
TEST_F(ProtocolTest, AnItemCutByTheArgumentLimitIsNeverUsed)
{
    // Argument text of `head`, blanks and `item`, whose end lies `past` characters past the limit.
    auto ending = [](const std::string &head, const std::string &item, int past) {
        // The whole text is the limit plus `past` long. For "12345" with an empty head and past =
        // 1 that is 1023 + 1 - 5 = 1019 blanks, so the cut takes the 5 and leaves "1234". The
        // count is unsigned: head and item together must not be longer than the limit plus `past`,
        // or it would wrap to a huge number.
        return head + std::string(PROTOCOL_ARGUMENT_LIMIT + past - head.size() - item.size(), ' ') + item;
    };
    // The first id is the second without its last digit, so a cut id would hit a real object and
    // the mistake would show.
    protocol->dispatch("55 1234 10 10 0 rock.ac");
    protocol->dispatch("55 12345 20 20 0 rock.ac");
    // Read whole, the cut id would remove object 1234.
    EXPECT_EQ(dispatched("53 " + ending("", "12345", 1)), "");
    EXPECT_EQ(idsOldestFirst(), (std::vector<int>{1234, 12345}));
    // The control: an id that ends at the limit is whole.
    EXPECT_EQ(dispatched("53 " + ending("", "12345", 0)), "");
    EXPECT_EQ(idsOldestFirst(), (std::vector<int>{1234}));

    // Cut, the heading 35 would read as 3 and make a valid move. Dropped, the move lacks a number
    // and is refused.
    EXPECT_EQ(dispatched("50 " + ending("1234 1 2", "35", 1)),
              warning("Invalid parameters to protocol command CMD_MOVE."));
    EXPECT_EQ(dispatched("189 " + ending("12 0 0", std::string(MAP_TOKEN_LENGTH - 10, 't'), 1)),
              warning("Invalid parameters to protocol command CMD_MAP."));
    // The refused delivery for tile 0, 0 left nothing in the cache, so a shortened grid can't be
    // read back later as that tile.
    EXPECT_FALSE(fs::exists("cache/c0000000000.map"));
    // A model name that the cut ends is too long, not another name.
    EXPECT_EQ(dispatched("55 " + ending("7 1 2 0", "rock.ac", 1)),
              warning("Model file name too long in CMD_ADD_OBJECT; the object has no model."));
    ASSERT_EQ(last_object->getId(), 7);
    EXPECT_STREQ(last_object->getFileName(), "");
    // Speech is text: cut, it is only shorter (and its label is cut again).
    EXPECT_EQ(dispatched("54 1234 Ann " + std::string(PROTOCOL_ARGUMENT_LIMIT, 'x')), "");
    // Id, name and their blanks, "1234 Ann ", take 9 characters of the argument, which leaves the
    // limit less 9 for the speech. The label puts "Ann: " in front and is then cut to its own
    // limit.
    EXPECT_EQ(std::string(first_object->getLabelText()),
              ("Ann: " + std::string(PROTOCOL_ARGUMENT_LIMIT - 9, 'x')).substr(0, PROTOCOL_SAY_LIMIT));
}

// Ids need not be unique, so moving and removing must agree on which object they mean: the one
// that was added first.
TEST_F(ProtocolTest, LookupsTakeTheOlderOfTwoObjectsWithOneId)
{
    protocol->dispatch("55 8 100 100 0 rock.ac");
    Object *older = last_object;
    protocol->dispatch("55 8 200 200 0 rock.ac");
    Object *newer = last_object;
    ASSERT_NE(older, newer);

    EXPECT_EQ(dispatched("50 8 150 160 30"), "");
    expectCoord(older->getCoord(), 150, 160, scene->getHeight(150, 160) + 0.1f, 30, "the older");
    // One move came from the add and one from this command; the newer object below still has only
    // its own first.
    EXPECT_EQ(older->getMoveCount(), 2);
    EXPECT_FLOAT_EQ(newer->getCoord().xyz[0], 200);
    EXPECT_EQ(newer->getMoveCount(), 1);

    EXPECT_EQ(dispatched("53 8"), "");
    // With the older one gone, the remaining object must be both ends of the list.
    EXPECT_EQ(first_object, newer);
    EXPECT_EQ(last_object, newer);
    EXPECT_FLOAT_EQ(newer->getCoord().xyz[0], 200);
    // The same line now finds the second object, which was hidden behind the older one until now.
    // After that the list is empty, and removing the id once more is silent.
    EXPECT_EQ(dispatched("53 8"), "");
    EXPECT_EQ(first_object, nullptr);
    EXPECT_EQ(dispatched("53 8"), "");
}

// Fills the list to one below the limit, adds the last object that fits, and then checks that
// further adds fail without disturbing the others.
TEST_F(ProtocolTest, AddsPastTheObjectLimitAreRefusedAndTheClientGoesOn)
{
    // Objects never loaded count as well, and cost next to nothing to make.
    for (int k = 0; k < OBJECT_LIMIT - 1; k++)
        new Object();
    EXPECT_EQ(dispatched("55 7 1 2 0 rock.ac"), "") << "the last one that fits";
    // The newest object, kept to show below that a refused add doesn't change the end of the list.
    Object *seventh = last_object;
    ASSERT_EQ(seventh->getId(), 7);
    EXPECT_EQ(objectCount(), OBJECT_LIMIT);

    const std::string refused = "Too many objects (at most " + std::to_string(OBJECT_LIMIT) + "); CMD_ADD_OBJECT for ";
    EXPECT_EQ(dispatched("55 8 1 2 0 rock.ac"), warning(refused + "8 refused."));
    // The player's own object is no exception, and nothing is sent for it.
    protocol->dispatch("52 9");
    // Discards whatever was sent so far, so the empty result below belongs to the refused add.
    linesSentByClient();
    EXPECT_EQ(dispatched("55 9 1 2 0 player.ac"), warning(refused + "9 refused."));
    EXPECT_TRUE(linesSentByClient().empty());
    // The id 9 was announced, but its object was refused, so there is still no player to point to.
    EXPECT_EQ(player, nullptr);
    EXPECT_EQ(last_object, seventh);
    EXPECT_EQ(findObject(8), nullptr);
    EXPECT_EQ(objectCount(), OBJECT_LIMIT);

    // Everything else goes on.
    EXPECT_EQ(dispatched("50 7 5 6 0"), "");
    EXPECT_FLOAT_EQ(seventh->getCoord().xyz[0], 5);
    EXPECT_EQ(dispatched("54 7 Ann hi"), "");
    EXPECT_STREQ(seventh->getLabelText(), "Ann: hi");
    // Once one has gone, the next one fits again.
    delete first_object;
    EXPECT_EQ(dispatched("55 8 1 2 0 rock.ac"), "");
    EXPECT_EQ(findObject(8), last_object);
}

// Only the player's moves drive the terrain. The test first moves another object as a contrast,
// then moves the player twice to the same place.
TEST_F(ProtocolTest, MovingThePlayerClearsItsPendingMoveAndBuildsTheTerrainAround)
{
    protocol->dispatch("52 4");
    protocol->dispatch("55 4 1000.5 2000.25 90 player.ac");
    protocol->dispatch("55 5 5000 5000 0 rock.ac");
    ASSERT_NE(player, nullptr);
    // The player's add has sent its position; that line must not be taken for a request caused by
    // the moves below.
    linesSentByClient();

    // Another object's move leaves the terrain alone.
    EXPECT_EQ(dispatched("50 5 6000 6000 10"), "");
    // No map was asked for, and the next check finds no tile at the new place either.
    EXPECT_TRUE(linesSentByClient().empty());
    EXPECT_EQ(map_root->findQuad(TILE_LEVEL, 6000, 6000), nullptr);

    // Set by hand, so that the cleared mark after the dispatch can only come from the server's
    // answer.
    player->setMovePending();
    EXPECT_EQ(dispatched("50 4 1000.5 2000.25 180"), "");
    EXPECT_FALSE(player->isMovePending());
    expectCoord(player->getCoord(), 1000.5f, 2000.25f, scene->getHeight(1000.5f, 2000.25f) + 0.1f, 180, "player");
    EXPECT_EQ(player->getMoveCount(), 1);
    // The tile that holds the player: rounded down to multiples of 512, 1000 and 2000 give 512 and
    // 1536, the corner named in the map request below.
    MapQuad *under = map_root->findQuad(TILE_LEVEL, 1000, 2000);
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(under->current_lod, 0);
    const std::vector<std::string> sent = linesSentByClient();
    // The move may ask for other tiles as well, so the request is looked for among all the lines,
    // in no fixed order.
    EXPECT_NE(std::find(sent.begin(), sent.end(), "189 12 512 1536"), sent.end()) << sent.size() << " lines";

    // Also when the position did not change.
    under->setLod(MAP_HIDDEN);
    player->setMovePending();
    EXPECT_EQ(dispatched("50 4 1000.5 2000.25 180"), "");
    EXPECT_FALSE(player->isMovePending());
    EXPECT_EQ(under->current_lod, 0);
    EXPECT_EQ(player->getMoveCount(), 2);
}

TEST_F(ProtocolTest, SayShowsTheLabelAndHideSayHidesIt)
{
    protocol->dispatch("55 3 1 2 0 rock.ac");
    Object *speaker = last_object;
    ASSERT_NE(speaker, nullptr);
    // Hiding a label before anything was said is allowed and prints nothing.
    EXPECT_EQ(dispatched("223 3"), "");
    EXPECT_FALSE(speaker->isLabelShown());
    EXPECT_EQ(dispatched("54 3 Ann hello there"), "");
    EXPECT_STREQ(speaker->getLabelText(), "Ann: hello there");
    EXPECT_TRUE(speaker->isLabelShown());
    EXPECT_EQ(dispatched("223 3"), "");
    EXPECT_FALSE(speaker->isLabelShown());
    // Hiding changes only whether the label is shown; the text stays.
    EXPECT_STREQ(speaker->getLabelText(), "Ann: hello there");

    // Longer than the argument limit, and made of the running alphabet, so that a text cut or
    // shifted by a single character no longer matches.
    std::string text;
    for (int k = 0; k < 1200; k++)
        text += char('a' + k % 26);
    const std::string name79(PROTOCOL_NAME_LIMIT, 'n');
    struct Case {
        std::string line, label;
    };
    // A name is cut, and the rest of its word skipped; the text, and the label, are cut.
    const Case cases[] = {
        {"54 3 " + name79 + " hi", name79 + ": hi"},
        {"54 3 " + name79 + "n hi", name79 + ": hi"},
        {"54 3 " + name79 + std::string(21, 'x') + " hello there", name79 + ": hello there"},
        {"54 3 Ann " + text, ("Ann: " + text).substr(0, PROTOCOL_SAY_LIMIT)},
        {"54 3 " + name79 + " " + text, (name79 + ": " + text).substr(0, PROTOCOL_SAY_LIMIT)},
    };
    for (const Case &c : cases) {
        // Hidden first, so a visible label proves that this line had an effect. The first two
        // cases expect the same text, so the text alone wouldn't show that the second one did
        // anything.
        protocol->dispatch("223 3");
        EXPECT_EQ(dispatched(c.line), "") << shortened(c.line);
        EXPECT_EQ(std::string(speaker->getLabelText()), c.label) << shortened(c.line);
        EXPECT_TRUE(speaker->isLabelShown()) << shortened(c.line);
    }
}

namespace {

// The time the chat history is given while its clock points to chatClock; the test moves it by
// hand and needn't wait.
double chat_now;
double chatClock() { return chat_now; }

}  // namespace

TEST_F(ProtocolTest, SpeechGoesIntoTheChatHistoryWithOrWithoutItsSpeaker)
{
    ChatHistory &chat = console->chat_history;
    // The history belongs to the shared console, so its own clock is kept and put back on the last
    // line. The checks in between are EXPECTs, which carry on after a failure and so reach that
    // line.
    double (*saved_clock)() = chat.clock;
    chat.clock = chatClock;
    // Whatever earlier tests left has had its time.
    chat_now = 1e9;
    chat.update();

    std::string text;
    for (int k = 0; k < 1200; k++)
        text += char('a' + k % 26);
    protocol->dispatch("55 3 1 2 0 rock.ac");
    // Of these four only the first two carry speech. A name without text, or an id alone, adds no
    // line; an id without an object still does, since the history needs only the name and the
    // words.
    for (const char *line : {"54 3 Ann hello there", "54 99 Bob nobody here has id 99", "54 3 Cy", "54 3"})
        EXPECT_EQ(dispatched(line), "") << line;
    EXPECT_EQ(dispatched("54 3 Ann " + text), "");
    // Cut as the label is.
    const std::vector<std::string> expected = {"Ann: hello there", "Bob: nobody here has id 99",
                                               ("Ann: " + text).substr(0, PROTOCOL_SAY_LIMIT)};
    EXPECT_EQ(chat.lines(), expected);
    EXPECT_EQ(std::string(last_object->getLabelText()), expected.back());

    // A line is gone as soon as its full time has passed, not only after it.
    chat_now += CHAT_LINE_SECONDS;
    chat.update();
    EXPECT_EQ(chat.lines(), std::vector<std::string>{});
    chat.clock = saved_clock;
}

TEST_F(ProtocolTest, TimeOfDaySetsFogSkyAndSun)
{
    KeepTimeOfDay kept;
    struct Case {
        const char *line;
        float red, green, blue, sun_x;
        bool folding;
    };
    // The rows depend on their order. Times past 20 are folded to 40 - t, and folding then stays
    // on: 25 counts as 15, and the later 5 counts as 35. Only 40, folded to 0, turns it off again.
    // The sun's x is (time - 10) / 10, so 15 gives 0.5 and 35 gives 2.5.
    const Case cases[] = {
        {"56 0", 0.1f, 0.1f, 0.1f, -1, false},
        {"56 10", 0.4125f, 0.484615f, 0.6f, 0, false},
        {"56 20", 0.5f, 0.8f, 1.1f, 1, false},
        {"56 25", 0.5f, 0.676923f, 0.85f, 0.5f, true},  // as 15
        {"56 30", 0.4125f, 0.484615f, 0.6f, 0, true},   // as 10
        {"56 21", 0.5f, 0.8f, 1.05f, 0.9f, true},       // as 19
        {"56 5", 0.5f, 0.8f, 1.1f, 2.5f, true},         // as 35
        {"56 40", 0.1f, 0.1f, 0.1f, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(dispatched(c.line), "");
        EXPECT_EQ(time_folding, c.folding);
        GLfloat fog[4], sky[4];
        glGetFloatv(GL_FOG_COLOR, fog);
        glGetFloatv(GL_COLOR_CLEAR_VALUE, sky);
        // GL keeps both colours within [0, 1].
        const float expected[4] = {std::min(c.red, 1.0f), std::min(c.green, 1.0f), std::min(c.blue, 1.0f), 1.0f};
        for (int k = 0; k < 4; k++) {
            EXPECT_NEAR(fog[k], expected[k], 1e-4) << "fog " << k;
            EXPECT_NEAR(sky[k], expected[k], 1e-4) << "sky " << k;
        }
        sgVec3 sun;
        ssgGetLight(0)->getPosition(sun);
        EXPECT_NEAR(sun[0], c.sun_x, 1e-5);
        EXPECT_EQ(sun[1], 0.0f);
        // The height is the same at all times; the sun moves along x only.
        EXPECT_FLOAT_EQ(sun[2], 0.1f);
    }
}

// Checks the light's colours for single times first, then compares the light that slopes receive
// over the whole day with noon.
TEST_F(ProtocolTest, TimeOfDayDimsTheSunButNeverPastNoon)
{
    KeepTimeOfDay kept;
    struct Case {
        const char *line;
        float ambient, diffuse;
    };
    // Noon keeps the scene's own light; the share is the daylight squared, a tenth at least.
    const Case cases[] = {
        {"56 20", 0.4f, 1.0f},   {"56 10", 0.1f, 0.25f}, {"56 0", 0.04f, 0.1f},  {"56 4", 0.04f, 0.1f},
        {"56 16", 0.256f, 0.64f}, {"56 30", 0.1f, 0.25f}, {"56 5", 0.4f, 1.0f},  // 35, past noon: as noon
        {"56 40", 0.04f, 0.1f},   {"56 -5", 0.04f, 0.1f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(dispatched(c.line), "");
        sgVec4 ambient, diffuse;
        ssgGetLight(0)->getColour(GL_AMBIENT, ambient);
        ssgGetLight(0)->getColour(GL_DIFFUSE, diffuse);
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(ambient[k], c.ambient, 1e-6) << k;
            EXPECT_NEAR(diffuse[k], c.diffuse, 1e-6) << k;
        }
        // Only the colour is dimmed; alpha stays at 1.
        EXPECT_EQ(ambient[3], 1.0f);
        EXPECT_EQ(diffuse[3], 1.0f);
    }

    // The sun swings from the horizon over the top at 10 to the other horizon
    // at noon: at no time is any slope lit more than at noon.
    const std::vector<std::array<float, 3>> normals = groundNormals();
    // The noon values are measured first, for all normals, because the loop below changes the
    // light with each time it sends.
    protocol->dispatch("56 20");
    std::vector<float> noon;
    for (const auto &n : normals)
        noon.push_back(sunLight(n.data()));
    // Runs through both halves of the day: up to 20 directly, after that folded back, with 40
    // ending at 0 again.
    for (int t = 0; t <= 40; t++) {
        protocol->dispatch(("56 " + std::to_string(t)).c_str());
        for (size_t k = 0; k < normals.size(); k++)
            ASSERT_LE(sunLight(normals[k].data()), noon[k] + 1e-6f)
                << "time " << t << ", normal " << normals[k][0] << " " << normals[k][1] << " " << normals[k][2];
    }
}

TEST_F(ProtocolTest, MapDeliveryIsCachedAndApplied)
{
    const std::string grid = patternGrid();
    ASSERT_EQ(grid.size(), size_t(MAP_TOKEN_LENGTH));
    EXPECT_EQ(dispatched("189 12 1024 512 " + grid), "");
    // The file name holds x and y as five hexadecimal digits each: 1024 is 00400 and 512 is 00200.
    // The file contains the grid exactly as it was sent.
    EXPECT_EQ(readFile("cache/c0040000200.map"), grid);
    MapQuad *node = map_root->findQuad(TILE_LEVEL, 1024, 512);
    ASSERT_NE(node, nullptr);
    // The same delivery also reaches the tile in memory, so the data needn't be read back from the
    // cache first.
    EXPECT_TRUE(node->hasData());

    EXPECT_EQ(dispatched("189 12 2048 512 " + grid + "!"), warning("Invalid parameters to protocol command CMD_MAP."));
    EXPECT_FALSE(fs::exists("cache/c0080000200.map"));
    MapQuad *refused = map_root->findQuad(TILE_LEVEL, 2048, 512);
    // The tile may be missing or present without data; both mean that the long grid wasn't
    // applied.
    EXPECT_TRUE(refused == nullptr || !refused->hasData());
}

// The rows run in order on one console: the last one has no readable number and expects the 54
// that the row before it set.
TEST_F(ProtocolTest, PromptSetsTheNumberAndRevealsTheInputLine)
{
    FreshConsole kept;
    struct Case {
        const char *line;
        int prompt;
        const char *status;
    };
    // An unreadable number keeps the prompt number.
    const Case cases[] = {
        {"220 51", 51, "By what name do you wish to be known?"},
        {"220 54", 54, "status"},
        {"220 x", 54, "status"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // The input line is hidden and the status text reset before each line, so what is seen
        // afterwards comes from this prompt. Of the three rows only 51 replaces the status with a
        // question; the other two leave it alone, yet still reveal the input line.
        console->input_line->hide();
        console->status_text->setLabel("status");
        EXPECT_EQ(dispatched(c.line), "");
        EXPECT_EQ(console->prompt, c.prompt);
        EXPECT_STREQ(console->status_text->getLabel(), c.status);
        EXPECT_TRUE(console->input_line->isVisible());
    }
}

TEST_F(ProtocolTest, AfterAReconnectTheNameGivenBeforeAnswersTheQuestionOnceUnasked)
{
    FreshConsole kept;
    linesSentByClient();
    // The first question is the user's to answer.
    EXPECT_EQ(dispatched("220 51"), "");
    console->input_line->setValue("Anna Lee");
    consoleInput(console->input_line);
    EXPECT_EQ(linesSentByClient(), std::vector<std::string>{"51 Anna Lee"});
    EXPECT_EQ(console->prompt, 54);

    // A new connection: its question is answered with that name, once the
    // frame's lines are carried out, and neither the question nor the entry line shows.
    console->answerNameAgain();
    console->status_text->setLabel("status");
    EXPECT_EQ(dispatched("220 51"), "");
    EXPECT_FALSE(console->input_line->isVisible());
    EXPECT_STREQ(console->status_text->getLabel(), "status");
    EXPECT_EQ(linesSentByClient(), std::vector<std::string>{});
    console->sendNameAgain();
    console->sendNameAgain();
    EXPECT_EQ(linesSentByClient(), std::vector<std::string>{"51 Anna Lee"});
    EXPECT_EQ(console->prompt, 54);

    // A second question on the same connection (the name refused) is the user's again.
    EXPECT_EQ(dispatched("220 51"), "");
    EXPECT_TRUE(console->input_line->isVisible());
    EXPECT_STREQ(console->status_text->getLabel(), "By what name do you wish to be known?");
    console->sendNameAgain();
    EXPECT_EQ(linesSentByClient(), std::vector<std::string>{});
}
