// oclandscape.cpp -- the terrain branch of the scene graph and the tile meshes
#include "oclandscape.h"

#include <cassert>
#include <cstdio>
#include <plib/ssg.h>

#include "occonfig.h"
#include "ocdebug.h"
#include "ocperlin.h"
#include "octilemesh.h"

Landscape *landscape = nullptr;
ssgSimpleState *terrain_state = nullptr;

namespace {

// Paths are joined into buffers of this size.
constexpr int TEXTURE_PATH_SIZE = 4096;

bool isReadable(const char *path)
{
    FILE *file = fopen(path, "rb");
    if (file == nullptr)
        return false;
    fclose(file);
    return true;
}

// World position of grid line `index` of a tile side starting at `corner` with c cells.
double gridLine(int corner, int c, int index) { return corner + (double(index) / c) * TILE_SIZE; }

// The working directory's texture, else the installed one; PLIB reports it if neither exists.
void findTexture(char *path, int size)
{
    snprintf(path, size, "%s", TERRAIN_TEXTURE);
    if (isReadable(path))
        return;
    char installed[TEXTURE_PATH_SIZE];
    int length = snprintf(installed, sizeof installed, "%s/%s", ORMEL_DATA_DIR, TERRAIN_TEXTURE);
    if (length > 0 && length < int(sizeof installed) && isReadable(installed))
        snprintf(path, size, "%s", installed);
}

}  // namespace

Landscape::Landscape() : terrain_root(nullptr) { debug->print("Landscape constructor"); }

Landscape::~Landscape() { debug->print("Landscape destructor."); }

void Landscape::init(ssgRoot *scene_root)
{
    assert(scene_root);
    terrain_root = new ssgTransform();

    terrain_state = new ssgSimpleState();
    // Strips drop their references when a mesh goes; the state must outlive them all.
    terrain_state->ref();
    char texture[TEXTURE_PATH_SIZE];
    findTexture(texture, sizeof texture);
    terrain_state->setTexture(texture, TRUE, TRUE);
    terrain_state->enable(GL_TEXTURE_2D);
    terrain_state->enable(GL_LIGHTING);
    terrain_state->setShadeModel(config->nosmooth != 0 ? GL_FLAT : GL_SMOOTH);
    terrain_state->enable(GL_COLOR_MATERIAL);
    terrain_state->enable(GL_CULL_FACE);
    terrain_state->setColourMaterial(GL_AMBIENT_AND_DIFFUSE);
    terrain_state->setMaterial(GL_EMISSION, 0, 0, 0, 1);
    terrain_state->setMaterial(GL_SPECULAR, 0, 0, 0, 1);
    terrain_state->setShininess(0);
    terrain_state->setOpaque();
    terrain_state->disable(GL_BLEND);

    scene_root->addKid(terrain_root);
}

double Landscape::gridHeight(int x, int y, int c, int j, int i) const
{
    return TERRAIN_HEIGHT_SCALE *
           perlin->noise2d(gridLine(x, c, j) / TERRAIN_NOISE_SPACING, gridLine(y, c, i) / TERRAIN_NOISE_SPACING);
}

TileMesh *Landscape::buildTile(int x, int y, int c, const char *terrain_map)
{
    assert(terrain_map);
    assert(c >= 1 && c <= TILE_MAX_CELLS);
    TileMesh *mesh = new TileMesh(c);
    float s = float(TILE_SIZE) / c;

    for (int i = 0; i <= c; i++) {
        for (int j = 0; j <= c; j++) {
            int v = (c + 1) * i + j;
            // The first row's odd vertices lie on the line between their neighbours.
            float h = (i == 0 && j % 2 == 1)
                          ? float((gridHeight(x, y, c, j - 1, 0) + gridHeight(x, y, c, j + 1, 0)) / 2)
                          : float(gridHeight(x, y, c, j, i));
            float hr = float(gridHeight(x, y, c, j + 1, i));
            float hu = float(gridHeight(x, y, c, j, i + 1));

            sgVec3 along_x, along_y;
            sgSetVec3(along_x, s, 0, hr - h);
            sgSetVec3(along_y, 0, s, hu - h);
            sgVectorProductVec3(mesh->normals[v], along_x, along_y);
            sgNormaliseVec3(mesh->normals[v]);

            double d = (perlin->noise2d(gridLine(x, c, j) / TERRAIN_COLOUR_SPACING,
                                        gridLine(y, c, i) / TERRAIN_COLOUR_SPACING) + 1) / 2;
            float d2 = float(d * d);
            sgSetVec4(mesh->colours[v], 0.2f, 1 - d2, d2, 1.0f);

            sgSetVec2(mesh->texture_coordinates[v], float(j * s / TERRAIN_TEXTURE_SPACING),
                      float(i * s / TERRAIN_TEXTURE_SPACING));
            sgSetVec3(mesh->positions[v], j * s, i * s, h);
        }
    }

    int count = 2 * c + 2;
    for (int k = 0; k < c; k++) {
        unsigned short *indices = mesh->index_lists[k];
        // Upper vertex first: the strip winds counter-clockwise seen from above.
        for (int l = 0; l <= c; l++) {
            indices[2 * l] = (unsigned short)((c + 1) * (k + 1) + l);
            indices[2 * l + 1] = (unsigned short)((c + 1) * k + l);
        }
        ssgVTable *strip = new ssgVTable(GL_TRIANGLE_STRIP, count, indices, mesh->positions, count, indices,
                                         mesh->normals, count, indices, mesh->texture_coordinates, count,
                                         indices, mesh->colours);
        strip->setState(terrain_state);
        mesh->addKid(strip);
    }
    return mesh;
}
