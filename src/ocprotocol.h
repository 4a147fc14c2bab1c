// ocprotocol.h -- the command numbers of both directions and the dispatcher of the server's lines
#pragma once

// Server to client; the client sends CMD_MOVE, CMD_MAP requests and console lines.
constexpr int CMD_MOVE = 50;
constexpr int CMD_NAME = 51;
constexpr int CMD_PLAYER_ID = 52;
constexpr int CMD_REMOVE_OBJECT = 53;
constexpr int CMD_SAY = 54;
constexpr int CMD_ADD_OBJECT = 55;
constexpr int CMD_TIME = 56;
constexpr int CMD_MAP = 189;
constexpr int CMD_PROMPT = 220;
constexpr int CMD_HIDE_SAY = 223;

// The longest items a line may carry; longer ones are cut or refused, never overrun.
constexpr int PROTOCOL_ARGUMENT_LIMIT = 1023;
constexpr int PROTOCOL_NAME_LIMIT = 79;
constexpr int PROTOCOL_SAY_LIMIT = 999;
constexpr int PROTOCOL_MODEL_NAME_LIMIT = 79;
// Coordinates beyond this (and NaN, infinities) are refused: they are
// truncated to integers, also as differences of two of them.
constexpr float PROTOCOL_COORDINATE_LIMIT = 1e9f;

constexpr const char *PROTOCOL_NAME_QUESTION = "By what name do you wish to be known?";

class Protocol {
public:
    // Carries out one server line (without its terminator).
    void dispatch(const char *input);

    // Map deliveries carried out since the connection stood, which the window
    // names while it waits for the world.
    long maps_received = 0;
};

// The id of the player's own object, -1 until the server names it.
extern int player_id;
// Set while CMD_TIME values are folded back (from 21 on until a multiple of 40).
extern bool time_folding;

extern Protocol *protocol;
