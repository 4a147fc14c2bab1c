// test_ocassetcheck.cpp -- model and texture files refused before PLIB loads them, and the ones let through
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ocassetcheck.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

const char *const FINE = nullptr;

std::string verdict(const char *reason) { return reason == nullptr ? "(accepted)" : reason; }

const std::string RED = acMaterialLine("red");
const std::string HEAD = "AC3Db\n" + RED + "OBJECT world\nkids 1\nOBJECT poly\nname \"wedge\"\n";

// One triangle in a world, each count and index given as text (as the end-to-end faults build it).
struct Triangle {
    std::string extra = "";  // object lines before numvert
    std::string numvert = "3";
    std::vector<std::string> vertices = {"0 0 0", "1 0 0", "0 1 0"};
    std::string numsurf = "1";
    std::string surf = "0x10";
    std::string mat = "mat 0\n";
    std::string refs = "3";
    std::vector<std::string> corners = {"0 0 0", "1 1 0", "2 0 1"};
    std::string kids = "0";
    std::string head = HEAD;
};

std::string lines(const std::vector<std::string> &items)
{
    std::string text;
    for (const std::string &item : items)
        text += item + "\n";
    return text;
}

std::string model(const Triangle &t)
{
    return t.head + t.extra + "numvert " + t.numvert + "\n" + lines(t.vertices) + "numsurf " + t.numsurf +
           "\nSURF " + t.surf + "\n" + t.mat + "refs " + t.refs + "\n" + lines(t.corners) + "kids " + t.kids + "\n";
}

std::string withCrLf(const std::string &text)
{
    std::string converted;
    for (char c : text)
        converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return converted;
}

const char *check(const std::string &text) { return AssetCheck::checkModel(text.data(), text.size()).refusal; }

std::string repeated(const std::string &text, int n)
{
    std::string all;
    for (int i = 0; i < n; i++)
        all += text;
    return all;
}

// A g x g grid of vertices `spacing` apart, two triangles per cell: a plain mesh.
std::vector<std::string> gridVertices(int g, double spacing)
{
    std::vector<std::string> vertices;
    for (int j = 0; j < g; j++)
        for (int i = 0; i < g; i++)
            vertices.push_back(std::to_string(i * spacing) + " " + std::to_string(j * spacing) + " 0");
    return vertices;
}

std::vector<std::vector<int>> gridTriangles(int g)
{
    std::vector<std::vector<int>> triangles;
    for (int j = 0; j + 1 < g; j++)
        for (int i = 0; i + 1 < g; i++) {
            int a = j * g + i, b = a + 1, c = a + g, d = c + 1;
            triangles.push_back({a, b, d});
            triangles.push_back({a, d, c});
        }
    return triangles;
}

// Triangles of three distinct random corners among the first n vertices.
std::vector<std::vector<int>> randomTriangles(int count, int n, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::vector<int>> triangles;
    while (int(triangles.size()) < count) {
        int a = int(random() % n), b = int(random() % n), c = int(random() % n);
        if (a != b && b != c && a != c)
            triangles.push_back({a, b, c});
    }
    return triangles;
}

// ---------------------------------------------------------------------------
// SGI images, built byte by byte

void put16(std::string &bytes, size_t at, unsigned v)
{
    bytes[at] = char(v >> 8);
    bytes[at + 1] = char(v);
}

void put32(std::string &bytes, size_t at, uint32_t v)
{
    put16(bytes, at, v >> 16);
    put16(bytes, at + 2, v & 0xffff);
}

struct Header {
    unsigned magic = 474;
    int storage = 0;
    int bytes_per_channel = 1;
    unsigned dimension = 3;
    unsigned x = 4, y = 4, z = 3;
    uint32_t colour_map = 0;
};

