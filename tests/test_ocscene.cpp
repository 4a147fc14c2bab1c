// test_ocscene.cpp -- the scene's set-up, ground heights, camera, object pass, drawn frames and labels
#include <gtest/gtest.h>
#include <plib/pu.h>
#include <plib/ssg.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gl_environment.h"
#include "ocatlastext.h"
#include "occonfig.h"
#include "ocdisplay.h"
#include "oclandscape.h"
#include "ocmapquad.h"
#include "ocobject.h"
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

constexpr int PLAYER_ID = 1;
constexpr const char *PLAYER_MODEL = "player.ac";
constexpr const char *BEE_MODEL = "bee.ac";
constexpr const char *TREE_MODEL = "tree.ac";
constexpr const char *ROCK_MODEL = "rock.ac";
// Labels are parked here before a frame, so a move shows.
constexpr int PARKED_X = 3, PARKED_Y = 7;

Player *newPlayer(const char *model = PLAYER_MODEL)
{
    Player *p = new Player();
    p->load(PLAYER_ID, model);
    player = p;
    return p;
}

Object *newObject(int id, const char *model)
{
    Object *o = new Object();
    o->load(id, model);
    return o;
}

// The ids from the oldest to the newest, once both directions of the list agree.
std::vector<int> listedIds()
{
    std::vector<int> ids;
    Object *previous = nullptr;
    for (Object *o = first_object; o != nullptr; o = o->getNewer()) {
        EXPECT_EQ(o->getOlder(), previous) << "object " << o->getId();
        ids.push_back(o->getId());
        previous = o;
    }
    EXPECT_EQ(last_object, previous);
    return ids;
}

// Clears to black, draws the scene and counts the lit pixels of the window's lower half.
int litPixelsInLowerHalf()
{
    EXPECT_EQ(display->width, 640);
    EXPECT_EQ(display->height, 480);
    const std::vector<unsigned char> pixels = drawnPixels([] { scene->draw(); });
    int lit = 0;
    for (size_t p = 0; p < pixels.size() / 2; p += 4)
        if (pixels[p] != 0 || pixels[p + 1] != 0 || pixels[p + 2] != 0)
            lit++;
    return lit;
}

struct WindowPoint {
    int x, y;
};

WindowPoint labelPosition(Object *o)
{
    WindowPoint p{-1, -1};
    if (o->getLabel() == nullptr)
        ADD_FAILURE() << "the label of object " << o->getId() << " is not on the window";
    else
        o->getLabel()->getPosition(&p.x, &p.y);
    return p;
}

std::string labelText(Object *o) { return o->getLabelText(); }

void expectLabelAt(Object *o, int x, int y, const std::string &what)
{
    const WindowPoint p = labelPosition(o);
    EXPECT_EQ(p.x, x) << what;
    EXPECT_EQ(p.y, y) << what;
}

// Where a label lands under ssg's current view: the anchor projected, centred by its
// text, clamped so its box stays in the window.
WindowPoint expectedLabelPosition(const sgVec3 anchor, int text_length, int box_width)
{
    sgMat4 view;
    ssgGetCurrentContext()->getModelviewMatrix(view);
    sgVec3 eye;
    sgXformPnt3(eye, anchor, view);
    const Frustum f = expectedFrustum();
    const double w = -eye[2];
    const double ndc_x = (f.m[0][0] * eye[0] + f.m[0][2] * eye[2]) / w;
    const double ndc_y = (f.m[1][1] * eye[1] + f.m[1][2] * eye[2]) / w;
    const int width = display->width, height = display->height;
    double x = width * ndc_x / 2 + width / 2 - text_length * 8 / 2;
    double y = height * ndc_y / 2 + height / 2;
    x = x < 0 ? 0 : std::min(x, double(width - box_width));
    y = y < 0 ? 0 : std::min(y, double(height - 16));
    return {int(x), int(y)};
}

// The camera at the origin looking along +y: anchors are picked by the window point they project to.
class CameraAtOrigin {
public:
    CameraAtOrigin()
    {
        camera_coord = coordinate(0, 0, 0, 0, 0, 0);
        ssgSetCamera(&camera_coord);
    }

private:
    KeepCamera kept;
};

// The anchor 100 units ahead of CameraAtOrigin that lands on window point (wx, wy).
void anchorAt(sgVec3 anchor, float wx, float wy)
{
    const float depth = 100;
    const Frustum f = expectedFrustum();
    const float half_width = display->width / 2, half_height = display->height / 2;
    const float ndc_x = (wx - half_width) / half_width, ndc_y = (wy - half_height) / half_height;
    sgSetVec3(anchor, ndc_x * depth / f.m[0][0], depth, ndc_y * depth / f.m[1][1]);
}

// Characters that do not repeat within a line of 80, so a misplaced break shows.
std::string lettered(int length)
{
    std::string text;
    for (int i = 0; i < length; i++)
        text += char('!' + i % 94);
    return text;
}

// A wall across the whole view, d units ahead of a camera at the origin that
// looks along y, drawn alone through ssg with the scene's fog and sun; the
// pixel in the window's centre. Lit walls take the normal given, unlit ones
// show their colour as it is.
constexpr float WALL_WHITE = 1.0f, WALL_GREY = 0.5f;
// Close enough that the fog leaves the wall's colour within a unit.
constexpr float PROBE_NEAR = 20.0f;
constexpr double PROBE_TOLERANCE = 3;

