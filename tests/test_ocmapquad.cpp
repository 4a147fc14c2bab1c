// test_ocmapquad.cpp -- the map quad-tree: finding nodes, splitting grids, levels of detail, freeing and building again
#include <fcntl.h>
#include <gtest/gtest.h>
#include <plib/ssg.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <ctime>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gl_environment.h"
#include "maptestsupport.h"
#include "occonfig.h"
#include "oclandscape.h"
#include "ocmapcache.h"
#include "ocmapquad.h"
#include "octilemesh.h"
#include "tilereference.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// The n x n block of a 16 x 16 grid starting at (row0, column0).
std::string block(const std::string &grid, int row0, int column0, int n)
{
    std::string cut;
    for (int r = 0; r < n; r++)
        cut += grid.substr((row0 + r) * 16 + column0, n);
    return cut;
}

// Nodes of the tree that lie wholly outside the area.
int nodesOutside(MapQuad *node, const MapArea &area)
{
    const int size = mapNodeSize(node->level);
    if (node->x >= area.x1 || node->x + size <= area.x0 || node->y >= area.y1 || node->y + size <= area.y0)
        return 1;
    int outside = 0;
    for (MapQuad *child : node->kids)
        if (child != nullptr)
            outside += nodesOutside(child, area);
    return outside;
}

// The area updateLods keeps around a player at (px, py), for a reach of 7.
constexpr int KEPT_TILES = 7 + 1 + MAP_KEEP_MARGIN;
MapArea keptAround(float px, float py)
{
    const int tile_x = int(px) / TILE_SIZE * TILE_SIZE, tile_y = int(py) / TILE_SIZE * TILE_SIZE;
    return {tile_x - KEPT_TILES * TILE_SIZE, tile_y - KEPT_TILES * TILE_SIZE, tile_x + (KEPT_TILES + 1) * TILE_SIZE,
            tile_y + (KEPT_TILES + 1) * TILE_SIZE};
}

// A bound on what the cache's index holds for one file (a tree node of its map).
constexpr size_t CACHE_ENTRY_BYTES = 128;

}  // namespace

TEST(MapQuadTest, FindAndGetNodes)
{
    FreshMapTree tree;
    EXPECT_EQ(map_root->findQuad(12, 1000, 300), nullptr);
    MapQuad *tile = map_root->getQuad(12, 1000, 300);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->level, 12);
    EXPECT_EQ(std::make_pair(tile->x, tile->y), std::make_pair(512, 0));
    EXPECT_EQ(std::make_pair(tile->mid_x, tile->mid_y), std::make_pair(768, 256));
    EXPECT_EQ(map_root->findQuad(12, 1000, 300), tile);
    EXPECT_EQ(map_root->findQuad(12, 5000, 300), nullptr);
    // The chain to the tile exists; each node is its parent's child for the point.
    for (MapQuad *node = tile; node->parent != nullptr; node = node->parent)
        EXPECT_EQ(node->parent->level, node->level - 1);

    MapQuad *level8 = map_root->getQuad(8, 1000, 300);
    EXPECT_EQ(std::make_pair(level8->x, level8->y), std::make_pair(0, 0));
    EXPECT_EQ(std::make_pair(level8->mid_x, level8->mid_y), std::make_pair(4096, 4096));
    EXPECT_EQ(tile->parent->parent->parent->parent, level8);

    // Points left of or below the ground end in the first tiles, points beyond it in the last.
    struct Case {
        int px, py, x, y;
    };
    const Case cases[] = {
        {-100, 300, 0, 0}, {300, -5, 0, 0}, {3000000, 0, 2097152 - 512, 0}, {511, 512, 0, 512}, {512, 511, 512, 0},
    };
    for (const Case &c : cases) {
        MapQuad *found = map_root->getQuad(12, c.px, c.py);
        EXPECT_EQ(std::make_pair(found->x, found->y), std::make_pair(c.x, c.y)) << c.px << ", " << c.py;
        EXPECT_EQ(map_root->findQuad(12, c.px, c.py), found);
    }
    for (int level : {13, -1}) {
        EXPECT_EQ(map_root->getQuad(level, 0, 0), nullptr) << level;
        EXPECT_EQ(map_root->findQuad(level, 0, 0), nullptr) << level;
    }
    EXPECT_EQ(map_root->getQuad(0, 123, 456), map_root);
}

