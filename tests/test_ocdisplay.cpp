// test_ocdisplay.cpp -- the window as opened, the configured size's bounds, the frame loop's line intake (its count, its time budget, the timer of an unseen window) and readiness rule, reshape
#include <GL/freeglut.h>
#include <gtest/gtest.h>
#include <plib/puGLUT.h>
#include <plib/ssg.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "gl_environment.h"
#include "occlock.h"
#include "occonfig.h"
#include "occonsole.h"
#include "ocdisplay.h"
#include "oclinequeue.h"
#include "ocmapquad.h"
#include "ocobject.h"
#include "ocprotocol.h"
#include "ocsocket.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

constexpr int PLAYER_ID = 1;
// A tile away from the world's corner, and a level-8 area that has data while none of its tiles has.
constexpr int TILE_X = 4096, TILE_Y = 4096;
constexpr int AREA_LEVEL = 8, AREA_X = 8192, AREA_Y = 0;

// Without models: only where the objects are matters to the frame loop.
Player *newPlayer(float x, float y)
{
    Player *p = new Player();
    p->load(PLAYER_ID, "");
    p->initCoord(x, y, 0);
    player = p;
    return p;
}

Object *newObject(int id, float x, float y)
{
    Object *o = new Object();
    o->load(id, "");
    o->initCoord(x, y, 0);
    return o;
}

std::string addLine(int id)
{
    return std::to_string(CMD_ADD_OBJECT) + " " + std::to_string(id) + " 10 20 0 rock.ac";
}

std::vector<int> objectIds()
{
    std::vector<int> ids;
    for (Object *o = first_object; o != nullptr; o = o->getNewer())
        ids.push_back(o->getId());
    return ids;
}

// The frame loop's clock for one test: it reads fake_now, which moves on by
// fake_step at every reading; the watch begins afresh at either end.
double fake_now = 0;
double fake_step = 0;

double fakeClock()
{
    const double now = fake_now;
    fake_now += fake_step;
    return now;
}

class FakeFrameClock {
public:
    explicit FakeFrameClock(double step) : saved(display->clock)
    {
        fake_now = 1000;
        fake_step = step;
        display->clock = fakeClock;
        display->watch.start(fake_now);
    }
    ~FakeFrameClock()
    {
        display->clock = saved;
        display->watch.start(saved());
    }
    FakeFrameClock(const FakeFrameClock &) = delete;
    FakeFrameClock &operator=(const FakeFrameClock &) = delete;

private:
    double (*saved)();
};

std::string mapLine(int level, int x, int y)
{
    return std::to_string(CMD_MAP) + " " + std::to_string(level) + " " + std::to_string(x) + " " +
           std::to_string(y) + " " + patternGrid();
}

}  // namespace

// Objects made here are gone after each test, and scene_ready is left as the program had it.
class DisplayTest : public testing::Test {
protected:
    void SetUp() override { ready_before = scene_ready; }
    void TearDown() override { scene_ready = ready_before; }

private:
    FreshObjects objects;
    bool ready_before = false;
};

TEST_F(DisplayTest, OpenScreenAppliesTheSettings)
{
    EXPECT_TRUE(display->isOpen());
    EXPECT_EQ(glutGet(GLUT_WINDOW_WIDTH), 640);
    EXPECT_EQ(glutGet(GLUT_WINDOW_HEIGHT), 480);
    EXPECT_EQ(glutGet(GLUT_WINDOW_DOUBLEBUFFER), 1);
    EXPECT_GT(glutGet(GLUT_WINDOW_DEPTH_SIZE), 0);
    // The rc file asked for camera 1: the window always starts in mode 0.
    EXPECT_EQ(config->camera, 0);
    EXPECT_EQ(display->pitch, 0);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    GLint shade = 0;
    glGetIntegerv(GL_SHADE_MODEL, &shade);
    EXPECT_EQ(shade, GL_FLAT);  // nosmooth was set
    // notexture from the rc file waits for ssgInit, then takes effect.
    EXPECT_TRUE(ssgGetCurrentContext()->textureOverridden());
}

TEST_F(DisplayTest, DrawFrameCarriesOutEveryQueuedLine)
{
    // Lines whose effects the fixture takes away again: a time of day or a player id would stay.
    for (int id : {31, 32, 33})
        gl_socket->queueLine(heapText(addLine(id)));
    drawFrame();
    char *left = sock->nextLine();
    EXPECT_EQ(left, nullptr);
    delete[] left;
    EXPECT_EQ(objectIds(), std::vector<int>({31, 32, 33}));
}

