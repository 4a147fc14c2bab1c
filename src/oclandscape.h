// oclandscape.h -- the terrain branch of the scene graph and the tile meshes
#pragma once

class Landscape {
public:
    Landscape();
    ~Landscape();
};

extern Landscape *landscape;