TEST(MapQuadTest, NewTileShowsNothing)
{
    FreshMapTree tree;
    MapQuad *tile = map_root->getQuad(12, 0, 0);
    EXPECT_EQ(tile->current_lod, -1);
    EXPECT_EQ(tile->selector->getSelect(), 0u);
    EXPECT_EQ(tile->transform->getNumParents(), 0);
    for (int lod = 0; lod < NUM_VISIBLE_LEVELS; lod++) {
        EXPECT_EQ(tile->lod_kid[lod], -2);
        EXPECT_EQ(tile->lod_map[lod], nullptr);
    }
    EXPECT_FALSE(tile->hasData());
    EXPECT_EQ(tile->requested, 0);
    sgMat4 placed;
    tile->transform->getTransform(placed);
    EXPECT_EQ(placed[3][0], 0.0f);
    MapQuad *other = map_root->getQuad(12, 5000, 9000);
    other->transform->getTransform(placed);
    EXPECT_EQ(placed[3][0], 4608.0f);
    EXPECT_EQ(placed[3][1], 8704.0f);
}

TEST(MapQuadTest, Level11DataGivesEachTileItsQuarter)
{
    FreshMapTree tree;
    const std::string grid = patternGrid();
    map_root->getQuad(11, 0, 0)->applyMap(grid.c_str());

    EXPECT_TRUE(map_root->findQuad(11, 0, 0)->hasData());
    struct Case {
        int x, y, row0, column0;
    };
    const Case cases[] = {{0, 0, 0, 0}, {512, 0, 0, 8}, {0, 512, 8, 0}, {512, 512, 8, 8}};
    for (const Case &c : cases) {
        MapQuad *tile = map_root->findQuad(12, c.x, c.y);
        ASSERT_NE(tile, nullptr);
        ASSERT_NE(tile->lod_map[1], nullptr);
        EXPECT_EQ(std::string(tile->lod_map[1]), block(grid, c.row0, c.column0, 8)) << c.x << ", " << c.y;
        // Only the node named by the delivery has data of its own.
        EXPECT_FALSE(tile->hasData());
        EXPECT_EQ(tile->lod_kid[1], 0);
        TileMesh *mesh = static_cast<TileMesh *>(tile->selector->getKid(0));
        EXPECT_EQ(mesh->getCells(), 8);
        EXPECT_FLOAT_EQ(mesh->positions[0][2], float(referenceHeight(c.x, c.y)));
        EXPECT_TRUE(attached(tile));
        // A tile that nobody asked to show stays hidden.
        EXPECT_EQ(shownMesh(tile), nullptr);
    }
    MapQuad *node = map_root->findQuad(11, 0, 0);
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(std::string(node->quarters[k]), block(grid, (k & 2) ? 8 : 0, (k & 1) ? 8 : 0, 8));
}

TEST(MapQuadTest, Level8DataBuildsEveryTileAtOneCell)
{
    FreshMapTree tree;
    const std::string grid = patternGrid();
    map_root->getQuad(8, 100, 100)->applyMap(grid.c_str());
    int tiles = 0;
    for (int row = 0; row < 16; row++) {
        for (int column = 0; column < 16; column++) {
            MapQuad *tile = map_root->findQuad(12, column * 512, row * 512);
            ASSERT_NE(tile, nullptr);
            ASSERT_NE(tile->lod_map[4], nullptr);
            EXPECT_EQ(std::string(tile->lod_map[4]), grid.substr(row * 16 + column, 1)) << row << ", " << column;
            EXPECT_EQ(static_cast<TileMesh *>(tile->selector->getKid(tile->lod_kid[4]))->getCells(), 1);
            tiles++;
        }
    }
    EXPECT_EQ(tiles, 256);
    EXPECT_EQ(landscape->terrain_root->getNumKids(), 256);
    EXPECT_EQ(map_root->findQuad(12, 8192, 0), nullptr);
}

