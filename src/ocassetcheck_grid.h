// ocassetcheck_grid.h -- the grid of cells in which the model checks count the places vertices merge into
#pragma once

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>

// PLIB's mergers take vertices within a distance of one another for one. Cut
// space into cubes of a side at least that distance and two vertices taken
// for one lie in one cube or in two that touch: the checks count places by
// the cubes the vertices fall in.
struct GridCell {
    int64_t xyz[3];
    auto operator<=>(const GridCell &) const = default;
};

// Far out, places share the outermost cells: fewer places, a stricter room.
constexpr double GRID_CELL_INDEX_MAX = 1e15;

inline GridCell gridCell(double x, double y, double z, double side)
{
    GridCell cell;
    const double xyz[3] = {x, y, z};
    for (int k = 0; k < 3; k++)
        cell.xyz[k] = int64_t(std::clamp(std::floor(xyz[k] / side), -GRID_CELL_INDEX_MAX, GRID_CELL_INDEX_MAX));
    return cell;
}

// Whether `found` holds for one of the 27 cells within one step of `cell` in
// every axis, the cell itself among them; the walk stops at the first.
template <typename Found>
bool anyNeighbour(const GridCell &cell, Found found)
{
    for (int64_t dx = -1; dx <= 1; dx++)
        for (int64_t dy = -1; dy <= 1; dy++)
            for (int64_t dz = -1; dz <= 1; dz++)
                if (found(GridCell{{cell.xyz[0] + dx, cell.xyz[1] + dy, cell.xyz[2] + dz}}))
                    return true;
    return false;
}