struct Pixel {
    int rgb[3];
};

Pixel probeWall(float d, float grey, bool lit, const float *normal)
{
    ssgRoot probe;
    ssgSimpleState *state = new ssgSimpleState();
    state->disable(GL_TEXTURE_2D);
    state->disable(GL_CULL_FACE);
    state->disable(GL_BLEND);
    state->setOpaque();
    state->setShadeModel(GL_SMOOTH);
    if (lit) {
        state->enable(GL_LIGHTING);
        state->enable(GL_COLOR_MATERIAL);
        state->setColourMaterial(GL_AMBIENT_AND_DIFFUSE);
        state->setMaterial(GL_EMISSION, 0, 0, 0, 1);
        state->setMaterial(GL_SPECULAR, 0, 0, 0, 1);
        state->setShininess(0);
    } else {
        state->disable(GL_LIGHTING);
        state->disable(GL_COLOR_MATERIAL);
    }
    ssgVertexArray *corners = new ssgVertexArray(4);
    const float reach = 2 * d;
    sgVec3 corner_list[4] = {{-reach, d, -reach}, {reach, d, -reach}, {-reach, d, reach}, {reach, d, reach}};
    for (sgVec3 &corner : corner_list)
        corners->add(corner);
    ssgNormalArray *normals = new ssgNormalArray(4);
    ssgColourArray *colours = new ssgColourArray(4);
    sgVec3 up = {0, -1, 0};
    sgVec4 colour = {grey, grey, grey, 1};
    for (int k = 0; k < 4; k++) {
        normals->add(normal != nullptr ? const_cast<float *>(normal) : up);
        colours->add(colour);
    }
    ssgVtxTable *wall = new ssgVtxTable(GL_TRIANGLE_STRIP, corners, normals, nullptr, colours);
    wall->setState(state);
    probe.addKid(wall);

    Pixel pixel{};
    {
        KeptGlState gl;
        sgCoord camera;
        sgSetCoord(&camera, 0, 0, 0, 0, 0, 0);
        ssgSetCamera(&camera);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        ssgCullAndDraw(&probe);
        glFinish();
        unsigned char rgba[4] = {};
        glReadBuffer(GL_BACK);
        glReadPixels(320, 240, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        for (int k = 0; k < 3; k++)
            pixel.rgb[k] = rgba[k];
    }
    return pixel;
}

}  // namespace

// Every test starts and ends without objects and without a player.
class SceneTest : public testing::Test {
protected:
    FreshObjects objects;
};

TEST_F(SceneTest, InitBuildsTheGraphViewVolumeFogAndLight)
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

    // The window leaves fog on unless the settings say otherwise. What the
    // user sees of it: a white wall fades into the sky colour (0.4, 0.7, 1.0)
    // as exp(-(0.00035 d)^2) of it is left at distance d.
    ASSERT_EQ(config->nofog, 0);
    EXPECT_TRUE(glIsEnabled(GL_FOG));
    for (float distance : {1000.0f, 3000.0f, 6000.0f}) {
        const double left = std::exp(-std::pow(0.00035 * distance, 2));
        const double sky[3] = {0.4, 0.7, 1.0};
        const Pixel seen = probeWall(distance, WALL_WHITE, false, nullptr);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(seen.rgb[k], 255 * (left + (1 - left) * sky[k]), PROBE_TOLERANCE)
                << "channel " << k << " at " << distance;
    }
    // EXP2 fog does not use them; they are kept for a switch to linear fog.
    GLfloat start = 0, end = 0;
    glGetFloatv(GL_FOG_START, &start);
    glGetFloatv(GL_FOG_END, &end);
    EXPECT_FLOAT_EQ(start, 3500);
    EXPECT_FLOAT_EQ(end, 5000);

    // The sun: a grey wall facing it takes its full light, one edge-on to it
    // only the ambient 0.4 beside GL's own 0.2 of the whole scene.
    sgVec3 sun = {0.2f, -0.5f, 0.5f};
    sgNormaliseVec3(sun);
    sgVec3 edge_on = {0.0f, 1.0f, 1.0f};
    sgNormaliseVec3(edge_on);
    ASSERT_NEAR(sgScalarProductVec3(sun, edge_on), 0.0f, 1e-6);
    const double ambient = WALL_GREY * (0.2 + 0.4);
    const struct {
        const char *what;
        const float *normal;
        double expected;
    } walls[] = {{"facing the sun", sun, ambient + WALL_GREY}, {"edge-on to the sun", edge_on, ambient}};
    for (const auto &wall : walls) {
        const Pixel seen = probeWall(PROBE_NEAR, WALL_GREY, true, wall.normal);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(seen.rgb[k], 255 * wall.expected, PROBE_TOLERANCE) << wall.what << ", channel " << k;
    }
}

TEST_F(SceneTest, InitReportsTheViewVolumeAndSwitchesDepthAndFogOn)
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

TEST_F(SceneTest, GetHeightFollowsTheShownMesh)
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

