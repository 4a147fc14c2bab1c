// ocmapcache.h -- the cache folder's index: which of the client's files hold which node's map data, and its budget
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// The folder of the cache files, relative to the working directory.
constexpr const char *MAP_CACHE_FOLDER = "cache";
// A delivery is written to ".ormel-writing-NAME.XXXXXX" first (mkstemp fills
// the X's) and renamed into place: a prefix no file of another program has.
constexpr const char *MAP_CACHE_TEMPORARY_PREFIX = ".ormel-writing-";

// A line's level and point, as a cache file name holds them.
struct MapCacheName {
    int level, x, y;
};

// The name (without its folder) of the file for a line of map data: its
// level, x and y in hexadecimal, "%01x%05x%05x.map".
void formatMapCacheName(char *name, size_t size, int level, int x, int y);
// Room for the longest name: a level, two six-digit coordinates, ".map" and the NUL.
constexpr int MAP_CACHE_NAME_SIZE = 24;
// Room for a name with its folder and the temporary prefix and suffix.
constexpr int MAP_CACHE_PATH_SIZE = 64;

// The lines whose file would have this name (without its folder): the
// client's own names only, "%01x%05x%05x.map" of a level 8..12 and a point
// inside the world, in lowercase. Two lines can share a name (a six-digit x
// and a five-digit y read the other way round); gives how many, 0 to 2.
int readMapCacheName(const char *name, MapCacheName readings[2]);
// Whether the name (without its folder) is one of the client's temporary files.
bool isMapCacheTemporaryName(const char *name);

// Built by listing the folder once, at the first use in a run, and kept by
// every write, read and eviction, so that a node's data is found whichever
// of its points named the file, and no look-up lists the folder. Files another
// client adds later are not known (their nodes are asked for again).
class MapCache {
public:
    enum class Read { found, missing, not_regular };

    // Reads the newest of the files holding the node of `level` around (x, y)
    // into `buffer` (MAP_TOKEN_LENGTH + 1 bytes). not_regular when only
    // something else than a regular file has such a name: `refused` names it.
    Read read(int level, int x, int y, char *buffer, std::string *refused);
    // Writes the token to the file named by the line's level and point; false
    // when it could not. Past the budget, the least recently used files go.
    bool write(int level, int x, int y, const char *map);

    // How often the folder was listed, for the tests.
    int getListings() const { return listings; }
    // The client's regular files in the folder, as far as it knows.
    int getFiles() const { return files; }

private:
    struct Key {
        int level, node_x, node_y, x, y;
        bool operator<(const Key &other) const;
    };
    struct Entry {
        long long used_ns;
        bool regular;
    };
    struct Listed {
        Key key;
        Entry entry;
        std::string name;
    };

    void listOnce();
    std::vector<Listed> listFolder(bool clear_temporaries);
    void index(const std::vector<Listed> &listed);
    void evict();
    void markUsed(const Key &key, bool regular);

    std::map<Key, Entry> entries;
    int files = 0;
    int listings = 0;
    bool listed = false;
};
