// octilemesh.h -- one terrain tile's mesh: the strips, the skirt and the vertex arrays they share
#pragma once

#include <plib/ssg.h>

// The four vertex arrays are shared by every strip of the tile, and ssgVTable
// frees none of them, so the tile's branch owns them and frees them once.
// Kids 0 to c - 1 are the strips in row order; the skirt, once added, hangs
// in a branch of its own, the last kid.
class TileMesh : public ssgBranch {
public:
    // c cells per side: (c + 1) * (c + 1) vertices and c strips.
    explicit TileMesh(int c);
    ~TileMesh() override;
    TileMesh(const TileMesh &) = delete;
    TileMesh &operator=(const TileMesh &) = delete;

    int getCells() const { return cells; }
    int getNumVertices() const { return (cells + 1) * (cells + 1); }
    // The skirt's lower vertices, one under each edge vertex, follow the grid's in the arrays.
    int getNumSkirtVertices() const { return 4 * cells; }
    // Around the edge and back to the start, upper and lower vertex by turns.
    int getNumSkirtIndices() const { return 2 * (getNumSkirtVertices() + 1); }

    sgVec3 *positions;
    sgVec3 *normals;
    sgVec2 *texture_coordinates;
    sgVec4 *colours;
    // One list of 2c + 2 indices per strip, in row order.
    unsigned short **index_lists;
    unsigned short *skirt_indices;
    // The leaf hanging from the tile's edge; null until added.
    ssgVTable *skirt;

private:
    int cells;
};
