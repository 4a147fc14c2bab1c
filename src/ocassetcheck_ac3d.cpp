// ocassetcheck_ac3d.cpp -- AC3D models as PLIB's loader takes them safely
#include "ocassetcheck.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// AC3D text: lines, tokens, numbers

constexpr std::string_view AC3D_HEADER = "AC3Db";

class Lines {
public:
    Lines(const char *text, size_t size) : text(text, size), at(0) {}

    bool atEnd() const { return at >= text.size(); }

    // The next line without its end (LF or CR LF); a reason when there is
    // none or it is not plain text within the length limit.
    const char *take(std::string_view *line)
    {
        if (atEnd())
            return "file ends early";
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view found = text.substr(at, end - at);
        at = end + 1;
        if (!found.empty() && found.back() == '\r')
            found.remove_suffix(1);
        if (found.size() > size_t(AC3D_LINE_MAX))
            return "line too long";
        for (char c : found)
            if ((unsigned char)c < ' ' ? c != '\t' : c == '\x7f')
                return "control character in a line";
        *line = found;
        return nullptr;
    }

private:
    std::string_view text;
    size_t at;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The most tokens a line needs: MATERIAL has 22.
constexpr int AC3D_TOKENS_MAX = 24;

struct Tokens {
    std::string_view items[AC3D_TOKENS_MAX];
    int count = 0;
    // More than AC3D_TOKENS_MAX, or a quote that does not close before a blank.
    bool broken = false;

