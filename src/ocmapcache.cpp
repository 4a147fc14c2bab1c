// ocmapcache.cpp -- the cache folder's index: which of the client's files hold which node's map data, and its budget
#include "ocmapcache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <tuple>

#include "occonfig.h"
#include "ocmapquad.h"

namespace {

constexpr const char *CACHE_SUFFIX = ".map";
constexpr const char *HEX_DIGITS = "0123456789abcdef";
// mkstemp's six characters, from letters and digits, after a dot.
constexpr int TEMPORARY_RANDOM_LENGTH = 6;
// The level takes one digit; x and y five, or six from 0x100000 on (the
// world ends at 0x200000).
constexpr int NAME_COORDINATE_DIGITS_LEAST = 5;
constexpr int NAME_COORDINATE_DIGITS_MOST = 6;
// A temporary file this old was left by a client that ended while writing it;
// a younger one may be another client's, writing now.
constexpr time_t STALE_TEMPORARY_SECONDS = 60;
// When the folder passes its budget, the least recently used files go until a
// tenth of the budget is free again, so the folder is listed only that seldom.
constexpr int EVICTION_DIVISOR = 10;
constexpr long long NANOSECONDS = 1000000000LL;

long long nanoseconds(const timespec &t) { return t.tv_sec * NANOSECONDS + t.tv_nsec; }

long long now()
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return nanoseconds(t);
}

// Parses `digits` hexadecimal digits; false unless they are a coordinate the
// client writes with that many (no leading zero past the five).
bool readCoordinate(const char *text, int digits, int *value)
{
    if (digits > NAME_COORDINATE_DIGITS_LEAST && text[0] == '0')
        return false;
    long parsed = 0;
    for (int k = 0; k < digits; k++)
        parsed = parsed * 16 + long(strchr(HEX_DIGITS, text[k]) - HEX_DIGITS);
    *value = int(parsed);
    return parsed < MAP_WORLD_SIZE;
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
    char path[MAP_CACHE_PATH_SIZE], temporary[MAP_CACHE_PATH_SIZE];
    snprintf(path, sizeof path, "%s/%.*s", MAP_CACHE_FOLDER, MAP_CACHE_NAME_SIZE, name);
    snprintf(temporary, sizeof temporary, "%s/%s%.*s.XXXXXX", MAP_CACHE_FOLDER, MAP_CACHE_TEMPORARY_PREFIX,
             MAP_CACHE_NAME_SIZE, name);
    int fd = mkostemp(temporary, O_CLOEXEC);
    if (fd < 0)
        return false;
    bool written = writeAll(fd, map, strnlen(map, MAP_TOKEN_LENGTH));
    written = close(fd) == 0 && written;
    written = written && rename(temporary, path) == 0;
    if (!written)
        unlink(temporary);
    return written;
}

