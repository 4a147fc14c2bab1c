// gl_environment.cpp -- main of the GL tests: one real window, opened as the client opens it
#include <GL/freeglut.h>
#include <gtest/gtest.h>
#include <plib/puGLUT.h>
#include <plib/ssg.h>

#include "occonfig.h"
#include "occonsole.h"
#include "ocinstances.h"
#include "ocmapquad.h"
#include "ocobject.h"
#include "ocprotocol.h"
#include "ocscene.h"
#include "ocsocket.h"
#include "gl_environment.h"

#include <algorithm>
#include <filesystem>

// Starts the client once, in a real window and connected to a test server in the same process,
// then runs every test against that single client. The tests reach the two ends of the connection
// through gl_server and gl_socket. Because the window and the client's globals outlive each test,
// scope guards save a global such as map_root, player or the camera when built and put it back
// when destroyed. The remaining helpers read results back from GL or ssg, so a test can compare
// what was really drawn or found.
TestServer *gl_server = nullptr;
Socket *gl_socket = nullptr;

std::vector<std::string> linesSentByClient() { return gl_server->takeClientLines(); }

FreshMapTree::FreshMapTree(bool with_cache) : previous(map_root)
{
    namespace fs = std::filesystem;
    if (with_cache)
        fs::create_directory("cache");
    // The models are looked up relative to the working directory, which is now the new one.
    fs::create_directory("data");
    // Opening the folder and making a link report through this code instead of throwing: without a
    // data folder in the build the loop is simply empty.
    std::error_code failed;
    for (const fs::directory_entry &model : fs::directory_iterator(build_dir / "data", failed))
        fs::create_symlink(model.path(), fs::path("data") / model.path().filename(), failed);
    map_root = new MapQuad(nullptr, 0, 0, 0);
    // As if the player stood everywhere; updateLods narrows it to the player's surroundings.
    map_root->keepArea(MAP_WHOLE_WORLD);
}

FreshMapTree::~FreshMapTree()
{
    // The temporary directory is a member, so it outlives this body and the tree is deleted while
    // that directory is still the current one.
    delete map_root;
    map_root = previous;
}

FreshObjects::FreshObjects() : saved_player(player), saved_player_id(player_id), saved_folding(time_folding)
{
    if (first_object != nullptr || last_object != nullptr) {
        // The failure is recorded against the test now starting, not the one that left the
        // objects.
        ADD_FAILURE() << "an earlier test left objects behind";
        first_object = last_object = nullptr;
    }
    player = nullptr;
    player_id = -1;
    time_folding = false;
}

FreshObjects::~FreshObjects()
{
    // Objects go first, so whatever their deletion does to the player globals is overwritten by
    // the saved values.
    deleteAllObjects();
    player = saved_player;
    player_id = saved_player_id;
    time_folding = saved_folding;
}

// Only the pointer to the status label is kept, so its text must stay alive until the destructor
// hands it back.
FreshConsole::FreshConsole() : saved_prompt(console->prompt), saved_status(console->status_text->getLabel())
{
    console->prompt = 0;
    console->clearInputLine();
}

FreshConsole::~FreshConsole()
{
    console->clearInputLine();
    console->prompt = saved_prompt;
    console->status_text->setLabel(saved_status);
}

void deleteAllObjects()
{
    // Relies on each deletion moving first_object on to the next object; the check below stops the
    // loop from deleting the same pointer again.
    while (first_object != nullptr) {
        Object *oldest = first_object;
        delete oldest;
        if (first_object == oldest) {
            ADD_FAILURE() << "deleting the oldest object left it first in the list";
            first_object = last_object = nullptr;
        }
    }
    if (last_object != nullptr) {
        ADD_FAILURE() << "the list ends in an object that is gone";
        last_object = nullptr;
    }
}

// The attribute stack covers the matrix mode but not the matrices, so both are pushed separately.
KeptGlState::KeptGlState()
{
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
}

