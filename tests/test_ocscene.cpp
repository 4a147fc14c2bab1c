// test_ocscene.cpp -- the scene's set-up, ground heights, camera placement and a drawn frame
#include <gtest/gtest.h>
#include <plib/ssg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "gl_environment.h"
#include "occonfig.h"
#include "ocdisplay.h"
#include "oclandscape.h"
#include "ocmapquad.h"
#include "ocscene.h"
#include "octilemesh.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

constexpr double RADIANS_PER_DEGREE = 0.017453292;
constexpr float VIEW_NEAR = 1.0f, VIEW_FAR = 30000.0f;
// A tile well away from the small coordinates other suites use.
constexpr int TILE_X = 40960, TILE_Y = 40960;
// No tile can lie at negative coordinates.
constexpr float NOWHERE_X = -3000.0f, NOWHERE_Y = -4000.0f;

struct Frustum {
    float left, right, bottom, top;
    float m[4][4];  // [row][column]
};

Frustum expectedFrustum()
{
    Frustum f{};
    f.right = float(VIEW_NEAR * std::tan(45 * RADIANS_PER_DEGREE));
    f.left = -f.right;
    f.top = float(VIEW_NEAR * std::tan(30 * RADIANS_PER_DEGREE));
    f.bottom = -f.top;
    f.m[0][0] = 2 * VIEW_NEAR / (f.right - f.left);
    f.m[0][2] = (f.right + f.left) / (f.right - f.left);
    f.m[1][1] = 2 * VIEW_NEAR / (f.top - f.bottom);
    f.m[1][2] = (f.top + f.bottom) / (f.top - f.bottom);
    f.m[2][2] = -(VIEW_FAR + VIEW_NEAR) / (VIEW_FAR - VIEW_NEAR);
    f.m[2][3] = -2 * VIEW_FAR * VIEW_NEAR / (VIEW_FAR - VIEW_NEAR);
    f.m[3][2] = -1;
    return f;
}

std::string formatted(const char *format, double a, double b, double c = 0, double d = 0)
{
    char text[200];
    snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

std::vector<std::string> debugLines(const std::string &captured)
{
    std::vector<std::string> lines;
    std::istringstream in(captured);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("DEBUG: ", 0) == 0)
            lines.push_back(line.substr(7));
    return lines;
}

// What a second Scene::init would overwrite beyond the globals it replaces.
class SavedSceneState {
public:
    SavedSceneState() : debug_level(config->debug), saved_landscape(landscape), state(terrain_state)
    {
        glPushAttrib(GL_FOG_BIT | GL_ENABLE_BIT | GL_TEXTURE_BIT);
        ssgGetLight(0)->getPosition(light_position);
        ssgGetLight(0)->getColour(GL_AMBIENT, light_ambient);
        ssgGetCurrentContext()->getNearFar(&near_plane, &far_plane);
        ssgGetCurrentContext()->getFOV(&fov_x, &fov_y);
        sgCopyMat4(projection, label_projection);
    }
    ~SavedSceneState()
    {
        config->debug = debug_level;
        landscape = saved_landscape;
        if (terrain_state != state)
            ssgDeRefDelete(terrain_state);
        terrain_state = state;
        glPopAttrib();
        ssgGetLight(0)->setPosition(light_position);
        ssgGetLight(0)->setColour(GL_AMBIENT, light_ambient);
        ssgSetNearFar(near_plane, far_plane);
        ssgSetFOV(fov_x, fov_y);
        sgCopyMat4(label_projection, projection);
    }

private:
    int debug_level;
    Landscape *saved_landscape;
    ssgSimpleState *state;
    sgVec3 light_position;
    sgVec4 light_ambient;
    float near_plane, far_plane, fov_x, fov_y;
    sgMat4 projection;
};

// A tile at (TILE_X, TILE_Y) with its finest mesh shown; applying first sends no request.
MapQuad *showTile()
{
    MapQuad *tile = map_root->getQuad(TILE_LEVEL, TILE_X, TILE_Y);
    tile->applyMap(patternGrid().c_str());
    tile->setLod(0);
    return tile;
}

