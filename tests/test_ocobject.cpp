// test_ocobject.cpp -- world objects: the list, standing on the ground, models, labels and their texts
#include <gtest/gtest.h>
#include <plib/puGLUT.h>
#include <plib/ssg.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gl_environment.h"
#include "ocmapquad.h"
#include "ocobject.h"
#include "ocprotocol.h"
#include "ocscene.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// A tile of ground well away from the ones other suites use.
constexpr int GROUND_X = 81920, GROUND_Y = 81920;
// No tile can lie at negative coordinates.
constexpr float NOWHERE_X = -3000.0f, NOWHERE_Y = -4000.0f;
// Longer walks than this mean the links form a loop.
constexpr int LIST_WALK_LIMIT = 100;

// A 20 x 20 sheet lying SHEET_LIFT units above the model's origin (AC3D's y
// is up), facing up: height tests meet only faces that look up.
constexpr const char *SHEET_MODEL = ORMEL_TEST_FIXTURES "/sheet.ac";
constexpr float SHEET_LIFT = 5.0f;

namespace fs = std::filesystem;

// Deleting along broken links would touch freed objects: they are left as they are.
void abandonList() { first_object = last_object = nullptr; }

// Each test starts with no objects and no player in a fresh map tree whose
// working directory sees the build's models in data/.
class ObjectTest : public testing::Test {
protected:
    FreshMapTree tree;
    FreshObjects objects;
};

Object *newObject(int id, const char *model = "")
{
    Object *o = new Object();
    o->load(id, model);
    return o;
}

// The ids met following `next` from `start`, up to the end of the list; a link
// to an object not in `live` (a deleted one) gives -1 and ends the walk.
std::vector<int> walk(Object *start, Object *(Object::*next)() const, const std::vector<Object *> &live)
{
    std::vector<int> ids;
    for (Object *o = start; o != nullptr && ids.size() < LIST_WALK_LIMIT; o = (o->*next)()) {
        if (std::find(live.begin(), live.end(), o) == live.end()) {
            ids.push_back(-1);
            break;
        }
        ids.push_back(o->getId());
    }
    return ids;
}

void showGround()
{
    MapQuad *tile = map_root->getQuad(TILE_LEVEL, GROUND_X, GROUND_Y);
    tile->applyMap(patternGrid().c_str());
    tile->setLod(0);
}

bool startsWith(const std::string &text, const std::string &start) { return text.rfind(start, 0) == 0; }

}  // namespace

