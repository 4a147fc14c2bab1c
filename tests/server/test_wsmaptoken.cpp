// test_wsmaptoken.cpp -- the map data token: its shape, what it depends on, and one golden value
#include <gtest/gtest.h>

#include <string>

#include "wsmaptoken.h"

// Checks which level and coordinates name a map node, and that mapToken turns a node into 256
// printable characters. Points inside one node must share a token and neighbouring nodes must
// differ, while one fixed token guards against the result changing as a whole.
TEST(MapToken, WhichRequestsNameANode)
{
    struct Case {
        long level, x, y;
        bool node;
    };
    // Levels 8 to 12 and coordinates 0 to 2097151, which is 2^21 - 1, are accepted; the refused
    // rows each step just outside one bound.
    const Case cases[] = {
        {8, 0, 0, true},
        {12, 2097151, 2097151, true},
        {7, 0, 0, false},
        {13, 0, 0, false},
        {8, -1, 0, false},
        {8, 0, -1, false},
        {12, 2097152, 0, false},
        {12, 0, 2097152, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isMapNode(c.level, c.x, c.y), c.node) << c.level << " " << c.x << " " << c.y;
}

TEST(MapToken, SixteenBySixteenPrintableCharacters)
{
    for (int level = SERVER_MAP_MIN_LEVEL; level <= SERVER_MAP_MAX_LEVEL; level++) {
        std::string token = mapToken(level, 2300, 2308);
        ASSERT_EQ(token.size(), 256u) << level;
        // A blank fails too. A byte above 127 fails whether char is signed (negative) or not
        // (beyond '~').
        for (char c : token)
            EXPECT_TRUE(c > ' ' && c <= '~') << level << ": " << static_cast<int>(c);
    }
}

TEST(MapToken, DependsOnTheNodeAlone)
{
    // Level 12 nodes are 512 units wide, level 8 nodes 8192.
    EXPECT_EQ(mapToken(12, 2048, 2048), mapToken(12, 2300, 2308));
    // 2300 / 512 is 4, so the node starts at 2048 and 2559 is its last unit; 2560 begins the next.
    EXPECT_EQ(mapToken(12, 2048, 2048), mapToken(12, 2559, 2559));
    EXPECT_EQ(mapToken(8, 0, 0), mapToken(8, 8191, 4000));

    struct Case {
        const char *name;
        int level, x, y;
    };
    const Case others[] = {
        {"the next node along x", 12, 2560, 2048},
        {"the next node along y", 12, 2048, 2560},
        {"the same corner one level up", 11, 2048, 2048},
    };
    for (const Case &c : others)
        EXPECT_NE(mapToken(c.level, c.x, c.y), mapToken(12, 2048, 2048)) << c.name;
}

TEST(MapToken, GoldenValue)
{
    // A change here changes every client's cached map files: make it on purpose only.
    EXPECT_EQ(mapToken(12, 2300, 2308),
              "wQ2uVy9leOE6Eev9bkGChM9TEaa4yi6scLM66S38mix3xwCPsBlzW8UGwHghwEyj"
              "0JoYWVrHbWuKMXubvm8ziCtqY8J9rrE5pOoH4frYJHB5ezhoA4I41QHYoxTrLII6"
              "BIX4sE9wLY6emX5iekKFZ7UqVNfya5X1RaOBIzS7BrxZsu7OshW4W9uPCz61yBka"
              "WU9soOz8PaBjG3wuOAZ54UtWrmMU6CVyRRDmg6lnb7ICyqO1U0GDzFfeQO2AcYSq");
}