std::string header(const Header &h)
{
    std::string bytes(512, '\0');
    put16(bytes, 0, h.magic);
    bytes[2] = char(h.storage);
    bytes[3] = char(h.bytes_per_channel);
    put16(bytes, 4, h.dimension);
    put16(bytes, 6, h.x);
    put16(bytes, 8, h.y);
    put16(bytes, 10, h.z);
    put32(bytes, 16, 255);
    put32(bytes, 104, h.colour_map);
    return bytes;
}

std::string verbatim(const Header &h) { return header(h) + std::string(size_t(h.x) * h.y * h.z, '\x80'); }

// A run-length image whose rows are `codes` (one per row and channel), laid
// out after the tables in order; `starts` and `lengths` replace table entries.
std::string runLength(Header h, const std::vector<std::string> &codes, std::vector<uint32_t> starts = {},
                      std::vector<uint32_t> lengths = {})
{
    h.storage = 1;
    std::string bytes = header(h);
    size_t rows = codes.size();
    size_t at = 512 + 8 * rows;
    std::string data;
    for (size_t r = 0; r < rows; r++) {
        starts.resize(rows, 0);
        lengths.resize(rows, 0);
        if (starts[r] == 0)
            starts[r] = uint32_t(at + data.size());
        if (lengths[r] == 0)
            lengths[r] = uint32_t(codes[r].size());
        data += codes[r];
    }
    bytes.resize(at);
    for (size_t r = 0; r < rows; r++) {
        put32(bytes, 512 + 4 * r, starts[r]);
        put32(bytes, 512 + 4 * (rows + r), lengths[r]);
    }
    return bytes + data;
}

// n pixels as one literal run, as one repeated byte.
std::string literal(int n) { return std::string(1, char(0x80 | n)) + std::string(size_t(n), '\x40'); }
std::string repeat(int n) { return std::string(1, char(n)) + "\x40"; }
const std::string END_OF_ROW(1, '\0');

const char *checkImage(const std::string &bytes)
{
    return AssetCheck::checkImage(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
}

}  // namespace

TEST(AssetCheckTest, ShippedModelsAndTheGeneratedTexturePass)
{
    std::vector<std::string> seen;
    for (const char *folder : {ORMEL_MODELS, ORMEL_TEST_FIXTURES})
        for (const fs::directory_entry &entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".ac") {
                seen.push_back(entry.path().filename().string());
                ModelVerdict found = AssetCheck::checkModelFile(entry.path().c_str());
                EXPECT_EQ(verdict(found.refusal), verdict(FINE)) << entry.path();
                EXPECT_TRUE(found.stripify) << entry.path();
            }
    for (const char *model : {"rock.ac", "house.ac", "sheet.ac"})
        EXPECT_NE(std::find(seen.begin(), seen.end(), model), seen.end()) << model << " was not checked";
    EXPECT_EQ(verdict(AssetCheck::checkImageFile(ORMEL_TERRAIN_TEXTURE)), verdict(FINE));
}