TEST(MapQuadTest, MissingMeshIsAskedForOncePerAncestor)
{
    FreshMapTree tree;
    linesSentByClient();
    MapQuad *tile = map_root->getQuad(12, 512, 0);
    tile->setLod(3);
    EXPECT_EQ(linesSentByClient(), std::vector<std::string>{"189 9 512 0"});
    EXPECT_EQ(map_root->findQuad(9, 512, 0)->requested, 1);
    EXPECT_EQ(tile->requested, 0);
    // Another tile under the same level-9 node: already asked for.
    map_root->getQuad(12, 3584, 3584)->setLod(3);
    tile->setLod(3);
    EXPECT_TRUE(linesSentByClient().empty());
    // Other levels of detail have ancestors of their own.
    tile->setLod(0);
    tile->setLod(4);
    EXPECT_EQ(linesSentByClient(), (std::vector<std::string>{"189 12 512 0", "189 8 512 0"}));
    EXPECT_EQ(tile->current_lod, 4);

    // Data that arrives for the wanted level is shown at once.
    map_root->getQuad(8, 512, 0)->applyMap(patternGrid().c_str());
    EXPECT_EQ(shownMesh(tile)->getCells(), 1);
}

TEST(MapQuadTest, MeshForAnotherLevelIsAddedButNotShown)
{
    FreshMapTree tree;
    const std::string grid = patternGrid();
    MapQuad *tile = map_root->getQuad(12, 1024, 512);
    tile->setLod(0);
    linesSentByClient();
    tile->applyMap(grid.c_str());
    TileMesh *fine = shownMesh(tile);
    ASSERT_NE(fine, nullptr);
    EXPECT_EQ(fine->getCells(), 16);
    EXPECT_EQ(std::string(tile->lod_map[0]), grid);

    map_root->getQuad(10, 1024, 512)->applyMap(grid.c_str());
    EXPECT_EQ(tile->selector->getNumKids(), 2);
    EXPECT_EQ(tile->lod_kid[2], 1);
    EXPECT_EQ(shownMesh(tile), fine);
    // Switching levels only changes the selection.
    tile->setLod(2);
    EXPECT_EQ(shownMesh(tile)->getCells(), 4);
    tile->setLod(-1);
    EXPECT_EQ(tile->selector->getSelect(), 0u);
    tile->setLod(0);
    EXPECT_EQ(shownMesh(tile), fine);
    EXPECT_TRUE(linesSentByClient().empty());
    EXPECT_EQ(landscape->terrain_root->getNumKids(), 16);
}

TEST(MapQuadTest, RepeatedDeliveryReplacesTheMesh)
{
    FreshMapTree tree;
    const std::string grid = patternGrid();
    MapQuad *tile = map_root->getQuad(12, 2048, 2048);
    tile->setLod(0);
    linesSentByClient();
    tile->applyMap(grid.c_str());
    TileMesh *first = shownMesh(tile);
    first->ref();  // watch it without keeping it alive for the tile
    size_t heap_after_first = heapInUse();

    for (int round = 0; round < 100; round++) {
        std::string next = grid;
        next[0] = char('A' + round % 26);
        tile->applyMap(next.c_str());
        EXPECT_EQ(tile->selector->getNumKids(), 1);
        EXPECT_EQ(tile->lod_map[0][0], next[0]);
    }
    EXPECT_EQ(tile->lod_kid[0], 0);
    EXPECT_NE(shownMesh(tile), first);
    EXPECT_EQ(shownMesh(tile)->getCells(), 16);
    // The tile let go of its first mesh; ours is the only reference left.
    EXPECT_EQ(first->getRef(), 1);
    ssgDeRefDelete(first);
    EXPECT_EQ(landscape->terrain_root->getNumKids(), 1);
    // A hundred replaced meshes of about 20 KB each would show far above this.
    EXPECT_LT(heapInUse(), heap_after_first + 64 * 1024);

    // The same holds for every level: coarse deliveries never pass five kids.
    for (int round = 0; round < 40; round++)
        for (int level = 8; level <= 12; level++)
            map_root->getQuad(level, 2048, 2048)->applyMap(grid.c_str());
    EXPECT_EQ(tile->selector->getNumKids(), 5);
}

