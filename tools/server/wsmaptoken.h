// wsmaptoken.h -- the map data token of a quad-tree node, the same in every run
#pragma once

#include <string>

// The root node covers the whole world: x and y lie in [0, SERVER_WORLD_SIZE).
constexpr int SERVER_WORLD_SIZE = 2097152;
constexpr int SERVER_WORLD_LEVELS = 21;  // SERVER_WORLD_SIZE = 2^21
// Map data is served for the levels the client shows: level 12 is a 512-unit tile.
constexpr int SERVER_MAP_MIN_LEVEL = 8;
constexpr int SERVER_MAP_MAX_LEVEL = 12;
// A 16 x 16 grid, row by row.
constexpr int SERVER_MAP_GRID_SIDE = 16;
constexpr int SERVER_MAP_TOKEN_LENGTH = SERVER_MAP_GRID_SIDE * SERVER_MAP_GRID_SIDE;

// Whether (level, x, y) names a node that has map data.
bool isMapNode(long level, long x, long y);

// The token of the node of that level containing (x, y); only for a map node.
// It depends on the level and the node's corner alone, so any point inside
// the node gives the same token.
std::string mapToken(int level, int x, int y);
