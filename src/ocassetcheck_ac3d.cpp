// ocassetcheck_ac3d.cpp -- AC3D models as PLIB's loader reads them, refused where it would misbehave
#include "ocassetcheck.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "ocassetcheck_grid.h"

// The grammar, as PLIB reads it. Each line is a keyword, matched by its first
// letters in any case after blanks and tabs; a line whose keyword does not
// belong where it stands is skipped (PLIB reports it and goes on). At the top:
// comment lines, "AC3D" and anything after it on its line; then MATERIAL and
// OBJECT lines, and whatever else, up to the end. An OBJECT holds name, data
// (and that many bytes), texture, texrep, texoff, rot, loc, url, crease,
// numvert (and that many vertex lines), numsurf (and that many surfaces) and
// last kids: that many lines, each an OBJECT with its own lines or a MATERIAL.
// A surface is SURF, then mat and other lines, and refs with its corner lines.
// Counts are read as C's strtol reads them in base 0 ("010" is 8, "08" is 0).

namespace {

// ---------------------------------------------------------------------------
// PLIB's normal splitter

struct Position {
    double xyz[3];
};

int findRoot(std::vector<int> &parents, int i)
{
    while (parents[i] != i)
        i = parents[i] = parents[parents[i]];
    return i;
}

// At most the number of places the splitter sees `vertices` at: it merges
// vertices closer than its distance in every axis, so cells of that side
// serve. Neighbouring occupied cells are counted as one place, which can only
// give fewer.
int countPlaces(const std::vector<Position> &positions, const std::vector<int> &vertices)
{
    std::vector<GridCell> cells;
    cells.reserve(vertices.size());
    for (int v : vertices) {
        const double *xyz = positions[v].xyz;
        cells.push_back(gridCell(xyz[0], xyz[1], xyz[2], AC3D_SPLIT_MERGE_DISTANCE));
    }
    std::sort(cells.begin(), cells.end());
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
    std::vector<int> parents(cells.size());
    std::iota(parents.begin(), parents.end(), 0);
    int places = int(cells.size());
    for (size_t i = 0; i < cells.size(); i++) {
        anyNeighbour(cells[i], [&](const GridCell &near) {
            auto found = std::lower_bound(cells.begin(), cells.end(), near);
            if (found == cells.end() || *found != near)
                return false;
            int a = findRoot(parents, int(i)), b = findRoot(parents, int(found - cells.begin()));
            if (a != b) {
                parents[a] = b;
                places--;
            }
            return false;
        });
    }
    return places;
}

// The polygons of one object that PLIB puts into one leaf.
struct Leaf {
    long triangles = 0;
    std::vector<int> vertices;
};

// Every corner of a triangle may become a vertex of its own, so a leaf's
// triangles must fit the room the splitter makes for its places, and the
// object's for its numvert (where the vertices no polygon uses stay as well).
bool fitsSplitter(long vertices, long triangles, const std::vector<Position> &positions,
                  std::map<int, Leaf> &leaves)
{
    if (vertices + 3 * triangles > AC3D_SPLIT_ROOM * vertices)
        return false;
    for (auto &[key, leaf] : leaves) {
        std::sort(leaf.vertices.begin(), leaf.vertices.end());
        leaf.vertices.erase(std::unique(leaf.vertices.begin(), leaf.vertices.end()), leaf.vertices.end());
        if (3 * leaf.triangles > long(AC3D_SPLIT_ROOM) * countPlaces(positions, leaf.vertices))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// AC3D models

constexpr unsigned SURFACE_TYPE_MASK = 0x0f;
constexpr unsigned SURFACE_POLYGON = 0;
constexpr unsigned SURFACE_LINE_MAX = 2;  // 1 closed line, 2 line; PLIB reads no corners for the others
constexpr unsigned SURFACE_TWO_SIDED = 0x20;
constexpr long POLYGON_CORNERS_MIN = 3;
constexpr int ROT_NUMBERS = 9;
constexpr int LOC_NUMBERS = 3;

// The file as PLIB's fgets cuts it: a line runs through its LF, or to
// AC3D_LINE_SIZE - 1 bytes; C's string functions then stop at a NUL.
class Lines {
public:
    Lines(const char *text, size_t size) : text(text, size) {}

    bool next(std::string *line)
    {
        if (at >= text.size())
            return false;
        std::string_view chunk = text.substr(at, AC3D_LINE_SIZE - 1);
        size_t end = chunk.find('\n');
        if (end != std::string_view::npos)
            chunk = chunk.substr(0, end + 1);
        at += chunk.size();
        line->assign(chunk.substr(0, chunk.find('\0')));
        return true;
    }

    // PLIB's data: that many bytes as they come, then every CR and LF after them.
    bool skipData(long count)
    {
        if (size_t(count) > text.size() - at)
            return false;
        at += size_t(count);
        while (at < text.size() && (text[at] == '\r' || text[at] == '\n'))
            at++;
        return true;
    }

private:
    std::string_view text;
    size_t at = 0;
};

// PLIB skips blanks and tabs before and after a keyword, nothing else: a
// line that starts with a CR is one it does not know.
const char *skipSpaces(const char *s)
{
    while (*s == ' ' || *s == '\t')
        s++;
    return s;
}

// Whether the line is the keyword (its first letters, in any case); `rest` is the text after it.
bool isKeyword(const std::string &line, const char *word, const char **rest)
{
    const char *s = skipSpaces(line.c_str());
    size_t n = strlen(word);
    if (strncasecmp(s, word, n) != 0)
        return false;
    *rest = skipSpaces(s + n);
    return true;
}

// Counts and indices as PLIB reads them: strtol in base 0, kept in an int.
long count(const char *s) { return int(strtol(s, nullptr, 0)); }

// Numbers that reach the model's bounds must be finite, or its bounding
// sphere becomes NaN: the object is culled at random and the camera behind
// the player's model is lost.
bool areFinite(const char *s, int n, double *values)
{
    char *end = nullptr;
    for (int i = 0; i < n; i++, s = end) {
        values[i] = strtof(s, &end);
        if (end == s)
            return true;  // PLIB reports the line and keeps what it had
        if (!std::isfinite(values[i]))
            return false;
    }
    return true;
}

// The texture's name: the text in the quotes, or the rest of the line without them.
std::string quotedName(const char *s)
{
    std::string_view text(s);
    if (!text.empty() && text.front() == '"')
        text.remove_prefix(1);
    return std::string(text.substr(0, text.find_first_of("\"\r\n")));
}

class ModelReader {
public:
    ModelReader(const char *text, size_t size) : lines(text, size) {}

    const char *read();
    // ssgStripify's buffers and indices; its normal splitter is judged on the
    // flattened model (fitsStripify), where its groups of leaves are known.
    bool stripify()
    {
        return triangles_total <= MODEL_STRIPIFY_TRIANGLES_MAX &&
               vertices_total + 3 * triangles_total <= AC3D_OBJECT_VERTICES_MAX;
    }

private:
    bool next() { return lines.next(&line); }
    const char *readMaterial(const char *rest);
    const char *readObject();
    const char *readLine(const char *rest, long *vertices, std::vector<Position> *positions,
                         std::map<int, Leaf> *leaves, long *triangles);
    const char *readKids(long kids);
    const char *readItem();
    const char *readVertices(long count, std::vector<Position> *positions);
    const char *readSurface(const char *rest, long vertices, std::map<int, Leaf> *leaves, long *triangles);
    const char *readCorners(long corners, long vertices, Leaf *leaf);

    Lines lines;
    std::string line;
    int materials = 0;
    int objects = 0;
    long vertices_total = 0;
    long surfaces_total = 0;
    long triangles_total = 0;
    // The mat PLIB takes for a surface without one: the last it read, even in another file.
    long last_material = -1;
    std::vector<std::string> textures;
};

// PLIB passes over lines before the header that start, after blanks and
// tabs, with '#', ';' or a byte below 32 (a byte past 127 too: it compares
// signed chars).
bool isCommentLine(const std::string &line)
{
    signed char first = *skipSpaces(line.c_str());
    return first < ' ' || first == '#' || first == ';';
}

const char *ModelReader::read()
{
    bool more = next();
    while (more && isCommentLine(line))
        more = next();
    if (!more || strncasecmp(skipSpaces(line.c_str()), "AC3D", 4) != 0)
        return "not an AC3D file";
    while (next())
        if (const char *reason = readItem())
            return reason;
    return nullptr;
}

// PLIB reads the line with sscanf and this format; a field missing, it goes
// on with a material without a name and crashes where a surface uses it.
const char *ModelReader::readMaterial(const char *rest)
{
    static const std::string FORMAT = "%s rgb %f %f %f amb %f %f %f emis %f %f %f " +
                                      std::string(AC3D_SPECULAR_KEYWORD) + " %f %f %f shi %d trans %f";
    constexpr int FIELDS = 15;
    char name[AC3D_LINE_SIZE];
    float c[12];
    int shininess = 0;
    float transparency = 0;
    if (sscanf(rest, FORMAT.c_str(), name, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7], &c[8], &c[9],
               &c[10], &c[11], &shininess, &transparency) != FIELDS)
        return "a MATERIAL line PLIB cannot parse";
    // PLIB's table overflows past it.
    if (++materials > AC3D_MATERIALS_MAX)
        return "too many materials";
    return nullptr;
}

// From after the OBJECT line to the end of its kids.
const char *ModelReader::readObject()
{
    if (++objects > AC3D_OBJECTS_MAX)
        return "too many objects";
    long vertices = 0;
    std::vector<Position> positions;
    std::map<int, Leaf> leaves;
    long triangles = 0;
    const char *rest = nullptr;
    for (;;) {
        // PLIB reads the last line again at the end of the file, whatever it was.
        if (!next())
            return "file ends inside an object";
        if (isKeyword(line, "kids", &rest))
            break;
        if (const char *reason = readLine(rest, &vertices, &positions, &leaves, &triangles))
            return reason;
    }
    if (!fitsSplitter(vertices, triangles, positions, leaves))
        return "too many triangles for their vertices";
    // Every corner may become a vertex of its own beside the object's: past
    // 16-bit indices the loader's removal of unused vertices crashed.
    if (vertices + 3 * triangles > AC3D_OBJECT_VERTICES_MAX)
        return "too many triangles for 16-bit indices";
    return readKids(count(rest));
}

// One line of an object before its kids.
const char *ModelReader::readLine(const char *rest, long *vertices, std::vector<Position> *positions,
                                  std::map<int, Leaf> *leaves, long *triangles)
{
    double values[ROT_NUMBERS];
    if (isKeyword(line, "data", &rest)) {
        long length = count(rest);
        // PLIB allocates length + 1 bytes: below zero, a huge size.
        if (length < 0)
            return "data length below zero";
        return lines.skipData(length) ? nullptr : "data longer than the file";
    }
    if (isKeyword(line, "texture", &rest)) {
        std::string name = quotedName(rest);
        if (std::find(textures.begin(), textures.end(), name) == textures.end())
            textures.push_back(name);
        return textures.size() > size_t(MODEL_TEXTURES_MAX) ? "too many textures" : nullptr;
    }
    if (isKeyword(line, "rot", &rest))
        return areFinite(rest, ROT_NUMBERS, values) ? nullptr : "a number that is not finite";
    if (isKeyword(line, "loc", &rest))
        return areFinite(rest, LOC_NUMBERS, values) ? nullptr : "a number that is not finite";
    if (isKeyword(line, "numvert", &rest)) {
        // The surfaces read so far point into the vertices PLIB would drop.
        if (!positions->empty() || *vertices != 0)
            return "a second numvert in one object";
        *vertices = count(rest);
        // PLIB allocates that many: below zero, a huge size.
        if (*vertices < 0 || *vertices > AC3D_OBJECT_VERTICES_MAX)
            return "vertex count out of range";
        vertices_total += *vertices;
        if (vertices_total > MODEL_VERTICES_MAX)
            return "too many vertices";
        return readVertices(*vertices, positions);
    }
    if (isKeyword(line, "numsurf", &rest)) {
        long surfaces = count(rest);
        surfaces_total += std::max(surfaces, 0L);
        if (surfaces_total > MODEL_SURFACES_MAX)
            return "too many surfaces";
        // PLIB takes one line for each surface, and a surface where the line is SURF.
        for (long s = 0; s < surfaces; s++) {
            if (!next())
                return "file ends inside an object";
            if (!isKeyword(line, "SURF", &rest))
                continue;
            if (const char *reason = readSurface(rest, *vertices, leaves, triangles))
                return reason;
        }
    }
    return nullptr;
}

// Each kid is a line: an OBJECT and all of it, a MATERIAL, or a line skipped.
const char *ModelReader::readKids(long kids)
{
    for (long k = 0; k < kids; k++) {
        if (!next())
            return "file ends before the kids its kids line counts";
        if (const char *reason = readItem())
            return reason;
    }
    return nullptr;
}

// The line just read: an OBJECT and all of it, a MATERIAL, or a line PLIB skips.
const char *ModelReader::readItem()
{
    const char *rest = nullptr;
    if (isKeyword(line, "MATERIAL", &rest))
        return readMaterial(rest);
    if (isKeyword(line, "OBJECT", &rest))
        return readObject();
    return nullptr;
}

// Vertex lines, read with sscanf "%f %f %f" into the same three numbers each
// time, which PLIB then turns into (x, -z, y): a number a line lacks keeps
// the one before, and the object's first line has none before it.
const char *ModelReader::readVertices(long count, std::vector<Position> *positions)
{
    positions->assign(size_t(count), Position{});
    float kept[3] = {};
    for (long v = 0; v < count; v++) {
        if (!next())
            return "file ends inside the vertices";
        float xyz[3] = {kept[0], kept[1], kept[2]};
        int read = sscanf(line.c_str(), "%f %f %f", &xyz[0], &xyz[1], &xyz[2]);
        // PLIB would take numbers it never set.
        if (v == 0 && read != 3)
            return "a first vertex line without three numbers";
        for (int k = 0; k < 3; k++) {
            if (!std::isfinite(xyz[k]))
                return "a number that is not finite";
            (*positions)[size_t(v)].xyz[k] = xyz[k];
        }
        kept[0] = xyz[0];
        kept[1] = -xyz[2];
        kept[2] = xyz[1];
    }
    return nullptr;
}

// SURF FLAGS (the text after SURF), then lines up to refs: mat M among them.
const char *ModelReader::readSurface(const char *rest, long vertices, std::map<int, Leaf> *leaves,
                                     long *triangles)
{
    unsigned flags = unsigned(strtol(rest, nullptr, 0));
    for (;;) {
        if (!next())
            return "file ends inside a surface";
        if (isKeyword(line, "refs", &rest))
            break;
        if (isKeyword(line, "mat", &rest)) {
            last_material = count(rest);
            // PLIB indexes its material table with it unchecked.
            if (last_material < 0 || last_material >= materials)
                return "material index out of range";
        }
    }
    // PLIB would take the mat of a surface it read before this file, which
    // may be no material here.
    if (last_material < 0)
        return "surface without a mat line";
    long corners = count(rest);
    unsigned type = flags & SURFACE_TYPE_MASK;
    if (type > SURFACE_LINE_MAX)
        return nullptr;
    Leaf *leaf = nullptr;
    if (type == SURFACE_POLYGON && corners >= POLYGON_CORNERS_MIN) {
        // PLIB cuts a polygon of K corners into K - 2 triangles.
        *triangles += corners - 2;
        triangles_total += corners - 2;
        if (triangles_total > MODEL_TRIANGLES_MAX)
            return "too many triangles";
        leaf = &(*leaves)[int(last_material) * 2 + ((flags & SURFACE_TWO_SIDED) != 0)];
        leaf->triangles += corners - 2;
    }
    return readCorners(corners, vertices, leaf);
}

// Corner lines "INDEX U V", read with sscanf "%d %f %f".
const char *ModelReader::readCorners(long corners, long vertices, Leaf *leaf)
{
    for (long c = 0; c < corners; c++) {
        if (!next())
            return "file ends inside a surface";
        int index = 0;
        // Without one PLIB uses an index it never read.
        if (sscanf(line.c_str(), "%d", &index) != 1)
            return "a corner line without a vertex index";
        // PLIB reads the vertex at the index unchecked.
        if (index < 0 || index >= vertices)
            return "vertex index out of range";
        if (leaf != nullptr)
            leaf->vertices.push_back(index);
    }
    return nullptr;
}

}  // namespace

ModelVerdict AssetCheck::checkModel(const char *text, size_t size)
{
    if (size > MODEL_FILE_MAX)
        return {.refusal = "file too large"};
    ModelReader reader(text, size);
    if (const char *reason = reader.read())
        return {.refusal = reason};
    return {.stripify = reader.stripify()};
}
