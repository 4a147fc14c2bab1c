// wsmaptoken.cpp -- the map data token of a quad-tree node, the same in every run
#include "wsmaptoken.h"

#include <cassert>
#include <cstdint>

#include "wsrandom.h"

namespace {

// Letters and digits only: the token travels as one word and is a file's content.
constexpr char MAP_TOKEN_ALPHABET[] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr uint64_t MAP_TOKEN_ALPHABET_SIZE = sizeof MAP_TOKEN_ALPHABET - 1;

}  // namespace

bool isMapNode(long level, long x, long y)
{
    return level >= SERVER_MAP_MIN_LEVEL && level <= SERVER_MAP_MAX_LEVEL && x >= 0 &&
           x < SERVER_WORLD_SIZE && y >= 0 && y < SERVER_WORLD_SIZE;
}

std::string mapToken(int level, int x, int y)
{
    assert(isMapNode(level, x, y));
    int side = 1 << (SERVER_WORLD_LEVELS - level);
    uint64_t corner_x = static_cast<uint64_t>(x / side * side);
    uint64_t corner_y = static_cast<uint64_t>(y / side * side);
    Random cells(mixBits(mixBits(mixBits(static_cast<uint64_t>(level)) ^ corner_x) ^ corner_y));

    std::string token(SERVER_MAP_TOKEN_LENGTH, ' ');
    for (char &cell : token)
        cell = MAP_TOKEN_ALPHABET[cells.next() % MAP_TOKEN_ALPHABET_SIZE];
    return token;
}
