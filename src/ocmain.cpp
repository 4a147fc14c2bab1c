// ocmain.cpp -- the entry point: the client's start-up with the user's settings, then the GLUT main loop
#include "ocinstances.h"

int main(int argc, char **argv)
{
    return startUp(&argc, argv, StartUp());
}
