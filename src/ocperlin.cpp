// ocperlin.cpp -- two-dimensional value noise for the terrain
#include "ocperlin.h"

#include "ocdebug.h"

Perlin *perlin = nullptr;

// not yet: the cosine table and the noise functions.
Perlin::Perlin() { debug->print("Perlin constructor"); }

Perlin::~Perlin() { debug->print("Perlin destructor"); }
