// inputtestsupport.h -- what the tests of the keypad's and the modern controls share: the player placed, the input's state kept
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl_environment.h"

constexpr int INPUT_TEST_PLAYER_ID = 7;
constexpr unsigned char KEY_TAB = 9;
constexpr unsigned char KEY_ENTER = 13;

// The lines the client sent, as linesSentByClient gives them.
using Lines = std::vector<std::string>;

// What the key wrote on stderr.
std::string pressed(unsigned char key, int x = 0, int y = 0);
void typeText(const std::string &text);

// The view pitch, camera mode, line mode, mouse position and controls come
// back after each test; no key is held and the pointer is free.
class KeptInputState {
public:
    KeptInputState();
    ~KeptInputState();
    KeptInputState(const KeptInputState &) = delete;
    KeptInputState &operator=(const KeptInputState &) = delete;

private:
    float pitch;
    int camera;
    int lines;
    int last_x;
    int last_y;
    int controls;
    double sensitivity;
};

class InputTest : public testing::Test {
protected:
    FreshMapTree tree;
    FreshObjects objects;
    FreshConsole console_state;
    KeptInputState kept;

    // The server names the player's object at (100, 200) with the heading and
    // then confirms that place, so no move is pending.
    void placePlayer(float heading);
    // The server's CMD_MOVE of the player.
    void answerMove(float x, float y, float heading);
};
