// octilemesh.cpp -- one terrain tile's mesh: the strips, the skirt and the vertex arrays they share
#include "octilemesh.h"

TileMesh::TileMesh(int c) : skirt(nullptr), cells(c)
{
    int vertices = getNumVertices() + getNumSkirtVertices();
    positions = new sgVec3[vertices];
    normals = new sgVec3[vertices];
    texture_coordinates = new sgVec2[vertices];
    colours = new sgVec4[vertices];
    index_lists = new unsigned short *[c];
    for (int k = 0; k < c; k++)
        index_lists[k] = new unsigned short[2 * c + 2];
    skirt_indices = new unsigned short[getNumSkirtIndices()];
}

TileMesh::~TileMesh()
{
    // The strips and the skirt point into the arrays: let them go first.
    removeAllKids();
    delete[] skirt_indices;
    for (int k = 0; k < cells; k++)
        delete[] index_lists[k];
    delete[] index_lists;
    delete[] colours;
    delete[] texture_coordinates;
    delete[] normals;
    delete[] positions;
}
