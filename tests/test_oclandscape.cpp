// test_oclandscape.cpp -- the terrain branch, its shared state, and the tile meshes at every resolution
#include <gtest/gtest.h>
#include <plib/ssg.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gl_environment.h"
#include "oclandscape.h"
#include "ocperlin.h"
#include "ocscene.h"
#include "octilemesh.h"
#include "testsupport.h"
#include "tilereference.h"

namespace {

const int RESOLUTIONS[] = {16, 8, 4, 2, 1};

// The ground height straight from the noise, written out independently of the builder.
double noiseHeight(double wx, double wy) { return 1500 * perlin->noise2d(wx / 1000, wy / 1000); }

std::unique_ptr<TileMesh> tile(int x, int y, int c) { return std::unique_ptr<TileMesh>(landscape->buildTile(x, y, c, "0")); }

float vertexHeight(const TileMesh &mesh, int j, int i) { return mesh.positions[(mesh.getCells() + 1) * i + j][2]; }

std::vector<unsigned short> stripIndices(TileMesh &mesh, int k)
{
    unsigned short *indices = nullptr;
    void *positions = nullptr;
    ssgVTable *strip = static_cast<ssgVTable *>(mesh.getKid(k));
    strip->getVertexList(&positions, &indices);
    EXPECT_EQ(positions, static_cast<void *>(mesh.positions));
    return std::vector<unsigned short>(indices, indices + strip->getNumVertices());
}

// The first of n floats that differs in any bit (the sign of zero too), or -1.
int firstDifference(const float *a, const float *b, int n)
{
    for (int k = 0; k < n; k++)
        if (std::bit_cast<uint32_t>(a[k]) != std::bit_cast<uint32_t>(b[k]))
            return k;
    return -1;
}

// A verbatim SGI image of one grey channel, side x side.
std::string greyImage(int side)
{
    std::string image(512, '\0');
    image[0] = char(474 >> 8);
    image[1] = char(474 & 0xff);
    image[3] = 1;
    image[5] = 2;
    image[6] = image[8] = char(side >> 8);
    image[7] = image[9] = char(side & 0xff);
    image[11] = 1;
    return image + std::string(size_t(side) * side, '\x90');
}

}  // namespace

// PLIB ends the process on a texture that is not the SGI image its name says;
// refused, the terrain gets what PLIB gives for a missing file.
TEST(LandscapeTest, ARefusedTextureIsDrawnAsAMissingOne)
{
    TempWorkingDirectory directory;
    writeFile("broken.rgb", "no image here\n");
    writeFile("cut.rgb", greyImage(8).substr(0, 512 + 8 * 8 - 1));
    writeFile("good.rgb", greyImage(8));
    auto texture = [](const char *path, std::string *warnings) {
        auto state = std::make_unique<ssgSimpleState>();
        testing::internal::CaptureStderr();
        setTerrainTexture(state.get(), path);
        *warnings = testing::internal::GetCapturedStderr();
        EXPECT_STREQ(state->getTextureFilename(), path);
        return texturePixels(state->getTextureHandle());
    };
    std::string warnings;
    const TexturePixels missing = texture("absent.rgb", &warnings);
    EXPECT_EQ(warnings, "WARNING: ssgSGIHeader::: Failed to open 'absent.rgb' for reading.\n");
    struct Case {
        const char *path;
        const char *reason;
    };
    for (const Case &c : {Case{"broken.rgb", "not an SGI image"}, Case{"cut.rgb", "image data cut short"}}) {
        const TexturePixels refused = texture(c.path, &warnings);
        EXPECT_EQ(warnings, std::string("WARNING: Texture file '") + c.path + "' refused: " + c.reason +
                                "; the terrain is drawn without it.\n");
        EXPECT_EQ(refused.width, missing.width) << c.path;
        EXPECT_EQ(refused.height, missing.height) << c.path;
        EXPECT_EQ(refused.min_filter, missing.min_filter) << c.path;
        EXPECT_EQ(refused.rgba, missing.rgba) << c.path;
    }
    // The control: a good image is loaded as it is.
    const TexturePixels good = texture("good.rgb", &warnings);
    EXPECT_EQ(warnings, "");
    EXPECT_EQ(good.width, 8);
    EXPECT_EQ(good.height, 8);
    ASSERT_FALSE(good.rgba.empty());
    EXPECT_EQ(good.rgba[0], 0x90);
}

