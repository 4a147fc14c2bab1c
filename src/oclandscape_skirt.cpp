// oclandscape_skirt.cpp -- the skirt that hangs from a tile mesh's edges, so no sky shows where tiles meet
//
// Where two tiles meet, the finer one's edge vertices do not lie on the coarser
// one's edge, and a first row's averaged vertices not on the plain last row of
// the tile below it: wedges of sky would show between the two. Each tile hangs
// a skirt from its edge vertices down below every line that any mesh of it or
// of its neighbour across the edge draws there, at any resolution; the skirt of
// the higher of two edges fills the wedge between them. The depth is the least
// that covers them: skirts are drawn in full behind the ground, and deeper ones
// cost the frame dearly.
#include "oclandscape.h"

#include <algorithm>
#include <cmath>
#include <plib/ssg.h>

#include "ocperlin.h"
#include "octilemesh.h"

namespace {

// The depth rests on the noise being one octave, whose lattice lines lie
// TERRAIN_NOISE_SPACING apart.
static_assert(PERLIN_OCTAVES_SUMMED == 1, "the skirt takes the noise as one octave");

// Grid index of the p-th vertex of the tile's edge, counter-clockwise seen
// from above from the lower-left corner; p runs from 0 to 4c - 1.
int edgeVertex(int c, int p)
{
    int side = p / c, along = p % c;
    switch (side) {
    case 0: return along;                      // lower edge, going +x
    case 1: return (c + 1) * along + c;        // right edge, going +y
    case 2: return (c + 1) * c + (c - along);  // upper edge, going -x
    default: return (c + 1) * (c - along);     // left edge, going -y
    }
}

// The p of edgeVertex for vertex k of a side, counted along +x or +y.
int edgePosition(int c, int side, int k)
{
    switch (side) {
    case 0: return k;
    case 1: return c + k;
    case 2: return (3 * c - k) % (4 * c);
    default: return (4 * c - k) % (4 * c);
    }
}

double groundAt(double wx, double wy)
{
    return TERRAIN_HEIGHT_SCALE * perlin->noise2d(wx / TERRAIN_NOISE_SPACING, wy / TERRAIN_NOISE_SPACING);
}

// The first noise lattice line after `from`, if it comes before `to`.
bool latticeLineWithin(double from, double to, double *line)
{
    *line = (floor(from / TERRAIN_NOISE_SPACING) + 1) * TERRAIN_NOISE_SPACING;
    return *line < to;
}

// One edge of a tile as the meshes on both sides of it, of every resolution,
// put their vertices on it: at the points of this mesh's grid along it, or a
// coarser mesh's at some of them, or a finer mesh's between them; a first row
// (of either tile) puts its odd vertices at the mean of their neighbours', and
// a one-cell mesh's averaged corner takes a point a tile past the edge's end.
struct SkirtEdge {
    int cells;
    // The ground at this mesh's vertices along the edge, and a tile past its end.
    double ground[TILE_MAX_CELLS + 1];
    double beyond;
    // The edge lies on a first row.
    bool first_row;
    // On a left or right edge, a one-cell mesh's averaged corner at its start; NAN where none is.
    double one_cell_start;
    // Along a line of constant x or y the ground rises or falls monotonically
    // between lattice lines (the noise is a cosine blend of lattice values along
    // each axis), so over a cell it is lowest at an end or where a lattice line
    // crosses: the cell where one does (-1: none) and the ground there.
    int crossed_cell;
    double crossing;

    double at(int k) const { return k <= cells ? ground[k] : beyond; }

    // The lowest a vertex n of a mesh with `step` of this mesh's cells per cell lies.
    double vertex(int step, int n) const
    {
        double lowest = at(n * step);
        if (first_row && n % 2 == 1)
            lowest = std::min(lowest, (at((n - 1) * step) + at((n + 1) * step)) / 2);
        if (n == 0 && step == cells && !std::isnan(one_cell_start))
            lowest = std::min(lowest, one_cell_start);
        return lowest;
    }

