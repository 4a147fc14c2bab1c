// octilemesh.h -- one terrain tile's mesh: the strips and the vertex arrays they share
#pragma once

#include <plib/ssg.h>

// The four vertex arrays are shared by every strip of the tile, and ssgVTable
// frees none of them, so the tile's branch owns them and frees them once.
class TileMesh : public ssgBranch {
public:
    // c cells per side: (c + 1) * (c + 1) vertices and c strips.
    explicit TileMesh(int c);
    ~TileMesh() override;
    TileMesh(const TileMesh &) = delete;
    TileMesh &operator=(const TileMesh &) = delete;

    int getCells() const { return cells; }
    int getNumVertices() const { return (cells + 1) * (cells + 1); }

    sgVec3 *positions;
    sgVec3 *normals;
    sgVec2 *texture_coordinates;
    sgVec4 *colours;
    // One list of 2c + 2 indices per strip, in row order.
    unsigned short **index_lists;

private:
    int cells;
};