TEST_F(DisplayTest, AFrameStopsTakingLinesOnceItsTimeBudgetIsSpentAndTheNextGoesOnInOrder)
{
    // Each line seems to take 0.4 of the budget: the third spends it.
    FakeFrameClock clock(FRAME_LINE_TIME_BUDGET * 0.4);
    for (int id = 31; id <= 37; id++)
        gl_socket->queueLine(heapText(addLine(id)));
    std::vector<std::vector<int>> seen;
    for (int frame = 0; frame < 3; frame++) {
        drawFrame();
        seen.push_back(objectIds());
    }
    EXPECT_EQ(seen, (std::vector<std::vector<int>>{
                        {31, 32, 33}, {31, 32, 33, 34, 35, 36}, {31, 32, 33, 34, 35, 36, 37}}));
}

TEST_F(DisplayTest, TheTimerCarriesOutTheLinesOnlyWhileNoFrameIsShown)
{
    FakeFrameClock clock(0);
    gl_socket->queueLine(heapText(addLine(31)));
    // The watch has just begun: the window may still be mapping.
    fake_now += FRAME_WATCH_UNSEEN_AFTER / 2;
    serveUnseenWindow(0);
    EXPECT_EQ(objectIds(), std::vector<int>());
    fake_now += FRAME_WATCH_UNSEEN_AFTER;
    serveUnseenWindow(0);
    EXPECT_EQ(objectIds(), std::vector<int>({31}));
    // Frames come again: they take the lines, the timer does not.
    display->watch.frameShown(fake_now);
    gl_socket->queueLine(heapText(addLine(32)));
    serveUnseenWindow(0);
    EXPECT_EQ(objectIds(), std::vector<int>({31}));
    drawFrame();
    EXPECT_EQ(objectIds(), std::vector<int>({31, 32}));
}

TEST_F(DisplayTest, AFrameTakesNoMoreThanAFullQueue)
{
    // Lines for an object that does not exist: each is handled, and silently.
    const std::string hide = std::to_string(CMD_HIDE_SAY) + " 999";
    constexpr size_t beyond = 1000;
    std::atomic<bool> queued_all = false;
    // The queue is full when the frame begins; the frame's taking lets the
    // rest in, which must wait for the next frame.
    std::thread receiver([&] {
        for (size_t i = 0; i < LINE_QUEUE_MAX_LINES + beyond; i++)
            gl_socket->queueLine(heapText(hide));
        queued_all = true;
    });
    ASSERT_TRUE(waitUntil([] { return gl_socket->lineQueue().isWaiting(); }, std::chrono::seconds(60)));
    // Time stands still: only the count of lines stops the frame.
    FakeFrameClock clock(0);
    drawFrame();
    receiver.join();
    EXPECT_TRUE(queued_all);
    EXPECT_EQ(gl_socket->lineQueue().lineCount(), beyond);
    drawFrame();
    EXPECT_EQ(gl_socket->lineQueue().lineCount(), 0u);
}

TEST_F(DisplayTest, TheConfiguredSizeIsHeldWithinTheScreen)
{
    const int screen_width = glutGet(GLUT_SCREEN_WIDTH);
    const int screen_height = glutGet(GLUT_SCREEN_HEIGHT);
    ASSERT_GT(screen_width, 0);
    auto outside = [](const char *keyword, int value, int most, int used) {
        return "WARNING: " + std::string(keyword) + "=" + std::to_string(value) + " is outside 1 to " +
               std::to_string(most) + "; " + std::to_string(used) + " is used.\n";
    };
    struct Case {
        const char *name;
        int width, height, bpp;
        int used_width, used_height, used_bpp;
        std::string err;
    };
    const Case cases[] = {
        {"within", 800, 600, 24, 800, 600, 24, ""},
        {"the screen's own size", screen_width, screen_height, 24, screen_width, screen_height, 24, ""},
        {"past the screen", 32767, 32767, 32, screen_width, screen_height, 32,
         outside("screen_width", 32767, screen_width, screen_width) +
             outside("screen_height", 32767, screen_height, screen_height)},
        {"below one", -5, 600, 16, 1, 600, 16, outside("screen_width", -5, screen_width, 1)},
        {"a height of 0 leaves all three unset", 32767, 0, 24, 640, 480, 16, ""},
    };
    const int saved[] = {config->screen_width, config->screen_height, config->bpp,
                         display->width, display->height, display->bpp};
    for (const Case &c : cases) {
        config->screen_width = c.width;
        config->screen_height = c.height;
        config->bpp = c.bpp;
        display->width = 640;
        display->height = 480;
        display->bpp = 16;
        CaptureStderr();
        display->useConfiguredSize();
        EXPECT_EQ(GetCapturedStderr(), c.err) << c.name;
        EXPECT_EQ(display->width, c.used_width) << c.name;
        EXPECT_EQ(display->height, c.used_height) << c.name;
        EXPECT_EQ(display->bpp, c.used_bpp) << c.name;
    }
    config->screen_width = saved[0];
    config->screen_height = saved[1];
    config->bpp = saved[2];
    display->width = saved[3];
    display->height = saved[4];
    display->bpp = saved[5];
}