// Reads the file's first line (at most a token) into `buffer` (MAP_TOKEN_LENGTH + 1 bytes)
// without following a link or opening anything but a regular file, and marks it used.
MapCache::Read readCacheFile(const char *path, char *buffer)
{
    struct stat status;
    if (fstatat(AT_FDCWD, path, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return MapCache::Read::missing;
    if (!S_ISREG(status.st_mode))
        return MapCache::Read::not_regular;
    // Should the name change in between: no link is followed, no FIFO waited for.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP ? MapCache::Read::not_regular : MapCache::Read::missing;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return MapCache::Read::not_regular;
    }
    size_t length = 0;
    while (length < size_t(MAP_TOKEN_LENGTH)) {
        ssize_t got = read(fd, buffer + length, MAP_TOKEN_LENGTH - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            close(fd);
            return MapCache::Read::missing;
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
    return MapCache::Read::found;
}

}  // namespace

void formatMapCacheName(char *name, size_t size, int level, int x, int y)
{
    snprintf(name, size, "%01x%05x%05x%s", unsigned(level), unsigned(x), unsigned(y), CACHE_SUFFIX);
}

int readMapCacheName(const char *name, MapCacheName readings[2])
{
    const size_t digits = strspn(name, HEX_DIGITS);
    if (strcmp(name + digits, CACHE_SUFFIX) != 0)
        return 0;
    const int level = int(strchr(HEX_DIGITS, name[0]) - HEX_DIGITS);
    if (digits == 0 || level < MAP_LOWEST_DATA_LEVEL || level > TILE_LEVEL)
        return 0;
    int count = 0;
    for (int x_digits = NAME_COORDINATE_DIGITS_LEAST; x_digits <= NAME_COORDINATE_DIGITS_MOST; x_digits++) {
        const int y_digits = int(digits) - 1 - x_digits;
        if (y_digits < NAME_COORDINATE_DIGITS_LEAST || y_digits > NAME_COORDINATE_DIGITS_MOST)
            continue;
        MapCacheName reading = {level, 0, 0};
        if (readCoordinate(name + 1, x_digits, &reading.x) && readCoordinate(name + 1 + x_digits, y_digits, &reading.y))
            readings[count++] = reading;
    }
    return count;
}

bool isMapCacheTemporaryName(const char *name)
{
    const size_t prefix = strlen(MAP_CACHE_TEMPORARY_PREFIX);
    if (strncmp(name, MAP_CACHE_TEMPORARY_PREFIX, prefix) != 0)
        return false;
    const char *end = strrchr(name, '.');
    if (end == nullptr || strlen(end + 1) != size_t(TEMPORARY_RANDOM_LENGTH) ||
        strspn(end + 1, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") !=
            size_t(TEMPORARY_RANDOM_LENGTH))
        return false;
    // Between them, a name the client gives its cache files.
    char file[MAP_CACHE_PATH_SIZE];
    const size_t length = size_t(end - name) - prefix;
    if (length >= sizeof file)
        return false;
    memcpy(file, name + prefix, length);
    file[length] = '\0';
    MapCacheName readings[2];
    return readMapCacheName(file, readings) > 0;
}

bool MapCache::Key::operator<(const Key &other) const
{
    return std::tie(level, node_x, node_y, x, y) < std::tie(other.level, other.node_x, other.node_y, other.x, other.y);
}

MapCache::Read MapCache::read(int level, int x, int y, char *buffer, std::string *refused)
{
    listOnce();
    const int corner = ~(mapNodeSize(level) - 1);
    const int node_x = x & corner, node_y = y & corner;
    auto node = [&](const Key &key) { return key.level == level && key.node_x == node_x && key.node_y == node_y; };
    for (;;) {
        const auto first = entries.lower_bound({level, node_x, node_y, INT_MIN, INT_MIN});
        // The newest regular file of the node; a planted name otherwise.
        auto newest = entries.end();
        auto planted = entries.end();
        for (auto at = first; at != entries.end() && node(at->first); ++at) {
            if (!at->second.regular)
                planted = at;
            else if (newest == entries.end() || at->second.used_ns > newest->second.used_ns)
                newest = at;
        }
        auto chosen = newest != entries.end() ? newest : planted;
        if (chosen == entries.end())
            return Read::missing;
        char name[MAP_CACHE_NAME_SIZE], path[MAP_CACHE_PATH_SIZE];
        formatMapCacheName(name, sizeof name, chosen->first.level, chosen->first.x, chosen->first.y);
        snprintf(path, sizeof path, "%s/%s", MAP_CACHE_FOLDER, name);
        if (!chosen->second.regular) {
            *refused = path;
            return Read::not_regular;
        }
        Read result = readCacheFile(path, buffer);
        if (result == Read::found) {
            chosen->second.used_ns = now();
            return Read::found;
        }
        // Gone or replaced since the folder was listed: the next file, if any.
        files--;
        if (result == Read::missing)
            entries.erase(chosen);
        else
            chosen->second.regular = false;
    }
}

bool MapCache::write(int level, int x, int y, const char *map)
{
    listOnce();
    char name[MAP_CACHE_NAME_SIZE];
    formatMapCacheName(name, sizeof name, level, x, y);
    if (!writeCacheFile(name, map))
        return false;
    const int corner = ~(mapNodeSize(level) - 1);
    markUsed({level, x & corner, y & corner, x, y}, true);
    if (files > config->cache_files)
        evict();
    return true;
}

void MapCache::markUsed(const Key &key, bool regular)
{
    auto [at, added] = entries.insert({key, {now(), regular}});
    if (!added && !at->second.regular && regular)
        files++;
    else if (added && regular)
        files++;
    at->second.used_ns = now();
    at->second.regular = at->second.regular || regular;
}

void MapCache::listOnce()
{
    if (listed)
        return;
    listed = true;
    index(listFolder(true));
    if (files > config->cache_files)
        evict();
}

std::vector<MapCache::Listed> MapCache::listFolder(bool clear_temporaries)
{
    listings++;
    std::vector<Listed> listed_files;
    DIR *folder = opendir(MAP_CACHE_FOLDER);
    if (folder == nullptr)
        return listed_files;
    const time_t stale = time(nullptr) - STALE_TEMPORARY_SECONDS;
    while (const dirent *found = readdir(folder)) {
        struct stat status;
        const bool temporary = isMapCacheTemporaryName(found->d_name);
        MapCacheName readings[2];
        const int count = temporary ? 0 : readMapCacheName(found->d_name, readings);
        if ((!temporary && count == 0) ||
            fstatat(dirfd(folder), found->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const bool regular = S_ISREG(status.st_mode);
        if (temporary) {
            // What a client that ended while writing left; unlinkat takes the name, never what a link names.
            if (clear_temporaries && regular && status.st_mtim.tv_sec < stale)
                unlinkat(dirfd(folder), found->d_name, 0);
            continue;
        }
        for (int k = 0; k < count; k++) {
            const int corner = ~(mapNodeSize(readings[k].level) - 1);
            listed_files.push_back({{readings[k].level, readings[k].x & corner, readings[k].y & corner, readings[k].x,
                                     readings[k].y},
                                    {nanoseconds(status.st_mtim), regular},
                                    found->d_name});
        }
    }
    closedir(folder);
    return listed_files;
}

void MapCache::index(const std::vector<Listed> &listed_files)
{
    entries.clear();
    std::vector<const std::string *> names;
    for (const Listed &file : listed_files) {
        entries[file.key] = file.entry;
        if (file.entry.regular)
            names.push_back(&file.name);
    }
    // A name read two ways is one file.
    std::sort(names.begin(), names.end(), [](const std::string *a, const std::string *b) { return *a < *b; });
    files = int(std::unique(names.begin(), names.end(), [](const std::string *a, const std::string *b) {
                    return *a == *b;
                }) -
                names.begin());
}

// Removes the least recently used of the client's files (a read or a write
// counts as a use) until the folder is a tenth below its budget. The folder is
// listed again, so the files of another client sharing it count too.
void MapCache::evict()
{
    std::vector<Listed> listed_files = listFolder(false);
    std::vector<Listed *> regular;
    for (Listed &file : listed_files)
        if (file.entry.regular)
            regular.push_back(&file);
    std::sort(regular.begin(), regular.end(), [](const Listed *a, const Listed *b) {
        return std::tie(a->entry.used_ns, a->name) < std::tie(b->entry.used_ns, b->name);
    });
    index(listed_files);
    const int budget = config->cache_files;
    const int wanted = std::max(budget - budget / EVICTION_DIVISOR, 1);
    int folder = openat(AT_FDCWD, MAP_CACHE_FOLDER, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string *removed = nullptr;
    for (Listed *file : regular) {
        if (files <= wanted)
            break;
        // The second reading of a name already removed.
        if (removed != nullptr && *removed == file->name) {
            entries.erase(file->key);
            continue;
        }
        if (folder < 0 || unlinkat(folder, file->name.c_str(), 0) != 0)
            continue;
        removed = &file->name;
        entries.erase(file->key);
        files--;
    }
    if (folder >= 0)
        close(folder);
}
