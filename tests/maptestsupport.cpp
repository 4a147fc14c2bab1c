// maptestsupport.cpp -- what the tests of the quad-tree, the cache and the rings share
#include "maptestsupport.h"

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>
#include <plib/ssg.h>

#include "occonfig.h"
#include "oclandscape.h"
#include "gl_environment.h"
#include "testsupport.h"

TileMesh *shownMesh(MapQuad *tile)
{
    for (int k = 0; k < tile->selector->getNumKids(); k++)
        if (tile->selector->isSelected(k))
            return static_cast<TileMesh *>(tile->selector->getKid(k));
    return nullptr;
}

bool attached(MapQuad *tile)
{
    return tile->transform->getNumParents() == 1 && tile->transform->getParent(0) == landscape->terrain_root &&
           tile->transform->getNumKids() == 1 && tile->transform->getKid(0) == tile->selector;
}

std::string cacheFile(const std::string &name) { return readFile("cache/" + name); }

// The names in the cache folder, whatever they are.
std::set<std::string> cacheNames()
{
    std::set<std::string> names;
    for (const std::filesystem::directory_entry &entry : std::filesystem::directory_iterator("cache"))
        names.insert(entry.path().filename().string());
    return names;
}

// A grid of the node's own, so that tiles built from different nodes differ.
std::string nodeGrid(int level, int x, int y)
{
    const int size = mapNodeSize(level);
    const int seed = level * 13 + x / size * 3 + y / size * 5;
    std::string grid;
    for (int cell = 0; cell < 256; cell++)
        grid += char('!' + (cell * 7 + seed) % 94);
    return grid;
}

// Answers every map request sent since the last call, as a server would; gives how many there were.
int answerRequests()
{
    int answered = 0;
    for (const std::string &line : linesSentByClient()) {
        int level = 0, x = 0, y = 0;
        if (sscanf(line.c_str(), "189 %d %d %d", &level, &x, &y) != 3) {
            ADD_FAILURE() << "not a map request: " << line;
            continue;
        }
        receiveMap(level, x, y, heapText(nodeGrid(level, x, y)));
        answered++;
    }
    return answered;
}

namespace {

void collectMeshes(MapQuad *node, HeldMeshes *held)
{
    if (node->level == TILE_LEVEL) {
        for (int k = 0; k < node->selector->getNumKids(); k++)
            (*held)[{node->x, node->y}].push_back(node->selector->getKid(k));
        return;
    }
    for (MapQuad *child : node->kids)
        if (child != nullptr)
            collectMeshes(child, held);
}

}  // namespace

HeldMeshes heldMeshes()
{
    HeldMeshes held;
    collectMeshes(map_root, &held);
    return held;
}