    bool is(int i, std::string_view word) const { return i < count && items[i] == word; }
};

// Blank-separated tokens; a token that starts with a quote runs to the next
// quote, blanks included, and keeps both quotes.
Tokens tokenize(std::string_view line)
{
    Tokens tokens;
    size_t i = 0;
    while (i < line.size()) {
        if (isBlank(line[i])) {
            i++;
            continue;
        }
        size_t start = i;
        if (line[i] == '"') {
            size_t close = line.find('"', i + 1);
            if (close == std::string_view::npos || (close + 1 < line.size() && !isBlank(line[close + 1]))) {
                tokens.broken = true;
                return tokens;
            }
            i = close + 1;
        } else {
            while (i < line.size() && !isBlank(line[i]))
                i++;
        }
        if (tokens.count == AC3D_TOKENS_MAX) {
            tokens.broken = true;
            return tokens;
        }
        tokens.items[tokens.count++] = line.substr(start, i - start);
    }
    return tokens;
}

bool isQuoted(std::string_view token) { return token.size() >= 2 && token.front() == '"' && token.back() == '"'; }

std::string_view unquoted(std::string_view token) { return token.substr(1, token.size() - 2); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

size_t digitsAt(std::string_view text, size_t at)
{
    size_t n = 0;
    while (at + n < text.size() && isDigit(text[at + n]))
        n++;
    return n;
}

// A whole number: an optional minus and digits. A number too long to matter
// gives INTEGER_HUGE, which no count or index allows.
constexpr long INTEGER_HUGE = 1000000000L;

// No leading zero: PLIB reads whole numbers as C does its literals, so "010"
// is 8 to it and "08" is 0 (a numvert of 0 before surfaces crashes it).
bool parseInteger(std::string_view token, long *value)
{
    size_t sign = !token.empty() && token[0] == '-' ? 1 : 0;
    size_t digits = digitsAt(token, sign);
    if (digits == 0 || sign + digits != token.size() || (digits > 1 && token[sign] == '0'))
        return false;
    long magnitude = 0;
    if (digits > size_t(AC3D_INTEGER_DIGITS_MAX))
        magnitude = INTEGER_HUGE;
    else
        for (size_t i = sign; i < token.size(); i++)
            magnitude = magnitude * 10 + (token[i] - '0');
    *value = sign ? -magnitude : magnitude;
    return true;
}

enum class Real { GOOD, MALFORMED, OUT_OF_RANGE };

// Decimal notation only: [-]digits[.digits][e[+-]digits], digits on at least
// one side of the point. No hexadecimal, no inf or nan.
Real parseReal(std::string_view token, double *value)
{
    size_t at = !token.empty() && token[0] == '-' ? 1 : 0;
    size_t whole = digitsAt(token, at);
    at += whole;
    size_t fraction = 0;
    if (at < token.size() && token[at] == '.') {
        fraction = digitsAt(token, at + 1);
        at += 1 + fraction;
    }
    if (whole + fraction == 0)
        return Real::MALFORMED;
    if (at < token.size() && (token[at] == 'e' || token[at] == 'E')) {
        at++;
        if (at < token.size() && (token[at] == '+' || token[at] == '-'))
            at++;
        size_t exponent = digitsAt(token, at);
        if (exponent == 0)
            return Real::MALFORMED;
        at += exponent;
    }
    if (at != token.size())
        return Real::MALFORMED;
    char copy[AC3D_LINE_MAX + 1];
    memcpy(copy, token.data(), token.size());
    copy[token.size()] = '\0';
    double v = strtod(copy, nullptr);
    if (!std::isfinite(v) || std::fabs(v) > AC3D_NUMBER_MAX)
        return Real::OUT_OF_RANGE;
    *value = v;
    return Real::GOOD;
}

// Tokens first..first+n-1 are numbers within range; the reason otherwise.
const char *parseReals(const Tokens &tokens, int first, int n, double *values, const char *malformed)
{
    if (tokens.broken || tokens.count != first + n)
        return malformed;
    for (int i = 0; i < n; i++) {
        Real real = parseReal(tokens.items[first + i], &values[i]);
        if (real == Real::MALFORMED)
            return malformed;
        if (real == Real::OUT_OF_RANGE)
            return "number out of range";
    }
    return nullptr;
}

// "KEYWORD N" with N within [low, high]; the reasons for a malformed line and
// for a number out of range.
const char *parseCount(const Tokens &tokens, const char *keyword, long low, long high, long *value,
                       const char *malformed, const char *out_of_range)
{
    if (tokens.broken || tokens.count != 2 || tokens.items[0] != keyword || !parseInteger(tokens.items[1], value))
        return malformed;
    return *value < low || *value > high ? out_of_range : nullptr;
}

// Printable ASCII without blanks.
bool isPlainName(std::string_view name)
{
    return std::none_of(name.begin(), name.end(), [](char c) { return isBlank(c) || (unsigned char)c > '~'; });
}


// ---------------------------------------------------------------------------
// PLIB's normal splitter

struct Position {
    double xyz[3];
};

struct Cell {
    int64_t xyz[3];
    auto operator<=>(const Cell &) const = default;
};

int findRoot(std::vector<int> &parents, int i)
{
    while (parents[i] != i)
        i = parents[i] = parents[parents[i]];
    return i;
}

// At most the number of places the splitter sees `vertices` at: it merges
// vertices closer than its distance in every axis, and two such vertices lie
// in one cell or neighbouring cells of that side. Neighbouring occupied cells
// are counted as one place, which can only give fewer.
int countPlaces(const std::vector<Position> &positions, const std::vector<int> &vertices)
{
    std::vector<Cell> cells;
    cells.reserve(vertices.size());
    for (int v : vertices) {
        Cell cell;
        for (int k = 0; k < 3; k++)
            cell.xyz[k] = int64_t(std::floor(positions[v].xyz[k] / AC3D_SPLIT_MERGE_DISTANCE));
        cells.push_back(cell);
    }
    std::sort(cells.begin(), cells.end());
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
    std::vector<int> parents(cells.size());
    std::iota(parents.begin(), parents.end(), 0);
    int places = int(cells.size());
    for (size_t i = 0; i < cells.size(); i++) {
        for (int dx = -1; dx <= 1; dx++)
            for (int dy = -1; dy <= 1; dy++)
                for (int dz = -1; dz <= 1; dz++) {
                    Cell near = {{cells[i].xyz[0] + dx, cells[i].xyz[1] + dy, cells[i].xyz[2] + dz}};
                    auto found = std::lower_bound(cells.begin(), cells.end(), near);
                    if (found == cells.end() || *found != near)
                        continue;
                    int a = findRoot(parents, int(i)), b = findRoot(parents, int(found - cells.begin()));
                    if (a != b) {
                        parents[a] = b;
                        places--;
                    }
                }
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
    if (triangles > 0 && vertices + 3 * triangles > AC3D_SPLIT_ROOM * vertices)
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
constexpr unsigned SURFACE_LINE_MAX = 2;  // 1 closed line, 2 line
constexpr unsigned SURFACE_TWO_SIDED = 0x20;
constexpr unsigned SURFACE_KNOWN_FLAGS = 0x3f;  // the type, shaded (0x10) and two-sided
constexpr size_t SURFACE_FLAG_DIGITS_MAX = 2;
constexpr long POLYGON_CORNERS_MIN = 3;
constexpr long LINE_CORNERS_MIN = 2;

enum class AttributeKind { TEXT, TEXTURE, DATA, NUMBERS };

struct Attribute {
    const char *keyword;
    AttributeKind kind;
    int numbers;
    const char *malformed;
};

const Attribute ATTRIBUTES[] = {
    {"name", AttributeKind::TEXT, 0, "bad name line"},
    {"url", AttributeKind::TEXT, 0, "bad url line"},
    {"texture", AttributeKind::TEXTURE, 0, "bad texture line"},
    {"data", AttributeKind::DATA, 0, "bad data line"},
    {"texrep", AttributeKind::NUMBERS, 2, "bad texrep line"},
    {"texoff", AttributeKind::NUMBERS, 2, "bad texoff line"},
    {"rot", AttributeKind::NUMBERS, 9, "bad rot line"},
    {"loc", AttributeKind::NUMBERS, 3, "bad loc line"},
    {"crease", AttributeKind::NUMBERS, 1, "bad crease line"},
};
constexpr int ATTRIBUTE_COUNT = sizeof ATTRIBUTES / sizeof ATTRIBUTES[0];

class ModelReader {
public:
    ModelReader(const char *text, size_t size) : lines(text, size) {}

    const char *read();
    const std::vector<std::string> &textureNames() const { return textures; }

private:
    const char *next(Tokens *tokens);
    const char *readMaterial(const Tokens &tokens);
    const char *readObject(const Tokens &first, bool top, long *kids);
    const char *readAttribute(const Attribute &attribute, const Tokens &tokens);
    const char *readVertices(long count, std::vector<Position> *positions);
    const char *readSurface(long vertices, std::map<int, Leaf> *leaves, long *triangles);

    Lines lines;
    int materials = 0;
    int objects = 0;
    long vertices_total = 0;
    long surfaces_total = 0;
    long triangles_total = 0;
    std::vector<std::string> textures;
};

// The next line's tokens; a blank line or one that starts with a blank is refused.
const char *ModelReader::next(Tokens *tokens)
{
    std::string_view line;
    if (const char *reason = lines.take(&line))
        return reason;
    if (line.empty())
        return "blank line";
    if (isBlank(line[0]))
        return "line starts with a blank";
    *tokens = tokenize(line);
    return nullptr;
}

const char *ModelReader::read()
{
    std::string_view header;
    if (lines.take(&header) != nullptr || header != AC3D_HEADER)
        return "not an AC3D file";
    Tokens tokens;
    for (;;) {
        if (const char *reason = next(&tokens))
            return reason;
        if (!tokens.is(0, "MATERIAL"))
            break;
        if (const char *reason = readMaterial(tokens))
            return reason;
    }
    // Kids still to come at each open level, the world's first.
    std::vector<long> pending;
    long kids = 0;
    if (const char *reason = readObject(tokens, true, &kids))
        return reason;
    pending.push_back(kids);
    while (!pending.empty()) {
        if (pending.back() == 0) {
            pending.pop_back();
            continue;
        }
        pending.back()--;
        if (pending.size() >= size_t(AC3D_DEPTH_MAX))
            return "objects nested too deeply";
        if (const char *reason = next(&tokens))
            return reason;
        if (const char *reason = readObject(tokens, false, &kids))
            return reason;
        pending.push_back(kids);
    }
    return lines.atEnd() ? nullptr : "text after the model";
}

// MATERIAL "name", then the colours rgb, amb, emis and specular (three numbers
// each), shi N and trans T. PLIB crashes on one it cannot parse: a blank in
// the name, a fractional shi.
const char *ModelReader::readMaterial(const Tokens &tokens)
{
    static constexpr std::string_view COLOURS[] = {"rgb", "amb", "emis", AC3D_SPECULAR_KEYWORD};
    constexpr int SHI_AT = 18, TRANS_AT = 20, MATERIAL_TOKENS = 22;
    const char *malformed = "bad MATERIAL line";
    if (tokens.broken || tokens.count != MATERIAL_TOKENS || !isQuoted(tokens.items[1]) ||
        unquoted(tokens.items[1]).find_first_of(" \t") != std::string_view::npos)
        return malformed;
    double values[3];
    for (int c = 0; c < 4; c++) {
        int at = 2 + 4 * c;
        if (!tokens.is(at, COLOURS[c]))
            return malformed;
        for (int k = 0; k < 3; k++) {
            Real real = parseReal(tokens.items[at + 1 + k], &values[k]);
            if (real != Real::GOOD)
                return real == Real::MALFORMED ? malformed : "number out of range";
        }
    }
    long shininess = 0;
    if (!tokens.is(SHI_AT, "shi") || !parseInteger(tokens.items[SHI_AT + 1], &shininess) ||
        !tokens.is(TRANS_AT, "trans"))
        return malformed;
    if (shininess < 0 || shininess > AC3D_SHININESS_MAX)
        return "number out of range";
    Real real = parseReal(tokens.items[TRANS_AT + 1], &values[0]);
    if (real != Real::GOOD)
        return real == Real::MALFORMED ? malformed : "number out of range";
    if (++materials > AC3D_MATERIALS_MAX)
        return "too many materials";
    return nullptr;
}

// From the OBJECT line `first` to the kids line, whose count goes to `kids`.
const char *ModelReader::readObject(const Tokens &first, bool top, long *kids)
{
    if (!first.is(0, "OBJECT"))
        return "unexpected line";
    bool known = first.is(1, "poly") || first.is(1, "group") || first.is(1, "light");
    if (first.broken || first.count != 2 || (top ? !first.is(1, "world") : !known))
        return "bad OBJECT line";
    if (++objects > AC3D_OBJECTS_MAX)
        return "too many objects";

    Tokens tokens;
    bool seen[ATTRIBUTE_COUNT] = {};
    for (;;) {
        if (const char *reason = next(&tokens))
            return reason;
        int found = -1;
        for (int i = 0; i < ATTRIBUTE_COUNT && found < 0; i++)
            if (tokens.is(0, ATTRIBUTES[i].keyword))
                found = i;
        if (found < 0)
            break;
        if (seen[found])
            return "repeated object line";
        seen[found] = true;
        if (const char *reason = readAttribute(ATTRIBUTES[found], tokens))
            return reason;
    }

    long vertices = 0;
    std::vector<Position> positions;
    if (tokens.is(0, "numvert")) {
        if (const char *reason = parseCount(tokens, "numvert", 0, AC3D_OBJECT_VERTICES_MAX, &vertices,
                                            "bad numvert line", "vertex count out of range"))
            return reason;
        vertices_total += vertices;
        if (vertices_total > MODEL_VERTICES_MAX)
            return "too many vertices";
        if (const char *reason = readVertices(vertices, &positions))
            return reason;
        if (const char *reason = next(&tokens))
            return reason;
    }
    if (tokens.is(0, "numsurf")) {
        long surfaces = 0;
        if (const char *reason = parseCount(tokens, "numsurf", 0, MODEL_SURFACES_MAX, &surfaces,
                                            "bad numsurf line", "surface count out of range"))
            return reason;
        surfaces_total += surfaces;
        if (surfaces_total > MODEL_SURFACES_MAX)
            return "too many surfaces";
        std::map<int, Leaf> leaves;
        long triangles = 0;
        for (long s = 0; s < surfaces; s++)
            if (const char *reason = readSurface(vertices, &leaves, &triangles))
                return reason;
        if (!fitsSplitter(vertices, triangles, positions, leaves))
            return "too many triangles for their vertices";
        if (const char *reason = next(&tokens))
            return reason;
    }
    if (!tokens.is(0, "kids"))
        return "unexpected line";
    return parseCount(tokens, "kids", 0, AC3D_OBJECTS_MAX, kids, "bad kids line", "kids count out of range");
}

const char *ModelReader::readAttribute(const Attribute &attribute, const Tokens &tokens)
{
    switch (attribute.kind) {
    case AttributeKind::TEXT:
        return tokens.broken || tokens.count != 2 || !isQuoted(tokens.items[1]) ? attribute.malformed : nullptr;
    case AttributeKind::TEXTURE: {
        if (tokens.broken || tokens.count != 2 || !isQuoted(tokens.items[1]))
            return attribute.malformed;
        // PLIB drops blanks and bytes above 127 from the name: a file other
        // than the one named could be loaded.
        std::string_view name = unquoted(tokens.items[1]);
        std::string base(AssetCheck::baseName(name));
        if (base.empty() || !isPlainName(name))
            return "bad texture name";
        if (std::find(textures.begin(), textures.end(), base) == textures.end())
            textures.push_back(base);
        return textures.size() > size_t(MODEL_TEXTURES_MAX) ? "too many textures" : nullptr;
    }
    case AttributeKind::DATA: {
        // PLIB reads that many characters after the line: one whole line of them, here.
        long length = 0;
        if (const char *reason = parseCount(tokens, "data", 1, AC3D_LINE_MAX, &length, attribute.malformed,
                                            attribute.malformed))
            return reason;
        std::string_view text;
        if (const char *reason = lines.take(&text))
            return reason;
        return text.size() == size_t(length) ? nullptr : attribute.malformed;
    }
    case AttributeKind::NUMBERS: {
        double values[AC3D_TOKENS_MAX];
        return parseReals(tokens, 1, attribute.numbers, values, attribute.malformed);
    }
    }
    return attribute.malformed;
}

const char *ModelReader::readVertices(long count, std::vector<Position> *positions)
{
    positions->resize(size_t(count));
    Tokens tokens;
    for (long v = 0; v < count; v++) {
        if (const char *reason = next(&tokens))
            return reason;
        if (const char *reason = parseReals(tokens, 0, 3, (*positions)[v].xyz, "bad vertex line"))
            return reason;
    }
    return nullptr;
}

// SURF 0xFLAGS, an optional "mat M", "refs K" and K lines "index u v".
const char *ModelReader::readSurface(long vertices, std::map<int, Leaf> *leaves, long *triangles)
{
    Tokens tokens;
    if (const char *reason = next(&tokens))
        return reason;
    if (!tokens.is(0, "SURF"))
        return "unexpected line";
    std::string_view flags_text = tokens.count == 2 ? tokens.items[1] : std::string_view();
    size_t digits = flags_text.size() >= 2 ? flags_text.size() - 2 : 0;
    if (tokens.broken || tokens.count != 2 || flags_text.substr(0, 2) != "0x" || digits == 0 ||
        digits > SURFACE_FLAG_DIGITS_MAX ||
        flags_text.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string_view::npos)
        return "bad SURF line";
    unsigned flags = unsigned(strtoul(std::string(flags_text.substr(2)).c_str(), nullptr, 16));
    unsigned type = flags & SURFACE_TYPE_MASK;
    if ((flags & ~SURFACE_KNOWN_FLAGS) != 0 || type > SURFACE_LINE_MAX)
        return "unknown surface flags";
    if (vertices == 0)
        return "surface in an object without vertices";

    if (const char *reason = next(&tokens))
        return reason;
    long material = 0;
    if (tokens.is(0, "mat")) {
        if (const char *reason = parseCount(tokens, "mat", 0, materials - 1, &material, "bad mat line",
                                            "material index out of range"))
            return reason;
        if (const char *reason = next(&tokens))
            return reason;
    } else {
        // PLIB would take the mat of the last surface it read, even in an
        // earlier file, and that material may not exist here.
        return "surface without a mat line";
    }
    long corners = 0;
    if (!tokens.is(0, "refs"))
        return "unexpected line";
    if (const char *reason = parseCount(tokens, "refs", 1, AC3D_REFS_MAX, &corners, "bad refs line",
                                        "corner count out of range"))
        return reason;
    if (corners < (type == SURFACE_POLYGON ? POLYGON_CORNERS_MIN : LINE_CORNERS_MIN))
        return "too few corners";

    Leaf *leaf = nullptr;
    if (type == SURFACE_POLYGON) {
        // PLIB cuts a polygon of K corners into K - 2 triangles.
        *triangles += corners - 2;
        triangles_total += corners - 2;
        if (triangles_total > MODEL_TRIANGLES_MAX)
            return "too many triangles";
        leaf = &(*leaves)[int(material) * 2 + ((flags & SURFACE_TWO_SIDED) != 0)];
        leaf->triangles += corners - 2;
    }
    for (long c = 0; c < corners; c++) {
        if (const char *reason = next(&tokens))
            return reason;
        long index = 0;
        double uv[2];
        if (tokens.broken || tokens.count != 3 || !parseInteger(tokens.items[0], &index))
            return "bad corner line";
        if (index < 0 || index >= vertices)
            return "vertex index out of range";
        if (const char *reason = parseReals(tokens, 1, 2, uv, "bad corner line"))
            return reason;
        if (leaf != nullptr)
            leaf->vertices.push_back(int(index));
    }
    return nullptr;
}

}  // namespace

const char *AssetCheck::checkModel(const char *text, size_t size, const char *texture_folder)
{
    if (size > MODEL_FILE_MAX)
        return "file too large";
    ModelReader reader(text, size);
    if (const char *reason = reader.read())
        return reason;
    for (const std::string &name : reader.textureNames()) {
        std::string path = texture_folder != nullptr && texture_folder[0] != '\0'
                               ? std::string(texture_folder) + "/" + name
                               : name;
        if (const char *reason = checkTexture(path))
            return reason;
    }
    return nullptr;
}
