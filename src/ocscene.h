// ocscene.h -- the scene graph root, camera, view volume, fog and light
#pragma once

class ssgRoot;

class Scene {
public:
    Scene();
    ~Scene();

    void init();
    void draw();

    ssgRoot *scene_root;
};

extern Scene *scene;
