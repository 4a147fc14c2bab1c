// ocmain.cpp -- the entry point: the client's own options, then its start-up with the user's settings and the GLUT main loop
#include "occommandline.h"
#include "ocinstances.h"

int main(int argc, char **argv)
{
    StartUp how;
    switch (readCommandLine(&argc, argv, &how)) {
    case CommandLineOutcome::done:
        return 0;
    case CommandLineOutcome::refused:
        return COMMAND_LINE_MISUSE;
    case CommandLineOutcome::run:
        break;
    }
    return startUp(&argc, argv, how);
}
