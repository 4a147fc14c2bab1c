// ocscene.cpp -- the scene graph root, camera, view volume, fog and light
#include "ocscene.h"

#include <cmath>
#include <plib/ssg.h>

#include "occonfig.h"
#include "ocdebug.h"
#include "ocdisplay.h"
#include "oclandscape.h"

Scene *scene = nullptr;
sgCoord camera_coord;
sgMat4 label_projection;

namespace {

constexpr float START_FOG_DENSITY = 0.00035f;
constexpr float START_FOG_START = 3500.0f;
constexpr float START_FOG_END = 5000.0f;
constexpr float START_FOG_COLOUR[4] = {0.4f, 0.7f, 1.0f, 1.0f};

double degreesSin(double degrees) { return sin(degrees * SCENE_DEGREES_TO_RADIANS); }
double degreesCos(double degrees) { return cos(degrees * SCENE_DEGREES_TO_RADIANS); }

// The matrix glFrustum builds, element (row r, column c) at [c][r].
void makeFrustum(sgMat4 m, float left, float right, float bottom, float top, float near, float far)
{
    sgZeroVec4(m[0]);
    sgZeroVec4(m[1]);
    sgZeroVec4(m[2]);
    sgZeroVec4(m[3]);
    m[0][0] = 2 * near / (right - left);
    m[2][0] = (right + left) / (right - left);
    m[1][1] = 2 * near / (top - bottom);
    m[2][1] = (top + bottom) / (top - bottom);
    m[2][2] = -(far + near) / (far - near);
    m[3][2] = -2 * far * near / (far - near);
    m[2][3] = -1;
}

}  // namespace

Scene::Scene() : scene_root(nullptr) { debug->print("Scene constructor"); }

Scene::~Scene()
{
    delete scene_root;
    debug->print("Scene destructor");
}

void Scene::init()
{
    scene_root = new ssgRoot();
    ssgModelPath("data");
    ssgTexturePath("data");
    landscape->init(scene_root);
    glEnable(GL_DEPTH_TEST);

    ssgSetFOV(SCENE_FOV_X, SCENE_FOV_Y);
    ssgSetNearFar(SCENE_NEAR, SCENE_FAR);
    float right = float(SCENE_NEAR * tan(SCENE_FOV_X / 2 * SCENE_DEGREES_TO_RADIANS));
    float left = -right;
    float top = float(SCENE_NEAR * tan(SCENE_FOV_Y / 2 * SCENE_DEGREES_TO_RADIANS));
    float bottom = -top;
    debug->print("near: %f far: %f", SCENE_NEAR, SCENE_FAR);
    debug->print("left: %f right: %f", left, right);
    debug->print("bottom: %f top: %f", bottom, top);
    makeFrustum(label_projection, left, right, bottom, top, SCENE_NEAR, SCENE_FAR);
    for (int row = 0; row < 4; row++)
        debug->print("%f %f %f %f", label_projection[0][row], label_projection[1][row], label_projection[2][row],
                     label_projection[3][row]);

    glFogf(GL_FOG_DENSITY, START_FOG_DENSITY);
    glFogfv(GL_FOG_COLOR, START_FOG_COLOUR);
    glFogf(GL_FOG_START, START_FOG_START);
    glFogf(GL_FOG_END, START_FOG_END);
    glFogi(GL_FOG_MODE, GL_EXP2);
    glEnable(GL_FOG);

    ssgLight *sun = ssgGetLight(0);
    sun->setPosition(0.2f, -0.5f, 0.5f);
    sgVec4 ambient = {0.4f, 0.4f, 0.4f, 1.0f};
    sun->setColour(GL_AMBIENT, ambient);
}

float Scene::getHeight(float x, float y)
{
    sgMat4 to_origin;
    sgMakeTransMat4(to_origin, -x, -y, 0);
    sgVec3 probe = {0, 0, SCENE_HEIGHT_PROBE};
    ssgHit *hits = nullptr;
    int count = ssgHOT(scene_root, probe, to_origin, &hits);
    float height = SCENE_NO_SURFACE;
    for (int h = 0; h < count; h++) {
        const sgVec4 &plane = hits[h].plane;
        // A vertical plane has no height at a point.
        if (plane[2] == 0)
            continue;
        float plane_height = -plane[3] / plane[2];
        if (plane_height > height)
            height = plane_height;
    }
    return height;
}

void Scene::updateCamera(const sgCoord &target, float radius, float scaled_radius)
{
    const float px = target.xyz[0];
    const float py = target.xyz[1];
    const float pz = target.xyz[2];
    const float heading = target.hpr[0];
    const float pitch = target.hpr[1];
    camera_coord = target;
    if (config->camera == 0) {
        float x = float(px - degreesSin(heading - 180) * CAMERA_BEHIND_DISTANCE);
        float y = float(py + degreesCos(heading - 180) * CAMERA_BEHIND_DISTANCE);
        float rise = getHeight(x, y) - getHeight(px, py);
        camera_coord.xyz[0] = x;
        camera_coord.xyz[1] = y;
        camera_coord.xyz[2] = pz + rise + CAMERA_BEHIND_LIFT;
        camera_coord.hpr[1] = pitch - (rise + CAMERA_BEHIND_PITCH);
    } else {
        float ahead = radius * CAMERA_EYE_RADII;
        camera_coord.xyz[0] = float(px + degreesSin(heading - 180) * ahead);
        camera_coord.xyz[1] = float(py - degreesCos(heading - 180) * ahead);
        camera_coord.xyz[2] = pz + scaled_radius;
        // The eye looks down by the object's height, counted in degrees.
        camera_coord.hpr[1] = display->pitch - scaled_radius;
    }
    ssgSetCamera(&camera_coord);
}

void Scene::draw() { ssgCullAndDraw(scene_root); }
