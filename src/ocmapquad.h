// ocmapquad.h -- the quad-tree of map nodes with the tiles' levels of detail
#pragma once

class MapCache;
class MapRings;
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
constexpr int MAP_WORLD_SIZE = 1 << MAP_WORLD_SHIFT;
// The half side, in tiles, of the square of lod 3 around the player (the
// squares of lod 2 and 0 lie within it; the outer square's is the rc's lod).
constexpr int MAP_LOD3_REACH = 6;
// Tiles are freed once they lie this many tiles beyond the rings' reach from
// the player's tile (a level-9 node's side): a walk to and fro at either edge
// builds and frees nothing, and the margin costs as little at lod 72 as at 7.
constexpr int MAP_KEEP_MARGIN = 8;
// The terrain's height tests start this high above the ground.
constexpr float MAP_HEIGHT_PROBE = 100000.0f;

constexpr int mapNodeSize(int level) { return 1 << (MAP_WORLD_SHIFT - level); }

// A rectangle of world units, [x0, x1) x [y0, y1).
struct MapArea {
    int x0, y0, x1, y1;
};
constexpr MapArea MAP_WHOLE_WORLD = {0, 0, MAP_WORLD_SIZE, MAP_WORLD_SIZE};
constexpr MapArea MAP_NOWHERE = {0, 0, 0, 0};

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
    // The rings of levels of detail around the player at (px, py), after
    // keeping only the area of tiles around them.
    void updateLods(float px, float py);
    // On map_root: frees every node that lies wholly outside the area, and
    // builds nothing outside it from then on. Until the first call nothing is kept.
    void keepArea(const MapArea &area);
    // On map_root: whether the node of `level` holding (px, py) reaches into the kept area.
    bool keeps(int level, int px, int py) const;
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
    // The grid delivered for this node itself: its tiles, built only inside
    // the kept area and freed outside it, are rebuilt from it when needed.
    char *delivered_map;
    // On map_root only: the area whose tiles are kept, the index of the
    // cache folder and the rings' state (both null on every other node).
    MapArea kept;
    MapCache *cache;
    MapRings *rings;
    // On a tile: its place in the rings' list of shown tiles (-1: hidden),
    // and the stamp of the last update whose rings covered it.
    int shown_index;
    unsigned ring_stamp;

private:
    MapQuad *kid(int k);
    MapQuad *root();
    // setLod within an update, which knows the root and what it changes.
    void applyLod(int lod, MapRings *state);
    void prune(const MapArea &area);
    void buildFromAncestor(int lod, const MapQuad *ancestor);
    void raiseToSurface(float px, float py, float *height);
    int childFor(int px, int py) const;
    void build(int lod, const char *map, const MapArea &area);
    void buildMesh(int lod, const char *map);
    void splitMap(int lod, const char *map);
};

// Takes over `map` (new[]): writes the cache file and, when the node reaches
// into the kept area, applies the grid. Nodes outside levels 8..12 or outside
// the world are ignored.
void receiveMap(int level, int x, int y, char *map);
// Applies the cache file of (level, x, y), or asks the server for it.
void loadOrRequestMap(int level, int x, int y);
// "cache/%01x%05x%05x.map" with the line's level, x and y; the caller owns the text (delete[]).
char *mapCacheFileName(int level, int x, int y);
// Whether (level, x, y) names a node that can have map data: level 8..12, x and y inside the world.
bool isMapNode(int level, int x, int y);

extern MapQuad *map_root;
