// ocscene.cpp -- the scene graph root, camera, view volume, fog and light
#include "ocscene.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include <plib/puGLUT.h>
#include <plib/ssg.h>

#include "ocangle.h"
#include "occonfig.h"
#include "ocdatafolder.h"
#include "ocdebug.h"
#include "ocdisplay.h"
#include "oclandscape.h"
#include "ocmapquad.h"
#include "ocobject.h"
#include "octextureloader.h"

Scene *scene = nullptr;
sgCoord camera_coord;
sgMat4 label_projection;

namespace {

constexpr const char *MODEL_FOLDER = "data";

constexpr float START_FOG_DENSITY = 0.00035f;
constexpr float START_FOG_START = 3500.0f;
constexpr float START_FOG_END = 5000.0f;
constexpr float START_FOG_COLOUR[4] = {0.4f, 0.7f, 1.0f, 1.0f};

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

// The view ssgSetCamera makes of camera_coord: the inverse of the camera's
// placement, in PLIB's axes (x right, y ahead, z up).
void cameraView(sgMat4 view)
{
    sgMat4 camera;
    sgMakeCoordMat4(camera, &camera_coord);
    sgTransposeNegateMat4(view, camera);
}

// How far ahead of the eye anything shows: the far plane, or nearer where the
// fog the scene draws with leaves nothing of an object's own colour.
float viewDistance()
{
    if (!glIsEnabled(GL_FOG))
        return SCENE_FAR;
    GLint mode = GL_EXP;
    glGetIntegerv(GL_FOG_MODE, &mode);
    float fogged = SCENE_FAR;
    if (mode == GL_LINEAR) {
        glGetFloatv(GL_FOG_END, &fogged);
    } else {
        float density = 0;
        glGetFloatv(GL_FOG_DENSITY, &density);
        // The fog keeps exp(-density z) of the colour, or exp(-(density z)^2) in GL_EXP2.
        const float optical_depth = -logf(FOG_INVISIBLE_SHARE);
        if (density > 0)
            fogged = (mode == GL_EXP2 ? sqrtf(optical_depth) : optical_depth) / density;
    }
    return std::min(fogged, SCENE_FAR);
}

// The anchor's place before the eye; false when the label is not drawn at all:
// hidden, empty but for the player's, behind the eye, where the projection
// would mirror it into the view, or farther than anything shows, where it
// would stand for a speaker nobody can see.
bool labelInView(Object *o, const sgMat4 view, float distance, const sgVec3 anchor, sgVec3 eye)
{
    if (!o->isLabelShown() || (o->getLabelText()[0] == '\0' && o != player))
        return false;
    sgXformPnt3(eye, anchor, view);
    return eye[1] > 0 && eye[1] <= distance;
}

// The eye point's normalised device x and y through the label projection.
void projectToWindow(const sgVec3 eye, sgVec2 ndc)
{
    // ssg's swap from Z up to OpenGL's Y up.
    const sgVec4 eye_y_up = {eye[0], eye[2], -eye[1], 1};
    sgVec4 clip;
    sgXformPnt4(clip, eye_y_up, label_projection);
    ndc[0] = clip[0] / clip[3];
    ndc[1] = clip[1] / clip[3];
}

// The text broken into lines that fit the window (a new text, new[]); a line
// break already in it is dropped but still counts a column. `longest` gets
// the widest column count seen before a character.
char *wrapLabel(const char *text, int width, int *longest)
{
    char *wrapped = new char[LABEL_TEXT_SIZE];
    int out = 0;
    int column = 0;
    *longest = 0;
    // Two characters may be appended per step; the text is cut at the buffer.
    for (const char *p = text; *p != '\0' && out < LABEL_TEXT_SIZE - 2; p++) {
        if (column > *longest)
            *longest = column;
        if (*p != '\n') {
            if (column * LABEL_CHAR_WIDTH < width) {
                wrapped[out++] = *p;
            } else {
                wrapped[out++] = '\n';
                wrapped[out++] = *p;
                column = 0;
            }
        }
        column++;
    }
    wrapped[out] = '\0';
    return wrapped;
}

// A new text, or the text at a new window width, is wrapped; so is a text the
// first wrapping changed, once more, which then counts its stored breaks.
const LabelLayout &wrappedLayout(Object *o, int width)
{
    LabelLayout layout = o->getLabelLayout();
    if (layout.width == width && !layout.wrap_again)
        return o->getLabelLayout();
    const char *text = o->getLabelText();
    int longest = 0;
    char *wrapped = wrapLabel(text, width, &longest);
    const bool second = layout.wrap_again && layout.width == width;
    layout.wrap_again = strcmp(wrapped, text) != 0 && !second;
    layout.width = width;
    layout.box_width = (longest + LABEL_BOX_MARGIN) * LABEL_CHAR_WIDTH;
    o->setWrappedLabelText(wrapped, layout);
    return o->getLabelLayout();
}

// The label centred above the eye point, kept inside the window.
void placeLabel(Object *o, const sgVec3 eye)
{
    const int width = display->width;
    const int height = display->height;
    sgVec2 ndc;
    projectToWindow(eye, ndc);
    float wx = width * ndc[0] / 2 + width / 2;
    float wy = height * ndc[1] / 2 + height / 2;
    wx -= (int(strlen(o->getLabelText())) * LABEL_CHAR_WIDTH) / 2;

    const int box_width = wrappedLayout(o, width).box_width;
    if (wx < 0)
        wx = 0;
    else if (wx > width - box_width)
        wx = float(width - box_width);
    if (wy < 0)
        wy = 0;
    else if (wy > height - LABEL_LINE_HEIGHT)
        wy = float(height - LABEL_LINE_HEIGHT);
    o->putLabelAt(int(wx), int(wy));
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
    TextureLoader::install();
    // An installed client started elsewhere finds the installed models (ssg copies the path).
    char models[DATA_PATH_SIZE];
    DataFolder::find(models, sizeof models, MODEL_FOLDER);
    ssgModelPath(models);
    ssgTexturePath(models);
    landscape->init(scene_root);
    glEnable(GL_DEPTH_TEST);

    ssgSetFOV(SCENE_FOV_X, SCENE_FOV_Y);
    ssgSetNearFar(SCENE_NEAR, SCENE_FAR);
    float right = float(SCENE_NEAR * tan(SCENE_FOV_X / 2 * DEGREES_TO_RADIANS));
    float left = -right;
    float top = float(SCENE_NEAR * tan(SCENE_FOV_Y / 2 * DEGREES_TO_RADIANS));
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
    sgVec4 ambient = {SUN_AMBIENT, SUN_AMBIENT, SUN_AMBIENT, 1.0f};
    sun->setColour(GL_AMBIENT, ambient);
}

void Scene::setDaylight(float daylight)
{
    // The sun stands highest at dusk and low at noon, so light scaled with the
    // daylight alone would make the ground brightest at dusk. Scaled with its
    // square, no slope is lit more at any time of day than at noon.
    float share = daylight * daylight;
    if (share < SUN_NIGHT_SHARE)
        share = SUN_NIGHT_SHARE;
    if (share > 1)
        share = 1;
    ssgLight *sun = ssgGetLight(0);
    sun->setColour(GL_AMBIENT, SUN_AMBIENT * share, SUN_AMBIENT * share, SUN_AMBIENT * share);
    sun->setColour(GL_DIFFUSE, SUN_DIFFUSE * share, SUN_DIFFUSE * share, SUN_DIFFUSE * share);
}

float Scene::getHeight(float x, float y)
{
    // Objects take themselves out of height tests, so the terrain under the
    // point is all there is to search.
    float height = SCENE_NO_SURFACE;
    map_root->raiseToGround(x, y, &height);
    return height;
}

void Scene::updateCamera()
{
    const sgCoord target = player->getCoord();
    const float px = target.xyz[0];
    const float py = target.xyz[1];
    const float pz = target.xyz[2];
    const float heading = target.hpr[0];
    const float pitch = target.hpr[1];

    for (Object *o = first_object, *next; o != nullptr; o = next) {
        next = o->getNewer();
        const sgCoord at = o->getCoord();
        if (strcmp(o->getFileName(), SCENE_BEE_MODEL) == 0 &&
            (int(fabsf(at.xyz[0] - px)) > SCENE_BEE_RANGE || int(fabsf(at.xyz[1] - py)) > SCENE_BEE_RANGE)) {
            delete o;
            continue;
        }
        // Objects bob as they move.
        sgVec3 bob = {1, 1, 1 + sinf(o->getMoveCount() / 2.0f) / 4};
        o->setScale(bob);
    }

    camera_coord = target;
    if (config->camera == 0) {
        float x = float(px - degreesSin(heading - 180) * CAMERA_BEHIND_DISTANCE);
        float y = float(py + degreesCos(heading - 180) * CAMERA_BEHIND_DISTANCE);
        float rise = getHeight(x, y) - getHeight(px, py);
        camera_coord.xyz[0] = x;
        camera_coord.xyz[1] = y;
        camera_coord.xyz[2] = pz + rise + CAMERA_BEHIND_LIFT;
        camera_coord.hpr[1] = pitch - (rise + CAMERA_BEHIND_PITCH);
        // The modern controls look up and down from behind too.
        if (config->modernControls())
            camera_coord.hpr[1] += display->pitch;
    } else {
        float ahead = player->getRadius() * CAMERA_EYE_RADII;
        float scaled_radius = player->getScaledRadius();
        camera_coord.xyz[0] = float(px + degreesSin(heading - 180) * ahead);
        camera_coord.xyz[1] = float(py - degreesCos(heading - 180) * ahead);
        camera_coord.xyz[2] = pz + scaled_radius;
        // The eye looks down by the object's height, counted in degrees.
        camera_coord.hpr[1] = display->pitch - scaled_radius;
    }
    ssgSetCamera(&camera_coord);
}

void Scene::draw()
{
    if (player == nullptr)
        return;
    updateCamera();
    ssgCullAndDraw(scene_root);

    sgMat4 view;
    cameraView(view);
    const float distance = viewDistance();
    label_candidates.clear();
    int order = 0;
    for (Object *o = first_object; o != nullptr; o = o->getNewer()) {
        if (!o->placed) {
            // Now that the ground is there, stand the object on it.
            o->setCoord(o->getCoord());
            o->placed = true;
        }
        const sgCoord at = o->getCoord();
        sgVec3 anchor = {at.xyz[0], at.xyz[1], at.xyz[2] + o->getScaledRadius()};
        LabelCandidate candidate = {o, {}, 0, order++};
        if (!labelInView(o, view, distance, anchor, candidate.eye)) {
            o->takeLabelOff();
            continue;
        }
        candidate.distance_squared = sgLengthSquaredVec3(candidate.eye);
        label_candidates.push_back(candidate);
    }

    const size_t drawn = std::min(label_candidates.size(), size_t(LABEL_DRAW_LIMIT));
    std::nth_element(label_candidates.begin(), label_candidates.begin() + drawn, label_candidates.end(),
                     [](const LabelCandidate &a, const LabelCandidate &b) {
                         return a.distance_squared < b.distance_squared ||
                                (a.distance_squared == b.distance_squared && a.order < b.order);
                     });
    for (size_t k = 0; k < label_candidates.size(); k++) {
        if (k < drawn)
            placeLabel(label_candidates[k].object, label_candidates[k].eye);
        else
            label_candidates[k].object->takeLabelOff();
    }
}

void Scene::drawLabel(Object *o, sgVec3 anchor)
{
    assert(o);
    sgMat4 view;
    cameraView(view);
    sgVec3 eye;
    if (labelInView(o, view, viewDistance(), anchor, eye))
        placeLabel(o, eye);
    else
        o->takeLabelOff();
}
