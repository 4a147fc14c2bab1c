// tilereference.h -- the terrain tile mesh written out plainly, the oracle of the tile tests and benchmarks
#pragma once

class TileMesh;

// The ground height at a world position, straight from the noise.
double referenceHeight(double wx, double wy);

// The mesh Landscape::buildTile must give, bit for bit, for the tile with
// lower-left corner (x, y) and c cells per side: every sample taken from
// noise2d afresh, the normals by PLIB's own cross product, one strip per row
// of cells with the terrain's state. The caller owns it.
TileMesh *buildTileReference(int x, int y, int c);
