// ocobject.h -- world objects the server controls, and the player's own object
#pragma once

#include <plib/sg.h>

class ssgEntity;
class ssgTransform;
class puText;

// The file name field holds names of up to 79 characters.
constexpr int OBJECT_FILE_NAME_SIZE = 80;
// Objects stand this far above the ground under them.
constexpr float OBJECT_GROUND_CLEARANCE = 0.1f;

class Object {
public:
    // Joins the object list as its newest member.
    Object();
    // Leaves the list and the scene graph; frees the model, the label and its text.
    virtual ~Object();
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;

    // Loads the model from the model folder and builds the transform and the
    // label. A name that is empty, absolute or has a ".." component loads no
    // model (the latter two with a warning), as does a file PLIB cannot read
    // or one it could not load safely (refused with a warning).
    void load(int id, const char *file_name);
    // Stands the object at (x, y) on the ground, pitch and roll 0; counts a move.
    void move(float x, float y, float heading);
    // move() with the coordinate's x, y and heading; the rest is ignored.
    void setCoord(sgCoord coord);
    // The position before any move: (x, y, 0) with the heading; no move counted.
    void initCoord(float x, float y, float heading);
    sgCoord getCoord() const { return coord; }
    // The transform from coord with these scale factors; sz is the vertical scale.
    void setScale(sgVec3 scale);
    float getScaledRadius();
    float getRadius() const { return radius; }
    int getMoveCount() const { return move_count; }
    int getId() const { return id; }
    Object *getNewer() const { return newer; }
    Object *getOlder() const { return older; }
    const char *getFileName() const { return file_name; }
    puText *getLabel() const { return label; }
    ssgTransform *getTransform() const { return transform; }
    // Takes over `str` (new[]), which the label shows until the next text replaces it.
    void setLabelText(char *str);
    void showLabel();
    void hideLabel();

    // Set by the scene once it has stood the object on the ready terrain.
    bool placed;

private:
    ssgTransform *transform;
    puText *label;
    char file_name[OBJECT_FILE_NAME_SIZE];
    int move_count;
    int id;
    Object *older;
    Object *newer;
    sgCoord coord;
    float vertical_scale;
    float radius;
    char *label_text;  // owned; null while the label shows the constant empty text
};

class Player : public Object {
public:
    Player();

    void setMovePending() { move_pending = true; }
    bool isMovePending() const { return move_pending; }
    void clearMovePending() { move_pending = false; }

private:
    bool move_pending;
};

// Whether a model name from the server stays inside the model folder.
bool isModelNameSafe(const char *file_name);

// The object list, oldest to newest, and the player's own object.
extern Object *first_object;
extern Object *last_object;
extern Player *player;