TileMesh *finestMesh(MapQuad *tile) { return static_cast<TileMesh *>(tile->selector->getKid(tile->lod_kid[0])); }

float vertexZ(MapQuad *tile, int i, int j) { return finestMesh(tile)->positions[17 * i + j][2]; }

// A flat square of side 64 around (x, y) at height z.
ssgVtxTable *sheet(float x, float y, float z)
{
    ssgVertexArray *corners = new ssgVertexArray(6);
    const float square[6][2] = {{-32, -32}, {32, -32}, {32, 32}, {-32, -32}, {32, 32}, {-32, 32}};
    for (const auto &corner : square) {
        sgVec3 v = {x + corner[0], y + corner[1], z};
        corners->add(v);
    }
    return new ssgVtxTable(GL_TRIANGLES, corners, nullptr, nullptr, nullptr);
}

sgCoord coordinate(float x, float y, float z, float h, float p, float r)
{
    sgCoord c;
    sgSetCoord(&c, x, y, z, h, p, r);
    return c;
}

void expectCamera(const sgCoord &expected, const std::string &label)
{
    SCOPED_TRACE(label);
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(camera_coord.xyz[k], expected.xyz[k], 1e-3) << "xyz " << k;
        EXPECT_NEAR(camera_coord.hpr[k], expected.hpr[k], 1e-3) << "hpr " << k;
    }
    // ssg's view takes the eye to the origin and its line of sight to -z.
    sgMat4 view;
    ssgGetCurrentContext()->getModelviewMatrix(view);
    sgVec3 eye, sight;
    sgXformPnt3(eye, expected.xyz, view);
    const double h = expected.hpr[0] * RADIANS_PER_DEGREE, p = expected.hpr[1] * RADIANS_PER_DEGREE;
    const sgVec3 forward = {float(-std::sin(h) * std::cos(p)), float(std::cos(h) * std::cos(p)), float(std::sin(p))};
    sgXformVec3(sight, forward, view);
    const float looking[3] = {0, 0, -1};
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(eye[k], 0, 0.05) << "ssg's eye " << k;
        EXPECT_NEAR(sight[k], looking[k], 1e-4) << "ssg's line of sight " << k;
    }
}

class CameraMode {
public:
    CameraMode(int mode, float view_pitch) : saved_mode(config->camera), saved_pitch(display->pitch)
    {
        config->camera = mode;
        display->pitch = view_pitch;
    }
    ~CameraMode()
    {
        config->camera = saved_mode;
        display->pitch = saved_pitch;
    }

private:
    int saved_mode;
    float saved_pitch;
};

// The camera as found: ssg's view is rebuilt from the restored coordinates.
class KeepCamera {
public:
    KeepCamera() : saved(camera_coord) {}
    ~KeepCamera()
    {
        camera_coord = saved;
        ssgSetCamera(&camera_coord);
    }

private:
    sgCoord saved;
};

// Clears to black, draws the scene and counts the lit pixels of the window's lower half.
int litPixelsInLowerHalf()
{
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 640);
    EXPECT_EQ(viewport[3], 480);
    // ssg forces its basic state at the start of every draw, so putting GL back behind its back is safe.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);

    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    scene->draw();
    glFinish();
    glReadBuffer(GL_BACK);
    std::vector<unsigned char> pixels(640 * 240 * 4);
    glReadPixels(0, 0, 640, 240, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

    // No frame of ours is left in the back buffer.
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
    int lit = 0;
    for (size_t p = 0; p < pixels.size(); p += 4)
        if (pixels[p] != 0 || pixels[p + 1] != 0 || pixels[p + 2] != 0)
            lit++;
    return lit;
}

}  // namespace