TEST_F(ObjectTest, ListKeepsCreationOrderAndRelinksOnDeletion)
{
    Object *only = newObject(1);
    EXPECT_EQ(first_object, only);
    EXPECT_EQ(last_object, only);
    EXPECT_EQ(only->getOlder(), nullptr);
    EXPECT_EQ(only->getNewer(), nullptr);
    delete only;
    EXPECT_EQ(first_object, nullptr);
    EXPECT_EQ(last_object, nullptr);
    if (HasFailure())
        return abandonList();

    struct Case {
        int deleted;
        std::vector<int> left;
    };
    const Case cases[] = {{0, {2, 3}}, {1, {1, 3}}, {2, {1, 2}}};
    for (const Case &c : cases) {
        SCOPED_TRACE("deleting object " + std::to_string(c.deleted + 1) + " of 3");
        std::vector<Object *> live = {newObject(1), newObject(2), newObject(3)};
        EXPECT_EQ(walk(first_object, &Object::getNewer, live), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(walk(last_object, &Object::getOlder, live), (std::vector<int>{3, 2, 1}));
        delete live[c.deleted];
        live.erase(live.begin() + c.deleted);
        // Both walks check every link left, and the ends of the list.
        EXPECT_EQ(walk(first_object, &Object::getNewer, live), c.left);
        EXPECT_EQ(walk(last_object, &Object::getOlder, live), std::vector<int>(c.left.rbegin(), c.left.rend()));
        if (HasFailure())
            return abandonList();
        deleteAllObjects();
        EXPECT_EQ(last_object, nullptr);
    }
}

TEST_F(ObjectTest, PlayerCyclesItsPendingMoveAndDiesThroughAnObjectPointer)
{
    Object *older = newObject(1);
    Player *own = new Player();
    own->load(4, "");
    Object *newer = newObject(5);
    player = own;

    EXPECT_FALSE(own->isMovePending());
    own->setMovePending();
    EXPECT_TRUE(own->isMovePending());
    own->clearMovePending();
    EXPECT_FALSE(own->isMovePending());

    delete older;
    EXPECT_EQ(player, own);
    Object *as_object = own;
    delete as_object;
    EXPECT_EQ(player, nullptr);
    EXPECT_EQ(first_object, newer);
    EXPECT_EQ(last_object, newer);
    EXPECT_EQ(newer->getOlder(), nullptr);
}

TEST_F(ObjectTest, MoveAndSetCoordStandTheObjectOnTheGround)
{
    showGround();
    Object *o = newObject(1);
    EXPECT_EQ(o->getMoveCount(), 0);
    EXPECT_FALSE(o->placed);
    struct Case {
        float x, y, heading;
    };
    const Case cases[] = {{GROUND_X + 100.0f, GROUND_Y + 200.0f, 90},
                          {GROUND_X + 333.5f, GROUND_Y + 17.25f, 271},
                          {GROUND_X + 5.0f, GROUND_Y + 500.0f, 0}};
    int moves = 0;
    for (const Case &c : cases) {
        const float ground = scene->getHeight(c.x, c.y);
        ASSERT_NE(ground, SCENE_NO_SURFACE);
        ASSERT_GT(std::fabs(ground), 1.0f) << "pick a point off the zero level, so z shows the ground";
        o->move(c.x, c.y, c.heading);
        expectCoord(o->getCoord(), c.x, c.y, ground + 0.1f, c.heading, "move to " + std::to_string(c.x));
        EXPECT_EQ(o->getMoveCount(), ++moves);

        // The given height, pitch and roll are ignored.
        const float x = c.x + 7, y = c.y - 3;
        sgCoord wanted;
        sgSetCoord(&wanted, x, y, 500, c.heading + 10, 10, 20);
        o->setCoord(wanted);
        expectCoord(o->getCoord(), x, y, scene->getHeight(x, y) + 0.1f, c.heading + 10,
                    "setCoord to " + std::to_string(x));
        EXPECT_EQ(o->getMoveCount(), ++moves);
    }
    o->move(NOWHERE_X, NOWHERE_Y, 45);
    expectCoord(o->getCoord(), NOWHERE_X, NOWHERE_Y, SCENE_NO_SURFACE + 0.1f, 45, "off the ground");
}

TEST_F(ObjectTest, ScaledRadiusFollowsTheVerticalScale)
{
    Object *rock = newObject(1, "rock.ac");
    const float radius = rock->getRadius();
    ASSERT_GT(radius, 0.0f);
    rock->move(GROUND_X + 50.0f, GROUND_Y + 60.0f, 30);
    const sgCoord at = rock->getCoord();
    for (float sz : {1.25f, 0.75f, 1.0f}) {
        sgVec3 scale = {1, 1, sz};
        rock->setScale(scale);
        EXPECT_NEAR(rock->getScaledRadius(), sz * radius, 1e-4f * radius) << sz;
        // The transform carries the coordinates and the vertical scale.
        sgMat4 m;
        rock->getTransform()->getTransform(m);
        for (int k = 0; k < 3; k++)
            EXPECT_FLOAT_EQ(m[3][k], at.xyz[k]) << sz << ", axis " << k;
        EXPECT_NEAR(m[2][2], sz, 1e-6) << sz;
    }
    EXPECT_EQ(rock->getRadius(), radius);

    Object *empty = newObject(2);
    EXPECT_EQ(empty->getRadius(), 0.0f);
    sgVec3 bob = {1, 1, 1.25f};
    empty->setScale(bob);
    EXPECT_EQ(empty->getScaledRadius(), 0.0f);
}

TEST_F(ObjectTest, LoadHangsTheModelUnderTheRootAndGivesAnEmptyWhiteLabel)
{
    const int kids = scene->scene_root->getNumKids();
    Object *o = newObject(3, "rock.ac");
    EXPECT_EQ(o->getId(), 3);
    EXPECT_STREQ(o->getFileName(), "rock.ac");
    ssgTransform *transform = o->getTransform();
    ASSERT_NE(transform, nullptr);
    EXPECT_EQ(transform->getNumKids(), 1);
    EXPECT_EQ(scene->scene_root->getNumKids(), kids + 1);
    EXPECT_GE(scene->scene_root->searchForKid(transform), 0);
    EXPECT_EQ(transform->getTraversalMask() & SSGTRAV_HOT, 0);

    puText *label = o->getLabel();
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->getType() & PUCLASS_TEXT);
    EXPECT_TRUE(label->isVisible());
    EXPECT_STREQ(label->getLabel(), "");
    float colour[4];
    label->getColour(PUCOL_LABEL, &colour[0], &colour[1], &colour[2], &colour[3]);
    for (float component : colour)
        EXPECT_FLOAT_EQ(component, 1.0f);
    puGroup *widgets = label->getParent();
    ASSERT_NE(widgets, nullptr);
    const int widget_count = widgets->getNumChildren();

    delete o;
    EXPECT_EQ(scene->scene_root->getNumKids(), kids);
    EXPECT_EQ(scene->scene_root->searchForKid(transform), -1);
    EXPECT_EQ(widgets->getNumChildren(), widget_count - 1);
}