TEST_F(DisplayTest, SceneReadyWaitsForTheTileUnderThePlayerThenDrawsFromTheNextFrame)
{
    FreshMapTree tree;
    KeptGlState gl;
    // The flag is program-wide and the program never clears it: start from false.
    scene_ready = false;
    map_root->getQuad(TILE_LEVEL, 0, 0)->applyMap(patternGrid().c_str());
    drawFrame();
    EXPECT_FALSE(scene_ready) << "no player yet";

    Player *p = newPlayer(TILE_X + 100, TILE_Y + 200);
    Object *o = newObject(20, TILE_X + 50, TILE_Y + 50);
    map_root->getQuad(TILE_LEVEL, TILE_X, TILE_Y);  // the tile exists, without data
    drawFrame();
    EXPECT_FALSE(scene_ready) << "the tile under the player has no data";

    // The data arrives with the frame's lines, before the frame looks.
    gl_socket->queueLine(heapText(mapLine(TILE_LEVEL, TILE_X, TILE_Y)));
    drawFrame();
    EXPECT_TRUE(scene_ready);
    // The world is not drawn in that frame: nothing is placed yet.
    EXPECT_FALSE(p->placed);
    EXPECT_FALSE(o->placed);
    EXPECT_EQ(o->getMoveCount(), 0);

    drawFrame();
    EXPECT_TRUE(p->placed);
    EXPECT_TRUE(o->placed);
    EXPECT_EQ(o->getMoveCount(), 1);
}

TEST_F(DisplayTest, TheStatusTextSaysWhatHasArrivedUntilTheWorldIsShown)
{
    FreshMapTree tree;
    KeptGlState gl;
    scene_ready = false;
    protocol->maps_received = 0;
    const int kept_setting = config->status_text;
    // As specified, the window shows nothing of the kind.
    config->status_text = 0;
    drawFrame();
    EXPECT_FALSE(display->status.isShown());

    config->status_text = 1;
    drawFrame();
    EXPECT_STREQ(display->status.headline(), "Waiting for the world...");
    EXPECT_STREQ(display->status.detail(), "so far 0 objects and 0 map deliveries");
    gl_socket->queueLine(heapText(std::to_string(CMD_ADD_OBJECT) + " 20 10 20 0 rock.ac"));
    gl_socket->queueLine(heapText(mapLine(AREA_LEVEL, AREA_X, AREA_Y)));
    drawFrame();
    EXPECT_STREQ(display->status.detail(), "so far 1 object and 1 map delivery");

    // Its end: the world is shown from the frame that finds it ready.
    newPlayer(TILE_X + 100, TILE_Y + 200);
    gl_socket->queueLine(heapText(mapLine(TILE_LEVEL, TILE_X, TILE_Y)));
    drawFrame();
    EXPECT_TRUE(scene_ready);
    EXPECT_FALSE(display->status.isShown());
    config->status_text = kept_setting;
}

TEST_F(DisplayTest, SceneReadyStaysAfterThePlayerLeaves)
{
    FreshMapTree tree;
    KeptGlState gl;
    // The flag is program-wide and the program never clears it: start from false.
    scene_ready = false;
    map_root->getQuad(TILE_LEVEL, TILE_X, TILE_Y)->applyMap(patternGrid().c_str());
    Player *p = newPlayer(TILE_X + 100, TILE_Y + 200);
    Object *o = newObject(20, TILE_X + 50, TILE_Y + 50);
    drawFrame();
    ASSERT_TRUE(scene_ready);

    delete p;
    ASSERT_EQ(player, nullptr);
    drawFrame();
    drawFrame();
    EXPECT_TRUE(scene_ready);
    // Without a player the scene draws nothing of the world.
    EXPECT_FALSE(o->placed);
}