KeptGlState::~KeptGlState()
{
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    // Popped after the matrices, since this brings back the matrix mode found at the start, and
    // before the clear, which then uses the window's own clear colour.
    glPopAttrib();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

std::vector<unsigned char> drawnPixels(const std::function<void()> &draw)
{
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    std::vector<unsigned char> pixels(size_t(viewport[2]) * size_t(viewport[3]) * 4);
    // Destroyed only after glReadPixels has run, so its clearing of the back buffer cannot touch
    // the result.
    KeptGlState gl;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    draw();
    glFinish();
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, viewport[2], viewport[3], GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

KeepCamera::KeepCamera() : saved(camera_coord) {}

KeepCamera::~KeepCamera()
{
    camera_coord = saved;
    ssgSetCamera(&camera_coord);
}

void expectCoord(const sgCoord &c, float x, float y, float z, float h, const std::string &label)
{
    SCOPED_TRACE(label);
    EXPECT_FLOAT_EQ(c.xyz[0], x);
    EXPECT_FLOAT_EQ(c.xyz[1], y);
    EXPECT_NEAR(c.xyz[2], z, 1e-3);
    EXPECT_FLOAT_EQ(c.hpr[0], h);
    EXPECT_EQ(c.hpr[1], 0.0f);
    EXPECT_EQ(c.hpr[2], 0.0f);
}

float searchedHeight(ssgBranch *root, float x, float y)
{
    sgMat4 to_origin;
    sgMakeTransMat4(to_origin, -x, -y, 0);
    sgVec3 probe = {0, 0, MAP_HEIGHT_PROBE};
    ssgHit *hits = nullptr;
    int count = ssgHOT(root, probe, to_origin, &hits);
    float height = SCENE_NO_SURFACE;
    // The translation puts (x, y) at the origin, where a plane ax + by + cz + d = 0 has height -d
    // / c: c = 1 and d = -12 give 12. Vertical planes have c = 0 and are skipped, as they would
    // divide by zero.
    for (int h = 0; h < count; h++)
        if (hits[h].plane[2] != 0)
            height = std::max(height, -hits[h].plane[3] / hits[h].plane[2]);
    return height;
}

std::string patternGrid()
{
    // Printable, no blanks; cells 8 rows or columns apart never match.
    std::string grid;
    // Eight columns shift the value by 56 and eight rows by 896 % 94 = 50, never by a multiple of
    // 94.
    for (int cell = 0; cell < 256; cell++)
        grid += char('!' + cell * 7 % 94);
    return grid;
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (getenv("DISPLAY") == nullptr) {
        fprintf(stderr, "the GL tests need an X server: run them through run_in_xvfb.py\n");
        return 1;
    }
    // Frames drain the connection, so there has to be one.
    TestServer server;
    gl_server = &server;
    StartUp how;
    how.read_rc_file = false;
    // Settings the rc file may make, so the tests can see the screen opening apply them.
    how.adjust = [](Config &settings) { settings.camera = settings.nosmooth = settings.notexture = 1; };
    how.server = "127.0.0.1";
    how.port = server.port();
    how.enter_main_loop = false;
    startUp(&argc, argv, how);
    gl_socket = static_cast<Socket *>(sock);
    // One thread plays both ends: the connection made during startUp waits in the listening queue
    // until it is taken here.
    if (!server.accept()) {
        fprintf(stderr, "the test server saw no connection\n");
        return 1;
    }
    server.startReader(true);
    int status = RUN_ALL_TESTS();
    // The client's end closes while the server, a local of main, still exists.
    delete sock;
    return status;
}

// Leaves texture 0 bound and the pack alignment at 1, whatever they were before.
TexturePixels texturePixels(unsigned handle)
{
    TexturePixels pixels;
    glBindTexture(GL_TEXTURE_2D, handle);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &pixels.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &pixels.height);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &pixels.min_filter);
    pixels.rgba.resize(size_t(pixels.width) * size_t(pixels.height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}
