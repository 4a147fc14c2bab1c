// test_ocobject.cpp -- world objects: the list, standing on the ground, models, labels and their texts
#include <gtest/gtest.h>
#include <plib/puGLUT.h>
#include <plib/ssg.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "gl_environment.h"
#include "ocatlastext.h"
#include "ocmapquad.h"
#include "ocobject.h"
#include "ocprotocol.h"
#include "ocscene.h"
#include "octextureloader.h"
#include "octexturestore.h"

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

// A 2 x 2 SGI image, uncompressed, of three channels: grey above, a tint below.
std::string sgiImage()
{
    std::string image(512, '\0');
    image[0] = char(474 >> 8);
    image[1] = char(474 & 0xff);
    image[3] = 1;
    image[5] = 3;
    image[7] = image[9] = 2;
    image[11] = 3;
    // Channel by channel, row by row: red, green, blue.
    return image + "\x7f\x7f\x7f\xff" + "\x7f\x7f\x7f\x40" + "\x7f\x7f\x7f\x40";
}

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

TEST_F(ObjectTest, LoadHangsTheModelUnderTheRootWithAShownEmptyLabel)
{
    const int kids = scene->scene_root->getNumKids();
    Object *o = newObject(3, "rock.ac");
    EXPECT_EQ(o->getId(), 3);
    EXPECT_STREQ(o->getFileName(), "rock.ac");
    ssgTransform *transform = o->getTransform();
    ASSERT_NE(transform, nullptr);
    EXPECT_EQ(transform->getNumKids(), 1);
    EXPECT_EQ(transform->getKid(0), o->getModel());
    EXPECT_EQ(scene->scene_root->getNumKids(), kids + 1);
    EXPECT_GE(scene->scene_root->searchForKid(transform), 0);
    EXPECT_EQ(transform->getTraversalMask() & SSGTRAV_HOT, 0);
    // Shown but empty; nothing is on the window until the scene draws it.
    EXPECT_TRUE(o->isLabelShown());
    EXPECT_STREQ(o->getLabelText(), "");
    EXPECT_EQ(o->getLabel(), nullptr);

    delete o;
    EXPECT_EQ(scene->scene_root->getNumKids(), kids);
    EXPECT_EQ(scene->scene_root->searchForKid(transform), -1);
}