TEST(MapQuadTest, ShortTokensArePaddedToTheFullGrid)
{
    FreshMapTree tree;
    MapQuad *tile = map_root->getQuad(12, 0, 0);
    tile->applyMap("abc");
    EXPECT_EQ(std::string(tile->lod_map[0]), "abc" + std::string(253, '0'));
    map_root->getQuad(8, 0, 0)->applyMap("");
    EXPECT_EQ(std::string(map_root->findQuad(12, 7680, 7680)->lod_map[4]), "0");
    // A token longer than a grid is cut at 256 characters.
    std::string longer = patternGrid() + "EXTRA";
    tile->applyMap(longer.c_str());
    EXPECT_EQ(std::string(tile->lod_map[0]), patternGrid());
}

TEST(MapQuadTest, UpdateLodsSetsTheRingsAroundThePlayer)
{
    FreshMapTree tree;
    Reach reach(7);
    // Far from the ground's edges, every sample point falls in a tile of its own.
    const float px = 20000.7f, py = 30000.2f;
    map_root->updateLods(px, py);
    linesSentByClient();

    // Expected level of each tile offset: the finest square that covers it.
    auto wanted = [](int i, int j) {
        auto within = [&](int low, int high) { return i >= low && i <= high && j >= low && j <= high; };
        if (within(-1, 0))
            return 0;
        if (within(-2, 1))
            return 2;
        if (within(-6, 5))
            return 3;
        return 4;
    };
    auto tileAt = [&](float x, float y, int i, int j) {
        return map_root->findQuad(12, int(x) + 512 * j + 256, int(y) + 512 * i + 256);
    };
    for (int i = -7; i <= 6; i++) {
        for (int j = -7; j <= 6; j++) {
            MapQuad *tile = tileAt(px, py, i, j);
            ASSERT_NE(tile, nullptr);
            EXPECT_EQ(tile->current_lod, wanted(i, j)) << i << ", " << j;
        }
    }
    // The ring outside the square is not created by a first call.
    EXPECT_EQ(tileAt(px, py, -8, 0), nullptr);
    EXPECT_EQ(tileAt(px, py, 0, 7), nullptr);

    // One tile east: the column that left the square is hidden, the new one gets lod 4.
    MapQuad *west = tileAt(px, py, 0, -7);
    map_root->updateLods(px + 512, py);
    linesSentByClient();
    EXPECT_EQ(west->current_lod, -1);
    EXPECT_EQ(west->selector->getSelect(), 0u);
    EXPECT_EQ(tileAt(px, py, 0, 7)->current_lod, 4);
    EXPECT_EQ(tileAt(px, py, 0, 1)->current_lod, 0);
}

TEST(MapQuadTest, UpdateLodsPutsLodZeroAroundTheNearestCorner)
{
    FreshMapTree tree;
    Reach reach(7);
    map_root->updateLods(1000.7f, 300.2f);
    linesSentByClient();
    std::set<std::pair<int, int>> finest;
    for (int row = 0; row < 16; row++)
        for (int column = 0; column < 16; column++)
            if (MapQuad *tile = map_root->findQuad(12, column * 512, row * 512))
                if (tile->current_lod == 0)
                    finest.insert({tile->x, tile->y});
    EXPECT_EQ(finest, (std::set<std::pair<int, int>>{{512, 0}, {1024, 0}, {512, 512}, {1024, 512}}));
    // Points beyond the ground's lower edge fall into its first row of tiles.
    EXPECT_EQ(map_root->findQuad(12, 0, 0)->current_lod, 2);
}

