// ocmapquad.cpp -- the quad-tree of map nodes with the tiles' levels of detail
#include "ocmapquad.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstring>
#include <plib/ssg.h>

#include "occonfig.h"
#include "oclandscape.h"
#include "ocmapcache.h"
#include "ocmaprings.h"
#include "octext.h"
#include "octilemesh.h"

MapQuad *map_root = nullptr;

namespace {

// Truncation toward zero, kept inside the int range (a wild position must not overflow).
long long truncateCoordinate(float value)
{
    if (std::isnan(value))
        return 0;
    if (value >= float(INT_MAX))
        return INT_MAX;
    if (value <= float(INT_MIN))
        return INT_MIN;
    return (long long)value;
}

int clampToInt(long long value)
{
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return int(value);
}

// A point this close to a tile's edge may lie on the neighbour's mesh too
// (the edges are whole numbers; the point's rounding is far finer).
constexpr float MAP_EDGE_MARGIN = 1.0f;

int tileSearchCoordinate(float value) { return clampToInt(truncateCoordinate(value)); }

bool isStrip(TileMesh *mesh, ssgLeaf *leaf)
{
    // The strips come first among the mesh's kids, one per row of cells.
    for (int k = 0; k < mesh->getCells(); k++)
        if (mesh->getKid(k) == leaf)
            return true;
    return false;
}

// The n x n block of a grid of the given side from (row0, column0), NUL-terminated into `block`.
void cutBlock(char *block, const char *grid, int side, int row0, int column0, int n)
{
    for (int r = 0; r < n; r++)
        memcpy(block + r * n, grid + (row0 + r) * side + column0, n);
    block[n * n] = '\0';
}

// The square of `size` units from (x, y) against an area.
bool squareOverlaps(int x, int y, int size, const MapArea &area)
{
    return x < area.x1 && x + size > area.x0 && y < area.y1 && y + size > area.y0;
}

bool squareWithin(int x, int y, int size, const MapArea &area)
{
    return x >= area.x0 && x + size <= area.x1 && y >= area.y0 && y + size <= area.y1;
}

long long clampToWorld(long long value) { return std::clamp(value, 0LL, (long long)MAP_WORLD_SIZE); }

// The tiles within the rings' reach and the margin of the player's tile.
MapArea areaKeptAround(float px, float py, int lod)
{
    const long long reach = std::max(lod, MAP_LOD3_REACH) + 1LL + MAP_KEEP_MARGIN;
    // Beyond the world's edges the rings fall into its edge tiles.
    const long long tile_x = std::clamp(truncateCoordinate(px), 0LL, MAP_WORLD_SIZE - 1LL) / TILE_SIZE;
    const long long tile_y = std::clamp(truncateCoordinate(py), 0LL, MAP_WORLD_SIZE - 1LL) / TILE_SIZE;
    return {int(clampToWorld((tile_x - reach) * TILE_SIZE)), int(clampToWorld((tile_y - reach) * TILE_SIZE)),
            int(clampToWorld((tile_x + reach + 1) * TILE_SIZE)), int(clampToWorld((tile_y + reach + 1) * TILE_SIZE))};
}

}  // namespace

MapQuad::MapQuad(MapQuad *parent, int level, int x, int y)
    : parent(parent), kids{}, quarters{}, selector(new ssgSelector()), lod_kid{}, transform(new ssgTransform()),
      level(level), x(x), y(y), mid_x(x + mapNodeSize(level) / 2), mid_y(y + mapNodeSize(level) / 2), requested(0),
      lod_map{}, has_data(false), current_lod(MAP_HIDDEN), delivered_map(nullptr), kept(MAP_NOWHERE),
      cache(parent == nullptr ? new MapCache() : nullptr), rings(parent == nullptr ? new MapRings() : nullptr),
      shown_index(-1), ring_stamp(0)
{
    assert(level >= MAP_ROOT_LEVEL && level <= TILE_LEVEL);
    // The node keeps its own reference to both, so the scene graph letting go frees nothing.
    selector->ref();
    selector->select(0);
    transform->ref();
    sgVec3 position = {float(x), float(y), 0.0f};
    transform->setTransform(position);
    if (level == TILE_LEVEL) {
        for (int &kid_index : lod_kid)
            kid_index = MAP_NO_MESH;
    }
}

