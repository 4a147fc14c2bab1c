// ocmapquad.h -- the quad-tree of map nodes with the tiles' levels of detail
#pragma once

class MapQuad {
public:
    MapQuad(MapQuad *parent, int level, int x, int y);

    MapQuad *parent;
    int level;
    int x;
    int y;
};

extern MapQuad *map_root;