TEST_F(ObjectTest, HeightTestsSeeTheGroundThroughObjects)
{
    showGround();
    fs::copy_file(SHEET_MODEL, "data/sheet.ac");
    const float x = GROUND_X + 200.5f, y = GROUND_Y + 300.25f;
    const float ground = scene->getHeight(x, y);
    ASSERT_NE(ground, SCENE_NO_SURFACE);
    Object *sheet = newObject(1, "sheet.ac");
    ASSERT_EQ(sheet->getTransform()->getNumKids(), 1);
    sheet->move(x, y, 0);
    sgVec3 one = {1, 1, 1};
    sheet->setScale(one);
    EXPECT_NEAR(scene->getHeight(x, y), ground, 0.01);
    EXPECT_NEAR(searchedHeight(scene->scene_root, x, y), ground, 0.01);

    // The control: with the bit back, the sheet is what a test of the whole scene meets.
    sheet->getTransform()->setTraversalMaskBits(SSGTRAV_HOT);
    EXPECT_NEAR(searchedHeight(scene->scene_root, x, y), ground + 0.1f + SHEET_LIFT, 0.01);
    EXPECT_NEAR(scene->getHeight(x, y), ground, 0.01);
}

TEST_F(ObjectTest, EveryShippedModelLoadsQuietly)
{
    struct Case {
        const char *model;
        float low, high;  // bounding radius
    };
    const Case cases[] = {
        {"player.ac", 0.8f, 3}, {"bee.ac", 0.05f, 2}, {"tree.ac", 1, 30}, {"house.ac", 2, 40}, {"rock.ac", 0.2f, 10},
    };
    int id = 1;
    for (const Case &c : cases) {
        CaptureStderr();
        Object *o = newObject(id++, c.model);
        EXPECT_EQ(GetCapturedStderr(), "") << c.model;
        EXPECT_EQ(o->getTransform()->getNumKids(), 1) << c.model;
        EXPECT_GE(o->getRadius(), c.low) << c.model;
        EXPECT_LE(o->getRadius(), c.high) << c.model;
        delete o;
    }
}

