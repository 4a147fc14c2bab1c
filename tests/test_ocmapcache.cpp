// test_ocmapcache.cpp -- the map cache files: their names, the index that finds a node's data, safe reading and writing, the budget
#include <fcntl.h>
#include <gtest/gtest.h>
#include <plib/ssg.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <ctime>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gl_environment.h"
#include "maptestsupport.h"
#include "occonfig.h"
#include "oclandscape.h"
#include "ocmapcache.h"
#include "ocmapquad.h"
#include "octilemesh.h"
#include "tilereference.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;


TEST(MapCacheTest, FileNames)
{
    TestGlobals globals;
    struct Case {
        int level, x, y;
        const char *name;
    };
    // Named by the line's level, x and y, whichever point of the node it names.
    const Case cases[] = {
        {12, 1024, 512, "cache/c0040000200.map"},
        {8, 1024, 512, "cache/80040000200.map"},
        {10, 0, 0, "cache/a0000000000.map"},
        {12, 1048576, 0, "cache/c10000000000.map"},
        {12, 1535, 1023, "cache/c005ff003ff.map"},
        {9, 2096640, 1048575, "cache/91ffe00fffff.map"},
        {12, 2097151, 2097151, "cache/c1fffff1fffff.map"},
    };
    for (const Case &c : cases) {
        char *name = mapCacheFileName(c.level, c.x, c.y);
        EXPECT_STREQ(name, c.name);
        delete[] name;
        // Every name the client writes reads back to its line.
        MapCacheName readings[2];
        const int count = readMapCacheName(c.name + strlen("cache/"), readings);
        ASSERT_GE(count, 1) << c.name;
        bool found = false;
        for (int k = 0; k < count; k++)
            found = found || (readings[k].level == c.level && readings[k].x == c.x && readings[k].y == c.y);
        EXPECT_TRUE(found) << c.name;
    }
}

TEST(MapCacheTest, OnlyTheClientsOwnNamesAreItsFiles)
{
    struct Case {
        const char *name;
        int readings;
        bool temporary;
    };
    const Case cases[] = {
        {"c0040000200.map", 1, false},
        {"80000000000.map", 1, false},
        {"c10000000000.map", 1, false},
        // A six-digit x and a five-digit y, or the other way round: both are places in the world.
        {"c11111111111.map", 2, false},
        {".ormel-writing-c0040000200.map.Ab3dEf", 0, true},
        // What a user or another program may keep there.
        {"1.map", 0, false},
        {"cafe.map", 0, false},
        {"2024.map", 0, false},
        {"deadbeef.map", 0, false},
        {"1.map.backup", 0, false},
        {"c0080000800.map.tar.gz", 0, false},
        {"c0080000800.map.Ab3dEf", 0, false},
        {"C0080000800.map", 0, false},
        {"d0080000800.map", 0, false},
        {"70080000800.map", 0, false},
        {"c00800000800.map", 0, false},
        {"c0080000800.MAP", 0, false},
        {"c20000000000.map", 0, false},
        {"c00000200000.map", 0, false},
        {"c0000000000.map ", 0, false},
        {".ormel-writing-1.map.Ab3dEf", 0, false},
        {".ormel-writing-c0040000200.map.Ab3d", 0, false},
        {".ormel-writing-c0040000200.map.Ab3d-f", 0, false},
        {"ormel-writing-c0040000200.map.Ab3dEf", 0, false},
    };
    for (const Case &c : cases) {
        MapCacheName readings[2];
        EXPECT_EQ(readMapCacheName(c.name, readings), c.readings) << c.name;
        EXPECT_EQ(isMapCacheTemporaryName(c.name), c.temporary) << c.name;
    }
}