TEST(LandscapeTest, InitAttachesTheTerrainWithItsSharedState)
{
    ASSERT_NE(landscape->terrain_root, nullptr);
    ASSERT_EQ(landscape->terrain_root->getNumParents(), 1);
    EXPECT_EQ(landscape->terrain_root->getParent(0), scene->scene_root);
    ASSERT_NE(terrain_state, nullptr);
    for (GLenum mode : {GL_TEXTURE_2D, GL_LIGHTING, GL_COLOR_MATERIAL, GL_CULL_FACE})
        EXPECT_TRUE(terrain_state->isEnabled(mode)) << mode;
    EXPECT_FALSE(terrain_state->isEnabled(GL_BLEND));
    EXPECT_EQ(terrain_state->getColourMaterial(), GLenum(GL_AMBIENT_AND_DIFFUSE));
    EXPECT_FALSE(terrain_state->isTranslucent());
    EXPECT_STREQ(terrain_state->getTextureFilename(), "gfx/bumpnoise.rgb");
    // The generated image was loaded, not PLIB's stand-in for a missing file.
    glBindTexture(GL_TEXTURE_2D, terrain_state->getTextureHandle());
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(width, 256);
    EXPECT_EQ(height, 256);
}

TEST(LandscapeTest, MeshesShareTheStateWithoutOwningIt)
{
    // Landscape holds its own reference, so the last strip going never frees the state.
    int held = terrain_state->getRef();
    EXPECT_GE(held, 1);
    {
        auto mesh = tile(0, 512, 4);
        // Four strips and the skirt.
        EXPECT_EQ(terrain_state->getRef(), held + 5);
    }
    EXPECT_EQ(terrain_state->getRef(), held);
    auto again = tile(0, 512, 1);
    EXPECT_EQ(static_cast<ssgVTable *>(again->getKid(0))->getState(), terrain_state);
}

TEST(LandscapeTest, MeshShapeAtEveryResolution)
{
    for (int c : RESOLUTIONS) {
        auto mesh = tile(512, 1024, c);
        // The strips, then the skirt's branch.
        ASSERT_EQ(mesh->getNumKids(), c + 1) << c;
        ASSERT_NE(mesh->skirt, nullptr);
        EXPECT_EQ(mesh->getKid(c), mesh->skirt->getParent(0));
        EXPECT_EQ(mesh->getNumVertices(), (c + 1) * (c + 1));
        for (int k = 0; k < c; k++) {
            ssgVTable *strip = static_cast<ssgVTable *>(mesh->getKid(k));
            EXPECT_EQ(strip->getPrimitiveType(), GLenum(GL_TRIANGLE_STRIP));
            EXPECT_EQ(strip->getNumVertices(), 2 * c + 2);
            EXPECT_EQ(strip->getState(), terrain_state);
            // Strip k joins rows k + 1 and k, upper vertex first.
            std::vector<unsigned short> indices = stripIndices(*mesh, k);
            for (int l = 0; l <= c; l++) {
                EXPECT_EQ(indices[2 * l], (c + 1) * (k + 1) + l);
                EXPECT_EQ(indices[2 * l + 1], (c + 1) * k + l);
            }
        }
    }
}