TEST_F(ObjectTest, UnreadableOrEscapingModelsLeaveTheObjectWithoutAModel)
{
    writeFile("data/broken.ac", "AC3Db\nBOGUS\n");
    writeFile("data/garbage.ac", "this is not a model\n");
    // Where the escaping names lead, a model that would load.
    fs::copy_file(SHEET_MODEL, "x.ac");
    fs::create_directory("data/a");
    const std::string refused = "' refused: it leaves the model folder.\n";
    const std::string no_model = "; the object has no model.\n";
    struct Case {
        const char *name;
        std::string warning;
        bool whole;  // or its start only: PLIB's own text may go on
    };
    const Case cases[] = {
        {"", "", true},
        {"missing.ac", "WARNING: ssgLoadAC: Failed to open 'data/missing.ac' for reading\n", true},
        // Refused before PLIB sees them (which would call the second fatal).
        {"garbage.ac", "WARNING: Model file 'garbage.ac' refused: not an AC3D file" + no_model, true},
        // Safe for PLIB, which skips the line but calls it fatal: the loader drops the model.
        {"broken.ac", "WARNING: ac_to_gl: Unrecognised token 'BOGUS", false},
        {"/etc/passwd", "WARNING: Model file name '/etc/passwd" + refused, true},
        {"../x.ac", "WARNING: Model file name '../x.ac" + refused, true},
        {"a/../../x.ac", "WARNING: Model file name 'a/../../x.ac" + refused, true},
    };
    const int kids = scene->scene_root->getNumKids();
    int id = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("model '") + c.name + "'");
        CaptureStderr();
        Object *o = newObject(id++, c.name);
        const std::string captured = GetCapturedStderr();
        if (c.whole)
            EXPECT_EQ(captured, c.warning);
        else
            EXPECT_TRUE(startsWith(captured, c.warning)) << captured;
        EXPECT_EQ(o->getTransform()->getNumKids(), 0);
        EXPECT_EQ(o->getRadius(), 0.0f);
        EXPECT_STREQ(o->getFileName(), c.name);
        EXPECT_EQ(scene->scene_root->getNumKids(), kids + 1);
        EXPECT_TRUE(o->getLabel()->isVisible());
        delete o;
    }
    // The loader is still fit for the next model.
    CaptureStderr();
    Object *rock = newObject(id, "rock.ac");
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(rock->getTransform()->getNumKids(), 1);
}

// Each of these crashed or hung PLIB's loader; refused, the object goes on
// without a model. A model with a good texture, a broken one, or its texture missing, loads.
TEST_F(ObjectTest, ModelsPlibCannotLoadSafelyAreRefusedBeforeItSeesThem)
{
    const std::string head = "AC3Db\n" + acMaterialLine("red") + "OBJECT world\nkids 1\nOBJECT poly\n";
    auto triangle = [&](const std::string &lines, const std::string &numvert, const std::string &last_corner) {
        return head + lines + "numvert " + numvert + "\n" + (numvert == "3" ? "0 0 0\n1 0 0\n0 1 0\n" : "") +
               "numsurf 1\nSURF 0x10\nmat 0\nrefs 3\n0 0 0\n1 1 0\n" + last_corner + " 0 1\nkids 0\n";
    };
    // Random triangles crowding 30 vertices: PLIB's normal splitter writes past its buffer.
    std::string crowd = head + "numvert 30\n";
    for (int i = 0; i < 30; i++)
        crowd += std::to_string(i % 6) + " " + std::to_string(i / 6) + " " + std::to_string(i % 5) + "\n";
    crowd += "numsurf 161\n";
    std::mt19937 random(1);
    for (int t = 0; t < 161;) {
        int a = int(random() % 30), b = int(random() % 30), c = int(random() % 30);
        if (a == b || b == c || a == c)
            continue;
        crowd += "SURF 0x00\nmat 0\nrefs 3\n" + std::to_string(a) + " 0 0\n" + std::to_string(b) + " 0 0\n" +
                 std::to_string(c) + " 0 0\n";
        t++;
    }
    crowd += "kids 0\n";
    // A 2 x 2 SGI image, and a file under an SGI name that is none.
    std::string image(512, '\0');
    image[0] = char(474 >> 8);
    image[1] = char(474 & 0xff);
    image[3] = 1;
    image[5] = 3;
    image[7] = image[9] = 2;
    image[11] = 3;
    image += std::string(2 * 2 * 3, '\x7f');
    writeFile("data/good.rgb", image);
    writeFile("data/broken.rgb", "no image here\n");
    struct Case {
        const char *name;
        std::string model;
        const char *reason;  // null: it loads, and this is PLIB's warning, if any
        std::string warning;
    };
    const Case cases[] = {
        {"index.ac", triangle("", "3", "3"), "vertex index out of range", ""},
        {"empty.ac", triangle("", "0", "2"), "vertex index out of range", ""},
        {"absurd.ac", triangle("", "2000000000", "2"), "vertex count out of range", ""},
        {"crowd.ac", crowd, "too many triangles for their vertices", ""},
        // A texture refused leaves the model drawn without it.
        {"badtexture.ac", triangle("texture \"broken.rgb\"\n", "3", "2"), nullptr,
         "WARNING: Texture file 'data/broken.rgb' refused: not an SGI image; the model is drawn without it.\n"},
        {"textured.ac", triangle("texture \"good.rgb\"\n", "3", "2"), nullptr, ""},
        {"untextured.ac", triangle("texture \"absent.rgb\"\n", "3", "2"), nullptr,
         "WARNING: ssgSGIHeader::: Failed to open 'data/absent.rgb' for reading.\n"},
    };
    int id = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(std::string("data/") + c.name, c.model);
        CaptureStderr();
        Object *o = newObject(id++, c.name);
        const std::string captured = GetCapturedStderr();
        if (c.reason != nullptr) {
            EXPECT_EQ(captured, std::string("WARNING: Model file '") + c.name + "' refused: " + c.reason +
                                    "; the object has no model.\n");
            EXPECT_EQ(o->getTransform()->getNumKids(), 0);
            EXPECT_EQ(o->getRadius(), 0.0f);
        } else {
            EXPECT_EQ(captured, c.warning);
            EXPECT_EQ(o->getTransform()->getNumKids(), 1);
            EXPECT_GT(o->getRadius(), 0.0f);
        }
        EXPECT_TRUE(o->getLabel()->isVisible());
        delete o;
    }
}