TEST(MapCacheTest, DeliveryIsStoredAndFoundAgain)
{
    FreshMapTree tree;
    const std::string grid = patternGrid();
    receiveMap(12, 1024, 512, heapText(grid));
    // The token exactly, without a line end.
    EXPECT_EQ(cacheFile("c0040000200.map"), grid);
    MapQuad *tile = map_root->findQuad(12, 1024, 512);
    ASSERT_NE(tile, nullptr);
    EXPECT_TRUE(tile->hasData());
    EXPECT_EQ(std::string(tile->lod_map[0]), grid);

    // A later run: the file answers the tile without a request, and the mesh is shown at once.
    delete map_root;
    map_root = new MapQuad(nullptr, 0, 0, 0);
    linesSentByClient();
    MapQuad *again = map_root->getQuad(12, 1024, 512);
    again->setLod(0);
    EXPECT_TRUE(linesSentByClient().empty());
    EXPECT_TRUE(again->hasData());
    EXPECT_EQ(std::string(again->lod_map[0]), grid);
    ASSERT_NE(shownMesh(again), nullptr);
    EXPECT_EQ(shownMesh(again)->getCells(), 16);

    // Lines for other points of one node each have their file; the newest answers the node.
    std::set<std::string> names = {"c0040000200.map"};
    std::string token;
    for (int k = 0; k < 5; k++) {
        token = grid;
        token[0] = char('A' + k);
        receiveMap(10, 2048 + k * 37, 2048 + k * 29, heapText(token));
        char *name = mapCacheFileName(10, 2048 + k * 37, 2048 + k * 29);
        EXPECT_EQ(readFile(name), token);
        // A second apart: a file's time has a coarser grain than these writes.
        const timespec written[2] = {{time(nullptr) - 100 + k, 0}, {time(nullptr) - 100 + k, 0}};
        EXPECT_EQ(utimensat(AT_FDCWD, name, written, 0), 0);
        names.insert(name + strlen("cache/"));
        delete[] name;
    }
    EXPECT_EQ(cacheNames(), names);
    delete map_root;
    map_root = new MapQuad(nullptr, 0, 0, 0);
    map_root->keepArea(MAP_WHOLE_WORLD);
    map_root->getQuad(12, 2048 + 1536, 2048 + 1536)->setLod(2);
    EXPECT_TRUE(linesSentByClient().empty());
    EXPECT_EQ(std::string(map_root->findQuad(10, 2048, 2048)->delivered_map), token);
}

TEST(MapCacheTest, ANodesDataIsFoundWhicheverOfItsTilesAsked)
{
    FreshMapTree tree;
    // The first tile of a level-8 node asks, and its answer is written under the tile's name.
    map_root->getQuad(12, 1024, 512)->setLod(4);
    EXPECT_EQ(linesSentByClient(), std::vector<std::string>{"189 8 1024 512"});
    EXPECT_EQ(answerRequests(), 0);
    receiveMap(8, 1024, 512, heapText(nodeGrid(8, 0, 0)));
    EXPECT_EQ(cacheNames(), std::set<std::string>{"80040000200.map"});
    // (when, another tile of the node)
    struct Case {
        const char *when;
        int x, y;
    };
    const Case cases[] = {
        {"in the same run, the node freed", 4096, 3072},
        {"in the next run", 7680, 7680},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.when);
        if (c.x == 4096) {
            map_root->keepArea(MAP_NOWHERE);
            ASSERT_EQ(map_root->kids[0], nullptr);
            map_root->keepArea(MAP_WHOLE_WORLD);
        } else {
            delete map_root;
            map_root = new MapQuad(nullptr, 0, 0, 0);
            map_root->keepArea(MAP_WHOLE_WORLD);
        }
        MapQuad *tile = map_root->getQuad(12, c.x, c.y);
        tile->setLod(4);
        EXPECT_TRUE(linesSentByClient().empty());
        ASSERT_NE(shownMesh(tile), nullptr);
        EXPECT_EQ(std::string(map_root->findQuad(8, 0, 0)->delivered_map), nodeGrid(8, 0, 0));
    }
    // The run's look-ups, the many tiles of the rings among them, list the folder only at the first.
    Reach reach(7);
    map_root->updateLods(4000.5f, 4000.5f);
    answerRequests();
    map_root->updateLods(9000.5f, 5000.5f);
    answerRequests();
    EXPECT_EQ(map_root->cache->getListings(), 1);
}

