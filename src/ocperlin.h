// ocperlin.h -- two-dimensional value noise for the terrain
#pragma once

class Perlin {
public:
    Perlin();
    ~Perlin();
};

extern Perlin *perlin;
