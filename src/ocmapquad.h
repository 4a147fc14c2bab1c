// ocmapquad.h -- the quad-tree of map nodes with the tiles' levels of detail
#pragma once

class ssgSelector;
class ssgTransform;
class TileMesh;

// The ground is a square of 2^21 units; level 12 nodes are the 512-unit tiles.
constexpr int MAP_ROOT_LEVEL = 0;
constexpr int MAP_WORLD_SHIFT = 21;
constexpr int TILE_LEVEL = 12;
// Resolutions per tile: lod n has 16 >> n cells per side.
constexpr int NUM_VISIBLE_LEVELS = 5;
// Map data arrives for levels 8 to 12 only.
constexpr int MAP_LOWEST_DATA_LEVEL = TILE_LEVEL - (NUM_VISIBLE_LEVELS - 1);
// Every delivered grid is 16 x 16 characters; shorter tokens are padded with MAP_GRID_FILL.
constexpr int MAP_GRID_SIDE = 16;
constexpr int MAP_TOKEN_LENGTH = MAP_GRID_SIDE * MAP_GRID_SIDE;
constexpr char MAP_GRID_FILL = '0';
// No mesh of that level of detail yet.
constexpr int MAP_NO_MESH = -2;
constexpr int MAP_HIDDEN = -1;

class MapQuad {
public:
    MapQuad(MapQuad *parent, int level, int x, int y);
    // Frees the subtree, its grids, and its meshes once nothing else holds them.
    ~MapQuad();
    MapQuad(const MapQuad &) = delete;
    MapQuad &operator=(const MapQuad &) = delete;

    // The existing node of `level` containing (px, py), or null; creates nothing.
    MapQuad *findQuad(int level, int px, int py);
    // As findQuad, creating missing nodes on the way; null only for a level outside 0..12.
    MapQuad *getQuad(int level, int px, int py);
    bool hasData() const { return has_data; }
    // Builds the meshes below this node from a grid of up to 256 characters (copied).
    void applyMap(const char *map);
    // On a tile: -1 hides it, 0..4 shows that mesh or fetches its data.
    void setLod(int lod);
    // The rings of levels of detail around the player at (px, py).
    void updateLods(float px, float py);
    // Raises *height to the highest terrain surface under (px, py), taking
    // only the tiles whose shown meshes can hold the point: the same value,
    // bit for bit, as a height test of the whole scene, whose objects take no part.
    void raiseToGround(float px, float py, float *height);

    MapQuad *parent;
    MapQuad *kids[4];
    char *quarters[4];
    ssgSelector *selector;
    int lod_kid[NUM_VISIBLE_LEVELS];
    ssgTransform *transform;
    int level;
    int x;
    int y;
    int mid_x;
    int mid_y;
    int requested;
    char *lod_map[NUM_VISIBLE_LEVELS];
    bool has_data;
    int current_lod;

private:
    MapQuad *kid(int k);
    void raiseToSurface(float px, float py, float *height);
    int childFor(int px, int py) const;
    void build(int lod, const char *map);
    void buildMesh(int lod, const char *map);
    void splitMap(int lod, const char *map);
};

// Takes over `map` (new[]): writes the cache file and applies the grid.
void receiveMap(int level, int x, int y, char *map);
// Applies the cache file of (level, x, y), or asks the server for it.
void loadOrRequestMap(int level, int x, int y);
// "cache/%01x%05x%05x.map" for the node; the caller owns the text (delete[]).
char *mapCacheFileName(int level, int x, int y);

extern MapQuad *map_root;