// PLIB loads each of these without a crash, most of them without a word:
// what a modeller writes, and the lines PLIB skips or warns about.
TEST(AssetCheckTest, WhatPlibLoadsSafelyIsAccepted)
{
    const std::string plain = model({});
    std::string hexadecimal = model({.numvert = "0x3"});
    const std::vector<std::string> cases = {
        plain,
        plain + "\n",
        model({.extra = "  loc 0 0 0\n"}),
        "AC3Dc" + plain.substr(5),
        // PLIB looks for the header past blanks and tabs, and past comment lines and lines of control bytes.
        "# made by hand\n; here\n\n\r\n\x80\n \tAC3Db" + plain.substr(5),
        model({.extra = "name \"" + std::string(300, 'n') + "\"\n"}),
        // PLIB takes the rest of a line past 1023 bytes for a line of its own.
        model({.extra = "name \"" + std::string(2000, 'n') + "\"\n"}),
        model({.vertices = {"2e6 0 0", "1 0 0", "0 -2e6 0"}}),
        withCrLf(plain),
        // PLIB skips the line with a CR before its keyword: the kids line after it ends the object.
        plain.substr(0, plain.rfind("kids 0")) + "\rkids 2\nkids 0\n",
        model({.extra = "# a comment PLIB skips\nfoo 1 2\n\n"}),
        model({.extra = "data 11\nhello\nworld\n"}),
        model({.extra = "data 3\nhello\n"}),
        // Whole numbers as C's strtol reads them in base 0: "03" is 3.
        model({.numvert = "03", .refs = "03"}),
        hexadecimal,
        model({.surf = "16"}),
        model({.surf = "0x2", .refs = "2", .corners = {"0 0 0", "1 1 0"}}),
        model({.refs = "2", .corners = {"0 0 0", "1 1 0"}}),
        model({.refs = "0", .corners = {}}),
        model({.refs = "-2", .corners = {}}),
        // PLIB reads no corners for a surface type above 2: its corner lines are skipped.
        model({.surf = "0x13", .corners = {"99 0 0", "x", "-1 0 0"}}),
        model({.corners = {"0.5 0 0", "1 x y", "2"}}),
        model({.vertices = {"0 0 0", "a b c", "0x1p3 0 0"}}),
        model({.extra = RED}),
        model({.kids = "-1"}),
        plain + "OBJECT world\nkids 0\n" + RED,
        acWorld({"OBJECT world\nkids 0\n", "OBJECT bogus\nkids 0\n", "OBJECT group\nkids 1\nOBJECT light\nkids 0\n"}),
        acWorld({acObject({"0 0 0", "1 0 0", "0 1 0"}, {{0, 1, 2}, {0, 2, 1}}, {0, 0}, "0x10")}),
        "ac3db\n" + RED + "object world\nKIDS 1\nobject poly\nNUMVERT 3\n0 0 0\n1 0 0\n0 1 0\nnumsurf 1\nsurf 0x10\n"
                          "MAT 0\nRefs 3\n0 0 0\n1 0 0\n2 0 0\nkids 0\n",
        model({.extra = "texture \"no such texture.png\"\ntexrep 2 2\ntexoff 1 1\nrot 1 0 0 0 1 0 0 0 1\nurl x\n"
                        "crease 30\n"}),
        model({.extra = std::string("name \"a\0b\"\n", 11)}),
        model({.mat = "mat 0\nloc 1 1 1\n"}),
    };
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(verdict(check(cases[i])), verdict(FINE)) << "case " << i << ":\n" << cases[i].substr(0, 600);
    // Only the first surface needs its mat line: a later one takes the one before.
    std::string second = acWorld({acObject({"0 0 0", "1 0 0", "0 1 0"}, {{0, 1, 2}, {0, 2, 1}})});
    second.erase(second.rfind("mat 0\n"), 6);
    EXPECT_EQ(verdict(check(second)), verdict(FINE));
}

