// ocmapquad_cache.cpp -- map data between the server, the cache files and the quad-tree
#include <cstdio>
#include <cstring>

#include "ocdebug.h"
#include "ocerror.h"
#include "ocmapquad.h"
#include "ocprotocol.h"
#include "ocsocket.h"

char *mapCacheFileName(int level, int x, int y)
{
    return debug->format("cache/%01x%05x%05x.map", unsigned(level), unsigned(x), unsigned(y));
}

void receiveMap(int level, int x, int y, char *map)
{
    if (level < MAP_LOWEST_DATA_LEVEL || level > TILE_LEVEL) {
        delete[] map;
        return;
    }
    char *name = mapCacheFileName(level, x, y);
    FILE *file = fopen(name, "w");
    bool written = file != nullptr;
    if (file != nullptr) {
        written = fprintf(file, "%.*s", MAP_TOKEN_LENGTH, map) >= 0;
        written = fclose(file) == 0 && written;
    }
    // The terrain is shown all the same; only the next run will have to ask again.
    if (!written)
        error->report(ERROR_WARNING, "Could not write the map cache file %s.", name);
    delete[] name;

    map_root->getQuad(level, x, y)->applyMap(map);
    delete[] map;
}

void loadOrRequestMap(int level, int x, int y)
{
    char *name = mapCacheFileName(level, x, y);
    FILE *file = fopen(name, "r");
    delete[] name;
    if (file == nullptr) {
        sock->send("%d %d %d %d", CMD_MAP, level, x, y);
        return;
    }
    char *buffer = new char[MAP_TOKEN_LENGTH + 1];
    if (fgets(buffer, MAP_TOKEN_LENGTH + 1, file) == nullptr)
        buffer[0] = '\0';
    fclose(file);
    // A line end is no part of the grid (the client writes none).
    buffer[strcspn(buffer, "\r\n")] = '\0';
    map_root->getQuad(level, x, y)->applyMap(buffer);
    delete[] buffer;
}
