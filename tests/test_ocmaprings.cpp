// test_ocmaprings.cpp -- the rings' state: only the rings show after any move, an update skipped only when it would change nothing, tiles drawn nearest first
#include <gtest/gtest.h>
#include <plib/ssg.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "gl_environment.h"
#include "maptestsupport.h"
#include "oclandscape.h"
#include "ocmapquad.h"
#include "ocmaprings.h"
#include "testsupport.h"

namespace {

// The tile column or row the rings are sampled from for a coordinate.
int originTile(float p) { return (int(p) + TILE_SIZE / 2) / TILE_SIZE; }

// The tiles showing a mesh that lie outside every ring square around (px, py):
// the squares are [-k, k - 1] tiles around the origin tile, the widest k of
// them the larger of the reach and lod 3's.
std::vector<std::string> shownOutsideTheRings(float px, float py, int reach, int *shown)
{
    const int widest = std::max(reach, MAP_LOD3_REACH);
    std::vector<std::string> outside;
    *shown = 0;
    for (const auto &[corner, meshes] : heldMeshes()) {
        MapQuad *tile = map_root->findQuad(TILE_LEVEL, corner.first, corner.second);
        if (shownMesh(tile) == nullptr)
            continue;
        ++*shown;
        const int column = corner.first / TILE_SIZE - originTile(px), row = corner.second / TILE_SIZE - originTile(py);
        if (column < -widest || column >= widest || row < -widest || row >= widest)
            outside.push_back(std::to_string(corner.first) + "," + std::to_string(corner.second));
    }
    return outside;
}

void describeNode(MapQuad *node, std::string *state)
{
    char line[256];
    snprintf(line, sizeof line, "%d %d %d r%d d%d m%d", node->level, node->x, node->y, node->requested,
             int(node->has_data), int(node->delivered_map != nullptr));
    *state += line;
    if (node->level == TILE_LEVEL) {
        snprintf(line, sizeof line, " lod %d kids %d %d %d %d %d sel", node->current_lod, node->lod_kid[0],
                 node->lod_kid[1], node->lod_kid[2], node->lod_kid[3], node->lod_kid[4]);
        *state += line;
        for (int k = 0; k < node->selector->getNumKids(); k++) {
            snprintf(line, sizeof line, " %d:%p", int(node->selector->isSelected(k)),
                     static_cast<void *>(node->selector->getKid(k)));
            *state += line;
        }
    }
    *state += "\n";
    for (MapQuad *child : node->kids)
        if (child != nullptr)
            describeNode(child, state);
}

// Every node's flags, every tile's levels, meshes and selection, and the terrain's drawing order.
std::string treeState()
{
    std::string state;
    describeNode(map_root, &state);
    for (int k = 0; k < landscape->terrain_root->getNumKids(); k++) {
        char entry[32];
        snprintf(entry, sizeof entry, "%p ", static_cast<void *>(landscape->terrain_root->getKid(k)));
        state += entry;
    }
    return state;
}

// The first line that differs between two states, or nothing.
std::string firstDifference(const std::string &a, const std::string &b)
{
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        at++;
    if (at == a.size() && at == b.size())
        return "";
    const size_t line = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
    return "at " + std::to_string(at) + ": " + a.substr(line, 200) + " | " + b.substr(line, 200);
}

// Answers the requests of `lines`, as a server would.
void answer(const std::vector<std::string> &lines)
{
    for (const std::string &line : lines) {
        int level = 0, x = 0, y = 0;
        ASSERT_EQ(sscanf(line.c_str(), "189 %d %d %d", &level, &x, &y), 3) << line;
        receiveMap(level, x, y, heapText(nodeGrid(level, x, y)));
    }
}

}  // namespace

TEST(MapRingsTest, OnlyTheRingsShowAfterWalksAndJumps)
{
    for (int reach : {7, 3}) {
        SCOPED_TRACE("reach " + std::to_string(reach));
        FreshMapTree tree;
        Reach kept(reach);
        // Jumps of about 2,000 units and back, steps along a row and a column.
        struct Place {
            float x, y;
        };
        std::vector<Place> places = {{101000.7f, 100300.2f}, {102300.5f, 102298.5f}, {101000.7f, 100300.2f}};
        for (int k = 1; k <= 40; k++)
            places.push_back({101000.7f + 30.0f * k, 100300.2f + 7.0f * k});
        places.push_back({109000.5f, 109000.5f});
        places.push_back({107000.5f, 109000.5f});
        const int widest = std::max(reach, MAP_LOD3_REACH);
        for (const Place &p : places) {
            map_root->updateLods(p.x, p.y);
            while (answerRequests() > 0)
                map_root->updateLods(p.x, p.y);
            int shown = 0;
            EXPECT_EQ(shownOutsideTheRings(p.x, p.y, reach, &shown), std::vector<std::string>{})
                << p.x << " " << p.y;
            // The control: every tile of the squares shows its mesh.
            EXPECT_EQ(shown, 4 * widest * widest) << p.x << " " << p.y;
        }
    }
}