TEST(LandscapeTest, IndexListsAndWinding)
{
    auto one = tile(0, 0, 1);
    EXPECT_EQ(stripIndices(*one, 0), (std::vector<unsigned short>{2, 0, 3, 1}));
    auto two = tile(0, 0, 2);
    EXPECT_EQ(stripIndices(*two, 0), (std::vector<unsigned short>{3, 0, 4, 1, 5, 2}));
    EXPECT_EQ(stripIndices(*two, 1), (std::vector<unsigned short>{6, 3, 7, 4, 8, 5}));

    // Every triangle of a strip faces up, so culling removes only undersides.
    auto mesh = tile(2048, 512, 4);
    for (int k = 0; k < 4; k++) {
        std::vector<unsigned short> indices = stripIndices(*mesh, k);
        for (size_t t = 0; t + 2 < indices.size(); t++) {
            // A strip flips every second triangle to keep one winding.
            const float *a = mesh->positions[indices[t]];
            const float *b = mesh->positions[indices[t % 2 == 0 ? t + 1 : t + 2]];
            const float *c = mesh->positions[indices[t % 2 == 0 ? t + 2 : t + 1]];
            float cross_z = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
            EXPECT_GT(cross_z, 0) << "strip " << k << " triangle " << t;
        }
    }
}

TEST(LandscapeTest, HeightsComeFromTheNoise)
{
    // A corner on a noise lattice point takes the smoothed value: 1500 * 0.0074298.
    auto origin = tile(0, 0, 16);
    EXPECT_NEAR(vertexHeight(*origin, 0, 0), 11.145, 0.001);

    for (int c : RESOLUTIONS) {
        const int x = 1536, y = 2560;
        auto mesh = tile(x, y, c);
        float s = 512.0f / c;
        for (int i = 0; i <= c; i++) {
            for (int j = 0; j <= c; j++) {
                double wx = x + j * s, wy = y + i * s;
                double expected = (i == 0 && j % 2 == 1) ? (noiseHeight(wx - s, wy) + noiseHeight(wx + s, wy)) / 2
                                                          : noiseHeight(wx, wy);
                const float *p = mesh->positions[(c + 1) * i + j];
                EXPECT_NEAR(p[2], expected, 1e-3) << "c " << c << " j " << j << " i " << i;
                EXPECT_FLOAT_EQ(p[0], j * s);
                EXPECT_FLOAT_EQ(p[1], i * s);
            }
        }
    }
}

TEST(LandscapeTest, OnlyTheFirstRowAveragesItsOddVertices)
{
    const int x = 3072, y = 1024;
    // c = 1: the lower-right corner is the mean of the heights at x and x + 1024.
    auto one = tile(x, y, 1);
    double corner_mean = (noiseHeight(x, y) + noiseHeight(x + 1024, y)) / 2;
    EXPECT_NEAR(vertexHeight(*one, 1, 0), corner_mean, 1e-3);
    ASSERT_GT(std::fabs(corner_mean - noiseHeight(x + 512, y)), 1.0) << "pick a tile where the rule shows";
    EXPECT_NEAR(vertexHeight(*one, 1, 1), noiseHeight(x + 512, y + 512), 1e-3);

    // c = 2: the first row's middle vertex lies on the line between its neighbours, the last row's does not.
    auto two = tile(x, y, 2);
    EXPECT_NEAR(vertexHeight(*two, 1, 0), (vertexHeight(*two, 0, 0) + vertexHeight(*two, 2, 0)) / 2, 1e-3);
    float last_mean = (vertexHeight(*two, 0, 2) + vertexHeight(*two, 2, 2)) / 2;
    EXPECT_NEAR(vertexHeight(*two, 1, 2), noiseHeight(x + 256, y + 512), 1e-3);
    EXPECT_GT(std::fabs(vertexHeight(*two, 1, 2) - last_mean), 1.0);
}