TEST(MapQuadTest, UpdateLodsRequestsEachAncestorOnce)
{
    FreshMapTree tree;
    Reach reach(7);
    map_root->updateLods(1000.7f, 300.2f);
    std::vector<std::string> requests = linesSentByClient();
    std::set<std::string> unique(requests.begin(), requests.end());
    EXPECT_EQ(unique.size(), requests.size());
    // Lod 0: the four tiles themselves; lod 2: the level-10 nodes under the 4 x 4 square.
    for (const char *expected : {"189 12 512 0", "189 12 1024 0", "189 12 512 512", "189 12 1024 512"})
        EXPECT_EQ(unique.count(expected), 1u) << expected;
    for (const std::string &line : requests)
        EXPECT_EQ(line.rfind("189 ", 0), 0u) << line;
    // Moving within the same tiles asks for nothing new.
    map_root->updateLods(1001.5f, 301.0f);
    EXPECT_TRUE(linesSentByClient().empty());
}

TEST(MapQuadTest, ReachZeroHidesAndThenRefinesTheCentre)
{
    FreshMapTree tree;
    Reach reach(0);
    const int px = 20000, py = 30000;
    map_root->updateLods(px, py);
    linesSentByClient();
    auto tileAt = [&](int i, int j) { return map_root->findQuad(12, px + 512 * j + 256, py + 512 * i + 256); };
    // Pass 1 hid the 2 x 2 tiles around the player (where they existed), the later passes refine them again.
    for (int i : {-1, 0})
        for (int j : {-1, 0})
            EXPECT_EQ(tileAt(i, j)->current_lod, 0) << i << ", " << j;
    // Without a 2R square nothing gets lod 4; the 12 x 12 square still gets 3.
    ASSERT_NE(tileAt(0, -6), nullptr);
    EXPECT_EQ(tileAt(0, -6)->current_lod, 3);
    EXPECT_EQ(tileAt(0, -7), nullptr);
    EXPECT_EQ(tileAt(5, 5)->current_lod, 3);
}

TEST(MapQuadTest, WildPositionsStayInsideTheGround)
{
    FreshMapTree tree;
    Reach reach(1);
    struct Case {
        float wild;
        int corner;
    };
    const Case cases[] = {{3.0e9f, 2097151}, {-3.0e9f, 0}, {1.0e38f, 2097151}};
    for (const Case &c : cases) {
        map_root->updateLods(c.wild, c.wild);
        linesSentByClient();
        EXPECT_NE(map_root->findQuad(12, c.corner, c.corner), nullptr) << c.wild;
    }
}

TEST(MapQuadTest, WalkingOnFreesWhatIsLeftBehind)
{
    FreshMapTree tree;
    Reach reach(7);
    const float start_x = 100000.5f, y = 100000.25f;
    const size_t heap_empty = heapInUse();
    map_root->updateLods(start_x, y);
    answerRequests();
    const size_t heap_at_start = heapInUse();
    size_t most_held = 0;
    // 40 tiles east in half-tile steps, every request answered.
    for (int step = 1; step <= 80; step++) {
        const float x = start_x + 256.0f * step;
        map_root->updateLods(x, y);
        answerRequests();
        ASSERT_EQ(nodesOutside(map_root, keptAround(x, y)), 0) << "step " << step;
        most_held = std::max(most_held, heldMeshes().size());
        // Every tile of the rings shows its level of detail, what was freed included.
        for (int i = -7; i <= 6; i++) {
            for (int j = -7; j <= 6; j++) {
                MapQuad *tile = map_root->findQuad(12, int(x) + 256 + 512 * j, int(y) + 256 + 512 * i);
                ASSERT_NE(tile, nullptr);
                TileMesh *shown = shownMesh(tile);
                ASSERT_NE(shown, nullptr) << "step " << step << " tile " << tile->x << ", " << tile->y;
                EXPECT_EQ(shown->getCells(), MAP_GRID_SIDE >> tile->current_lod);
            }
        }
    }
    EXPECT_LE(most_held, size_t((2 * KEPT_TILES + 1) * (2 * KEPT_TILES + 1)));
    EXPECT_EQ(map_root->findQuad(12, int(start_x), int(y)), nullptr);
    // Measured: 841 tiles with meshes at the start, at most 957 on the way; the tree's heap
    // 3.0 MB, then 4.1 MB. The tiles walked past and kept would add 4 MB.
    EXPECT_LT(heapInUse() - heap_empty, (heap_at_start - heap_empty) * 8 / 5);
}