TEST(MapRingsTest, AnUpdateIsSkippedOnlyWhenItWouldSetEveryTileAsItIs)
{
    std::mt19937 random(28);
    for (int reach : {7, 2}) {
        SCOPED_TRACE("reach " + std::to_string(reach));
        FreshMapTree tree;
        Reach kept(reach);
        float x = 50000.5f, y = 60000.25f;
        std::vector<std::string> waiting;
        int skipped = 0;
        for (int move = 0; move < 300; move++) {
            const int kind = int(random() % 10);
            if (kind == 0) {
                // A jump, up to a few thousand units.
                x += float(int(random() % 6001) - 3000);
                y += float(int(random() % 6001) - 3000);
            } else {
                x += float(int(random() % 41) - 20) + 0.25f;
                y += float(int(random() % 21) - 10);
            }
            const int updates = map_root->rings->getFullUpdates();
            map_root->updateLods(x, y);
            skipped += map_root->rings->getFullUpdates() == updates;
            for (const std::string &line : linesSentByClient())
                waiting.push_back(line);
            // The update in full at the same place changes nothing, whether the move ran in full or was skipped.
            const std::string after = treeState();
            map_root->rings->forget();
            map_root->updateLods(x, y);
            ASSERT_EQ(firstDifference(treeState(), after), "") << "move " << move << " to " << x << " " << y;
            ASSERT_EQ(linesSentByClient(), std::vector<std::string>{}) << "move " << move;
            // The answers come at once, a few moves late, or not at all.
            if (random() % 3 != 0) {
                answer(waiting);
                waiting.clear();
            } else if (random() % 5 == 0) {
                waiting.clear();
            }
        }
        // The control: most steps stay within the rings' tiles and change nothing.
        EXPECT_GT(skipped, 50);
    }
}

TEST(MapRingsTest, TilesShowingAMeshAreDrawnNearestFirst)
{
    FreshMapTree tree;
    Reach kept(7);
    float x = 30000.5f;
    const float y = 30000.5f;
    for (int step = 0; step <= 120; step++, x += 10) {
        map_root->updateLods(x, y);
        if (answerRequests() > 0)
            map_root->updateLods(x, y);
    }
    // The order is set when the rings change: after a step across a tile's middle line.
    x = (float(originTile(x) + 1) * TILE_SIZE - TILE_SIZE / 2) + 0.5f;
    map_root->updateLods(x, y);
    while (answerRequests() > 0)
        map_root->updateLods(x, y);
    ssgBranch *terrain = landscape->terrain_root;
    float last = 0;
    bool showing = true;
    int shown = 0;
    for (int k = 0; k < terrain->getNumKids(); k++) {
        ssgTransform *tile = static_cast<ssgTransform *>(terrain->getKid(k));
        ssgSelector *selector = static_cast<ssgSelector *>(tile->getKid(0));
        bool shows = false;
        for (int m = 0; m < selector->getNumKids(); m++)
            shows = shows || selector->isSelected(m);
        // Every tile that shows something comes before every one that does not.
        EXPECT_FALSE(shows && !showing) << k;
        showing = shows;
        if (!shows)
            continue;
        shown++;
        sgMat4 place;
        tile->getTransform(place);
        // From the rings' centre, the tile corner nearest to the player.
        const float dx = place[3][0] + TILE_SIZE / 2 - float(originTile(x) * TILE_SIZE),
                    dy = place[3][1] + TILE_SIZE / 2 - float(originTile(y) * TILE_SIZE);
        EXPECT_GE(dx * dx + dy * dy, last) << k;
        last = dx * dx + dy * dy;
    }
    EXPECT_EQ(shown, 196);
    EXPECT_GT(terrain->getNumKids(), shown);
}