TEST(LandscapeTest, NeighbouringTilesShareTheirEdges)
{
    for (int c : {16, 2}) {
        auto left = tile(1024, 1024, c), right = tile(1536, 1024, c), upper = tile(1024, 1536, c);
        for (int i = 0; i <= c; i++)
            EXPECT_FLOAT_EQ(vertexHeight(*left, c, i), vertexHeight(*right, 0, i)) << "c " << c << " row " << i;
        for (int j = 0; j <= c; j++) {
            if (j % 2 == 0)
                EXPECT_FLOAT_EQ(vertexHeight(*left, j, c), vertexHeight(*upper, j, 0)) << "c " << c << " column " << j;
            else  // the upper tile's first row averages where the lower tile's last row does not
                EXPECT_NEAR(vertexHeight(*upper, j, 0),
                            (vertexHeight(*left, j - 1, c) + vertexHeight(*left, j + 1, c)) / 2, 1e-3);
        }
    }
}

TEST(LandscapeTest, NormalsColoursAndTextureCoordinates)
{
    for (int c : RESOLUTIONS) {
        const int x = 4096, y = 512;
        auto mesh = tile(x, y, c);
        float s = 512.0f / c;
        for (int i = 0; i <= c; i++) {
            for (int j = 0; j <= c; j++) {
                int v = (c + 1) * i + j;
                const float *n = mesh->normals[v];
                EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 1e-5);
                EXPECT_GT(n[2], 0);
                // The normal is the direction of (h - hr, h - hu, s) with plain neighbour heights.
                double h = mesh->positions[v][2];
                double wx = x + j * s, wy = y + i * s;
                double ex = h - noiseHeight(wx + s, wy), ey = h - noiseHeight(wx, wy + s);
                double length = std::sqrt(ex * ex + ey * ey + double(s) * s);
                EXPECT_NEAR(n[0], ex / length, 1e-4);
                EXPECT_NEAR(n[1], ey / length, 1e-4);

                double d = (perlin->noise2d(wx / 200, wy / 200) + 1) / 2;
                const float *colour = mesh->colours[v];
                EXPECT_FLOAT_EQ(colour[0], 0.2f);
                EXPECT_NEAR(colour[1], 1 - d * d, 1e-6);
                EXPECT_NEAR(colour[2], d * d, 1e-6);
                EXPECT_FLOAT_EQ(colour[3], 1.0f);

                EXPECT_FLOAT_EQ(mesh->texture_coordinates[v][0], j * s / 32);
                EXPECT_FLOAT_EQ(mesh->texture_coordinates[v][1], i * s / 32);
            }
        }
        // The texture repeats 16 times across a tile at any resolution.
        EXPECT_FLOAT_EQ(mesh->texture_coordinates[c][0], 16.0f);
        EXPECT_FLOAT_EQ(mesh->texture_coordinates[(c + 1) * (c + 1) - 1][1], 16.0f);
    }
}

TEST(LandscapeTest, SharedTablesGiveTheReferenceMeshBitForBit)
{
    struct Place {
        int x, y;
        const char *what;
    };
    const Place places[] = {
        {0, 0, "the origin, its corner on a lattice point"},
        {512, 1536, "height cells change between the last two columns"},
        {3584, 3584, "grid lines on height lattice lines inside the tile"},
        {128000, 1000 * 1024, "the left and lower edges on height lattice lines"},
        {2097152 - 512, 2097152 - 512, "the far corner of the ground"},
        {1048576 + 12345, 777, "a corner off the tile raster"},
    };
    for (const Place &place : places) {
        for (int c : RESOLUTIONS) {
            SCOPED_TRACE(testing::Message() << place.what << ", c " << c);
            auto fast = tile(place.x, place.y, c);
            auto reference = std::unique_ptr<TileMesh>(buildTileReference(place.x, place.y, c));
            int n = fast->getNumVertices();
            ASSERT_EQ(reference->getNumVertices(), n);
            struct Array {
                const char *name;
                const float *fast, *reference;
                int width;
            };
            const Array arrays[] = {
                {"positions", fast->positions[0], reference->positions[0], 3},
                {"normals", fast->normals[0], reference->normals[0], 3},
                {"texture coordinates", fast->texture_coordinates[0], reference->texture_coordinates[0], 2},
                {"colours", fast->colours[0], reference->colours[0], 4},
            };
            for (const Array &array : arrays) {
                int k = firstDifference(array.fast, array.reference, n * array.width);
                EXPECT_EQ(k, -1) << array.name << ": vertex " << k / array.width << " component " << k % array.width
                                 << " is " << array.fast[k] << ", not " << array.reference[k];
            }
            // The reference leaves the skirt out.
            ASSERT_EQ(fast->getNumKids(), reference->getNumKids() + 1);
            for (int k = 0; k < c; k++)
                EXPECT_EQ(stripIndices(*fast, k), stripIndices(*reference, k)) << "strip " << k;
        }
    }
}

