// oclandscape.cpp -- the terrain branch of the scene graph and the tile meshes
#include "oclandscape.h"

#include "ocdebug.h"

Landscape *landscape = nullptr;

// not yet: the terrain branch, its shared state and buildTile.
Landscape::Landscape() { debug->print("Landscape constructor"); }

Landscape::~Landscape() { debug->print("Landscape destructor."); }
