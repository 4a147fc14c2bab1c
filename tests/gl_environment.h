// gl_environment.h -- what the GL tests share: the peer of the client's connection, a fresh map tree
#pragma once

#include <string>
#include <vector>

#include "testsupport.h"

class MapQuad;

// The server end of the global `sock`.
extern TestServer *gl_server;

// Every line the client sent since the last call (a marker line closes the batch).
std::vector<std::string> linesSentByClient();

// A new empty `map_root` in a temporary working directory with a `cache`
// folder (unless told otherwise); the old tree and directory come back after.
class FreshMapTree {
public:
    explicit FreshMapTree(bool with_cache = true);
    ~FreshMapTree();
    FreshMapTree(const FreshMapTree &) = delete;
    FreshMapTree &operator=(const FreshMapTree &) = delete;

private:
    TempWorkingDirectory directory;
    MapQuad *previous;
};

// A 16 x 16 map grid in which no two quarters (nor their quarters) are alike.
std::string patternGrid();