TEST(MapQuadTest, ToAndFroAtTheEdgesBuildsAndFreesNothing)
{
    Reach reach(7);
    // One step apart: across a tile's edge the kept area moves by a column,
    // across a tile's middle the rings do.
    struct Case {
        float west, east;
    };
    const Case cases[] = {{100351.5f, 100361.5f}, {100603.5f, 100613.5f}};
    const float y = 100000.25f;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.west);
        FreshMapTree tree;
        map_root->updateLods(c.west, y);
        answerRequests();
        for (float x : {c.east, c.west}) {
            map_root->updateLods(x, y);
            answerRequests();
        }
        const HeldMeshes settled = heldMeshes();
        for (int round = 0; round < 5; round++) {
            for (float x : {c.east, c.west}) {
                map_root->updateLods(x, y);
                EXPECT_EQ(heldMeshes(), settled) << "round " << round << " at " << x;
            }
        }
        EXPECT_TRUE(linesSentByClient().empty());
    }
}

TEST(MapQuadTest, FreedTilesComeBackFromTheCacheWithoutRequests)
{
    FreshMapTree tree;
    Reach reach(7);
    const float start_x = 100000.5f, far_x = start_x + 40 * 512, y = 100000.25f;
    map_root->updateLods(start_x, y);
    const int first_requests = answerRequests();
    ASSERT_GT(first_requests, 0);
    std::map<std::pair<int, int>, std::string> finest;
    for (const auto &[corner, meshes] : heldMeshes())
        if (MapQuad *tile = map_root->findQuad(12, corner.first, corner.second); tile->lod_map[0] != nullptr)
            finest[corner] = tile->lod_map[0];
    ASSERT_EQ(finest.size(), 4u);

    map_root->updateLods(far_x, y);
    answerRequests();
    ASSERT_EQ(map_root->findQuad(12, int(start_x), int(y)), nullptr);
    map_root->updateLods(start_x, y);
    EXPECT_TRUE(linesSentByClient().empty());
    for (const auto &[corner, grid] : finest) {
        MapQuad *tile = map_root->findQuad(12, corner.first, corner.second);
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(std::string(tile->lod_map[0]), grid);
        EXPECT_EQ(shownMesh(tile)->getCells(), 16);
    }

    // The control: without the files the same nodes are asked for again.
    map_root->updateLods(far_x, y);
    for (const std::string &name : cacheNames())
        std::filesystem::remove("cache/" + name);
    map_root->updateLods(start_x, y);
    EXPECT_EQ(answerRequests(), first_requests);
}

