// ocmaprings.h -- what map_root keeps of the rings: the tiles they show, where they were last set, the drawing order
#pragma once

#include <vector>

class MapQuad;
class ssgBranch;

// The rings' state between two updates, held by map_root. A tile is in the
// shown list while its wanted level of detail is not hidden, so an update
// hides exactly the tiles that its rings no longer cover.
class MapRings {
public:
    // The place of an update: the tile column and row its rings are sampled
    // from (each ring square is fixed by them), its reach, and the kept area's corners.
    struct Place {
        long long column, row;
        int reach;
        int area_x0, area_y0, area_x1, area_y1;
        bool operator==(const Place &other) const;
    };

    // Whether an update at the place would set every tile as the last one
    // did: the same rings, the same kept area, and no tile, mesh or node changed since.
    bool unchanged(const Place &place) const { return known && !changed && place == last; }
    // After a full update at the place.
    void remember(const Place &place);
    // Something the rings depend on changed: the next update runs in full.
    void forget() { changed = true; }
    // A stamp of its own for each update; tiles its rings cover carry it.
    unsigned nextStamp() { return ++stamp; }

    void show(MapQuad *tile);
    void hide(MapQuad *tile);
    const std::vector<MapQuad *> &shownTiles() const { return shown; }
    // How many updates ran in full, for the tests and benchmarks.
    int getFullUpdates() const { return full_updates; }

    // Orders the terrain's kids so that the tiles showing a mesh come first,
    // nearest to (px, py) first, then the others as they were: opaque ground
    // drawn near to far hides more of what lies behind before it is shaded.
    static void drawNearestFirst(ssgBranch *terrain, float px, float py);

private:
    std::vector<MapQuad *> shown;
    Place last = {};
    bool known = false;
    bool changed = false;
    unsigned stamp = 0;
    int full_updates = 0;
};