// Tiles of every resolution side by side, some hidden, some without data, objects standing on them.
void buildMixedGround()
{
    const std::string grid = patternGrid();
    // A level-8 node builds one-cell meshes in its 256 tiles, shown in a 6 x 6 block only.
    map_root->getQuad(8, TILE_X, TILE_Y)->applyMap(grid.c_str());
    for (int i = 0; i < 6; i++)
        for (int j = 0; j < 6; j++)
            map_root->getQuad(TILE_LEVEL, TILE_X + 512 * j, TILE_Y + 512 * i)->setLod(4);
    // Finer data for some: a level-10 node (4 x 4 tiles at four cells), two tiles at sixteen.
    map_root->getQuad(10, TILE_X + 1024, TILE_Y + 1024)->applyMap(grid.c_str());
    map_root->getQuad(TILE_LEVEL, TILE_X + 1024, TILE_Y + 1024)->setLod(2);
    map_root->getQuad(TILE_LEVEL, TILE_X + 1536, TILE_Y + 1024)->setLod(2);
    for (int j : {1, 2}) {
        MapQuad *tile = map_root->getQuad(TILE_LEVEL, TILE_X + 512 * j, TILE_Y + 512);
        tile->applyMap(grid.c_str());
        tile->setLod(0);
    }
    map_root->getQuad(TILE_LEVEL, TILE_X + 1536, TILE_Y + 1536)->setLod(MAP_HIDDEN);
    for (int k = 0; k < 3; k++)
        newObject(10 + k, k == 1 ? ROCK_MODEL : TREE_MODEL)->move(TILE_X + 700 + 300 * k, TILE_Y + 900, 0);
}