MapQuad::~MapQuad()
{
    for (MapQuad *child : kids)
        delete child;
    if (shown_index >= 0)
        root()->rings->hide(this);
    for (char *grid : quarters)
        delete[] grid;
    for (char *grid : lod_map)
        delete[] grid;
    delete[] delivered_map;
    delete cache;
    delete rings;
    while (transform->getNumParents() > 0)
        transform->getParent(0)->removeKid(transform);
    ssgDeRefDelete(transform);
    ssgDeRefDelete(selector);
}

int MapQuad::childFor(int px, int py) const
{
    if (px < mid_x)
        return py < mid_y ? 0 : 2;
    return py < mid_y ? 1 : 3;
}

MapQuad *MapQuad::kid(int k)
{
    if (kids[k] == nullptr) {
        int kid_x = (k & 1) ? mid_x : x;
        int kid_y = (k & 2) ? mid_y : y;
        kids[k] = new MapQuad(this, level + 1, kid_x, kid_y);
    }
    return kids[k];
}

MapQuad *MapQuad::root()
{
    MapQuad *node = this;
    while (node->parent != nullptr)
        node = node->parent;
    return node;
}

MapQuad *MapQuad::findQuad(int wanted, int px, int py)
{
    if (wanted < level || wanted > TILE_LEVEL)
        return nullptr;
    MapQuad *node = this;
    while (node != nullptr && node->level != wanted)
        node = node->kids[node->childFor(px, py)];
    return node;
}

MapQuad *MapQuad::getQuad(int wanted, int px, int py)
{
    if (wanted < level || wanted > TILE_LEVEL)
        return nullptr;
    MapQuad *node = this;
    while (node->level != wanted)
        node = node->kid(node->childFor(px, py));
    return node;
}

void MapQuad::applyMap(const char *map)
{
    // Only levels 8..12 have a level of detail to build.
    if (level < MAP_LOWEST_DATA_LEVEL)
        return;
    has_data = true;
    // A short token would make the split read past its end: pad it to the full grid.
    char grid[MAP_TOKEN_LENGTH + 1];
    size_t length = strnlen(map, MAP_TOKEN_LENGTH);
    memcpy(grid, map, length);
    memset(grid + length, MAP_GRID_FILL, MAP_TOKEN_LENGTH - length);
    grid[MAP_TOKEN_LENGTH] = '\0';
    delete[] delivered_map;
    delivered_map = copyText(grid, MAP_TOKEN_LENGTH);
    MapQuad *top = root();
    // New meshes change what the rings show.
    top->rings->forget();
    build(TILE_LEVEL - level, grid, top->kept);
}

void MapQuad::build(int lod, const char *map, const MapArea &area)
{
    if (level == TILE_LEVEL) {
        buildMesh(lod, map);
        return;
    }
    splitMap(lod, map);
    for (int k = 0; k < 4; k++) {
        // Tiles outside the kept area would only be freed again.
        if (squareOverlaps((k & 1) ? mid_x : x, (k & 2) ? mid_y : y, mapNodeSize(level + 1), area))
            kid(k)->build(lod, quarters[k], area);
    }
}

void MapQuad::splitMap(int lod, const char *map)
{
    int below = level - (TILE_LEVEL - lod);
    int n = (MAP_GRID_SIDE / 2) >> below;
    int side = 2 * n;
    for (int k = 0; k < 4; k++) {
        int row0 = (k & 2) ? n : 0;
        int column0 = (k & 1) ? n : 0;
        char *quarter = new char[n * n + 1];
        cutBlock(quarter, map, side, row0, column0, n);
        delete[] quarters[k];
        quarters[k] = quarter;
    }
}

