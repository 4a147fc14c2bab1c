// ocmapquad.cpp -- the quad-tree of map nodes with the tiles' levels of detail
#include "ocmapquad.h"

MapQuad *map_root = nullptr;

// not yet: children, selector, transform, map grids and levels of detail.
MapQuad::MapQuad(MapQuad *parent, int level, int x, int y)
    : parent(parent), level(level), x(x), y(y)
{
}