// Wherever a neighbour's edge lies lower than this tile's, the skirt closes the
// gap between them: it hangs from every edge vertex, looks like the ground at
// its top, and faces out of the tile.
TEST(LandscapeTest, TheSkirtHangsFromEveryEdgeVertexBelowAnyGround)
{
    for (int c : RESOLUTIONS) {
        SCOPED_TRACE(testing::Message() << "c " << c);
        auto mesh = tile(1536, 2560, c);
        ssgVTable *skirt = mesh->skirt;
        ASSERT_NE(skirt, nullptr);
        EXPECT_EQ(skirt->getPrimitiveType(), GLenum(GL_TRIANGLE_STRIP));
        EXPECT_EQ(skirt->getState(), terrain_state);
        unsigned short *indices = nullptr;
        void *positions = nullptr;
        skirt->getVertexList(&positions, &indices);
        EXPECT_EQ(positions, static_cast<void *>(mesh->positions));
        const int count = skirt->getNumVertices();
        ASSERT_EQ(count, 2 * (4 * c + 1));

        const int grid = mesh->getNumVertices();
        const float side = 512.0f;
        std::vector<int> edge;
        for (int q = 0; q < count; q += 2) {
            const int upper = indices[q], lower = indices[q + 1];
            ASSERT_LT(upper, grid);
            ASSERT_GE(lower, grid);
            ASSERT_LT(lower, grid + 4 * c);
            const float *top = mesh->positions[upper], *bottom = mesh->positions[lower];
            EXPECT_TRUE(top[0] == 0 || top[0] == side || top[1] == 0 || top[1] == side) << "vertex " << upper;
            EXPECT_EQ(bottom[0], top[0]);
            EXPECT_EQ(bottom[1], top[1]);
            EXPECT_LT(bottom[2], top[2]);
            EXPECT_EQ(firstDifference(mesh->normals[lower], mesh->normals[upper], 3), -1);
            EXPECT_EQ(firstDifference(mesh->colours[lower], mesh->colours[upper], 4), -1);
            EXPECT_EQ(firstDifference(mesh->texture_coordinates[lower], mesh->texture_coordinates[upper], 2), -1);
            edge.push_back(upper);
        }
        // Once round the edge, one cell at a time, back to where it began.
        EXPECT_EQ(edge.front(), edge.back());
        edge.pop_back();
        EXPECT_EQ(std::set<int>(edge.begin(), edge.end()).size(), size_t(4 * c));
        for (size_t k = 0; k < edge.size(); k++) {
            const float *a = mesh->positions[edge[k]], *b = mesh->positions[edge[(k + 1) % edge.size()]];
            EXPECT_FLOAT_EQ(std::fabs(b[0] - a[0]) + std::fabs(b[1] - a[1]), side / c) << "step " << k;
        }

        // Every triangle's front faces away from the tile's middle.
        for (int t = 0; t + 2 < count; t++) {
            const float *a = mesh->positions[indices[t]];
            const float *b = mesh->positions[indices[t % 2 == 0 ? t + 1 : t + 2]];
            const float *d = mesh->positions[indices[t % 2 == 0 ? t + 2 : t + 1]];
            sgVec3 ab, ad, normal;
            sgSubVec3(ab, b, a);
            sgSubVec3(ad, d, a);
            sgVectorProductVec3(normal, ab, ad);
            const float out_x = (a[0] + b[0] + d[0]) / 3 - side / 2, out_y = (a[1] + b[1] + d[1]) / 3 - side / 2;
            EXPECT_GT(normal[0] * out_x + normal[1] * out_y, 0) << "triangle " << t;
            EXPECT_EQ(normal[2], 0) << "triangle " << t;
        }
    }
}