TEST(SceneTest, InitBuildsTheGraphViewVolumeFogAndLight)
{
    ASSERT_NE(scene->scene_root, nullptr);
    EXPECT_TRUE(scene->scene_root->isAKindOf(ssgTypeRoot()));
    ASSERT_NE(landscape->terrain_root, nullptr);
    EXPECT_GE(scene->scene_root->searchForKid(landscape->terrain_root), 0);
    EXPECT_STREQ(ssgGetCurrentOptions()->getModelDir(), "data");
    EXPECT_STREQ(ssgGetCurrentOptions()->getTextureDir(), "data");
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));

    float near_plane = 0, far_plane = 0, fov_x = 0, fov_y = 0;
    ssgGetCurrentContext()->getNearFar(&near_plane, &far_plane);
    ssgGetCurrentContext()->getFOV(&fov_x, &fov_y);
    EXPECT_FLOAT_EQ(near_plane, VIEW_NEAR);
    EXPECT_FLOAT_EQ(far_plane, VIEW_FAR);
    EXPECT_FLOAT_EQ(fov_x, 90);
    EXPECT_FLOAT_EQ(fov_y, 60);

    const Frustum f = expectedFrustum();
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            EXPECT_NEAR(label_projection[c][r], f.m[r][c], 1e-5) << "row " << r << " column " << c;

    // The window leaves fog on unless the settings say otherwise.
    ASSERT_EQ(config->nofog, 0);
    EXPECT_TRUE(glIsEnabled(GL_FOG));
    GLfloat density = 0, start = 0, end = 0, colour[4] = {};
    GLint mode = 0;
    glGetFloatv(GL_FOG_DENSITY, &density);
    glGetFloatv(GL_FOG_START, &start);
    glGetFloatv(GL_FOG_END, &end);
    glGetFloatv(GL_FOG_COLOR, colour);
    glGetIntegerv(GL_FOG_MODE, &mode);
    EXPECT_FLOAT_EQ(density, 0.00035f);
    EXPECT_FLOAT_EQ(start, 3500);
    EXPECT_FLOAT_EQ(end, 5000);
    EXPECT_EQ(mode, GL_EXP2);
    const float fog[4] = {0.4f, 0.7f, 1.0f, 1.0f};
    for (int k = 0; k < 4; k++)
        EXPECT_NEAR(colour[k], fog[k], 1e-6) << k;

    sgVec3 position;
    sgVec4 ambient;
    ssgGetLight(0)->getPosition(position);
    ssgGetLight(0)->getColour(GL_AMBIENT, ambient);
    const float sun[3] = {0.2f, -0.5f, 0.5f};
    for (int k = 0; k < 3; k++)
        EXPECT_FLOAT_EQ(position[k], sun[k]) << k;
    const float grey[4] = {0.4f, 0.4f, 0.4f, 1.0f};
    for (int k = 0; k < 4; k++)
        EXPECT_FLOAT_EQ(ambient[k], grey[k]) << k;
}

TEST(SceneTest, InitReportsTheViewVolumeAndSwitchesDepthAndFogOn)
{
    std::string captured;
    {
        SavedSceneState saved;
        Landscape temporary;
        Scene second;
        landscape = &temporary;
        // The window switches both on again after init: only a second init shows its own part.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_FOG);
        config->debug = 1;
        CaptureStderr();
        second.init();
        captured = GetCapturedStderr();
        config->debug = 0;
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_TRUE(glIsEnabled(GL_FOG));
        // The terrain goes under the graph being set up, not under the one already shown.
        EXPECT_GE(second.scene_root->searchForKid(temporary.terrain_root), 0);
        EXPECT_EQ(scene->scene_root->searchForKid(temporary.terrain_root), -1);
    }

    const Frustum f = expectedFrustum();
    std::vector<std::string> expected = {
        formatted("near: %f far: %f", VIEW_NEAR, VIEW_FAR),
        formatted("left: %f right: %f", f.left, f.right),
        formatted("bottom: %f top: %f", f.bottom, f.top),
    };
    for (const auto &row : f.m)
        expected.push_back(formatted("%f %f %f %f", row[0], row[1], row[2], row[3]));
    EXPECT_EQ(debugLines(captured), expected) << captured;
    // Written out once by hand, so a shared slip in the expectation above shows too.
    EXPECT_EQ(expected[1], "left: -1.000000 right: 1.000000");
    EXPECT_EQ(expected[5], "0.000000 0.000000 -1.000067 -2.000067");
}