TEST(MapCacheTest, AFolderOfTheLastVersionIsStillRead)
{
    FreshMapTree tree;
    // It named every file by its node's corner.
    struct Case {
        const char *name;
        int level, tile_x, tile_y, lod;
    };
    const Case cases[] = {
        {"80000000000.map", 8, 1024, 512, 4},
        {"a0080000800.map", 10, 2560, 3072, 2},
        {"c0040000200.map", 12, 1024, 512, 0},
    };
    for (const Case &c : cases)
        writeFile(std::string("cache/") + c.name, nodeGrid(c.level, c.tile_x, c.tile_y));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MapQuad *tile = map_root->getQuad(12, c.tile_x, c.tile_y);
        tile->setLod(c.lod);
        EXPECT_TRUE(linesSentByClient().empty());
        EXPECT_EQ(std::string(map_root->findQuad(c.level, c.tile_x, c.tile_y)->delivered_map),
                  nodeGrid(c.level, c.tile_x, c.tile_y));
        EXPECT_EQ(shownMesh(tile)->getCells(), MAP_GRID_SIDE >> c.lod);
    }
}

TEST(MapCacheTest, TruncatedOrEditedCacheFilesStillBuild)
{
    FreshMapTree tree;
    writeFile("cache/c0000000000.map", "xyz");
    writeFile("cache/c0020000000.map", patternGrid() + "\n");
    writeFile("cache/c0040000000.map", "");
    linesSentByClient();
    struct Case {
        int x;
        std::string grid;
    };
    const Case cases[] = {{0, "xyz" + std::string(253, '0')}, {512, patternGrid()}, {1024, std::string(256, '0')}};
    for (const Case &c : cases) {
        MapQuad *tile = map_root->getQuad(12, c.x, 0);
        tile->setLod(0);
        EXPECT_EQ(std::string(tile->lod_map[0]), c.grid) << c.x;
        EXPECT_NE(shownMesh(tile), nullptr);
    }
    EXPECT_TRUE(linesSentByClient().empty());
}

TEST(MapCacheTest, LevelsAndPlacesOutsideTheMapDataAreIgnored)
{
    FreshMapTree tree;
    struct Case {
        int level, x, y;
    };
    const Case cases[] = {{7, 0, 0},      {13, 0, 0},      {0, 0, 0},        {-1, 0, 0},
                          {12, -1, 0},    {12, 0, -512},   {8, 2097152, 0},  {12, 0, 2097152},
                          {12, INT_MIN, 5}, {9, 5, INT_MAX}, {12, -2097152, 1024}};
    linesSentByClient();
    for (const Case &c : cases) {
        receiveMap(c.level, c.x, c.y, heapText(patternGrid()));
        loadOrRequestMap(c.level, c.x, c.y);
        for (MapQuad *kid : map_root->kids)
            EXPECT_EQ(kid, nullptr) << c.level << " " << c.x << " " << c.y;
    }
    EXPECT_TRUE(linesSentByClient().empty());
    EXPECT_TRUE(std::filesystem::is_empty("cache"));
    EXPECT_EQ(landscape->terrain_root->getNumKids(), 0);
    // The control: the last tile of the world is one.
    receiveMap(12, 2097151, 2097151, heapText(patternGrid()));
    EXPECT_EQ(cacheNames(), std::set<std::string>{"c1fffff1fffff.map"});
}

TEST(MapCacheTest, WithoutACacheFolderTheTerrainIsStillShown)
{
    FreshMapTree tree(false);
    MapQuad *tile = map_root->getQuad(12, 0, 512);
    tile->setLod(0);
    EXPECT_EQ(linesSentByClient(), std::vector<std::string>{"189 12 0 512"});
    CaptureStderr();
    receiveMap(12, 0, 512, heapText(patternGrid()));
    std::string warning = GetCapturedStderr();
    EXPECT_EQ(warning, "WARNING: Could not write the map cache file cache/c0000000200.map.\n");
    EXPECT_TRUE(tile->hasData());
    ASSERT_NE(shownMesh(tile), nullptr);
    EXPECT_TRUE(attached(tile));
    EXPECT_FALSE(std::filesystem::exists("cache"));
}