TEST_F(DisplayTest, SceneReadyLooksUpThePlayersPositionTruncated)
{
    FreshMapTree tree;
    KeptGlState gl;
    map_root->getQuad(TILE_LEVEL, 0, 0)->applyMap(patternGrid().c_str());
    map_root->getQuad(AREA_LEVEL, AREA_X, AREA_Y)->applyMap(patternGrid().c_str());
    ASSERT_NE(map_root->findQuad(TILE_LEVEL, AREA_X + 100, 100), nullptr) << "the area's tiles exist";
    Player *p = newPlayer(0, 0);
    struct Case {
        float x, y;
        bool ready;
        const char *what;
    };
    // Points left of the world lead into the corner tile as well, so this cannot tell truncation
    // from flooring; the tile's far edge tells it from rounding.
    const Case cases[] = {
        {-0.5f, 2.7f, true, "looked up at (0, 2), in the corner tile"},
        {511.7f, 2.7f, true, "looked up at (511, 2), still the corner tile"},
        {512.3f, 2.7f, false, "the next tile does not exist"},
        {AREA_X + 100.5f, 100.5f, false, "only the level-8 area has data, not its tile"},
    };
    for (const Case &c : cases) {
        // The flag is program-wide and the program never clears it: every case starts from false.
        scene_ready = false;
        p->initCoord(c.x, c.y, 0);
        drawFrame();
        EXPECT_EQ(scene_ready, c.ready) << c.what;
    }
}

TEST_F(DisplayTest, ReshapeKeepsSizeViewportAndInputLine)
{
    struct Case {
        int width, height, line_width;
    };
    // The line keeps one pixel when the window is narrower than its margin.
    const Case cases[] = {{800, 600, 795}, {640, 480, 635}, {5, 40, 1}, {2, 40, 1}};
    for (const Case &c : cases) {
        reshape(c.width, c.height);
        EXPECT_EQ(display->width, c.width);
        EXPECT_EQ(display->height, c.height);
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[0], 0);
        EXPECT_EQ(viewport[1], 0);
        EXPECT_EQ(viewport[2], c.width);
        EXPECT_EQ(viewport[3], c.height);
        int w = 0, h = 0, x = 0, y = 0;
        console->input_line->getSize(&w, &h);
        console->input_line->getPosition(&x, &y);
        EXPECT_EQ(w, c.line_width) << "window width " << c.width;
        EXPECT_EQ(h, CONSOLE_INPUT_HEIGHT);
        EXPECT_EQ(x, 5);
        EXPECT_EQ(y, 25);
    }
    reshape(640, 480);
}

TEST_F(DisplayTest, CloseScreenKeepsTheWindow)
{
    int window = glutGetWindow();
    const int debug_level = config->debug;
    config->debug = 1;
    testing::internal::CaptureStderr();
    display->closeScreen();
    const std::string written = testing::internal::GetCapturedStderr();
    config->debug = debug_level;
    // It only says so: the shutdown's lines, as the user reads them.
    EXPECT_EQ(written, "DEBUG: Closing screen...\nDEBUG: Screen closed.\n");
    EXPECT_EQ(glutGetWindow(), window);
    EXPECT_NE(window, 0);
    // The window still takes a frame: what is drawn into it reads back.
    KeptGlState gl;
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    unsigned char pixel[4] = {};
    glReadBuffer(GL_BACK);
    glReadPixels(320, 240, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[1], 255);
    EXPECT_EQ(pixel[2], 0);
}

TEST_F(DisplayTest, FramesKeepToTheCapAndTakeEveryQueuedLine)
{
    // The default cap; the other GL tests draw under it too.
    ASSERT_EQ(config->fps_max, CONFIG_DEFAULT_FPS_MAX);
    constexpr int frames = 31;
    auto cpuSeconds = [] {
        timespec now = {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
    };
    drawFrame();
    const double cpu_start = cpuSeconds();
    const double start = getTime();
    for (int frame = 0; frame < frames; frame++) {
        const int id = 40 + frame;
        // Lines that came while the frame waited are all carried out in it.
        gl_socket->queueLine(heapText(addLine(id)));
        gl_socket->queueLine(heapText(std::to_string(CMD_REMOVE_OBJECT) + " " + std::to_string(id)));
        drawFrame();
        char *left = sock->nextLine();
        EXPECT_EQ(left, nullptr) << frame;
        delete[] left;
    }
    const double seconds = getTime() - start;
    const double cpu = cpuSeconds() - cpu_start;
    // At most 60 frames a second: the frames' starts lie a sixtieth apart at
    // least, a lower bound on the time which load only makes longer.
    EXPECT_GE(seconds, (frames - 1) / 60.0 - 1e-6);
    // Waiting, not spinning: an empty frame costs a few milliseconds of a 16.7 ms frame.
    EXPECT_LT(cpu, 0.5 * seconds) << cpu << " CPU seconds in " << seconds;
    EXPECT_EQ(first_object, nullptr);
}
