// ocprotocol.cpp -- carries out the server's command lines
#include "ocprotocol.h"

#include <cassert>

Protocol *protocol = nullptr;

void Protocol::dispatch(const char *input)
{
    assert(input);
    // not yet: the server's commands.
}