TEST(MapCacheTest, PlantedLinksFifosAndFoldersAreNeitherReadNorFollowed)
{
    FreshMapTree tree;
    const std::string secret = "not map data, and not to be overwritten";
    writeFile("outside.txt", secret);
    // (case, the tile, how its file's name is taken; the delivery's warning)
    struct Case {
        const char *label;
        int x, y;
        const char *name;
        bool replaced;
    };
    const Case cases[] = {
        {"link to a file outside", 1024, 512, "c0040000200.map", true},
        {"dangling link", 0, 512, "c0000000200.map", true},
        {"FIFO", 1024, 0, "c0040000000.map", true},
        {"folder", 0, 0, "c0000000000.map", false},
    };
    namespace fs = std::filesystem;
    fs::create_symlink("../outside.txt", "cache/c0040000200.map");
    fs::create_symlink("../nothing-here.txt", "cache/c0000000200.map");
    ASSERT_EQ(mkfifo("cache/c0040000000.map", 0600), 0);
    fs::create_directory("cache/c0000000000.map");
    linesSentByClient();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = std::string("cache/") + c.name;
        // Never blocks, never reads: the data is asked for.
        CaptureStderr();
        MapQuad *tile = map_root->getQuad(12, c.x, c.y);
        tile->setLod(0);
        EXPECT_EQ(GetCapturedStderr(),
                  "WARNING: Could not read the map cache file " + path + ": it is not a regular file.\n");
        EXPECT_EQ(linesSentByClient(),
                  std::vector<std::string>{"189 12 " + std::to_string(c.x) + " " + std::to_string(c.y)});
        EXPECT_FALSE(tile->hasData());

        // The delivery takes the name for a file of its own, or warns.
        CaptureStderr();
        receiveMap(12, c.x, c.y, heapText(patternGrid()));
        EXPECT_EQ(GetCapturedStderr(), c.replaced ? "" : "WARNING: Could not write the map cache file " + path + ".\n");
        EXPECT_EQ(fs::is_regular_file(fs::symlink_status(path)), c.replaced);
        EXPECT_EQ(cacheFile(c.name), c.replaced ? patternGrid() : "");
        EXPECT_TRUE(tile->hasData());
        EXPECT_NE(shownMesh(tile), nullptr);
    }
    EXPECT_EQ(readFile("outside.txt"), secret);
    EXPECT_FALSE(fs::exists("nothing-here.txt"));
    EXPECT_TRUE(fs::is_directory("cache/c0000000000.map"));
    EXPECT_EQ(cacheNames().size(), 4u);
}

// A file size limit that cuts every write of a token short, for one scope.
class ShortWrites {
public:
    ShortWrites() : previous_handler(signal(SIGXFSZ, SIG_IGN))
    {
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit cut = previous;
        cut.rlim_cur = MAP_TOKEN_LENGTH / 2;
        setrlimit(RLIMIT_FSIZE, &cut);
    }
    ~ShortWrites()
    {
        setrlimit(RLIMIT_FSIZE, &previous);
        signal(SIGXFSZ, previous_handler);
    }

private:
    rlimit previous;
    void (*previous_handler)(int);
};

TEST(MapCacheTest, AnInterruptedWriteLeavesTheFileWholeOrAbsent)
{
    FreshMapTree tree;
    // What a client that was ended while writing left behind, and what one writing now has begun.
    const std::string left = ".ormel-writing-c0000000200.map.Ab3dEf", writing = ".ormel-writing-c0000000400.map.gH1jKl";
    writeFile("cache/" + left, "half a tok");
    writeFile("cache/" + writing, "half a tok");
    const timespec long_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, ("cache/" + left).c_str(), long_ago, 0), 0);
    std::string first = patternGrid(), second = patternGrid();
    std::reverse(second.begin(), second.end());
    // The first write of a run clears what is left over.
    receiveMap(12, 0, 0, heapText(first));
    EXPECT_EQ(cacheNames(), (std::set<std::string>{"c0000000000.map", writing}));
    // (the tile, its file, what it holds afterwards)
    struct Case {
        int x;
        const char *name;
        std::string holds;
    };
    const Case cases[] = {{0, "c0000000000.map", first}, {512, "c0020000000.map", ""}};
    for (const Case &c : cases) {
        std::string warning;
        {
            ShortWrites cut;
            CaptureStderr();
            receiveMap(12, c.x, 0, heapText(second));
            warning = GetCapturedStderr();
        }
        EXPECT_EQ(warning, std::string("WARNING: Could not write the map cache file cache/") + c.name + ".\n");
        EXPECT_EQ(cacheFile(c.name), c.holds) << c.name;
        // The delivery is applied all the same.
        EXPECT_EQ(std::string(map_root->findQuad(12, c.x, 0)->lod_map[0]), second);
    }
    // Nothing half-written is left behind.
    EXPECT_EQ(cacheNames(), (std::set<std::string>{"c0000000000.map", writing}));
    // The control: without the limit the same delivery is written whole.
    receiveMap(12, 512, 0, heapText(second));
    EXPECT_EQ(cacheFile("c0020000000.map"), second);
}

