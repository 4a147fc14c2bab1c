// ocassetcheck.h -- refuses model and texture files that PLIB's loaders cannot take safely (one file per format)
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// PLIB trusts the files it loads: a vertex index past the end, a count the
// file does not hold, a texture that is not the image its name says, or too
// many triangles for its fixed buffers, and it crashes or hangs. These checks
// read a file once, within a size limit, before PLIB sees it. Each returns
// null when PLIB can load the file safely, else a short constant reason. A
// file that cannot be opened passes: PLIB reports it itself and goes on. So
// does a model path that is a folder (PLIB makes an empty model of it), but
// not a texture that is one (PLIB hangs on it), nor a FIFO or a device.
//
// The AC3D model accepted is the "AC3Db" header; MATERIAL lines (every field,
// a name without blanks, a whole shininess); one OBJECT world holding the
// others through its kids. An object has, in this order:
// optional name, data, texture, texrep, texoff, rot, loc, url and crease
// lines (each once, in any order); numvert and its vertex lines; numsurf and
// its surfaces (SURF, an optional mat, refs and its corner lines); kids and
// that many objects. Nothing else: no blank lines, no text after the model.

// AC3D's keyword of a material's specular colour.
constexpr std::string_view AC3D_SPECULAR_KEYWORD = "spec";

// Files larger than these are refused (read no further).
constexpr size_t MODEL_FILE_MAX = 2 * 1024 * 1024;
// PLIB reads a line into 1024 bytes and takes the rest for the next line.
constexpr int AC3D_LINE_MAX = 255;
// Far within what any count of ours reaches: a longer number is refused.
constexpr int AC3D_INTEGER_DIGITS_MAX = 9;
// Every coordinate, colour and angle lies within plus or minus this.
constexpr double AC3D_NUMBER_MAX = 1e6;
// PLIB's material table is fixed and overflows between 1001 and 1050.
constexpr int AC3D_MATERIALS_MAX = 256;
// OpenGL's range of shininess.
constexpr int AC3D_SHININESS_MAX = 128;
// Objects in a file, and how deep kids nest (PLIB recurses once per level).
constexpr int AC3D_OBJECTS_MAX = 1024;
constexpr int AC3D_DEPTH_MAX = 64;
// ssg's index arrays are 16-bit.
constexpr int AC3D_OBJECT_VERTICES_MAX = 32767;
// The vertices of all objects together: loading takes time that grows
// faster than their number (0.4 s for 32767 here).
constexpr int MODEL_VERTICES_MAX = 32767;
// Surfaces of all objects together; every line surface becomes a leaf of its own.
constexpr int MODEL_SURFACES_MAX = 10000;
// Corners of one surface.
constexpr int AC3D_REFS_MAX = 1024;
// ssgStripify keeps one state's triangles and vertices in fixed buffers of
// 10000 each, across objects; every corner may become a vertex of its own.
constexpr int MODEL_TRIANGLES_MAX = 3333;
// PLIB's normal splitter makes room for this many vertices per vertex it is
// given, once for the whole object (its numvert) and once per leaf (the
// distinct places the leaf's vertices lie at), and does not check the room.
constexpr int AC3D_SPLIT_ROOM = 8;
// The splitter takes vertices closer than this in every axis for one.
constexpr double AC3D_SPLIT_MERGE_DISTANCE = 0.002;
// Distinct textures one model may name.
constexpr int MODEL_TEXTURES_MAX = 16;

// SGI images: the header, the sides and channels PLIB handles, and the file
// size that the largest of them takes with the longest run-length code.
constexpr int SGI_HEADER_SIZE = 512;
constexpr int SGI_MAGIC = 474;
constexpr int IMAGE_SIDE_MAX = 2048;
constexpr int IMAGE_CHANNELS_MAX = 4;
constexpr size_t IMAGE_FILE_MAX =
    SGI_HEADER_SIZE + size_t(IMAGE_SIDE_MAX) * IMAGE_CHANNELS_MAX * (8 + 2 * IMAGE_SIDE_MAX + 1);

class AssetCheck {
public:
    // The AC3D model at `path`; the textures it names are looked up as PLIB
    // does, by their base name in `texture_folder` (the path as it is when
    // null or empty). A texture that is missing passes (PLIB warns and goes
    // on); one that exists must be an SGI image with an SGI file extension.
    static const char *checkModelFile(const char *path, const char *texture_folder);
    // The same on the bytes of a model file.
    static const char *checkModel(const char *text, size_t size, const char *texture_folder);
    // The SGI image at `path`.
    static const char *checkImageFile(const char *path);
    // The same on the bytes of an image file.
    static const char *checkImage(const unsigned char *data, size_t size);
    // Whether PLIB takes a file of this name for an SGI image (.rgb, .rgba,
    // .int, .inta, .bw in any case).
    static bool hasSgiExtension(const char *name);
    // PLIB takes a texture's base name: the text after the last slash or backslash.
    static std::string_view baseName(std::string_view name);

private:
    // A texture at `path` that a model names (ocassetcheck.cpp).
    static const char *checkTexture(const std::string &path);
};
