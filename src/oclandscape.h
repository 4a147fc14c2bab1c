// oclandscape.h -- the terrain branch of the scene graph and the tile meshes
#pragma once

class ssgRoot;
class ssgSimpleState;
class ssgTransform;
class TileMesh;

// Side of a terrain tile in world units.
constexpr int TILE_SIZE = 512;
// The finest mesh has this many cells per side.
constexpr int TILE_MAX_CELLS = 16;
// Heights are the noise sampled once per 1000 units, scaled to -1500..1500.
constexpr double TERRAIN_NOISE_SPACING = 1000.0;
constexpr double TERRAIN_HEIGHT_SCALE = 1500.0;
// A tile's skirt ends this far below the lowest edge it must cover.
constexpr float TERRAIN_SKIRT_MARGIN = 1.0f;
// Colours sample the same noise five times finer.
constexpr double TERRAIN_COLOUR_SPACING = 200.0;
// The texture repeats every this many world units.
constexpr double TERRAIN_TEXTURE_SPACING = 32.0;

constexpr const char *TERRAIN_TEXTURE = "gfx/bumpnoise.rgb";

class Landscape {
public:
    Landscape();
    ~Landscape();

    // Attaches the terrain branch to the scene; needs ssg and a GL context.
    void init(ssgRoot *scene_root);
    // A new mesh of the tile with lower-left corner (x, y) and c cells per
    // side; the caller owns it. The map grid must be present, its characters are not read.
    TileMesh *buildTile(int x, int y, int c, const char *terrain_map);

    ssgTransform *terrain_root;
};

// Gives the state the texture at `path`. A file PLIB could not load safely is
// refused with a warning, and the state gets the stand-in PLIB gives for a
// missing file, so the terrain is drawn as without the file.
void setTerrainTexture(ssgSimpleState *state, const char *path);

// Hangs a skirt from the edges of the tile mesh at (x, y), so no sky shows
// where tiles of other resolutions meet it; `noise` is the height noise on the
// mesh's grid lines, `lines` of them to a row (oclandscape_skirt.cpp).
void addSkirt(TileMesh *mesh, int x, int y, const double *noise, int lines);

// The one render state of every terrain strip.
extern ssgSimpleState *terrain_state;

extern Landscape *landscape;