// Keeps config's cache budget for one test.
class CacheBudget {
public:
    explicit CacheBudget(int files) : saved(config->cache_files) { config->cache_files = files; }
    ~CacheBudget() { config->cache_files = saved; }

private:
    int saved;
};

// What is no file of the client's, though some look like it; all old.
const char *const FOREIGN_FILES[] = {
    "notes.txt", "1.map", "cafe.map", "2024.map", "deadbeef.map", "1.map.backup", "c0080000800.map.tar.gz",
    // A temporary file's name as the last version gave them.
    "c0080000800.map.Ab3dEf",
};

TEST(MapCacheTest, TheFolderKeepsToItsBudgetDroppingTheLeastRecentlyUsedOfItsOwnFiles)
{
    namespace fs = std::filesystem;
    // (case, the folder the files are in: cache/ or the one it links to)
    struct Case {
        const char *label;
        const char *folder;
    };
    const Case cases[] = {{"cache/ a folder", "cache"}, {"cache/ a link to another folder", "elsewhere"}};
    auto tileFile = [](int k, int row) {
        char *name = mapCacheFileName(12, 512 * k, 512 * row);
        std::string text = name + strlen("cache/");
        delete[] name;
        return text;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        FreshMapTree tree;
        CacheBudget budget(10);
        const std::string folder = std::string(c.folder) + "/";
        if (folder != "cache/") {
            fs::remove("cache");
            fs::create_directory(c.folder);
            fs::create_directory_symlink(c.folder, "cache");
        }
        // Ten files of tiles in a row, used a second apart long ago; and what is no cache file of the client's.
        const timespec now = {time(nullptr), 0};
        auto age = [&](const std::string &name, int seconds) {
            const timespec used[2] = {{now.tv_sec - seconds, 0}, {now.tv_sec - seconds, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, (folder + name).c_str(), used, AT_SYMLINK_NOFOLLOW), 0) << name;
        };
        for (int k = 0; k < 10; k++) {
            writeFile(folder + tileFile(k, 2), patternGrid());
            age(tileFile(k, 2), 1000 - k);
        }
        std::set<std::string> foreign;
        for (const char *name : FOREIGN_FILES) {
            writeFile(folder + name, "mine");
            age(name, 5000);
            foreign.insert(name);
        }
        fs::create_symlink("../elsewhere", folder + tileFile(0, 9));
        // A temporary file the client left long ago goes; the others' names stay.
        writeFile(folder + MAP_CACHE_TEMPORARY_PREFIX + tileFile(1, 9) + ".Ab3dEf", "half");
        age(MAP_CACHE_TEMPORARY_PREFIX + tileFile(1, 9) + ".Ab3dEf", 5000);
        // The oldest is read: now it is the most recently used.
        map_root->getQuad(12, 0, 1024)->setLod(0);
        ASSERT_TRUE(linesSentByClient().empty());

        // Past the budget, the least recently used go until a tenth of it is free.
        std::set<std::string> expected = foreign;
        expected.insert({tileFile(0, 2), tileFile(0, 9)});
        for (int k = 5; k < 10; k++)
            expected.insert(tileFile(k, 2));
        for (int k = 0; k < 3; k++) {
            receiveMap(12, 512 * k, 512 * 4, heapText(patternGrid()));
            expected.insert(tileFile(k, 4));
        }
        EXPECT_EQ(cacheNames(), expected);
        EXPECT_EQ(map_root->cache->getFiles(), 9);
        for (const char *name : FOREIGN_FILES)
            EXPECT_EQ(readFile(folder + name), "mine") << name;
        // The link is still a link, and still the link it was.
        EXPECT_EQ(fs::read_symlink(folder + tileFile(0, 9)), "../elsewhere");
    }
}
