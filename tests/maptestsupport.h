// maptestsupport.h -- what the tests of the quad-tree, the cache and the rings share
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "occonfig.h"
#include "ocmapquad.h"
#include "octilemesh.h"

class ssgEntity;

// The mesh the tile's selector shows, or null.
TileMesh *shownMesh(MapQuad *tile);
// Whether the tile hangs under the terrain branch with its selector.
bool attached(MapQuad *tile);
// The content of cache/NAME.
std::string cacheFile(const std::string &name);
// The names in the cache folder, whatever they are.
std::set<std::string> cacheNames();
// A grid of the node's own, so that tiles built from different nodes differ.
std::string nodeGrid(int level, int x, int y);
// Answers every map request sent since the last call, as a server would; gives how many there were.
int answerRequests();
// Every tile with a mesh, by its corner, with its meshes in the selector's order.
using HeldMeshes = std::map<std::pair<int, int>, std::vector<ssgEntity *>>;
HeldMeshes heldMeshes();

// Keeps config's reach for one test.
class Reach {
public:
    explicit Reach(int lod) : saved(config->lod) { config->lod = lod; }
    ~Reach() { config->lod = saved; }

private:
    int saved;
};