TEST_F(SceneTest, GetHeightIsTheWholeScenesSearchBitForBit)
{
    FreshMapTree tree;
    buildMixedGround();
    // Every edge and corner of the shown block and one tile around it, the
    // floats just either side of each, cell vertices of every resolution,
    // points inside cells, and points off the ground.
    std::vector<float> along;
    for (int line = -1; line <= 7; line++) {
        const float edge = float(TILE_X + 512 * line);
        for (float at : {edge, std::nextafter(edge, 0.0f), std::nextafter(edge, 1e9f)})
            along.push_back(at);
        for (int step = 1; step < 16; step += 2)
            along.push_back(edge + 32.0f * step + (step % 3) * 0.37f);
    }
    along.insert(along.end(), {-0.0f, -1.0f, 0.0f, NOWHERE_X, 2097152.0f, 3.0e6f});
    int points = 0, neighbour_answers = 0, mismatches = 0;
    for (float y : along) {
        for (float x : along) {
            const float expected = searchedHeight(scene->scene_root, x, y);
            const float found = scene->getHeight(x, y);
            points++;
            if (std::bit_cast<uint32_t>(found) != std::bit_cast<uint32_t>(expected) && ++mismatches <= 10)
                ADD_FAILURE() << "at (" << x << ", " << y << "): " << found << " against " << expected;
            // The control: the tile that holds the point by findQuad's rule would not always do.
            MapQuad *own = map_root->findQuad(TILE_LEVEL, int(x), int(y));
            const float own_height = own == nullptr ? SCENE_NO_SURFACE : searchedHeight(own->transform, x, y);
            neighbour_answers += own_height != expected;
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << points << " points";
    EXPECT_GT(neighbour_answers, 0);
    EXPECT_EQ(scene->getHeight(std::nanf(""), TILE_Y + 100), SCENE_NO_SURFACE);
    EXPECT_EQ(scene->getHeight(TILE_X + 100, INFINITY), SCENE_NO_SURFACE);
}

TEST_F(SceneTest, BehindModeFollowsHeadingAndGround)
{
    FreshMapTree tree;
    KeepCamera camera;
    CameraMode behind(0, 25);  // the view pitch belongs to the eye mode only
    Player *p = newPlayer();
    const float headings[] = {0, 90, 180, 270, 33};
    for (float h : headings) {
        // Heading h faces (-sin h, cos h): the camera sits 20 units the other way.
        const float dx = float(20 * std::sin(h * RADIANS_PER_DEGREE));
        const float dy = float(-20 * std::cos(h * RADIANS_PER_DEGREE));
        p->initCoord(NOWHERE_X, NOWHERE_Y, h);
        scene->updateCamera();
        expectCamera(coordinate(NOWHERE_X + dx, NOWHERE_Y + dy, 5, h, -15, 0),
                     "no ground, heading " + std::to_string(h));
    }

    showTile();
    const float px = TILE_X + 256, py = TILE_Y + 256;
    for (float h : headings) {
        const float dx = float(20 * std::sin(h * RADIANS_PER_DEGREE));
        const float dy = float(-20 * std::cos(h * RADIANS_PER_DEGREE));
        const float rise = scene->getHeight(px + dx, py + dy) - scene->getHeight(px, py);
        ASSERT_GT(std::fabs(rise), 0.5f) << "pick a spot where the ground slopes, heading " << h;
        p->move(px, py, h);
        const float pz = p->getCoord().xyz[2];
        ASSERT_NEAR(pz, scene->getHeight(px, py) + 0.1f, 1e-3);
        scene->updateCamera();
        expectCamera(coordinate(px + dx, py + dy, pz + rise + 5, h, -(rise + 15), 0),
                     "on the tile, heading " + std::to_string(h));
    }
}

TEST_F(SceneTest, TheModernControlsPitchTheViewFromBehindToo)
{
    FreshMapTree tree;
    KeepCamera camera;
    CameraMode behind(0, 25);
    Player *p = newPlayer();
    p->initCoord(NOWHERE_X, NOWHERE_Y, 0);
    const int saved_controls = config->controls;
    config->controls = CONFIG_CONTROLS_MODERN;
    scene->updateCamera();
    config->controls = saved_controls;
    expectCamera(coordinate(NOWHERE_X, NOWHERE_Y - 20, 5, 0, 25 - 15, 0), "looking 25 up from behind");
}

TEST_F(SceneTest, EyeModeSitsAheadAtTheModelsHeight)
{
    FreshMapTree tree;
    KeepCamera camera;
    showTile();
    struct Case {
        float view_pitch, x, y, heading;
        int moves;
    };
    // Moves change the model's height (the bob scale) but not its radius; the ground must not matter.
    const Case cases[] = {{0, NOWHERE_X, NOWHERE_Y, 0, 0},        {10, NOWHERE_X, NOWHERE_Y, 90, 0},
                          {0, TILE_X + 100, TILE_Y + 400, 33, 3}, {10, TILE_X + 100, TILE_Y + 400, 210, 1},
                          {-20, TILE_X + 300, TILE_Y + 50, 270, 10}};
    for (const Case &c : cases) {
        const std::string what = "view pitch " + std::to_string(c.view_pitch) + ", heading " +
                                 std::to_string(c.heading) + ", moves " + std::to_string(c.moves);
        CameraMode eye(1, c.view_pitch);
        Player *p = newPlayer();
        ASSERT_GT(p->getRadius(), 0) << "player.ac did not load";
        p->initCoord(c.x, c.y, c.heading);
        for (int m = 0; m < c.moves; m++)
            p->move(c.x, c.y, c.heading);
        const float base = p->getCoord().xyz[2];
        scene->updateCamera();
        const float height = p->getScaledRadius();
        if (c.moves > 0) {
            ASSERT_GT(std::fabs(height - p->getRadius()), 0.01f) << what;
        }
        // Heading h faces (-sin h, cos h): the eye sits 2.01 radii that way.
        const float k = p->getRadius() * 2.01f;
        const float dx = float(-k * std::sin(c.heading * RADIANS_PER_DEGREE));
        const float dy = float(k * std::cos(c.heading * RADIANS_PER_DEGREE));
        expectCamera(coordinate(c.x + dx, c.y + dy, base + height, c.heading, c.view_pitch - height, 0), what);
        delete p;
    }
}

TEST_F(SceneTest, ObjectPassScalesEveryObjectByItsMoves)
{
    KeepCamera camera;
    Player *p = newPlayer();
    p->initCoord(NOWHERE_X, NOWHERE_Y, 0);
    struct Case {
        int moves;
        double scale;  // 1 + sin(moves / 2) / 4
    };
    const Case cases[] = {{0, 1.0}, {1, 1.11986}, {3, 1.24937}, {10, 0.76027}};
    std::vector<Object *> objects;
    for (const Case &c : cases) {
        Object *o = newObject(10 + c.moves, TREE_MODEL);
        o->initCoord(NOWHERE_X + 50, NOWHERE_Y + 10 * c.moves, 30);
        for (int m = 0; m < c.moves; m++)
            o->move(NOWHERE_X + 50, NOWHERE_Y + 10 * c.moves, 30);
        objects.push_back(o);
    }
    scene->updateCamera();
    EXPECT_FLOAT_EQ(p->getScaledRadius(), p->getRadius()) << "the player never moved";
    for (size_t i = 0; i < objects.size(); i++) {
        Object *o = objects[i];
        const Case &c = cases[i];
        ASSERT_GT(o->getRadius(), 0) << "tree.ac did not load";
        EXPECT_NEAR(o->getScaledRadius(), o->getRadius() * c.scale, 1e-4) << "moves " << c.moves;
        // Only the vertical axis is scaled, and the transform stands where the object is.
        sgMat4 m;
        o->getTransform()->getTransform(m);
        EXPECT_NEAR(sgLengthVec3(m[0]), 1, 1e-5) << "moves " << c.moves;
        EXPECT_NEAR(sgLengthVec3(m[1]), 1, 1e-5) << "moves " << c.moves;
        EXPECT_NEAR(sgLengthVec3(m[2]), c.scale, 1e-4) << "moves " << c.moves;
        const sgCoord at = o->getCoord();
        for (int k = 0; k < 3; k++)
            EXPECT_FLOAT_EQ(m[3][k], at.xyz[k]) << "moves " << c.moves << ", axis " << k;
    }
}

TEST_F(SceneTest, ObjectPassDropsFarBeesOnly)
{
    KeepCamera camera;
    const float px = 1000, py = 1000;
    newPlayer()->initCoord(px, py, 0);
    struct Case {
        int id;
        const char *model;
        float dx, dy;
        bool stays;
    };
    // In the order of creation: two neighbours go, and so does the newest.
    const Case cases[] = {
        {11, BEE_MODEL, 501, 0, false},      {12, BEE_MODEL, 0, -501, false},
        {13, BEE_MODEL, 500, 0, true},       {20, TREE_MODEL, 5000, 0, true},
        {14, BEE_MODEL, 500.9f, 0, true},    // the difference is truncated before the comparison
        {15, BEE_MODEL, -500.9f, 0, true},   // the difference, not each coordinate
        {16, BEE_MODEL, -400, 400, true},    // each axis on its own, not the distance
        {17, BEE_MODEL, -501, 0, false},
    };
    std::vector<int> staying = {PLAYER_ID};
    for (const Case &c : cases) {
        newObject(c.id, c.model)->initCoord(px + c.dx, py + c.dy, 0);
        if (c.stays)
            staying.push_back(c.id);
    }
    const int kids_before = scene->scene_root->getNumKids();

    scene->updateCamera();
    EXPECT_EQ(listedIds(), staying);
    EXPECT_EQ(scene->scene_root->getNumKids(), kids_before - 3);
    for (Object *o = first_object; o != nullptr; o = o->getNewer())
        EXPECT_GE(scene->scene_root->searchForKid(o->getTransform()), 0) << "object " << o->getId();
    scene->updateCamera();
    EXPECT_EQ(listedIds(), staying);
}

TEST_F(SceneTest, DrawWithoutAPlayerChangesNothing)
{
    KeepCamera camera;
    Object *bee = newObject(11, BEE_MODEL);
    bee->initCoord(NOWHERE_X + 5000, NOWHERE_Y, 0);  // far from everything: an object pass would drop it
    bee->setLabelText(heapText("still here"));
    bee->putLabelAt(PARKED_X, PARKED_Y);
    camera_coord = coordinate(10, 20, 30, 40, 5, 6);
    ssgSetCamera(&camera_coord);
    const sgCoord before = camera_coord;
    {
        KeptGlState gl;
        scene->draw();
    }
    ASSERT_EQ(first_object, bee);
    EXPECT_FALSE(bee->placed);
    EXPECT_EQ(bee->getMoveCount(), 0);
    expectLabelAt(bee, PARKED_X, PARKED_Y, "no label moves");
    EXPECT_EQ(labelText(bee), "still here");
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(camera_coord.xyz[k], before.xyz[k]) << k;
        EXPECT_EQ(camera_coord.hpr[k], before.hpr[k]) << k;
    }
}

TEST_F(SceneTest, DrawPlacesObjectsOnceAndMovesTheirLabels)
{
    FreshMapTree tree;
    KeepCamera camera;
    CameraMode behind(0, 0);
    showTile();
    const float px = TILE_X + 256, py = TILE_Y + 256;
    Player *p = newPlayer();
    p->move(px, py, 0);  // on the ground already, yet not placed
    Object *fir = newObject(20, TREE_MODEL);
    fir->initCoord(px + 10, py + 40, 45);
    fir->setLabelText(heapText("hello there"));
    Object *rock = newObject(30, ROCK_MODEL);
    rock->initCoord(px - 10, py + 30, 0);
    rock->placed = true;  // as if placed before: stays where it is
    for (Object *o : {static_cast<Object *>(p), fir, rock})
        o->putLabelAt(PARKED_X, PARKED_Y);

    KeptGlState gl;
    for (int frame = 1; frame <= 2; frame++) {
        const std::string what = "frame " + std::to_string(frame);
        scene->draw();
        EXPECT_EQ(p->getMoveCount(), 2) << what;
        EXPECT_EQ(fir->getMoveCount(), 1) << what;
        EXPECT_EQ(rock->getMoveCount(), 0) << what;
        for (Object *o : {static_cast<Object *>(p), fir, rock})
            EXPECT_TRUE(o->placed) << what << ", object " << o->getId();
        const sgCoord at = fir->getCoord();
        EXPECT_EQ(at.xyz[0], px + 10) << what;
        EXPECT_EQ(at.xyz[1], py + 40) << what;
        EXPECT_EQ(at.hpr[0], 45) << what;
        EXPECT_NEAR(at.xyz[2], scene->getHeight(px + 10, py + 40) + 0.1f, 1e-3) << what;
        EXPECT_NEAR(p->getCoord().xyz[2], scene->getHeight(px, py) + 0.1f, 1e-3) << what;
        EXPECT_EQ(rock->getCoord().xyz[2], 0) << what;

        // Anchored at the top of each model; "hello there" has a box of (10 + 8) x 8, the empty text (0 + 8) x 8.
        struct Label {
            Object *o;
            int length, box;
        };
        for (const Label &l : {Label{fir, 11, 144}, Label{p, 0, 64}}) {
            const sgCoord c = l.o->getCoord();
            const sgVec3 anchor = {c.xyz[0], c.xyz[1], c.xyz[2] + l.o->getScaledRadius()};
            const WindowPoint expected = expectedLabelPosition(anchor, l.length, l.box);
            ASSERT_GT(expected.y, 0) << "the anchor should lie inside the window";
            ASSERT_LT(expected.y, display->height - 16) << "the anchor should lie inside the window";
            const WindowPoint shown = labelPosition(l.o);
            EXPECT_NEAR(shown.x, expected.x, 1) << what << ", object " << l.o->getId();
            EXPECT_NEAR(shown.y, expected.y, 1) << what << ", object " << l.o->getId();
        }
        EXPECT_EQ(rock->getLabel(), nullptr) << what << ": an empty label of another object is not drawn";
    }
}

TEST_F(SceneTest, DrawShowsTheTerrainUnderTheCamera)
{
    FreshMapTree tree;
    KeepCamera camera;
    MapQuad *tile = showTile();
    CameraMode behind(0, 0);
    const float px = TILE_X + 256, py = TILE_Y + 256;
    // The player has no model: the terrain is all there is to draw.
    newPlayer("")->move(px, py, 0);

    const int lower_half = 640 * 240;
    int lit = litPixelsInLowerHalf();
    EXPECT_GT(lit, lower_half / 2) << lit << " of " << lower_half;

    // Without the tile nothing is left to draw: the count above is the terrain's.
    tile->setLod(MAP_HIDDEN);
    EXPECT_EQ(litPixelsInLowerHalf(), 0);
}

TEST_F(SceneTest, LabelsAreCentredAndKeptInTheWindow)
{
    ASSERT_EQ(display->width, 640);
    ASSERT_EQ(display->height, 480);
    CameraAtOrigin camera;
    Object *o = newObject(20, "");
    // 5 characters: 20 pixels to either side, a box of (4 + 8) x 8 = 96.
    o->setLabelText(heapText("hello"));
    struct Case {
        float wx, wy;
        int x, y;
        const char *what;
    };
    const Case cases[] = {
        {300.5f, 200.5f, 280, 200, "inside: centred and truncated"},
        {10.5f, 200.5f, 0, 200, "centring would push it past the left edge"},
        {-300.5f, 200.5f, 0, 200, "far left"},
        {620.5f, 200.5f, 544, 200, "the box stays inside the right edge"},
        {300.5f, -50.5f, 280, 0, "below the bottom"},
        {300.5f, 463.5f, 280, 463, "the top line still fits"},
        {300.5f, 470.5f, 280, 464, "above the top line"},
        {300.5f, 2000.5f, 280, 464, "far above the top"},
    };
    for (const Case &c : cases) {
        sgVec3 anchor;
        anchorAt(anchor, c.wx, c.wy);
        scene->drawLabel(o, anchor);
        expectLabelAt(o, c.x, c.y, c.what);
        EXPECT_EQ(labelText(o), "hello") << c.what;
    }
}

TEST_F(SceneTest, LongLabelsWrapAtTheWindowWidth)
{
    ASSERT_EQ(display->width, 640);
    ASSERT_EQ(display->height, 480);
    CameraAtOrigin camera;
    Object *o = newObject(20, "");
    sgVec3 anchor;

    // 20 characters stay one line: centred by 80 pixels, a box of (19 + 8) x 8 = 216.
    const std::string twenty = lettered(20);
    o->setLabelText(heapText(twenty));
    anchorAt(anchor, 300.5f, 200.5f);
    scene->drawLabel(o, anchor);
    EXPECT_EQ(labelText(o), twenty);
    expectLabelAt(o, 220, 200, "20 characters");
    anchorAt(anchor, 600.5f, 200.5f);
    scene->drawLabel(o, anchor);
    expectLabelAt(o, 640 - 216, 200, "20 characters at the right edge");

    // 100 characters break after the 80th (80 x 8 reaches the width). The box is (80 + 8) x 8 = 704
    // on the first frame and (81 + 8) x 8 = 712 once the stored break counts; both are wider than
    // the window, so the label goes to 640 - box unless it is left of 0. The centring takes
    // 400 pixels on the first frame and 404 (the break counted) on later ones.
    const std::string hundred = lettered(100);
    const std::string wrapped = hundred.substr(0, 80) + "\n" + hundred.substr(80);
    struct Case {
        float wx;
        int first_x, later_x;
    };
    const Case cases[] = {{500.5f, -64, -72}, {402.5f, -64, 0}, {300.5f, 0, 0}};
    for (const Case &c : cases) {
        const std::string what = "100 characters at " + std::to_string(c.wx);
        o->setLabelText(heapText(hundred));
        anchorAt(anchor, c.wx, 200.5f);
        scene->drawLabel(o, anchor);
        EXPECT_EQ(labelText(o), wrapped) << what;
        expectLabelAt(o, c.first_x, 200, what + ", first frame");
        for (int frame = 2; frame <= 3; frame++) {
            scene->drawLabel(o, anchor);
            EXPECT_EQ(labelText(o), wrapped) << what << ", frame " << frame;
            expectLabelAt(o, c.later_x, 200, what + ", frame " + std::to_string(frame));
        }
    }

    // The longest text the protocol hands on gains a break every 80 characters: cut, never overrun.
    const std::string longest = lettered(999);
    o->setLabelText(heapText(longest));
    scene->drawLabel(o, anchor);
    const std::string shown = labelText(o);
    EXPECT_LT(shown.size(), size_t(LABEL_TEXT_SIZE));
    EXPECT_EQ(shown.substr(0, 162), longest.substr(0, 80) + "\n" + longest.substr(80, 80) + "\n");
}

TEST_F(SceneTest, OfTheEmptyLabelsOnlyThePlayersIsPlaced)
{
    CameraAtOrigin camera;
    Player *p = newPlayer("");
    Object *other = newObject(20, "");
    Object *emptied = newObject(21, "");
    emptied->setLabelText(heapText(""));
    for (Object *o : {static_cast<Object *>(p), other, emptied})
        o->putLabelAt(PARKED_X, PARKED_Y);
    sgVec3 anchor;
    anchorAt(anchor, 300.5f, 200.5f);
    for (Object *o : {other, emptied}) {
        scene->drawLabel(o, anchor);
        EXPECT_EQ(o->getLabel(), nullptr) << "object " << o->getId() << " is not drawn";
    }
    scene->drawLabel(p, anchor);
    expectLabelAt(p, 300, 200, "the player's empty label");
    EXPECT_EQ(labelText(p), "");
    // Its box is (0 + 8) x 8.
    anchorAt(anchor, 620.5f, 200.5f);
    scene->drawLabel(p, anchor);
    expectLabelAt(p, 640 - 64, 200, "the player's empty label at the right edge");
}

TEST_F(SceneTest, LabelTextsReplacedEveryFrameDoNotLeak)
{
    KeepCamera camera;
    CameraMode behind(0, 0);
    // Without models and terrain GL has nothing to draw: the driver's own buffers grow
    // with what it draws and would hide what the labels do.
    newPlayer("")->initCoord(NOWHERE_X, NOWHERE_Y, 0);
    for (int id = 20; id < 23; id++) {
        Object *o = newObject(id, "");
        o->initCoord(NOWHERE_X + 10 * id, NOWHERE_Y + 30, 0);
        o->setLabelText(heapText(lettered(100)));
    }
    constexpr int WARM_UP_FRAMES = 50, FRAMES = 3000;
    KeptGlState gl;
    for (int frame = 0; frame < WARM_UP_FRAMES; frame++)
        scene->draw();
    const size_t heap_before = heapInUse();
    for (int frame = 0; frame < FRAMES; frame++)
        scene->draw();
    const long long growth = (long long)heapInUse() - (long long)heap_before;
    // Four texts a frame: even the player's empty one left behind would pass this by far.
    EXPECT_LT(growth, 64 * 1024);
}

TEST_F(SceneTest, LabelsBehindTheEyeAreNotDrawnThoseInFrontAreKeptInTheWindow)
{
    CameraAtOrigin camera;
    Object *o = newObject(20, "");
    // 5 characters: centred by 20 pixels, a box of 96.
    o->setLabelText(heapText("hello"));
    struct Case {
        sgVec3 anchor;  // the camera looks along +y
        bool drawn;
        int x, y;
        const char *what;
    };
    const Case cases[] = {
        {{0, 100, 0}, true, 300, 240, "straight ahead"},
        {{-500, 100, 0}, true, 0, 240, "ahead, far to the left"},
        {{500, 100, -900}, true, 544, 0, "ahead, far to the right and below"},
        {{0, 0.001f, 50}, true, 300, 464, "just before the eye, high up"},
        {{0, 0, 5}, false, 0, 0, "level with the eye"},
        {{0, -100, 0}, false, 0, 0, "straight behind"},
        // Projected as it comes out, these land in the window as if they stood in front.
        {{-30, -100, -20}, false, 0, 0, "behind, to the left and below"},
        {{400, -50, 300}, false, 0, 0, "behind, to the right and above"},
    };
    for (const Case &c : cases) {
        sgVec3 anchor = {c.anchor[0], c.anchor[1], c.anchor[2]};
        scene->drawLabel(o, anchor);
        if (c.drawn)
            expectLabelAt(o, c.x, c.y, c.what);
        else
            EXPECT_EQ(o->getLabel(), nullptr) << c.what;
        EXPECT_EQ(labelText(o), "hello") << c.what;
    }
    // Back in front, it is drawn again.
    sgVec3 ahead = {0, 100, 0};
    scene->drawLabel(o, ahead);
    expectLabelAt(o, 300, 240, "in front again");

    // A hidden label is not drawn, wherever it is, until it is shown again.
    o->hideLabel();
    scene->drawLabel(o, ahead);
    EXPECT_EQ(o->getLabel(), nullptr);
    o->showLabel();
    scene->drawLabel(o, ahead);
    expectLabelAt(o, 300, 240, "shown again");
}

TEST_F(SceneTest, LabelsBeyondTheViewDistanceAreNotDrawn)
{
    CameraAtOrigin camera;
    KeptGlState gl;
    Object *o = newObject(20, "");
    o->setLabelText(heapText("hello"));
    // GL_EXP2 keeps exp(-(density z)^2) of the colour: less than 1/510 of it from sqrt(ln 510) / density on.
    const float fog_distance = sqrtf(logf(510)) / 0.00035f;
    ASSERT_NEAR(fog_distance, 7134, 1);
    struct Case {
        bool fog;
        GLint mode;
        float depth;
        bool drawn;
        const char *what;
    };
    const Case cases[] = {
        {true, GL_EXP2, 100, true, "fog: near by"},
        {true, GL_EXP2, fog_distance - 10, true, "fog: just before the fog hides everything"},
        {true, GL_EXP2, fog_distance + 10, false, "fog: just past it"},
        {true, GL_EXP2, 29000, false, "fog: before the far plane but deep in the fog"},
        {false, GL_EXP2, fog_distance + 10, true, "no fog: past where the fog would hide it"},
        {false, GL_EXP2, SCENE_FAR - 10, true, "no fog: just before the far plane"},
        {false, GL_EXP2, SCENE_FAR + 10, false, "no fog: past the far plane"},
        {false, GL_EXP2, 5e8f, false, "no fog: 5 x 10^8 ahead"},
        // Fog of another mode: its own end, or exp(-density z) with ln 510 / density = 17,813.
        {true, GL_LINEAR, 4990, true, "linear fog: before its end"},
        {true, GL_LINEAR, 5010, false, "linear fog: past its end"},
        {true, GL_EXP, 17800, true, "exponential fog: before it hides everything"},
        {true, GL_EXP, 17830, false, "exponential fog: past it"},
    };
    for (const Case &c : cases) {
        if (c.fog)
            glEnable(GL_FOG);
        else
            glDisable(GL_FOG);
        glFogi(GL_FOG_MODE, c.mode);
        // Straight ahead, and high up to the right, where the window's edge would hold it.
        for (float side : {0.0f, 0.6f}) {
            sgVec3 anchor = {c.depth * side, c.depth, c.depth * side};
            scene->drawLabel(o, anchor);
            EXPECT_EQ(o->getLabel() != nullptr, c.drawn) << c.what << (side != 0 ? ", to the side" : "");
        }
    }
}

TEST_F(SceneTest, AFrameDrawsTheNearestLabelsOnlyAndNoneBehindTheEye)
{
    FreshMapTree tree;
    KeepCamera camera;
    CameraMode behind(0, 0);
    KeptGlState gl;
    // No ground: the camera sits 20 behind the player, 5 up, and looks north.
    Player *p = newPlayer("");
    p->initCoord(NOWHERE_X, NOWHERE_Y, 0);
    p->placed = true;
    p->setLabelText(heapText("Me: here"));
    // Speakers ahead at growing distances, in a shuffled order of creation, and as many behind.
    constexpr int AHEAD = LABEL_DRAW_LIMIT + 20, BEHIND = 30;
    std::vector<int> distances(AHEAD);
    for (int k = 0; k < AHEAD; k++)
        distances[k] = 10 + 7 * k;
    std::mt19937 random(3);
    std::shuffle(distances.begin(), distances.end(), random);
    std::vector<std::pair<int, Object *>> ahead;
    std::vector<Object *> behind_the_eye;
    for (int k = 0; k < AHEAD + BEHIND; k++) {
        Object *o = newObject(100 + k, "");
        const float y = k < AHEAD ? float(distances[k]) : -30.0f - 10 * k;
        o->initCoord(NOWHERE_X + (k % 7 - 3) * 3.0f, NOWHERE_Y + y, 0);
        o->placed = true;
        o->setLabelText(heapText("Speaker: number " + std::to_string(k)));
        if (k < AHEAD)
            ahead.push_back({distances[k], o});
        else
            behind_the_eye.push_back(o);
    }
    std::sort(ahead.begin(), ahead.end());

    puGroup *widgets = puGetCurrGroup();
    const int widget_count = widgets->getNumChildren();
    for (int frame = 1; frame <= 2; frame++) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        scene->draw();
        // The player's label is the nearest of all.
        ASSERT_NE(p->getLabel(), nullptr);
        for (size_t k = 0; k < ahead.size(); k++)
            EXPECT_EQ(ahead[k].second->getLabel() != nullptr, int(k) < LABEL_DRAW_LIMIT - 1)
                << "the speaker " << ahead[k].first << " ahead, " << k + 1 << ". nearest";
        for (Object *o : behind_the_eye)
            EXPECT_EQ(o->getLabel(), nullptr) << "object " << o->getId() << " behind the eye";
        EXPECT_EQ(widgets->getNumChildren(), widget_count + LABEL_DRAW_LIMIT) << "one widget for each label drawn";
    }

    // The nearest speakers leave: the next ones come in, and the player's label stays.
    for (int k = 0; k < 10; k++)
        delete ahead[k].second;
    ahead.erase(ahead.begin(), ahead.begin() + 10);
    scene->draw();
    EXPECT_NE(p->getLabel(), nullptr);
    for (size_t k = 0; k < ahead.size(); k++)
        EXPECT_EQ(ahead[k].second->getLabel() != nullptr, int(k) < LABEL_DRAW_LIMIT - 1)
            << "the speaker " << ahead[k].first << " ahead, after the nearest left";
}

