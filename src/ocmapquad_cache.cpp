// ocmapquad_cache.cpp -- map data between the server, the cache files and the quad-tree
#include <cstdio>
#include <string>

#include "occonnection.h"
#include "ocdebug.h"
#include "ocerror.h"
#include "ocmapcache.h"
#include "ocmapquad.h"
#include "ocprotocol.h"

bool isMapNode(int level, int x, int y)
{
    // The upper bounds are exclusive, so x = 2097151 passes and 2097152 does not; getQuad itself
    // checks only the level and would descend to an edge node.
    return level >= MAP_LOWEST_DATA_LEVEL && level <= TILE_LEVEL && x >= 0 && x < MAP_WORLD_SIZE && y >= 0 &&
           y < MAP_WORLD_SIZE;
}

char *mapCacheFileName(int level, int x, int y)
{
    char name[MAP_CACHE_NAME_SIZE];
    formatMapCacheName(name, sizeof name, level, x, y);
    return debug->format("%s/%s", MAP_CACHE_FOLDER, name);
}

void receiveMap(int level, int x, int y, char *map)
{
    if (!isMapNode(level, x, y)) {
        delete[] map;
        return;
    }
    // The terrain is shown all the same; only the next run will have to ask again.
    if (!map_root->cache->write(level, x, y, map)) {
        char *name = mapCacheFileName(level, x, y);
        error->report(ERROR_WARNING, "Could not write the map cache file %s.", name);
        delete[] name;
    }
    // Tested before getQuad, which would create the missing nodes even for a place outside the
    // kept area.
    if (map_root->keeps(level, x, y))
        map_root->getQuad(level, x, y)->applyMap(map);
    // applyMap has copied the grid by now, so the buffer can go whether or not it was applied.
    delete[] map;
}

void loadOrRequestMap(int level, int x, int y)
{
    if (!isMapNode(level, x, y))
        return;
    char *buffer = new char[MAP_TOKEN_LENGTH + 1];
    std::string refused;
    MapCache::Read read = map_root->cache->read(level, x, y, buffer, &refused);
    if (read == MapCache::Read::not_regular)
        error->report(ERROR_WARNING, "Could not read the map cache file %s: it is not a regular file.",
                      refused.c_str());
    // Builds the meshes before returning; applyLod has already set current_lod, so buildMesh
    // selects the matching one at once.
    if (read == MapCache::Read::found)
        map_root->getQuad(level, x, y)->applyMap(buffer);
    else
        sock->send("%d %d %d %d", CMD_MAP, level, x, y);
    delete[] buffer;
}
