// tilereference.cpp -- the terrain tile mesh written out plainly, the oracle of the tile tests and benchmarks
#include "tilereference.h"

#include <plib/ssg.h>

#include "oclandscape.h"
#include "ocperlin.h"
#include "octilemesh.h"

double referenceHeight(double wx, double wy)
{
    return TERRAIN_HEIGHT_SCALE * perlin->noise2d(wx / TERRAIN_NOISE_SPACING, wy / TERRAIN_NOISE_SPACING);
}

TileMesh *buildTileReference(int x, int y, int c)
{
    TileMesh *mesh = new TileMesh(c);
    const float s = float(TILE_SIZE) / c;
    // World position of grid line k from a corner.
    auto line = [c](int corner, int k) { return corner + (double(k) / c) * TILE_SIZE; };
    auto height = [&](int j, int i) { return referenceHeight(line(x, j), line(y, i)); };
    for (int i = 0; i <= c; i++) {
        for (int j = 0; j <= c; j++) {
            const int v = (c + 1) * i + j;
            // The odd vertices of the first row lie on the line between their neighbours.
            const float h = i == 0 && j % 2 == 1 ? float((height(j - 1, 0) + height(j + 1, 0)) / 2) : float(height(j, i));
            sgVec3 along_x, along_y;
            sgSetVec3(along_x, s, 0, float(height(j + 1, i)) - h);
            sgSetVec3(along_y, 0, s, float(height(j, i + 1)) - h);
            sgVectorProductVec3(mesh->normals[v], along_x, along_y);
            sgNormaliseVec3(mesh->normals[v]);

            const double d = (perlin->noise2d(line(x, j) / TERRAIN_COLOUR_SPACING,
                                              line(y, i) / TERRAIN_COLOUR_SPACING) + 1) / 2;
            const float d2 = float(d * d);
            sgSetVec4(mesh->colours[v], 0.2f, 1 - d2, d2, 1.0f);
            sgSetVec2(mesh->texture_coordinates[v], float(j * s / TERRAIN_TEXTURE_SPACING),
                      float(i * s / TERRAIN_TEXTURE_SPACING));
            sgSetVec3(mesh->positions[v], j * s, i * s, h);
        }
    }
    const int count = 2 * c + 2;
    for (int k = 0; k < c; k++) {
        // Row k + 1 above row k, column by column: counter-clockwise seen from above.
        unsigned short *indices = mesh->index_lists[k];
        for (int l = 0; l <= c; l++) {
            indices[2 * l] = (unsigned short)((c + 1) * (k + 1) + l);
            indices[2 * l + 1] = (unsigned short)((c + 1) * k + l);
        }
        ssgVTable *strip = new ssgVTable(GL_TRIANGLE_STRIP, count, indices, mesh->positions, count, indices,
                                         mesh->normals, count, indices, mesh->texture_coordinates, count, indices,
                                         mesh->colours);
        strip->setState(terrain_state);
        mesh->addKid(strip);
    }
    return mesh;
}
