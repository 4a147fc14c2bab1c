// ocassetcheck.h -- refuses model and texture files that PLIB's loaders cannot take safely (one file per format)
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// PLIB trusts the files it loads: a vertex index past the end, a count below
// zero, a material it cannot parse, and it crashes. The model check reads a
// file once, within a size limit, the way PLIB's AC3D loader reads it (lines
// of at most 1023 bytes, keywords by their first letters in any case,
// numbers as C reads them, lines it does not know skipped), and refuses it
// only where that loader would misbehave. A file that cannot be opened
// passes: PLIB reports it itself and goes on. So does a model path that is a
// folder (PLIB makes an empty model of it), but not a texture that is one
// (PLIB hangs on it), nor a FIFO or a device.
//
// The terrain's SGI texture is judged here by its header and rows before
// PLIB's reader takes it; model textures never reach PLIB's readers
// (ImageDecoder decodes them, an SGI image once checkImage passed it).

// AC3D's keyword of a material's specular colour.
constexpr std::string_view AC3D_SPECULAR_KEYWORD = "spec";

// Files larger than this are refused (read no further).
constexpr size_t MODEL_FILE_MAX = 2 * 1024 * 1024;
// PLIB reads a line into 1024 bytes and takes the rest for the next line.
constexpr size_t AC3D_LINE_SIZE = 1024;
// PLIB's material table is fixed and overflows between 1001 and 1050.
constexpr int AC3D_MATERIALS_MAX = 1000;
// Objects in a file; PLIB recurses once per level of kids, so this bounds the nesting too.
constexpr int AC3D_OBJECTS_MAX = 1024;
// ssg's index arrays are 16-bit.
constexpr int AC3D_OBJECT_VERTICES_MAX = 32767;
// The vertices of all objects together: loading takes time that grows
// faster than their number (0.4 s for 32767 here).
constexpr int MODEL_VERTICES_MAX = 32767;
// Surfaces of all objects together; every line surface becomes a leaf of its own.
constexpr int MODEL_SURFACES_MAX = 10000;
// Triangles of all objects together, for the time the loader takes (one
// object's are bound tighter: its vertices and three per triangle must fit
// ssg's 16-bit indices).
constexpr int MODEL_TRIANGLES_MAX = 10922;
// ssgStripify keeps one state's triangles and vertices in fixed buffers of
// 10000 each, across objects, and every corner may become a vertex of its
// own: a model with more triangles is loaded without strips.
constexpr int MODEL_STRIPIFY_TRIANGLES_MAX = 3333;
// ssgStripify's vertex list takes vertices within this of one another in every axis for one.
constexpr double STRIPIFY_MERGE_DISTANCE = 0.001;
// PLIB's normal splitter makes room for this many vertices per vertex it is
// given, once for the whole object (its numvert) and once per leaf (the
// distinct places the leaf's vertices lie at), and does not check the room.
constexpr int AC3D_SPLIT_ROOM = 8;
// The splitter takes vertices closer than this in every axis for one.
constexpr double AC3D_SPLIT_MERGE_DISTANCE = 0.002;
// Distinct textures one model may name: each may take 5.3 MiB once decoded
// (the side bound, RGBA, with mipmaps), and all of them share one budget.
constexpr int MODEL_TEXTURES_MAX = 16;

// SGI images: the header, the sides and channels PLIB handles, and the file
// size that the largest of them takes with the longest run-length code.
constexpr int SGI_HEADER_SIZE = 512;
constexpr int SGI_MAGIC = 474;
constexpr int IMAGE_SIDE_MAX = 2048;
constexpr int IMAGE_CHANNELS_MAX = 4;
constexpr size_t IMAGE_FILE_MAX =
    SGI_HEADER_SIZE + size_t(IMAGE_SIDE_MAX) * IMAGE_CHANNELS_MAX * (8 + 2 * IMAGE_SIDE_MAX + 1);

class ssgEntity;

// What the model check found.
struct ModelVerdict {
    // Null when PLIB can load the model safely, else a short constant reason.
    const char *refusal = nullptr;
    // False for a model with more than MODEL_STRIPIFY_TRIANGLES_MAX triangles,
    // or too many for 16-bit indices; fitsStripify decides the rest once the
    // model is loaded and flattened.
    bool stripify = true;
};

class AssetCheck {
public:
    // The AC3D model at `path`.
    static ModelVerdict checkModelFile(const char *path);
    // The same on the bytes of a model file.
    static ModelVerdict checkModel(const char *text, size_t size);
    // The SGI image at `path`.
    static const char *checkImageFile(const char *path);
    // The same on the bytes of an image file.
    static const char *checkImage(const unsigned char *data, size_t size);
    // Whether the name's last part ends in the extension `known` (".png"), in any case.
    static bool hasExtension(const char *name, const char *known);
    // Whether ssgStripify can take the loaded, flattened model: it merges the
    // triangle leaves of one branch with one state and face culling, and its
    // normal splitter, which may split off every corner, has room for
    // AC3D_SPLIT_ROOM vertices per vertex of the merged leaves.
    static bool fitsStripify(ssgEntity *model);

    enum class Read { DONE, MISSING, FOLDER, NOT_REGULAR, TOO_LARGE, FAILED };
    // Reads the whole file, or refuses it once it is longer than `limit`. A
    // FIFO is opened without waiting for a writer, and then refused.
    static Read readBounded(const char *path, size_t limit, std::vector<unsigned char> &data);
};