    // The lowest any mesh's line along the edge comes over cell k: a finer
    // mesh's lies on the ground within the cell; this mesh's and every coarser
    // one's runs straight between its two vertices on either side, so it is
    // lowest at one of the cell's ends.
    double lowestOver(int k) const
    {
        double lowest = std::min(ground[k], ground[k + 1]);
        if (k == crossed_cell)
            lowest = std::min(lowest, crossing);
        for (int step = 1; step <= cells; step *= 2) {
            int n = k / step;
            double from = vertex(step, n), to = vertex(step, n + 1);
            for (int end : {k, k + 1})
                lowest = std::min(lowest, from + (to - from) * (end - n * step) / step);
        }
        return lowest;
    }
};

// The edge from (x0, y0) to (x1, y1), along which x or y stays the same, with
// this mesh's ground at its vertices.
SkirtEdge skirtEdge(int c, double x0, double y0, double x1, double y1, const double *ground, double beyond,
                    bool first_row, double one_cell_start)
{
    SkirtEdge edge{c, {}, beyond, first_row, one_cell_start, -1, 0};
    std::copy(ground, ground + c + 1, edge.ground);
    double start = x0 == x1 ? y0 : x0, end = x0 == x1 ? y1 : x1, line;
    // Only a finer mesh has vertices between this one's.
    if (c < TILE_MAX_CELLS && latticeLineWithin(start, end, &line)) {
        edge.crossed_cell = int((line - start) * c / TILE_SIZE);
        edge.crossing = x0 == x1 ? groundAt(x0, line) : groundAt(line, y0);
    }
    return edge;
}

// For every edge vertex p of the tile's mesh with c cells, the height its
// skirt reaches down to: below every line along the cells on either side of it.
void skirtFloors(int x, int y, int c, const double *noise, int lines, float *floors)
{
    auto ground = [&](int j, int i) { return TERRAIN_HEIGHT_SCALE * noise[lines * i + j]; };
    double bottom[TILE_MAX_CELLS + 1], top[TILE_MAX_CELLS + 1], left[TILE_MAX_CELLS + 1], right[TILE_MAX_CELLS + 1];
    for (int k = 0; k <= c; k++) {
        bottom[k] = ground(k, 0);
        top[k] = ground(k, c);
        left[k] = ground(0, k);
        right[k] = ground(c, k);
    }
    double x0 = x, y0 = y, x1 = x + TILE_SIZE, y1 = y + TILE_SIZE;
    // A tile past the right edge; a one-cell mesh's grid lines already reach there.
    auto beyond = [&](int i, double wy) { return 2 * c < lines ? ground(2 * c, i) : groundAt(x + 2 * TILE_SIZE, wy); };
    double low_beyond = beyond(0, y0), high_beyond = beyond(c, y1);
    // The averaged corners of the one-cell meshes of this tile and of the one
    // on its left (none lies left of the ground).
    double left_corner = x >= TILE_SIZE ? (groundAt(x0 - TILE_SIZE, y0) + bottom[c]) / 2 : NAN;
    double right_corner = (bottom[0] + low_beyond) / 2;
    // In edgePosition's sides.
    const SkirtEdge edges[] = {
        skirtEdge(c, x0, y0, x1, y0, bottom, low_beyond, true, NAN),
        skirtEdge(c, x1, y0, x1, y1, right, 0, false, right_corner),
        skirtEdge(c, x0, y1, x1, y1, top, high_beyond, true, NAN),
        skirtEdge(c, x0, y0, x0, y1, left, 0, false, left_corner),
    };
    std::fill(floors, floors + 4 * c, HUGE_VALF);
    for (int side = 0; side < 4; side++) {
        for (int k = 0; k < c; k++) {
            float lowest = float(edges[side].lowestOver(k)) - TERRAIN_SKIRT_MARGIN;
            for (int end : {k, k + 1}) {
                float &floor = floors[edgePosition(c, side, end)];
                floor = std::min(floor, lowest);
            }
        }
    }
}

}  // namespace

void addSkirt(TileMesh *mesh, int x, int y, const double *noise, int lines)
{
    int c = mesh->getCells();
    float floors[4 * TILE_MAX_CELLS];
    skirtFloors(x, y, c, noise, lines, floors);
    // The lower vertices take their upper vertex's normal, colour and texture
    // coordinates, so what shows of the skirt looks like the ground beside it.
    int first_lower = mesh->getNumVertices();
    for (int p = 0; p < mesh->getNumSkirtVertices(); p++) {
        int upper = edgeVertex(c, p), lower = first_lower + p;
        sgSetVec3(mesh->positions[lower], mesh->positions[upper][0], mesh->positions[upper][1], floors[p]);
        sgCopyVec3(mesh->normals[lower], mesh->normals[upper]);
        sgCopyVec2(mesh->texture_coordinates[lower], mesh->texture_coordinates[upper]);
        sgCopyVec4(mesh->colours[lower], mesh->colours[upper]);
    }
    // Counter-clockwise round the edge, upper vertex first: every face points
    // out of the tile, so culling keeps the side seen from the neighbour.
    int count = mesh->getNumSkirtIndices();
    unsigned short *indices = mesh->skirt_indices;
    for (int q = 0; 2 * q < count; q++) {
        int p = q % mesh->getNumSkirtVertices();
        indices[2 * q] = (unsigned short)edgeVertex(c, p);
        indices[2 * q + 1] = (unsigned short)(first_lower + p);
    }
    mesh->skirt = new ssgVTable(GL_TRIANGLE_STRIP, count, indices, mesh->positions, count, indices, mesh->normals,
                                count, indices, mesh->texture_coordinates, count, indices, mesh->colours);
    mesh->skirt->setState(terrain_state);
    // PLIB's traversals heed the masks of branches only, so a branch of its
    // own keeps the skirt out of the height and line-of-sight searches.
    ssgBranch *holder = new ssgBranch();
    holder->clrTraversalMaskBits(SSGTRAV_HOT | SSGTRAV_LOS | SSGTRAV_ISECT);
    holder->addKid(mesh->skirt);
    mesh->addKid(holder);
}
