// ocmaprings.cpp -- what map_root keeps of the rings: the tiles they show, where they were last set, the drawing order
#include "ocmaprings.h"

#include <plib/ssg.h>

#include <algorithm>
#include <cmath>
#include <cassert>
#include <tuple>

#include "oclandscape.h"
#include "ocmapquad.h"

bool MapRings::Place::operator==(const Place &other) const
{
    return std::tie(column, row, reach, area_x0, area_y0, area_x1, area_y1) ==
           std::tie(other.column, other.row, other.reach, other.area_x0, other.area_y0, other.area_x1, other.area_y1);
}

void MapRings::remember(const Place &place)
{
    last = place;
    known = true;
    full_updates++;
    changed = false;
}

void MapRings::show(MapQuad *tile)
{
    assert(tile->shown_index < 0);
    tile->shown_index = int(shown.size());
    shown.push_back(tile);
}

void MapRings::hide(MapQuad *tile)
{
    assert(tile->shown_index >= 0 && shown[size_t(tile->shown_index)] == tile);
    MapQuad *moved = shown.back();
    shown[size_t(tile->shown_index)] = moved;
    moved->shown_index = tile->shown_index;
    shown.pop_back();
    tile->shown_index = -1;
}

namespace {

bool showsAMesh(ssgEntity *tile_transform)
{
    ssgBranch *selector = static_cast<ssgBranch *>(static_cast<ssgBranch *>(tile_transform)->getKid(0));
    for (int k = 0; k < selector->getNumKids(); k++)
        if (static_cast<ssgSelector *>(selector)->isSelected(k))
            return true;
    return false;
}

struct Drawn {
    float distance;
    int order;
    ssgEntity *tile;
};

}  // namespace

void MapRings::drawNearestFirst(ssgBranch *terrain, float px, float py)
{
    const int count = terrain->getNumKids();
    std::vector<Drawn> tiles;
    tiles.reserve(size_t(count));
    for (int k = 0; k < count; k++) {
        ssgEntity *tile = terrain->getKid(k);
        float distance = HUGE_VALF;
        if (showsAMesh(tile)) {
            sgMat4 place;
            static_cast<ssgTransform *>(tile)->getTransform(place);
            const float dx = place[3][0] + TILE_SIZE / 2 - px, dy = place[3][1] + TILE_SIZE / 2 - py;
            distance = dx * dx + dy * dy;
        }
        tiles.push_back({distance, k, tile});
    }
    std::sort(tiles.begin(), tiles.end(), [](const Drawn &a, const Drawn &b) {
        return std::tie(a.distance, a.order) < std::tie(b.distance, b.order);
    });
    // Only the places whose tile changes are written. Each tile's node holds a
    // reference of its own, so a tile out of the list for a moment is not freed.
    for (int k = 0; k < count; k++)
        if (tiles[size_t(k)].order != k)
            terrain->replaceKid(k, tiles[size_t(k)].tile);
}
