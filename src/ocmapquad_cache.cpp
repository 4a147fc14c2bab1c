// ocmapquad_cache.cpp -- map data between the server, the cache files and the quad-tree
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "occonfig.h"
#include "ocdebug.h"
#include "ocerror.h"
#include "ocmapquad.h"
#include "ocprotocol.h"
#include "ocsocket.h"

namespace {

constexpr const char *CACHE_FOLDER = "cache";
constexpr const char *CACHE_SUFFIX = ".map";
// A delivery is written to "NAME.map.XXXXXX" first (mkstemp fills the X's) and then renamed.
constexpr const char *TEMPORARY_PATTERN = "%s.XXXXXX";
constexpr int TEMPORARY_SUFFIX_LENGTH = 7;
// Room for "cache/" and a name of the longest node: level, two coordinates, the suffixes.
constexpr int CACHE_PATH_SIZE = 64;
// A temporary file this old was left by a client that ended while writing it;
// a younger one may be another client's, writing now.
constexpr time_t STALE_TEMPORARY_SECONDS = 60;
// When the folder passes its budget, the least recently used files go until a
// tenth of the budget is free again, so the folder is listed only that seldom.
constexpr int EVICTION_DIVISOR = 10;

enum class CacheRead { found, missing, not_regular };

// Cache files and the temporary files of deliveries: hex digits, ".map", maybe ".XXXXXX".
bool isCacheEntryName(const char *name)
{
    size_t digits = strspn(name, "0123456789abcdef");
    if (digits == 0 || strncmp(name + digits, CACHE_SUFFIX, strlen(CACHE_SUFFIX)) != 0)
        return false;
    const char *rest = name + digits + strlen(CACHE_SUFFIX);
    return *rest == '\0' || (*rest == '.' && strlen(rest) == size_t(TEMPORARY_SUFFIX_LENGTH));
}

bool isTemporaryName(const std::string &name) { return !name.ends_with(CACHE_SUFFIX); }

struct CacheEntry {
    timespec used;
    std::string name;
};

// Every regular cache file in the folder; none when it cannot be listed.
std::vector<CacheEntry> listCacheEntries()
{
    std::vector<CacheEntry> entries;
    DIR *folder = opendir(CACHE_FOLDER);
    if (folder == nullptr)
        return entries;
    while (const dirent *entry = readdir(folder)) {
        struct stat status;
        if (!isCacheEntryName(entry->d_name) ||
            fstatat(dirfd(folder), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            continue;
        entries.push_back({status.st_mtim, entry->d_name});
    }
    closedir(folder);
    return entries;
}

bool usedEarlier(const CacheEntry &a, const CacheEntry &b)
{
    if (a.used.tv_sec != b.used.tv_sec)
        return a.used.tv_sec < b.used.tv_sec;
    if (a.used.tv_nsec != b.used.tv_nsec)
        return a.used.tv_nsec < b.used.tv_nsec;
    return a.name < b.name;
}

// Removes the least recently used files (a read or a write counts as a use)
// until the folder is a tenth below its budget; gives the number left.
int evictLeastRecentlyUsed(int budget)
{
    std::vector<CacheEntry> entries = listCacheEntries();
    int left = int(entries.size());
    if (left <= budget)
        return left;
    std::sort(entries.begin(), entries.end(), usedEarlier);
    const int wanted = std::max(budget - budget / EVICTION_DIVISOR, 1);
    int folder = openat(AT_FDCWD, CACHE_FOLDER, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const CacheEntry &entry : entries) {
        if (left <= wanted)
            break;
        if (unlinkat(folder, entry.name.c_str(), 0) == 0)
            left--;
    }
    if (folder >= 0)
        close(folder);
    return left;
}

// The files in the folder, once the temporary files of a client that ended
// while writing are removed.
int countCacheFiles()
{
    const time_t stale = time(nullptr) - STALE_TEMPORARY_SECONDS;
    int count = 0;
    for (const CacheEntry &entry : listCacheEntries()) {
        if (isTemporaryName(entry.name) && entry.used.tv_sec < stale &&
            unlink((std::string(CACHE_FOLDER) + "/" + entry.name).c_str()) == 0)
            continue;
        count++;
    }
    return count;
}

// Counts the file that a write added (not one it replaced) against the budget.
void countWrittenFile(bool replaced)
{
    if (map_root->cache_files < 0)
        map_root->cache_files = countCacheFiles();
    else if (!replaced)
        map_root->cache_files++;
    if (map_root->cache_files > config->cache_files)
        map_root->cache_files = evictLeastRecentlyUsed(config->cache_files);
}

bool writeAll(int fd, const char *text, size_t length)
{
    while (length > 0) {
        ssize_t written = write(fd, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text += written;
        length -= size_t(written);
    }
    return true;
}

// The token goes to a new file of its own, which then takes the name at
// once: a reader finds the old file or the new one whole, never a part, and
// a link, a FIFO or a file planted under the name is replaced, not followed.
bool writeCacheFile(const char *name, const char *map)
{
    char temporary[CACHE_PATH_SIZE];
    snprintf(temporary, sizeof temporary, TEMPORARY_PATTERN, name);
    int fd = mkostemp(temporary, O_CLOEXEC);
    if (fd < 0)
        return false;
    bool written = writeAll(fd, map, strnlen(map, MAP_TOKEN_LENGTH));
    written = close(fd) == 0 && written;
    struct stat status;
    bool replaced = fstatat(AT_FDCWD, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
    written = written && rename(temporary, name) == 0;
    if (!written) {
        unlink(temporary);
        return false;
    }
    countWrittenFile(replaced);
    return true;
}

// Reads the file's first line (at most a token) into `buffer` (MAP_TOKEN_LENGTH + 1 bytes)
// without following a link or opening anything but a regular file, and marks it used.
CacheRead readCacheFile(const char *name, char *buffer)
{
    struct stat status;
    if (fstatat(AT_FDCWD, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return CacheRead::missing;
    if (!S_ISREG(status.st_mode))
        return CacheRead::not_regular;
    // Should the name change in between: no link is followed, no FIFO waited for.
    int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP ? CacheRead::not_regular : CacheRead::missing;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return CacheRead::not_regular;
    }
    size_t length = 0;
    while (length < size_t(MAP_TOKEN_LENGTH)) {
        ssize_t got = read(fd, buffer + length, MAP_TOKEN_LENGTH - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            close(fd);
            return CacheRead::missing;
        }
        if (got == 0)
            break;
        length += size_t(got);
    }
    buffer[length] = '\0';
    // A line end is no part of the grid (the client writes none).
    buffer[strcspn(buffer, "\r\n")] = '\0';
    // The time of the last use decides which files go first; a cache it cannot write is still read.
    futimens(fd, nullptr);
    close(fd);
    return CacheRead::found;
}

}  // namespace

bool isMapNode(int level, int x, int y)
{
    return level >= MAP_LOWEST_DATA_LEVEL && level <= TILE_LEVEL && x >= 0 && x < MAP_WORLD_SIZE && y >= 0 &&
           y < MAP_WORLD_SIZE;
}

char *mapCacheFileName(int level, int x, int y)
{
    // Named by the node's own corner, whichever of its points the line named.
    const int corner_mask = ~(mapNodeSize(level) - 1);
    return debug->format("%s/%01x%05x%05x%s", CACHE_FOLDER, unsigned(level), unsigned(x & corner_mask),
                         unsigned(y & corner_mask), CACHE_SUFFIX);
}

void receiveMap(int level, int x, int y, char *map)
{
    if (!isMapNode(level, x, y)) {
        delete[] map;
        return;
    }
    char *name = mapCacheFileName(level, x, y);
    // The terrain is shown all the same; only the next run will have to ask again.
    if (!writeCacheFile(name, map))
        error->report(ERROR_WARNING, "Could not write the map cache file %s.", name);
    delete[] name;

    if (map_root->keeps(level, x, y))
        map_root->getQuad(level, x, y)->applyMap(map);
    delete[] map;
}

void loadOrRequestMap(int level, int x, int y)
{
    if (!isMapNode(level, x, y))
        return;
    char *name = mapCacheFileName(level, x, y);
    char *buffer = new char[MAP_TOKEN_LENGTH + 1];
    CacheRead read = readCacheFile(name, buffer);
    if (read == CacheRead::not_regular)
        error->report(ERROR_WARNING, "Could not read the map cache file %s: it is not a regular file.", name);
    delete[] name;
    if (read == CacheRead::found)
        map_root->getQuad(level, x, y)->applyMap(buffer);
    else
        sock->send("%d %d %d %d", CMD_MAP, level, x, y);
    delete[] buffer;
}