TEST_F(SceneTest, LabelTextsAreWrappedOnlyWhenTheTextOrTheWidthChanges)
{
    CameraAtOrigin camera;
    Object *o = newObject(20, "");
    sgVec3 anchor;
    anchorAt(anchor, 300.5f, 200.5f);
    const std::string hundred = lettered(100);
    o->setLabelText(heapText(hundred));
    // The first frame breaks it, the second counts the break; from then on it stays as it is.
    scene->drawLabel(o, anchor);
    scene->drawLabel(o, anchor);
    const char *settled = o->getLabelText();
    for (int frame = 0; frame < 3; frame++) {
        scene->drawLabel(o, anchor);
        EXPECT_EQ(o->getLabelText(), settled) << "frame " << frame << ": wrapped again";
    }
    EXPECT_EQ(std::string(settled), hundred.substr(0, 80) + "\n" + hundred.substr(80));

    // A narrower window wraps it anew.
    const int width = display->width;
    display->width = 320;
    scene->drawLabel(o, anchor);
    display->width = width;
    EXPECT_EQ(labelText(o), hundred.substr(0, 40) + "\n" + hundred.substr(40, 40) + "\n" + hundred.substr(80));
    EXPECT_NE(o->getLabelText(), settled);

    // So does a new text, even one that reads the same.
    scene->drawLabel(o, anchor);
    scene->drawLabel(o, anchor);
    o->setLabelText(heapText(hundred));
    scene->drawLabel(o, anchor);
    EXPECT_EQ(labelText(o), hundred.substr(0, 80) + "\n" + hundred.substr(80));
}
