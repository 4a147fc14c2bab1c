// ocmain.cpp -- the entry point: the client's own options, then its start-up with the user's settings and the GLUT main loop
#include "occommandline.h"
#include "ocinstances.h"

int main(int argc, char **argv)
{
    if (readCommandLine(argc, argv) == CommandLineOutcome::done)
        return 0;
    return startUp(&argc, argv, StartUp());
}