TEST(SceneTest, GetHeightFollowsTheShownMesh)
{
    FreshMapTree tree;
    MapQuad *tile = showTile();
    ASSERT_EQ(finestMesh(tile)->getCells(), 16);

    struct Vertex {
        int i, j;
    };
    // Corners, edges and the interior.
    const Vertex vertices[] = {{0, 0}, {0, 16}, {16, 16}, {16, 0}, {0, 7}, {9, 16}, {5, 3}, {12, 11}};
    for (const Vertex &v : vertices)
        EXPECT_NEAR(scene->getHeight(TILE_X + v.j * 32, TILE_Y + v.i * 32), vertexZ(tile, v.i, v.j), 0.01)
            << "row " << v.i << " column " << v.j;

    // Inside cell (row 6, column 4) at fractions (u, v): strips split each cell lower-left to upper-right.
    const int i = 6, j = 4;
    const float z00 = vertexZ(tile, i, j), z10 = vertexZ(tile, i, j + 1);
    const float z01 = vertexZ(tile, i + 1, j), z11 = vertexZ(tile, i + 1, j + 1);
    const float low = std::min({z00, z10, z01, z11}), high = std::max({z00, z10, z01, z11});
    ASSERT_GT(high - low, 1.0f) << "pick a cell that is not flat";
    const float fractions[][2] = {{0.25f, 0.75f}, {0.75f, 0.25f}, {0.5f, 0.5f}, {0.1f, 0.3f}};
    for (const auto &uv : fractions) {
        const float u = uv[0], v = uv[1];
        float h = scene->getHeight(TILE_X + (j + u) * 32, TILE_Y + (i + v) * 32);
        float on_triangle = v > u ? z00 + v * (z01 - z00) + u * (z11 - z01) : z00 + u * (z10 - z00) + v * (z11 - z10);
        EXPECT_GE(h, low - 0.01f) << u << ", " << v;
        EXPECT_LE(h, high + 0.01f) << u << ", " << v;
        EXPECT_NEAR(h, on_triangle, 0.01) << u << ", " << v;
    }

    EXPECT_EQ(scene->getHeight(NOWHERE_X, NOWHERE_Y), SCENE_NO_SURFACE);
    EXPECT_EQ(scene->getHeight(TILE_X + 600, TILE_Y + 100), SCENE_NO_SURFACE);  // the next tile has no mesh
    tile->setLod(MAP_HIDDEN);
    EXPECT_EQ(scene->getHeight(TILE_X + 5 * 32, TILE_Y + 3 * 32), SCENE_NO_SURFACE);
    EXPECT_EQ(scene->getHeight(TILE_X + 100.5f, TILE_Y + 300.25f), SCENE_NO_SURFACE);
}

TEST(SceneTest, GetHeightTakesTheHighestSurface)
{
    FreshMapTree tree;
    showTile();
    const float x = TILE_X + 200.5f, y = TILE_Y + 300.25f;
    const float ground = scene->getHeight(x, y);
    ASSERT_NE(ground, SCENE_NO_SURFACE);
    struct Case {
        float first, second, expected;
    };
    // Sheets added after the terrain, in either order, one or both above it.
    const Case cases[] = {{ground - 100, ground + 50, ground + 50},
                          {ground + 50, ground - 100, ground + 50},
                          {ground - 50, ground - 100, ground}};
    for (const Case &c : cases) {
        ssgVtxTable *first = sheet(x, y, c.first), *second = sheet(x, y, c.second);
        for (ssgVtxTable *s : {first, second}) {
            s->ref();
            scene->scene_root->addKid(s);
        }
        EXPECT_NEAR(scene->getHeight(x, y), c.expected, 0.01) << c.first - ground << ", " << c.second - ground;
        for (ssgVtxTable *s : {first, second}) {
            scene->scene_root->removeKid(s);
            ssgDeRefDelete(s);
        }
    }
    EXPECT_NEAR(scene->getHeight(x, y), ground, 0.01);
}

