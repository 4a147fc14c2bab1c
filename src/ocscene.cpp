// ocscene.cpp -- the scene graph root, camera, view volume, fog and light
#include "ocscene.h"

#include <plib/ssg.h>

#include "ocdebug.h"

Scene *scene = nullptr;

Scene::Scene() : scene_root(nullptr) { debug->print("Scene constructor"); }

Scene::~Scene()
{
    delete scene_root;
    debug->print("Scene destructor");
}

void Scene::init()
{
    // not yet: root, search paths, terrain, view volume, fog and light.
}

void Scene::draw()
{
    // not yet: object pass, camera, ssgCullAndDraw and labels.
}