// The skirt reaches below every line that a mesh of any resolution, of the
// tile or of a neighbour across an edge, draws along the tile's edges.
TEST(LandscapeTest, TheSkirtReachesBelowTheEdgesOfEveryNeighbour)
{
    struct Place {
        int x, y;
        const char *what;
    };
    const Place places[] = {
        {0, 0, "the corner of the ground, no tile to the left"},
        {1536, 2560, "lattice lines cross the edges"},
        {30720, 5632, "an edge lowest where a lattice line crosses it"},
        {3584, 3584, "lattice lines through the corner"},
        {963584, 61440, "a hilltop"},
        {1500160, 899584, "steep ground"},
    };
    // An edge as a line of constant x (vertical) or y at `at`, with the heights
    // of a mesh's vertices on it by their other coordinate.
    struct Edge {
        bool vertical;
        double at;
    };
    using Line = std::map<double, double>;
    // Linear between the points; NAN outside them.
    auto height = [](const Line &line, double u) {
        auto after = line.lower_bound(u);
        if (after == line.end())
            return double(NAN);
        if (after->first == u)
            return after->second;
        if (after == line.begin())
            return double(NAN);
        auto before = std::prev(after);
        return before->second + (after->second - before->second) * (u - before->first) / (after->first - before->first);
    };
    auto on = [](const Edge &edge, double wx, double wy, Line *line, double h) {
        if ((edge.vertical ? wx : wy) == edge.at)
            (*line)[edge.vertical ? wy : wx] = h;
    };
    for (const Place &place : places) {
        SCOPED_TRACE(place.what);
        const Edge edges[] = {{false, double(place.y)}, {false, place.y + 512.0}, {true, double(place.x)},
                              {true, place.x + 512.0}};
        for (int c : RESOLUTIONS) {
            auto own = tile(place.x, place.y, c);
            Line skirt[4];
            for (int v = own->getNumVertices(); v < own->getNumVertices() + own->getNumSkirtVertices(); v++)
                for (int e = 0; e < 4; e++)
                    on(edges[e], place.x + double(own->positions[v][0]), place.y + double(own->positions[v][1]),
                       &skirt[e], own->positions[v][2]);
            int checked = 0;
            // This tile and those across its edges (a diagonal one only touches a corner).
            const int offsets[][2] = {{0, 0}, {-512, 0}, {512, 0}, {0, -512}, {0, 512}};
            for (const auto &[dx, dy] : offsets) {
                if (place.x + dx < 0 || place.y + dy < 0)
                    continue;
                for (int other : RESOLUTIONS) {
                    auto neighbour = tile(place.x + dx, place.y + dy, other);
                    for (int e = 0; e < 4; e++) {
                        Line line;
                        for (int v = 0; v < neighbour->getNumVertices(); v++)
                            on(edges[e], place.x + dx + double(neighbour->positions[v][0]),
                               place.y + dy + double(neighbour->positions[v][1]), &line, neighbour->positions[v][2]);
                        // Both lines bend only at their points: compare them at all of them.
                        Line points = line;
                        points.insert(skirt[e].begin(), skirt[e].end());
                        for (const auto &[u, unused] : points) {
                            double ground = height(line, u), bottom = height(skirt[e], u);
                            if (std::isnan(ground) || std::isnan(bottom))
                                continue;
                            checked++;
                            EXPECT_GT(ground, bottom) << "c " << c << ", edge " << e << " at " << u << ", neighbour "
                                                      << dx << " " << dy << " with c " << other;
                        }
                    }
                }
            }
            EXPECT_GT(checked, 0);
        }
    }
}