TEST(SceneTest, BehindModeFollowsHeadingAndGround)
{
    FreshMapTree tree;
    KeepCamera camera;
    CameraMode behind(0, 25);  // the view pitch belongs to the eye mode only
    const float headings[] = {0, 90, 180, 270, 33};
    for (float h : headings) {
        // Heading h faces (-sin h, cos h): the camera sits 20 units the other way.
        const float dx = float(20 * std::sin(h * RADIANS_PER_DEGREE));
        const float dy = float(-20 * std::cos(h * RADIANS_PER_DEGREE));
        const sgCoord target = coordinate(NOWHERE_X, NOWHERE_Y, 40, h, 8, -3);
        scene->updateCamera(target, 3, 2);
        expectCamera(coordinate(NOWHERE_X + dx, NOWHERE_Y + dy, 45, h, 8 - 15, -3),
                     "no ground, heading " + std::to_string(h));
    }

    showTile();
    const float px = TILE_X + 256, py = TILE_Y + 256;
    for (float h : headings) {
        const float dx = float(20 * std::sin(h * RADIANS_PER_DEGREE));
        const float dy = float(-20 * std::cos(h * RADIANS_PER_DEGREE));
        const float rise = scene->getHeight(px + dx, py + dy) - scene->getHeight(px, py);
        ASSERT_GT(std::fabs(rise), 0.5f) << "pick a spot where the ground slopes, heading " << h;
        const sgCoord target = coordinate(px, py, 300, h, -4, 6);
        scene->updateCamera(target, 3, 2);
        expectCamera(coordinate(px + dx, py + dy, 300 + rise + 5, h, -4 - (rise + 15), 6),
                     "on the tile, heading " + std::to_string(h));
    }
}

TEST(SceneTest, EyeModeSitsAheadAndTakesTheViewPitch)
{
    FreshMapTree tree;
    KeepCamera camera;
    showTile();
    struct Case {
        float view_pitch, x, y, heading, radius, scaled_radius;
    };
    // The ground under the tile must not matter in this mode.
    const Case cases[] = {{0, NOWHERE_X, NOWHERE_Y, 0, 3, 2},          {10, NOWHERE_X, NOWHERE_Y, 90, 3, 2},
                          {0, TILE_X + 100, TILE_Y + 400, 33, 3, 2},   {10, TILE_X + 100, TILE_Y + 400, 210, 3, 2},
                          {-20, TILE_X + 300, TILE_Y + 50, 270, 10, 0.5f}};
    for (const Case &c : cases) {
        CameraMode eye(1, c.view_pitch);
        // Heading h faces (-sin h, cos h): the eye sits 2.01 radii that way.
        const float k = c.radius * 2.01f;
        const float dx = float(-k * std::sin(c.heading * RADIANS_PER_DEGREE));
        const float dy = float(k * std::cos(c.heading * RADIANS_PER_DEGREE));
        scene->updateCamera(coordinate(c.x, c.y, 50, c.heading, 12, 7), c.radius, c.scaled_radius);
        expectCamera(coordinate(c.x + dx, c.y + dy, 50 + c.scaled_radius, c.heading, c.view_pitch - c.scaled_radius, 7),
                     "view pitch " + std::to_string(c.view_pitch) + ", heading " + std::to_string(c.heading));
    }
}

TEST(SceneTest, DrawShowsTheTerrainUnderTheCamera)
{
    FreshMapTree tree;
    KeepCamera camera;
    MapQuad *tile = showTile();
    CameraMode behind(0, 0);
    const float px = TILE_X + 256, py = TILE_Y + 256;
    scene->updateCamera(coordinate(px, py, scene->getHeight(px, py), 0, 0, 0), 3, 2);

    const int lower_half = 640 * 240;
    int lit = litPixelsInLowerHalf();
    EXPECT_GT(lit, lower_half / 2) << lit << " of " << lower_half;

    // Without the tile nothing is left to draw: the count above is the terrain's.
    tile->setLod(MAP_HIDDEN);
    EXPECT_EQ(litPixelsInLowerHalf(), 0);
}
