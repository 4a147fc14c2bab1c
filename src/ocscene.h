// ocscene.h -- the scene graph root, camera, view volume, fog and light
#pragma once

#include <plib/sg.h>

#include <vector>

class ssgRoot;
class Object;

constexpr float SCENE_FOV_X = 90.0f;
constexpr float SCENE_FOV_Y = 60.0f;
constexpr float SCENE_NEAR = 1.0f;
constexpr float SCENE_FAR = 30000.0f;
// getHeight's answer where nothing lies under the point.
constexpr float SCENE_NO_SURFACE = -1000000.0f;
// Behind mode: the camera's distance behind the object, its lift and its downward look.
constexpr float CAMERA_BEHIND_DISTANCE = 20.0f;
constexpr float CAMERA_BEHIND_LIFT = 5.0f;
constexpr float CAMERA_BEHIND_PITCH = 15.0f;
// Eye mode: how far ahead of the object the eye sits, in model radii.
constexpr float CAMERA_EYE_RADII = 2.01f;
// Objects of this model are dropped once they are farther than the range
// from the player along either axis.
constexpr const char *SCENE_BEE_MODEL = "bee.ac";
constexpr int SCENE_BEE_RANGE = 500;
// Light 0 at noon: the ambient colour the scene starts with, and ssg's own diffuse.
constexpr float SUN_AMBIENT = 0.4f;
constexpr float SUN_DIFFUSE = 1.0f;
// At night light 0 keeps this share of its noon colours.
constexpr float SUN_NIGHT_SHARE = 0.1f;
// Labels: every character counts this wide; a line is this high.
constexpr int LABEL_CHAR_WIDTH = 8;
constexpr int LABEL_LINE_HEIGHT = 16;
// The box is this many characters wider than the longest line.
constexpr int LABEL_BOX_MARGIN = 8;
// Wrapped label texts are built in buffers of this size; longer ones are cut.
constexpr int LABEL_TEXT_SIZE = 1000;
// Fog that leaves less than this share of an object's colour leaves none an
// 8-bit channel shows: under half of one of its 255 steps.
constexpr float FOG_INVISIBLE_SHARE = 1.0f / 510;
// At most this many labels are drawn in a frame: those nearest the eye. About
// as many as a 480-pixel window has lines of LABEL_LINE_HEIGHT; more only pile
// up, and each costs the frame as much as a few objects.
constexpr int LABEL_DRAW_LIMIT = 32;

class Scene {
public:
    Scene();
    ~Scene();

    // Once the window and ssg exist: root, search paths, terrain, view volume, fog, light.
    void init();
    // Light 0's ambient and diffuse colours for the daylight, 0 at night to 1 at noon.
    void setDaylight(float daylight);
    // Height of the highest surface under (x, y), SCENE_NO_SURFACE where there is none.
    float getHeight(float x, float y);
    // The objects' frame pass (far bees dropped, the bob scale), then the
    // camera behind or in the eye of the player's object. Needs a player.
    void updateCamera();
    // The frame's world: camera, graph, and the labels of the objects in
    // sight (in front of the eye, no farther than the far plane or the fog
    // lets anything show), the nearest LABEL_DRAW_LIMIT of them. Nothing
    // without a player. Speech of the others is read in the chat history.
    void draw();
    // Puts the object's label at the window point above `anchor`, wrapping its
    // text when the text or the window's width has changed; takes it off the
    // window when it is hidden, empty (unless it is the player's) or `anchor`
    // is out of sight: behind the eye or beyond the view distance.
    void drawLabel(Object *o, sgVec3 anchor);

    ssgRoot *scene_root;

private:
    struct LabelCandidate {
        Object *object;
        sgVec3 eye;  // the anchor in the eye's coordinates
        float distance_squared;
        int order;  // in the object list, which settles ties
    };
    // The frame's labels in front of the eye; kept to spare an allocation a frame.
    std::vector<LabelCandidate> label_candidates;
};

// The camera's coordinates, recomputed every frame.
extern sgCoord camera_coord;
// The perspective of the view volume (OpenGL column order), for placing labels.
extern sgMat4 label_projection;

extern Scene *scene;