TEST(MapQuadTest, TilesFreedUnderTheirDataAreCutFromItAgain)
{
    // (level of the delivery, the lod its tiles take)
    for (int level = 8; level <= 11; level++) {
        SCOPED_TRACE(level);
        FreshMapTree tree;
        const int lod = TILE_LEVEL - level, size = mapNodeSize(level), x = 5 * size, y = 3 * size;
        map_root->getQuad(level, x, y)->applyMap(nodeGrid(level, x, y).c_str());
        std::map<std::pair<int, int>, std::string> cut;
        for (const auto &[corner, meshes] : heldMeshes())
            cut[corner] = map_root->findQuad(12, corner.first, corner.second)->lod_map[lod];
        ASSERT_EQ(cut.size(), size_t(size / TILE_SIZE * size / TILE_SIZE));

        // Keep the node's lowest row of tiles only, then everything again.
        map_root->keepArea({x, y, x + size, y + TILE_SIZE});
        EXPECT_EQ(heldMeshes().size(), size_t(size / TILE_SIZE));
        map_root->keepArea(MAP_WHOLE_WORLD);
        for (const auto &[corner, grid] : cut) {
            MapQuad *tile = map_root->getQuad(12, corner.first, corner.second);
            tile->setLod(lod);
            EXPECT_EQ(std::string(tile->lod_map[lod]), grid) << corner.first << ", " << corner.second;
            ASSERT_NE(shownMesh(tile), nullptr);
            EXPECT_EQ(shownMesh(tile)->getCells(), MAP_GRID_SIDE >> lod);
        }
        EXPECT_TRUE(linesSentByClient().empty());
        EXPECT_TRUE(cacheNames().empty());
    }
}

TEST(MapQuadTest, FarDeliveriesAreCachedButNotBuilt)
{
    FreshMapTree tree;
    Reach reach(7);
    const float px = 100000.5f, py = 100000.25f;
    map_root->updateLods(px, py);
    answerRequests();
    const HeldMeshes near_by = heldMeshes();
    // Level-8 nodes and tiles all over the world, but none near the player.
    struct Delivery {
        int level, x, y;
    };
    std::vector<Delivery> deliveries;
    std::set<std::string> names = cacheNames();
    for (int k = 0; k < 1000; k++) {
        const int level = k % 2 ? 8 : 12, size = mapNodeSize(level);
        const int x = (k * 37 % (MAP_WORLD_SIZE / size)) * size, y = (k * 91 % (MAP_WORLD_SIZE / size)) * size;
        if (std::abs(x - px) < 40000 && std::abs(y - py) < 40000)
            continue;
        deliveries.push_back({level, x, y});
        char *name = mapCacheFileName(level, x + 100, y + 200);
        names.insert(name + strlen("cache/"));
        delete[] name;
    }
    const size_t heap_before = heapInUse();
    for (const Delivery &d : deliveries)
        receiveMap(d.level, d.x + 100, d.y + 200, heapText(nodeGrid(d.level, d.x, d.y)));
    // Nothing of them stays in memory but their files' entries in the cache's
    // index; a node with its tiles would take some 700 KB each.
    EXPECT_LT(heapInUse(), heap_before + 64 * 1024 + deliveries.size() * CACHE_ENTRY_BYTES);
    EXPECT_EQ(heldMeshes(), near_by);
    EXPECT_EQ(nodesOutside(map_root, keptAround(px, py)), 0);
    EXPECT_EQ(cacheNames(), names);

    // Where the player goes, the file of its level-8 node answers (the finer levels are asked for).
    const int there_x = 37 * 8192, there_y = 91 * 8192;
    map_root->updateLods(there_x + 4096.5f, there_y + 4096.5f);
    const std::vector<std::string> requests = linesSentByClient();
    EXPECT_FALSE(requests.empty());
    for (const std::string &line : requests)
        EXPECT_NE(line.rfind("189 8 ", 0), 0u) << line;
    EXPECT_EQ(shownMesh(map_root->findQuad(12, there_x + 512, there_y + 512))->getCells(), 1);

    // Before the player has ever moved, nothing is kept at all.
    delete map_root;
    map_root = new MapQuad(nullptr, 0, 0, 0);
    receiveMap(12, 512, 512, heapText(patternGrid()));
    EXPECT_EQ(map_root->findQuad(12, 512, 512), nullptr);
    EXPECT_EQ(cacheFile("c0020000200.map"), patternGrid());
}