void MapQuad::buildMesh(int lod, const char *map)
{
    int cells = MAP_GRID_SIDE >> lod;
    delete[] lod_map[lod];
    lod_map[lod] = copyText(map, cells * cells);
    TileMesh *mesh = landscape->buildTile(x, y, cells, lod_map[lod]);
    if (lod_kid[lod] >= 0) {
        // A repeated delivery replaces its level's mesh, so the selector's 32 kids suffice.
        selector->replaceKid(lod_kid[lod], mesh);
    } else {
        lod_kid[lod] = selector->getNumKids();
        selector->addKid(mesh);
        if (selector->getNumKids() == 1) {
            landscape->terrain_root->addKid(transform);
            transform->addKid(selector);
        }
    }
    if (lod == current_lod)
        selector->selectStep(lod_kid[lod]);
}

void MapQuad::setLod(int lod)
{
    MapRings *state = root()->rings;
    state->forget();
    applyLod(lod, state);
}

void MapQuad::applyLod(int lod, MapRings *state)
{
    assert(lod >= MAP_HIDDEN);
    assert(lod < NUM_VISIBLE_LEVELS);
    assert(level == TILE_LEVEL);
    if (current_lod == MAP_HIDDEN && lod != MAP_HIDDEN)
        state->show(this);
    else if (current_lod != MAP_HIDDEN && lod == MAP_HIDDEN)
        state->hide(this);
    current_lod = lod;
    if (lod == MAP_HIDDEN) {
        selector->select(0);
        return;
    }
    if (lod_kid[lod] >= 0) {
        selector->selectStep(lod_kid[lod]);
        return;
    }
    MapQuad *ancestor = this;
    for (int step = 0; step < lod; step++)
        ancestor = ancestor->parent;
    // The data came while this tile lay outside the kept area, or before it was freed.
    if (ancestor->delivered_map != nullptr) {
        buildFromAncestor(lod, ancestor);
        return;
    }
    if (ancestor->requested)
        return;
    ancestor->requested = 1;
    loadOrRequestMap(TILE_LEVEL - lod, x, y);
}

void MapQuad::buildFromAncestor(int lod, const MapQuad *ancestor)
{
    // The tile's share of the ancestor's grid, as the splits down to it would cut it.
    const int n = MAP_GRID_SIDE >> lod;
    char block[MAP_TOKEN_LENGTH + 1];
    cutBlock(block, ancestor->delivered_map, MAP_GRID_SIDE, (y - ancestor->y) / TILE_SIZE * n,
             (x - ancestor->x) / TILE_SIZE * n, n);
    buildMesh(lod, block);
}

void MapQuad::prune(const MapArea &area)
{
    const int size = mapNodeSize(level + 1);
    for (MapQuad *&child : kids) {
        if (child == nullptr || squareWithin(child->x, child->y, size, area))
            continue;
        if (squareOverlaps(child->x, child->y, size, area)) {
            child->prune(area);
            continue;
        }
        delete child;
        child = nullptr;
    }
}

void MapQuad::keepArea(const MapArea &area)
{
    assert(parent == nullptr);
    kept = area;
    prune(area);
    rings->forget();
}

bool MapQuad::keeps(int node_level, int px, int py) const
{
    const int size = mapNodeSize(node_level);
    return squareOverlaps(px & ~(size - 1), py & ~(size - 1), size, kept);
}