TEST_F(ObjectTest, LabelWidgetIsMadeWhereItIsPutAndFreedWhenTakenOff)
{
    puGroup *widgets = puGetCurrGroup();
    ASSERT_NE(widgets, nullptr);
    const int widget_count = widgets->getNumChildren();
    Object *o = newObject(1);
    o->setLabelText(heapText("Ann: hello"));
    EXPECT_EQ(widgets->getNumChildren(), widget_count) << "an object has no widget of its own";

    o->putLabelAt(30, 40);
    AtlasText *label = o->getLabel();
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->getType() & PUCLASS_TEXT);
    EXPECT_TRUE(label->isVisible());
    EXPECT_STREQ(label->getLabel(), "Ann: hello");
    float colour[4];
    label->getColour(PUCOL_LABEL, &colour[0], &colour[1], &colour[2], &colour[3]);
    for (float component : colour)
        EXPECT_FLOAT_EQ(component, 1.0f);
    EXPECT_EQ(label->getParent(), widgets);
    EXPECT_EQ(widgets->getNumChildren(), widget_count + 1);
    int x = 0, y = 0;
    label->getPosition(&x, &y);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);

    // Put again, the same widget moves; a new text shows in it.
    o->putLabelAt(50, 60);
    EXPECT_EQ(o->getLabel(), label);
    label->getPosition(&x, &y);
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 60);
    o->setLabelText(heapText("Ann: bye"));
    EXPECT_STREQ(label->getLabel(), "Ann: bye");
    EXPECT_EQ(widgets->getNumChildren(), widget_count + 1);

    o->takeLabelOff();
    EXPECT_EQ(o->getLabel(), nullptr);
    EXPECT_EQ(widgets->getNumChildren(), widget_count);
    EXPECT_STREQ(o->getLabelText(), "Ann: bye");
    o->takeLabelOff();
    EXPECT_EQ(widgets->getNumChildren(), widget_count);

    o->putLabelAt(1, 2);
    EXPECT_STREQ(o->getLabel()->getLabel(), "Ann: bye");
    delete o;
    EXPECT_EQ(widgets->getNumChildren(), widget_count);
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
        // Textures are decoded off the frame loop and their warnings written by the next frame.
        TextureLoader::store().finish();
        const std::string captured = GetCapturedStderr();
        if (c.whole)
            EXPECT_EQ(captured, c.warning);
        else
            EXPECT_TRUE(startsWith(captured, c.warning)) << captured;
        EXPECT_EQ(o->getTransform()->getNumKids(), 0);
        EXPECT_EQ(o->getRadius(), 0.0f);
        EXPECT_STREQ(o->getFileName(), c.name);
        EXPECT_EQ(scene->scene_root->getNumKids(), kids + 1);
        EXPECT_TRUE(o->isLabelShown());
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
    // A file under an SGI name that is none.
    writeFile("data/good.rgb", sgiImage());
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
        // Lines PLIB skips or reads in part, each reported as fatal: the model is shown all the same.
        {"skipped.ac", triangle("# a comment\n\nBOGUS 1\n", "3", "2 0\n1"), nullptr,
         "WARNING: ac_to_gl: Unrecognised token '# a comment '\nWARNING: ac_to_gl: Unrecognised token ' '\n"
         "WARNING: ac_to_gl: Unrecognised token 'BOGUS 1 '\nWARNING: ac_to_gl: Illegal ref record.\n"
         "WARNING: ac_to_gl: Unrecognised token '1 0 1 '\n"},
        {"untextured.ac", triangle("texture \"absent.rgb\"\n", "3", "2"), nullptr,
         "WARNING: Texture file 'data/absent.rgb' refused: cannot be opened; the model is drawn without it.\n"},
    };
    int id = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(std::string("data/") + c.name, c.model);
        CaptureStderr();
        Object *o = newObject(id++, c.name);
        // Textures are decoded off the frame loop and their warnings written by the next frame.
        TextureLoader::store().finish();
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
        EXPECT_TRUE(o->isLabelShown());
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
    o->hideLabel();
    EXPECT_FALSE(o->isLabelShown());
    o->hideLabel();
    EXPECT_FALSE(o->isLabelShown());

    o->setLabelText(heapText("Ann: hello there"));
    EXPECT_STREQ(o->getLabelText(), "Ann: hello there");
    EXPECT_FALSE(o->isLabelShown());
    for (int k = 0; k < 2; k++) {
        o->showLabel();
        EXPECT_TRUE(o->isLabelShown()) << k;
        EXPECT_STREQ(o->getLabelText(), "Ann: hello there") << k;
    }
    // Hidden, it leaves the window at once, also when no frame follows.
    o->putLabelAt(10, 10);
    ASSERT_NE(o->getLabel(), nullptr);
    o->hideLabel();
    EXPECT_FALSE(o->isLabelShown());
    EXPECT_EQ(o->getLabel(), nullptr);
    EXPECT_STREQ(o->getLabelText(), "Ann: hello there");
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
    EXPECT_EQ(std::string(o->getLabelText()), text + std::to_string(TEXTS - 1));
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

namespace {

// The oldest object of the id as the list tells it: the index's oracle.
Object *oldestInList(int id)
{
    for (Object *o = first_object; o != nullptr; o = o->getNewer())
        if (o->getId() == id)
            return o;
    return nullptr;
}

}  // namespace