TEST_F(ObjectTest, OnlyNamesInsideTheModelFolderAreSafe)
{
    struct Case {
        const char *name;
        bool safe;
    };
    const Case cases[] = {
        {"rock.ac", true},   {"trees/oak.ac", true}, {"..rock.ac", true},  {"rock..ac", true},
        {"a/..b/c.ac", true}, {"..", false},          {"../x.ac", false},   {"a/..", false},
        {"a/../b.ac", false}, {"/etc/passwd", false}, {"/rock.ac", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isModelNameSafe(c.name), c.safe) << c.name;
}

TEST_F(ObjectTest, LabelShowsItsTextAndHidesAgain)
{
    Object *o = newObject(1);
    puText *label = o->getLabel();
    o->hideLabel();
    EXPECT_FALSE(label->isVisible());
    o->hideLabel();
    EXPECT_FALSE(label->isVisible());

    o->setLabelText(heapText("Ann: hello there"));
    EXPECT_STREQ(label->getLabel(), "Ann: hello there");
    EXPECT_FALSE(label->isVisible());
    for (int k = 0; k < 2; k++) {
        o->showLabel();
        EXPECT_TRUE(label->isVisible()) << k;
        EXPECT_STREQ(label->getLabel(), "Ann: hello there") << k;
    }
    o->hideLabel();
    EXPECT_FALSE(label->isVisible());
    EXPECT_STREQ(label->getLabel(), "Ann: hello there");
}

TEST_F(ObjectTest, LabelTextsAreFreedWhenReplacedAndWithTheObject)
{
    // The heap measure counts every thread of the process, and Mesa's threads
    // allocate and free megabytes of their own at any time: the texts are
    // large and many, so that a leak stands far above that, and the slack
    // is half of what a leak would hold.
    constexpr size_t TEXT_SIZE = 1 << 20;
    constexpr int TEXTS = 64;
    constexpr size_t SLACK = TEXTS * TEXT_SIZE / 2;
    const std::string text(TEXT_SIZE, 'a');

    Object *o = newObject(1);
    o->setLabelText(heapText(text));
    const size_t before = heapInUse();
    for (int k = 0; k < TEXTS; k++)
        o->setLabelText(heapText(text + std::to_string(k)));
    EXPECT_LT(heapInUse(), before + SLACK);
    EXPECT_EQ(std::string(o->getLabel()->getLabel()), text + std::to_string(TEXTS - 1));
    delete o;

    const size_t without = heapInUse();
    std::vector<Object *> speakers;
    for (int id = 1; id <= TEXTS; id++) {
        speakers.push_back(newObject(id));
        speakers.back()->setLabelText(heapText(text));
    }
    // The control: the measure sees the texts while their objects hold them.
    ASSERT_GT(heapInUse(), without + SLACK);
    for (Object *speaker : speakers)
        delete speaker;
    EXPECT_LT(heapInUse(), without + SLACK);
}