void MapQuad::updateLods(float px, float py)
{
    const MapArea area = areaKeptAround(px, py, config->lod);
    const long long reach = config->lod;
    const long long origin_x = truncateCoordinate(px) + TILE_SIZE / 2;
    const long long origin_y = truncateCoordinate(py) + TILE_SIZE / 2;
    // Every sample point of a ring lies in the tile of the origin's, a whole
    // number of tiles on: the same origin tile gives the same rings.
    auto tileOf = [](long long at) { return (at >= 0 ? at : at - (TILE_SIZE - 1)) / TILE_SIZE; };
    const MapRings::Place place = {tileOf(origin_x), tileOf(origin_y), config->lod, area.x0, area.y0, area.x1, area.y1};
    if (rings->unchanged(place) && kept.x0 == area.x0 && kept.y0 == area.y0 && kept.x1 == area.x1 &&
        kept.y1 == area.y1)
        return;
    keepArea(area);
    auto sampleX = [&](long long j) { return clampToInt(origin_x + TILE_SIZE * j); };
    auto sampleY = [&](long long i) { return clampToInt(origin_y + TILE_SIZE * i); };

    // The ring just outside the kept square is hidden, where it exists.
    for (long long i = -reach - 1LL; i <= reach; i++) {
        for (long long j = -reach - 1LL; j <= reach; j++) {
            if (i != -reach - 1LL && i != reach && j != -reach - 1LL && j != reach)
                continue;
            MapQuad *tile = findQuad(TILE_LEVEL, sampleX(j), sampleY(i));
            if (tile != nullptr)
                tile->applyLod(MAP_HIDDEN, rings);
        }
    }
    struct Ring {
        long long low, high;
        int lod;
    };
    // Finer squares come later and overwrite the coarser ones.
    const Ring squares[] = {{-reach, reach - 1, 4}, {-MAP_LOD3_REACH, MAP_LOD3_REACH - 1, 3}, {-2, 1, 2}, {-1, 0, 0}};
    const unsigned stamp = rings->nextStamp();
    for (const Ring &ring : squares) {
        for (long long i = ring.low; i <= ring.high; i++) {
            for (long long j = ring.low; j <= ring.high; j++) {
                MapQuad *tile = getQuad(TILE_LEVEL, sampleX(j), sampleY(i));
                tile->applyLod(ring.lod, rings);
                tile->ring_stamp = stamp;
            }
        }
    }
    // Tiles an earlier update showed beyond the ring just outside, a jump
    // away or beyond the square of lod 3 at a small reach, go too.
    const std::vector<MapQuad *> &shown = rings->shownTiles();
    for (size_t k = shown.size(); k-- > 0;)
        if (shown[k]->ring_stamp != stamp)
            shown[k]->applyLod(MAP_HIDDEN, rings);
    rings->remember(place);
    // From the tile corner nearest to the player, the rings' centre: a skipped update keeps the same order.
    MapRings::drawNearestFirst(landscape->terrain_root, float(place.column * TILE_SIZE), float(place.row * TILE_SIZE));
}

void MapQuad::raiseToGround(float px, float py, float *height)
{
    if (!std::isfinite(px) || !std::isfinite(py))
        return;
    const int xs[2] = {tileSearchCoordinate(px - MAP_EDGE_MARGIN), tileSearchCoordinate(px + MAP_EDGE_MARGIN)};
    const int ys[2] = {tileSearchCoordinate(py - MAP_EDGE_MARGIN), tileSearchCoordinate(py + MAP_EDGE_MARGIN)};
    MapQuad *searched[4] = {};
    int count = 0;
    for (int y_at : ys) {
        for (int x_at : xs) {
            MapQuad *tile = findQuad(TILE_LEVEL, x_at, y_at);
            if (tile == nullptr || std::find(searched, searched + count, tile) != searched + count)
                continue;
            searched[count++] = tile;
            tile->raiseToSurface(px, py, height);
        }
    }
}

void MapQuad::raiseToSurface(float px, float py, float *height)
{
    if (transform->getNumParents() == 0)
        return;
    // The matrix a height test of the whole scene arrives with: the point
    // moved to the origin, then the terrain's and the tile's transforms.
    sgMat4 matrix, step;
    sgMakeTransMat4(matrix, -px, -py, 0);
    landscape->terrain_root->getTransform(step);
    sgPreMultMat4(matrix, step);
    transform->getTransform(step);
    sgPreMultMat4(matrix, step);
    sgVec3 probe = {0, 0, MAP_HEIGHT_PROBE};
    for (int k = 0; k < selector->getNumKids(); k++) {
        if (!selector->isSelected(k))
            continue;
        TileMesh *mesh = static_cast<TileMesh *>(selector->getKid(k));
        ssgHit *hits = nullptr;
        int count = ssgHOT(mesh, probe, matrix, &hits);
        for (int h = 0; h < count; h++) {
            const sgVec4 &plane = hits[h].plane;
            // A vertical plane has no height at a point.
            if (plane[2] == 0 || !isStrip(mesh, hits[h].leaf))
                continue;
            float plane_height = -plane[3] / plane[2];
            if (plane_height > *height)
                *height = plane_height;
        }
    }
}