TEST_F(ObjectTest, IdIndexFindsTheOlderOfTwoObjectsWithOneId)
{
    // Objects of ids 5, 7, 5, 5 (a to d); each case deletes some in turn and
    // names whom id 5 finds after each deletion.
    struct Case {
        const char *what;
        std::vector<int> deleted;  // 0 to 3: a to d
        std::vector<int> finds;    // -1: none
    };
    const Case cases[] = {
        {"the older ones first", {0, 2, 3}, {2, 3, -1}},
        {"the newer ones first", {3, 2, 0}, {0, 0, -1}},
        {"the middle one, then the oldest", {2, 0, 3}, {0, 3, -1}},
        {"the other id only", {1}, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Object *> objects = {newObject(5), newObject(7), newObject(5), newObject(5)};
        EXPECT_EQ(findObject(5), objects[0]);
        EXPECT_EQ(findObject(7), objects[1]);
        for (int id : {0, -5, 6, 8})
            EXPECT_EQ(findObject(id), nullptr) << id;
        for (size_t step = 0; step < c.deleted.size(); step++) {
            delete objects[c.deleted[step]];
            objects[c.deleted[step]] = nullptr;
            EXPECT_EQ(findObject(5), c.finds[step] < 0 ? nullptr : objects[c.finds[step]]) << "step " << step;
        }
        EXPECT_EQ(findObject(7), objects[1]);
        deleteAllObjects();
        EXPECT_EQ(findObject(5), nullptr);
        EXPECT_EQ(findObject(7), nullptr);

        // The id is free again: the next object of it is found, and stays found behind a younger one.
        Object *again = newObject(5);
        EXPECT_EQ(findObject(5), again);
        newObject(5);
        EXPECT_EQ(findObject(5), again);
        deleteAllObjects();
    }

    // Loaded out of their order of creation, the older is still the one found.
    Object *older = new Object();
    Object *newer = new Object();
    newer->load(9, "");
    older->load(9, "");
    EXPECT_EQ(findObject(9), older);
    delete older;
    EXPECT_EQ(findObject(9), newer);
}

TEST_F(ObjectTest, IdIndexAgreesWithTheListThroughAnyAddsAndDeletions)
{
    constexpr int STEPS = 3000, IDS = 12;
    std::mt19937 random(19);
    std::vector<Object *> live;
    for (int step = 0; step < STEPS; step++) {
        // Adds outweigh deletions a little, so the list grows with many ids repeated.
        if (live.empty() || random() % 5 < 3) {
            live.push_back(newObject(1 + int(random() % IDS)));
        } else {
            size_t victim = random() % live.size();
            delete live[victim];
            live.erase(live.begin() + long(victim));
        }
        for (int id = 0; id <= IDS + 1; id++)
            ASSERT_EQ(findObject(id), oldestInList(id)) << "id " << id << " after step " << step;
    }
    EXPECT_EQ(objectCount(), int(live.size()));
}

namespace {

// The model as each object had its own copy before models were shared:
// loaded, flattened and stripified under its transform, and nothing more.
ssgTransform *ownCopy(const char *file_name)
{
    ssgTransform *transform = new ssgTransform();
    ssgEntity *model = ssgLoadAC(file_name);
    transform->addKid(model);
    ssgFlatten(model);
    ssgStripify(transform);
    return transform;
}

int leafCount(ssgEntity *entity)
{
    if (!entity->isAKindOf(ssgTypeBranch()))
        return 1;
    ssgBranch *branch = static_cast<ssgBranch *>(entity);
    int leaves = 0;
    for (int k = 0; k < branch->getNumKids(); k++)
        leaves += leafCount(branch->getKid(k));
    return leaves;
}

// Far from the ground any test builds, so nothing but the object is drawn.
constexpr float PICTURE_X = 300000.5f, PICTURE_Y = 300000.25f;

// The graph drawn from a camera looking at `target` from the side of heading
// `heading`, `distance` away along the ground and `rise` above it.
std::vector<unsigned char> pictureFrom(const sgVec3 target, float heading, float distance, float rise)
{
    const double h = heading * 0.017453292;
    camera_coord.xyz[0] = float(target[0] + distance * std::sin(h));
    camera_coord.xyz[1] = float(target[1] - distance * std::cos(h));
    camera_coord.xyz[2] = target[2] + rise;
    camera_coord.hpr[0] = heading;
    camera_coord.hpr[1] = float(-std::atan2(rise, distance) / 0.017453292);
    camera_coord.hpr[2] = 0;
    ssgSetCamera(&camera_coord);
    return drawnPixels([] { ssgCullAndDraw(scene->scene_root); });
}

int differentPixels(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    int different = 0;
    for (size_t p = 0; p + 3 < a.size() && p + 3 < b.size(); p += 4)
        different += a[p] != b[p] || a[p + 1] != b[p + 1] || a[p + 2] != b[p + 2];
    return different;
}

int litPixels(const std::vector<unsigned char> &pixels)
{
    int lit = 0;
    for (size_t p = 0; p + 3 < pixels.size(); p += 4)
        lit += pixels[p] != 0 || pixels[p + 1] != 0 || pixels[p + 2] != 0;
    return lit;
}

// Six textured panes one behind the other, opaque red and translucent blue by
// turns, one of them two-sided.
std::string panesModel()
{
    constexpr int PANES = 6, TWO_SIDED = 4;
    std::string model = "AC3Db\n" + acMaterialLine("red") +
                        "MATERIAL \"glass\" rgb 0.2 0.4 0.9  amb 0.2 0.4 0.9  emis 0 0 0  spec 0.5 0.5 0.5  shi 10  "
                        "trans 0.5\n"
                        "OBJECT world\nkids 1\nOBJECT poly\nname \"panes\"\ntexture \"tint.rgb\"\nnumvert " +
                        std::to_string(4 * PANES) + "\n";
    const float corners[4][2] = {{-3, 0}, {3, 0}, {3, 5}, {-3, 5}};
    for (int pane = 0; pane < PANES; pane++) {
        const float y = 2.0f * pane, shift = 0.7f * pane;
        for (const auto &corner : corners)
            model += std::to_string(corner[0] + shift) + " " + std::to_string(corner[1] + shift) + " " +
                     std::to_string(-y) + "\n";
    }
    model += "numsurf " + std::to_string(PANES) + "\n";
    for (int pane = 0; pane < PANES; pane++) {
        model += std::string(pane == TWO_SIDED ? "SURF 0x30\n" : "SURF 0x10\n") + "mat " + std::to_string(pane % 2) +
                 "\nrefs 4\n";
        for (int corner = 0; corner < 4; corner++)
            model += std::to_string(4 * pane + corner) + " " + std::to_string(corner == 1 || corner == 2) + " " +
                     std::to_string(corner >= 2) + "\n";
    }
    return model + "kids 0\n";
}

}  // namespace

TEST_F(ObjectTest, SharedMergedModelsDrawAsTheirOwnCopiesDid)
{
    writeFile("data/tint.rgb", sgiImage());
    writeFile("data/panes.ac", panesModel());
    KeepCamera camera;
    // PLIB culls each leaf by its sphere without the transform's scale, so a
    // scaled model's leaves at the window's edge could be dropped while partly
    // in view (merged leaves, larger, are dropped less): scaled models are
    // looked at whole, those the window cuts are not scaled.
    struct View {
        float heading;
        GLenum polygons, shading;
        float vertical_scale;
        bool whole;
    };
    const View views[] = {
        {0, GL_FILL, GL_SMOOTH, 1.2f, true}, {135, GL_FILL, GL_FLAT, 0.8f, true}, {20, GL_LINE, GL_SMOOTH, 1.2f, true},
        {250, GL_FILL, GL_FLAT, 1, false},   {60, GL_FILL, GL_SMOOTH, 1, false},  {200, GL_LINE, GL_FLAT, 1, false},
    };
    int id = 1;
    for (const char *model : {"player.ac", "bee.ac", "tree.ac", "house.ac", "rock.ac", "panes.ac"}) {
        SCOPED_TRACE(model);
        ssgTransform *own = ownCopy(model);
        own->ref();
        Object *o = newObject(id++, model);
        // Radii as before, so label anchors and the eye camera are too.
        EXPECT_EQ(o->getRadius(), own->getBSphere()->getRadius());
        EXPECT_LT(leafCount(o->getModel()), leafCount(own));
        for (const View &v : views) {
            const std::string what = "heading " + std::to_string(v.heading);
            sgCoord at;
            sgSetCoord(&at, PICTURE_X, PICTURE_Y, 0, 30, 0, 0);
            own->setTransform(&at, 1, 1, v.vertical_scale);
            o->initCoord(PICTURE_X, PICTURE_Y, 30);
            sgVec3 scale = {1, 1, v.vertical_scale};
            o->setScale(scale);
            const sgSphere *sphere = own->getBSphere();
            EXPECT_EQ(o->getScaledRadius(), own->getBSphere()->getRadius() * v.vertical_scale) << what;
            const float radius = sphere->getRadius();
            // Whole: the sphere well inside the view; else from close by, past the near plane.
            const float distance = v.whole ? 5 * radius : radius + 1.5f, rise = v.whole ? radius : 0;

            KeptGlState gl;
            glPolygonMode(GL_FRONT_AND_BACK, v.polygons);
            glShadeModel(v.shading);
            // The own copy drawn in the object's place, the object left out.
            scene->scene_root->addKid(own);
            o->getTransform()->clrTraversalMaskBits(SSGTRAV_CULL);
            const std::vector<unsigned char> before = pictureFrom(sphere->getCenter(), v.heading, distance, rise);
            scene->scene_root->removeKid(own);
            o->getTransform()->setTraversalMaskBits(SSGTRAV_CULL);
            const std::vector<unsigned char> after = pictureFrom(sphere->getCenter(), v.heading, distance, rise);
            EXPECT_GT(litPixels(after), 100) << what << ": the model should fill part of the picture";
            EXPECT_EQ(differentPixels(before, after), 0) << what;
            // The control: turned a little, the model draws differently.
            o->initCoord(PICTURE_X, PICTURE_Y, 37);
            o->setScale(scale);
            EXPECT_GT(differentPixels(after, pictureFrom(sphere->getCenter(), v.heading, distance, rise)), 0) << what;
        }
        delete o;
        ssgDeRefDelete(own);
    }
}

TEST_F(ObjectTest, ObjectsOfOneFileShareOneModelWhileAnyHoldsIt)
{
    KeepCamera camera;
    fs::copy_file(SHEET_MODEL, "data/sheet.ac");
    Object *first = newObject(1, "sheet.ac");
    Object *second = newObject(2, "sheet.ac");
    Object *rock = newObject(3, "rock.ac");
    ASSERT_NE(first->getModel(), nullptr);
    EXPECT_EQ(second->getModel(), first->getModel());
    EXPECT_NE(second->getTransform(), first->getTransform());
    EXPECT_NE(rock->getModel(), first->getModel());
    const float radius = first->getRadius();
    ASSERT_GT(radius, 0.0f);

    // The second stands in the picture, the first out of it.
    sgVec3 one = {1, 1, 1};
    second->initCoord(PICTURE_X, PICTURE_Y, 0);
    first->initCoord(PICTURE_X + 5000, PICTURE_Y, 0);
    rock->initCoord(PICTURE_X - 5000, PICTURE_Y, 0);
    for (Object *o : {first, second, rock})
        o->setScale(one);
    const sgVec3 picture_centre = {PICTURE_X, PICTURE_Y, 0};
    const std::vector<unsigned char> shown = pictureFrom(picture_centre, 0, 40, 20);
    ASSERT_GT(litPixels(shown), 100);

    // A file that changes from now on shows whether an object loads it anew.
    std::string bigger = readFile("data/sheet.ac");
    for (const char *from : {"-10 5 -10", "10 5 -10", "10 5 10", "-10 5 10"}) {
        const std::string corner(from);
        const std::string doubled = std::regex_replace(corner, std::regex("10"), "20");
        bigger.replace(bigger.find(corner + "\n"), corner.size(), doubled);
    }
    fs::remove("data/sheet.ac");
    writeFile("data/sheet.ac", bigger);

    delete first;
    EXPECT_EQ(differentPixels(shown, pictureFrom(picture_centre, 0, 40, 20)), 0) << "the other object is drawn as it was";
    Object *third = newObject(4, "sheet.ac");
    EXPECT_EQ(third->getModel(), second->getModel()) << "a model another object holds is not read again";
    EXPECT_EQ(third->getRadius(), radius);

    delete second;
    delete third;
    Object *fourth = newObject(5, "sheet.ac");
    EXPECT_NEAR(fourth->getRadius(), 2 * radius, 0.01f * radius) << "the model went with its last object";
}

TEST_F(ObjectTest, EveryNameOfOneFileSharesItsModel)
{
    fs::copy_file(SHEET_MODEL, "data/sheet.ac");
    fs::copy_file(SHEET_MODEL, "data/copy.ac");
    fs::create_directory("data/sub");
    fs::create_symlink("sheet.ac", "data/link.ac");
    fs::create_symlink("../sheet.ac", "data/sub/link.ac");
    std::vector<Object *> held{newObject(1, "sheet.ac")};
    ssgBranch *model = held.front()->getModel();
    ASSERT_NE(model, nullptr);
    for (const char *name : {"./sheet.ac", ".//sheet.ac", "././sheet.ac", "sub//link.ac",
                             "link.ac", "./sub/link.ac"}) {
        held.push_back(newObject(int(held.size()) + 1, name));
        EXPECT_EQ(held.back()->getModel(), model) << name;
    }
    // The control: another file of the same text is a model of its own.
    held.push_back(newObject(int(held.size()) + 1, "copy.ac"));
    EXPECT_NE(held.back()->getModel(), model);
    EXPECT_NE(held.back()->getModel(), nullptr);
    for (Object *o : held)
        delete o;
}

TEST_F(ObjectTest, SharedModelIsFreedWithItsLastObject)
{
    // A grid of 40 x 40 squares: a model of a few hundred kilobytes.
    constexpr int SIDE = 40;
    std::string grid = "AC3Db\n" + acMaterialLine("red") + "OBJECT world\nkids 1\nOBJECT poly\nnumvert " +
                       std::to_string((SIDE + 1) * (SIDE + 1)) + "\n";
    for (int row = 0; row <= SIDE; row++)
        for (int column = 0; column <= SIDE; column++)
            grid += std::to_string(column) + " " + std::to_string((row * 7 + column * 3) % 5) + " " +
                    std::to_string(row) + "\n";
    grid += "numsurf " + std::to_string(SIDE * SIDE) + "\n";
    for (int row = 0; row < SIDE; row++)
        for (int column = 0; column < SIDE; column++) {
            const int corner = row * (SIDE + 1) + column;
            grid += "SURF 0x10\nmat 0\nrefs 4\n" + std::to_string(corner) + " 0 0\n" +
                    std::to_string(corner + SIDE + 1) + " 0 0\n" + std::to_string(corner + SIDE + 2) + " 0 0\n" +
                    std::to_string(corner + 1) + " 0 0\n";
        }
    writeFile("data/grid.ac", grid + "kids 0\n");
    // Objects' own memory stays far below this; the model's is well above it.
    constexpr size_t SLACK = 64 * 1024;

    // PLIB's loader keeps buffers of its own from the first load on.
    delete newObject(1, "grid.ac");
    const size_t without = heapInUse();
    Object *a = newObject(2, "grid.ac");
    const size_t with_one = heapInUse();
    ASSERT_GT(with_one, without + 2 * SLACK);
    Object *b = newObject(3, "grid.ac");
    EXPECT_LT(heapInUse(), with_one + SLACK) << "the second object shares the model";
    delete a;
    EXPECT_GT(heapInUse(), without + 2 * SLACK) << "the model lives on with the other object";
    delete b;
    EXPECT_LT(heapInUse(), without + SLACK) << "the model goes with its last object";
}
