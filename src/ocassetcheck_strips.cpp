// ocassetcheck_strips.cpp -- whether ssgStripify can take a flattened model without overrunning its normal splitter
#include "ocassetcheck.h"

#include <plib/ssg.h>

#include <cfloat>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "ocassetcheck_grid.h"

namespace {

// At most the number of vertices ssgStripify's vertex list keeps of these:
// one per cell of a set no two of which touch, so that two of them lie more
// than a side apart in some axis and no one vertex of the list stands for
// both. Far out, adding the distance in floats rounds it up by up to half a
// unit in the last place, which the side allows for.
long countApart(const std::vector<const float *> &vertices)
{
    double largest = 0;
    for (const float *v : vertices)
        for (int k = 0; k < 3; k++) {
            if (!std::isfinite(v[k]))
                return 0;
            largest = std::max(largest, double(std::fabs(v[k])));
        }
    const double side = 2 * (STRIPIFY_MERGE_DISTANCE + largest * FLT_EPSILON);
    std::set<GridCell> cells;
    for (const float *v : vertices)
        cells.insert(gridCell(v[0], v[1], v[2], side));
    std::set<GridCell> apart;
    for (const GridCell &cell : cells)
        if (!anyNeighbour(cell, [&](const GridCell &near) { return apart.count(near) != 0; }))
            apart.insert(cell);
    return long(apart.size());
}

// The triangle leaves that ssgStripify merges: the kids of one branch with one state and face culling.
struct Group {
    long triangles = 0;
    std::vector<const float *> vertices;
};

bool fitsBranch(ssgBranch *branch)
{
    std::map<std::pair<ssgState *, int>, Group> groups;
    for (int k = 0; k < branch->getNumKids(); k++) {
        ssgEntity *kid = branch->getKid(k);
        if (kid->isAKindOf(ssgTypeBranch())) {
            if (!fitsBranch(static_cast<ssgBranch *>(kid)))
                return false;
            continue;
        }
        if (!kid->isAKindOf(ssgTypeVtxTable()))
            continue;
        ssgLeaf *leaf = static_cast<ssgLeaf *>(kid);
        if (leaf->getPrimitiveType() <= GL_LINE_STRIP)
            continue;
        Group &group = groups[{leaf->getState(), leaf->getCullFace()}];
        group.triangles += leaf->getNumTriangles();
        for (int v = 0; v < leaf->getNumVertices(); v++)
            group.vertices.push_back(leaf->getVertex(v));
    }
    // Every corner may be split off as a vertex of its own.
    for (const auto &[key, group] : groups)
        if (3 * group.triangles > AC3D_SPLIT_ROOM * countApart(group.vertices))
            return false;
    return true;
}

}  // namespace

bool AssetCheck::fitsStripify(ssgEntity *model)
{
    if (!model->isAKindOf(ssgTypeBranch()))
        return true;
    return fitsBranch(static_cast<ssgBranch *>(model));
}