// Each of these crashed PLIB's loader or made it allocate without bound
// under AddressSanitizer, or PLIB would read past the end of the file.
TEST(AssetCheckTest, WhatMakesPlibMisbehaveIsRefused)
{
    const std::string rock = readFile(ORMEL_MODELS "/rock.ac");
    ASSERT_FALSE(rock.empty());
    size_t surfaces = rock.find("numsurf");
    std::mt19937 random(5);
    std::string noise(3000, '\0');
    for (char &c : noise)
        c = char(random());
    const std::string head = "AC3Db\n" + RED + "OBJECT world\nkids 1\nOBJECT poly\n";
    auto material = [&](const std::string &line) {
        return model({.head = "AC3Db\n" + line + "OBJECT world\nkids 1\nOBJECT poly\n"});
    };
    struct Case {
        const char *name;
        std::string text;
        const char *reason;
    };
    const Case cases[] = {
        {"empty", "", "not an AC3D file"},
        {"random bytes", noise, "not an AC3D file"},
        {"the header after a line PLIB reads", "MATERIAL x\n" + model({}), "not an AC3D file"},
        {"a MATERIAL without trans", material(RED.substr(0, RED.find("  trans")) + "\n"),
         "a MATERIAL line PLIB cannot parse"},
        {"a blank in a material's name", material(acMaterialLine("r ed")), "a MATERIAL line PLIB cannot parse"},
        {"a fractional shi", material(acMaterialLine("r", "0.5")), "a MATERIAL line PLIB cannot parse"},
        {"a colour keyword in capitals", material(acMaterialLine("r").replace(RED.find("rgb") - 2, 3, "RGB")),
         "a MATERIAL line PLIB cannot parse"},
        {"a bad MATERIAL where a kid belongs", acWorld({acMaterialLine("r", "0.5")}), "a MATERIAL line PLIB cannot parse"},
        {"a negative vertex count", model({.numvert = "-1", .vertices = {}}), "vertex count out of range"},
        {"an absurd vertex count", model({.numvert = "2000000000"}), "vertex count out of range"},
        // "08" is 0 to strtol in base 0, so the corners point past no vertices.
        {"a vertex count of 08", model({.numvert = "08"}), "vertex index out of range"},
        {"surfaces before numvert", head + "numsurf 1\nSURF 0x10\nmat 0\nrefs 3\n0 0 0\n1 0 0\n2 0 0\nnumvert 3\n",
         "vertex index out of range"},
        {"a vertex index one past the end", model({.corners = {"0 0 0", "1 1 0", "3 0 1"}}), "vertex index out of range"},
        {"a negative vertex index", model({.corners = {"0 0 0", "1 1 0", "-1 0 1"}}), "vertex index out of range"},
        {"an index past the end on a bad line", model({.corners = {"7 x", "1 1 0", "2 0 1"}}), "vertex index out of range"},
        {"a corner line without an index", model({.corners = {"x 0 0", "1 1 0", "2 0 1"}}),
         "a corner line without a vertex index"},
        {"a material index one past the end", model({.mat = "mat 1\n"}), "material index out of range"},
        {"a negative material index", model({.mat = "mat -1\n"}), "material index out of range"},
        {"no MATERIAL at all", model({.head = "AC3Db\nOBJECT world\nkids 1\nOBJECT poly\n"}),
         "material index out of range"},
        // PLIB takes the last mat it read, in whichever file, for a surface without one.
        {"a first surface without a mat line", model({.mat = ""}), "surface without a mat line"},
        {"a data length below zero", model({.extra = "data -5\n"}), "data length below zero"},
        {"data longer than the file", model({.extra = "data 20000\n"}), "data longer than the file"},
        // The data takes numvert and the vertices: the surface points into none.
        {"data that swallows the vertices", model({.extra = "data 20\nhello\n"}), "vertex index out of range"},
        // PLIB skips every CR and LF after the data: the numsurf comes before any vertex.
        {"a surface right after data and a CR",
         model({.extra = "data 1\nX\n\rnumsurf 1\nSURF 0x10\nmat 0\nrefs 1\n0 0 0\n"}), "vertex index out of range"},
        // PLIB keeps the numbers a vertex line lacks from the line before; the first line has none before it.
        {"a first vertex line of two numbers", model({.vertices = {"0 0", "1 0 0", "0 1 0"}}),
         "a first vertex line without three numbers"},
        {"a coordinate that is no number", model({.vertices = {"nan 0 0", "1 0 0", "0 1 0"}}),
         "a number that is not finite"},
        {"a coordinate past a float", model({.vertices = {"1e39 0 0", "1 0 0", "0 1 0"}}), "a number that is not finite"},
        {"a loc that is no number", model({.extra = "loc 0 inf 0\n"}), "a number that is not finite"},
        {"a second numvert", model({.extra = "numvert 1\n0 0 0\n"}), "a second numvert in one object"},
        // A CR before a keyword is no blank to PLIB: it skips the numvert line, and the corners point into no vertex.
        {"a CR before numvert", model({.extra = "\r"}), "vertex index out of range"},
        {"cut in the vertex list", rock.substr(0, rock.find('\n', rock.find("numvert") + 40) + 1),
         "file ends inside the vertices"},
        {"cut in a surface", rock.substr(0, rock.find("refs", surfaces) + 10), "file ends inside a surface"},
        {"a kid that never comes", model({.kids = "1"}), "file ends before the kids its kids line counts"},
        {"no kids line", model({}).substr(0, model({}).rfind("kids")), "file ends inside an object"},
        {"fewer corners than refs", model({.corners = {"0 0 0", "1 1 0"}}), "a corner line without a vertex index"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(verdict(check(c.text)), verdict(c.reason)) << c.name;
}

TEST(AssetCheckTest, EveryLimitHoldsAtItsEdge)
{
    auto vertices = [](int n) {
        std::vector<std::string> v;
        for (int i = 0; i < n; i++)
            v.push_back(std::to_string(i % 181) + " " + std::to_string(i / 181) + " 0");
        return v;
    };
    auto nested = [](int depth) {
        std::string text = "AC3Db\n" + RED + "OBJECT world\nkids 1\n";
        for (int d = 2; d < depth; d++)
            text += "OBJECT group\nkids 1\n";
        return text + "OBJECT poly\nkids 0\n";
    };
    auto materials = [](int n) {
        return model({.mat = "mat " + std::to_string(n - 1) + "\n",
                      .head = "AC3Db\n" + repeated(RED, n) + "OBJECT world\nkids 1\nOBJECT poly\n"});
    };
    const std::string empty_kid = "OBJECT poly\nkids 0\n";
    auto objects = [&](int n) { return acWorld(std::vector<std::string>(size_t(n - 1), empty_kid)); };
    // n triangles in four objects, each one polygon over 2000 vertices spread enough for the splitter.
    auto fans = [&](int n) {
        std::vector<std::string> objects;
        for (int k = 0; k < 4; k++) {
            int triangles = n / 4 + (k < n % 4 ? 1 : 0);
            std::vector<int> corners;
            for (int i = 0; i < triangles + 2; i++)
                corners.push_back(i % 2000);
            objects.push_back(acObject(vertices(2000), {corners}));
        }
        return acWorld(objects);
    };
    // One triangle beside vertices: with three vertices per corner it fills 16-bit indices.
    auto beside = [&](int n) { return acWorld({acObject(vertices(n), {{0, 1, 2}})}); };
    auto line_surfaces = [](int n) {
        std::vector<std::vector<int>> t(size_t(n), std::vector<int>{0, 1});
        return acWorld({acObject({"0 0 0", "1 0 0"}, t, {}, "0x2")});
    };
    auto split_vertices = [&](int first, int second) {
        return acWorld({acObject(vertices(first), {{0, 1, 2}}), acObject(vertices(second), {{0, 1, 2}})});
    };
    struct Case {
        const char *name;
        std::string within, beyond;
        const char *reason;
    };
    const Case cases[] = {
        {"vertices of one object", acWorld({acObject(vertices(32767), {})}), acWorld({acObject(vertices(32768), {})}),
         "vertex count out of range"},
        {"an object's vertices and corners", beside(AC3D_OBJECT_VERTICES_MAX - 3),
         beside(AC3D_OBJECT_VERTICES_MAX - 2), "too many triangles for 16-bit indices"},
        {"vertices of all objects", split_vertices(16000, 16767), split_vertices(16000, 16768), "too many vertices"},
        {"materials", materials(AC3D_MATERIALS_MAX), materials(AC3D_MATERIALS_MAX + 1), "too many materials"},
        {"nesting", nested(AC3D_OBJECTS_MAX), nested(AC3D_OBJECTS_MAX + 1), "too many objects"},
        {"objects", objects(AC3D_OBJECTS_MAX), objects(AC3D_OBJECTS_MAX + 1), "too many objects"},
        {"triangles", fans(MODEL_TRIANGLES_MAX), fans(MODEL_TRIANGLES_MAX + 1), "too many triangles"},
        {"surfaces", line_surfaces(MODEL_SURFACES_MAX), line_surfaces(MODEL_SURFACES_MAX + 1), "too many surfaces"},
        {"file size", model({}), std::string(MODEL_FILE_MAX + 1, 'x'), "file too large"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(verdict(check(c.within)), verdict(FINE)) << c.name;
        EXPECT_EQ(verdict(check(c.beyond)), verdict(c.reason)) << c.name;
    }
    // Above the stripifier's size a model is still taken, to be loaded without strips.
    auto triangles = [](int n) {
        std::vector<std::string> v;
        std::vector<std::vector<int>> t;
        for (int k = 0; k < n; k++) {
            std::string x = std::to_string(k % 100), y = std::to_string(k / 100);
            v.insert(v.end(), {x + " " + y + " 0", x + ".5 " + y + " 0", x + " " + y + ".5 0"});
            t.push_back({3 * k, 3 * k + 1, 3 * k + 2});
        }
        return acWorld({acObject(v, t)});
    };
    for (int n : {MODEL_STRIPIFY_TRIANGLES_MAX, MODEL_STRIPIFY_TRIANGLES_MAX + 1}) {
        std::string text = triangles(n);
        ModelVerdict found = AssetCheck::checkModel(text.data(), text.size());
        EXPECT_EQ(verdict(found.refusal), verdict(FINE)) << n;
        EXPECT_EQ(found.stripify, n <= MODEL_STRIPIFY_TRIANGLES_MAX) << n;
    }
}

// PLIB's normal splitter writes past its buffers when triangles crowd their
// vertices: 161 random triangles over 30 vertices crashed the loader, also
// when the object held 300 vertices, and also split between two materials.
TEST(AssetCheckTest, TrianglesThatCrowdTheirVerticesAreRefused)
{
    // Not in one plane, so that the triangles' normals differ as in a real crowd.
    std::vector<std::string> many;
    for (int i = 0; i < 400; i++)
        many.push_back(std::to_string(i % 6) + " " + std::to_string(i / 6) + " " + std::to_string(i % 5));
    const std::vector<std::string> thirty(many.begin(), many.begin() + 30);
    auto split = [](int n) {
        std::vector<int> materials(size_t(n), 0);
        for (int i = 0; i < n; i += 2)
            materials[size_t(i)] = 1;
        return materials;
    };
    // A 12 x 12 grid, every vertex with a copy: two layers of triangles, one on the vertices, one on the copies.
    auto doubled = [](const char *copy_z) {
        std::vector<std::string> vertices;
        for (const std::string &v : gridVertices(12, 1.0))
            vertices.insert(vertices.end(), {v, v.substr(0, v.rfind(' ')) + " " + copy_z});
        std::vector<std::vector<int>> triangles;
        for (const auto &t : gridTriangles(12)) {
            triangles.push_back({2 * t[0], 2 * t[1], 2 * t[2]});
            triangles.push_back({2 * t[0] + 1, 2 * t[1] + 1, 2 * t[2] + 1});
        }
        return acWorld({acObject(vertices, triangles)});
    };
    const char *crowded = "too many triangles for their vertices";
    struct Case {
        const char *name;
        std::string text;
        const char *reason;
    };
    const Case cases[] = {
        // The object's room: 8 x 30 vertices, each kept once and each corner perhaps once more.
        {"161 over 30 vertices", acWorld({acObject(thirty, randomTriangles(161, 30, 1))}), crowded},
        {"70 over 30 vertices", acWorld({acObject(thirty, randomTriangles(70, 30, 1))}), FINE},
        {"71 over 30 vertices", acWorld({acObject(thirty, randomTriangles(71, 30, 1))}), crowded},
        // A leaf's room: 8 x the 30 vertices it uses, whatever the object holds.
        {"161 over 30 of 400 vertices", acWorld({acObject(many, randomTriangles(161, 30, 1))}), crowded},
        {"80 over 30 of 400 vertices", acWorld({acObject(many, randomTriangles(80, 30, 1))}), FINE},
        {"81 over 30 of 400 vertices", acWorld({acObject(many, randomTriangles(81, 30, 1))}), crowded},
        {"161 spread over 400 vertices", acWorld({acObject(many, randomTriangles(161, 400, 1))}), FINE},
        // Each material alone fits its leaf; together they crowd the object.
        {"150 over 30 vertices in two materials", acWorld({acObject(thirty, randomTriangles(150, 30, 2), split(150))}, 2),
         crowded},
        {"70 over 30 vertices in two materials", acWorld({acObject(thirty, randomTriangles(70, 30, 2), split(70))}, 2),
         FINE},
        // The splitter takes close copies for one vertex: the leaf has room for half of them.
        {"copies a hair's breadth away", doubled("0.0005"), crowded},
        {"copies well apart", doubled("5"), FINE},
        {"a grid mesh", acWorld({acObject(gridVertices(40, 0.5), gridTriangles(40))}), FINE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(verdict(check(c.text)), verdict(c.reason)) << c.name;
}

TEST(AssetCheckTest, AModelNamesAtMostItsTexturesBound)
{
    auto textured = [](int textures) {
        std::vector<std::string> objects;
        for (int i = 0; i < textures; i++)
            objects.push_back("OBJECT poly\ntexture \"t" + std::to_string(i) + ".png\"\nkids 0\n");
        return acWorld(objects);
    };
    EXPECT_EQ(verdict(check(textured(MODEL_TEXTURES_MAX))), verdict(FINE));
    EXPECT_EQ(verdict(check(textured(MODEL_TEXTURES_MAX + 1))), verdict("too many textures"));
}

TEST(AssetCheckTest, ImageHeadersAndRunLengthRows)
{
    const std::string good = verbatim({});
    std::string swapped = good;
    std::swap(swapped[0], swapped[1]);
    const std::vector<std::string> rows(8, repeat(4) + END_OF_ROW);  // 4 x 4, grey and alpha
    const Header grey_alpha = {.x = 4, .y = 4, .z = 2};
    struct Case {
        const char *name;
        std::string bytes;
        const char *reason;
    };
    const Case cases[] = {
        {"verbatim colour", good, FINE},
        {"verbatim grey", verbatim({.dimension = 2, .z = 1}), FINE},
        {"verbatim with alpha", verbatim({.z = 4}), FINE},
        {"one row", verbatim({.dimension = 1, .y = 1, .z = 1}), FINE},
        {"the largest sides", header({.x = 2048, .y = 2048, .z = 1}) + std::string(2048 * 2048, '\x20'), FINE},
        {"run-length", runLength(grey_alpha, rows), FINE},
        {"run-length, literal runs", runLength(grey_alpha, std::vector<std::string>(8, literal(4) + END_OF_ROW)),
         FINE},
        {"run-length, a run per pixel", runLength(grey_alpha, std::vector<std::string>(8, repeat(1) + repeat(1) +
                                                                                            literal(2) + END_OF_ROW)),
         FINE},
        {"text", "no image here\n", "not an SGI image"},
        {"one byte", "\x01", "not an SGI image"},
        {"the magic byte-swapped", swapped, "not an SGI image"},
        {"the header cut short", good.substr(0, 511), "image header cut short"},
        {"storage 2", verbatim({.storage = 2}), "unknown image storage"},
        {"two bytes per channel", verbatim({.bytes_per_channel = 2}), "not one byte per channel"},
        {"dimension 0", verbatim({.dimension = 0}), "bad image dimension"},
        {"dimension 4", verbatim({.dimension = 4}), "bad image dimension"},
        {"one dimension, two rows", verbatim({.dimension = 1, .y = 2, .z = 1}), "bad image dimension"},
        {"two dimensions, three channels", verbatim({.dimension = 2}), "bad image dimension"},
        {"no width", verbatim({.x = 0}), "image size out of range"},
        {"five channels", verbatim({.z = 5}), "image size out of range"},
        {"too wide", header({.x = 2049, .y = 1, .z = 1}) + std::string(2049, ' '), "image size out of range"},
        {"a colour map", verbatim({.colour_map = 1}), "unknown colour map"},
        {"the pixels cut short", good.substr(0, good.size() - 1), "image data cut short"},
        {"the tables cut short", runLength(grey_alpha, rows).substr(0, 512 + 8 * 8 - 1), "run-length tables cut short"},
        {"a row inside the tables", runLength(grey_alpha, rows, {512}), "run-length row outside the file"},
        {"a row past the end", runLength(grey_alpha, rows, {}, {0, 0, 0, 0, 0, 0, 0, 4}),
         "run-length row outside the file"},
        {"a row without its end", runLength(grey_alpha, std::vector<std::string>(8, repeat(4))),
         "run-length row does not end"},
        {"a row too wide", runLength(grey_alpha, std::vector<std::string>(8, repeat(127) + END_OF_ROW)),
         "run-length row of the wrong width"},
        {"a literal row too wide", runLength(grey_alpha, std::vector<std::string>(8, literal(5) + END_OF_ROW)),
         "run-length row of the wrong width"},
        {"a row too narrow", runLength(grey_alpha, std::vector<std::string>(8, repeat(3) + END_OF_ROW)),
         "run-length row of the wrong width"},
        {"a literal run past the row", runLength(grey_alpha, std::vector<std::string>(8, literal(4).substr(0, 3))),
         "run-length row of the wrong width"},
        {"a file too large", std::string(IMAGE_FILE_MAX + 1, '\x01'), "file too large"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(verdict(checkImage(c.bytes)), verdict(c.reason)) << c.name;
}

TEST(AssetCheckTest, FilesThatAreMissingPassAndOthersThatAreNoFileAreRefused)
{
    TempWorkingDirectory directory;
    fs::create_directory("folder.ac");
    ASSERT_EQ(mkfifo("pipe.ac", 0600), 0);
    ASSERT_EQ(mkfifo("pipe.rgb", 0600), 0);
    writeFile("huge.ac", std::string(MODEL_FILE_MAX + 1, 'x'));
    writeFile("good.ac", model({}));
    writeFile("good.rgb", verbatim({}));
    writeFile("broken.rgb", verbatim({}).substr(0, 540));
    struct Case {
        const char *path;
        const char *reason;
    };
    // A FIFO without a writer would block an open that waits. PLIB makes an
    // empty model of a folder, but hangs on a texture that is one.
    const Case models[] = {{"absent.ac", FINE},
                           {"good.ac", FINE},
                           {"folder.ac", FINE},
                           {"pipe.ac", "not a regular file"},
                           {"/dev/zero", "not a regular file"},
                           {"huge.ac", "file too large"}};
    for (const Case &c : models)
        EXPECT_EQ(verdict(AssetCheck::checkModelFile(c.path).refusal), verdict(c.reason)) << c.path;
    const Case images[] = {{"absent.rgb", FINE},
                           {"good.rgb", FINE},
                           {"broken.rgb", "image data cut short"},
                           {"folder.ac", "not a regular file"},
                           {"pipe.rgb", "not a regular file"}};
    for (const Case &c : images)
        EXPECT_EQ(verdict(AssetCheck::checkImageFile(c.path)), verdict(c.reason)) << c.path;
}
