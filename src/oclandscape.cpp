// oclandscape.cpp -- the terrain branch of the scene graph and the tile meshes
#include "oclandscape.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <plib/ssg.h>

#include "ocassetcheck.h"
#include "occonfig.h"
#include "ocdatafolder.h"
#include "ocdebug.h"
#include "ocerror.h"
#include "ocperlin.h"
#include "octilemesh.h"

Landscape *landscape = nullptr;
ssgSimpleState *terrain_state = nullptr;

namespace {

// World position of grid line `index` of a tile side starting at `corner` with c cells.
double gridLine(int corner, int c, int index) { return corner + (double(index) / c) * TILE_SIZE; }

// Heights reach one grid line past the tile, for the normals of its last column and row.
constexpr int TILE_MAX_HEIGHT_LINES = TILE_MAX_CELLS + 2;
constexpr int TILE_MAX_VERTEX_LINES = TILE_MAX_CELLS + 1;

// The tangents along the grid lines through a vertex of height h, to the
// plain heights hr one line to the right and hu one line up; s is the cell size.
void setTangents(sgVec3 along_x, sgVec3 along_y, float s, float h, float hr, float hu)
{
    sgSetVec3(along_x, s, 0, hr - h);
    sgSetVec3(along_y, 0, s, hu - h);
}

// PLIB's cross product written out, the same products in the same order: the
// out-of-line library call took about a third of buildTile's time.
void inlineNormal(sgVec3 normal, float s, float h, float hr, float hu)
{
    sgVec3 along_x, along_y;
    setTangents(along_x, along_y, s, h, hr, hu);
    sgSetVec3(normal, along_x[1] * along_y[2] - along_x[2] * along_y[1],
              along_x[2] * along_y[0] - along_x[0] * along_y[2], along_x[0] * along_y[1] - along_x[1] * along_y[0]);
    sgNormaliseVec3(normal);
}

float cellSize(int c) { return float(TILE_SIZE) / c; }

// Everything of vertex (j, i) but its normal: h its height, d the colour noise mapped to 0..1.
void setVertex(TileMesh *mesh, int j, int i, float h, double d)
{
    int v = (mesh->getCells() + 1) * i + j;
    float s = cellSize(mesh->getCells());

    float d2 = float(d * d);
    sgSetVec4(mesh->colours[v], 0.2f, 1 - d2, d2, 1.0f);

    sgSetVec2(mesh->texture_coordinates[v], float(j * s / TERRAIN_TEXTURE_SPACING),
              float(i * s / TERRAIN_TEXTURE_SPACING));
    sgSetVec3(mesh->positions[v], j * s, i * s, h);
}

// One strip per row of cells, all sharing the mesh's vertex arrays.
void addStrips(TileMesh *mesh)
{
    int c = mesh->getCells();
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
}

// The first row's odd vertices lie on the line between their neighbours.
bool isAveraged(int j, int i) { return i == 0 && j % 2 == 1; }

// PLIB's own stand-in for a texture file it cannot open: a 2 x 2 check of red and white.
constexpr int STAND_IN_SIDE = 2;
constexpr int STAND_IN_CHANNELS = 3;
const GLubyte STAND_IN[STAND_IN_SIDE * STAND_IN_SIDE * STAND_IN_CHANNELS] = {
    255, 0, 0, 255, 255, 255, 255, 255, 255, 255, 0, 0,
};

}  // namespace

void setTerrainTexture(ssgSimpleState *state, const char *path)
{
    const char *refusal = AssetCheck::checkImageFile(path);
    if (refusal == nullptr) {
        // PLIB reports the texture if it is found nowhere.
        state->setTexture(path, TRUE, TRUE);
        return;
    }
    error->report(ERROR_WARNING_ONCE, "Texture file '%s' refused: %s; the terrain is drawn without it.", path, refusal);
    // The texture takes the image over (and frees it with delete[]).
    GLubyte *image = new GLubyte[sizeof STAND_IN];
    memcpy(image, STAND_IN, sizeof STAND_IN);
    state->setTexture(new ssgTexture(path, image, STAND_IN_SIDE, STAND_IN_SIDE, STAND_IN_CHANNELS, TRUE, TRUE));
}

Landscape::Landscape() : terrain_root(nullptr) { debug->print("Landscape constructor"); }

Landscape::~Landscape() { debug->print("Landscape destructor."); }

void Landscape::init(ssgRoot *scene_root)
{
    assert(scene_root);
    terrain_root = new ssgTransform();

    terrain_state = new ssgSimpleState();
    // Strips drop their references when a mesh goes; the state must outlive them all.
    terrain_state->ref();
    char texture[DATA_PATH_SIZE];
    DataFolder::find(texture, sizeof texture, TERRAIN_TEXTURE);
    setTerrainTexture(terrain_state, texture);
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

TileMesh *Landscape::buildTile(int x, int y, int c, const char *terrain_map)
{
    assert(terrain_map);
    assert(c >= 1 && c <= TILE_MAX_CELLS);
    // Neighbouring vertices share lattice values, so the noise is taken for the
    // whole grid at once: heights on c + 2 lines, colours on c + 1.
    int lines = c + 2;
    double height_x[TILE_MAX_HEIGHT_LINES], height_y[TILE_MAX_HEIGHT_LINES];
    // Filled on every height line; the colours take the first c + 1.
    double colour_x[TILE_MAX_HEIGHT_LINES], colour_y[TILE_MAX_HEIGHT_LINES];
    for (int k = 0; k < lines; k++) {
        height_x[k] = gridLine(x, c, k) / TERRAIN_NOISE_SPACING;
        height_y[k] = gridLine(y, c, k) / TERRAIN_NOISE_SPACING;
        colour_x[k] = gridLine(x, c, k) / TERRAIN_COLOUR_SPACING;
        colour_y[k] = gridLine(y, c, k) / TERRAIN_COLOUR_SPACING;
    }
    double heights[TILE_MAX_HEIGHT_LINES * TILE_MAX_HEIGHT_LINES];
    double colours[TILE_MAX_VERTEX_LINES * TILE_MAX_VERTEX_LINES];
    perlin->noiseGrid(height_x, lines, height_y, lines, heights);
    perlin->noiseGrid(colour_x, c + 1, colour_y, c + 1, colours);
    auto height = [&](int j, int i) { return TERRAIN_HEIGHT_SCALE * heights[lines * i + j]; };

    TileMesh *mesh = new TileMesh(c);
    float s = cellSize(c);
    for (int i = 0; i <= c; i++) {
        for (int j = 0; j <= c; j++) {
            float h = isAveraged(j, i) ? float((height(j - 1, 0) + height(j + 1, 0)) / 2) : float(height(j, i));
            inlineNormal(mesh->normals[(c + 1) * i + j], s, h, float(height(j + 1, i)), float(height(j, i + 1)));
            setVertex(mesh, j, i, h, (colours[(c + 1) * i + j] + 1) / 2);
        }
    }
    addStrips(mesh);
    addSkirt(mesh, x, y, heights, lines);
    return mesh;
}
