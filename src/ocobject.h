// ocobject.h -- world objects the server controls, and the player's own object
#pragma once

#include <plib/sg.h>

class ssgBranch;
class ssgEntity;
class ssgTransform;
class AtlasText;

// The file name field holds names of up to 79 characters.
constexpr int OBJECT_FILE_NAME_SIZE = 80;
// Objects stand this far above the ground under them.
constexpr float OBJECT_GROUND_CLEARANCE = 0.1f;
// At most this many objects live at once; the server's further adds are refused.
constexpr int OBJECT_LIMIT = 50000;

// The width of a label's text that no wrapping has seen yet.
constexpr int LABEL_NOT_WRAPPED = -1;

// How the label's text was last wrapped by the scene.
struct LabelLayout {
    // The window width it was wrapped for.
    int width = LABEL_NOT_WRAPPED;
    // Its box at that width, in pixels.
    int box_width = 0;
    // The wrapping changed it, so it is wrapped once more: its breaks then
    // count, as they do from then on.
    bool wrap_again = false;
};

class Object {
public:
    // Joins the object list as its newest member.
    Object();
    // Leaves the list, the id index and the scene graph; frees the label and
    // its text, and the model when no other object shares it.
    virtual ~Object();
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;

    // Joins the id index under `id` and builds the transform with the model
    // of `file_name`, which every object of that file shares, whatever name
    // reaches it ("rock.ac", "./rock.ac", a link). A name that is
    // empty, absolute or has a ".." component gives no model (the latter two
    // with a warning), as does a file PLIB cannot read or one it could not
    // load safely (refused with a warning).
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
    ssgTransform *getTransform() const { return transform; }
    // The model the transform holds, shared by every object of its file; null without one.
    ssgBranch *getModel() const { return model; }

    // The label's text, "" until one is set.
    const char *getLabelText() const;
    // Takes over `str` (new[]), the label's text until the next one replaces it.
    void setLabelText(char *str);
    // The scene's wrapping of the text: takes over `str` as setLabelText does
    // and keeps the layout it was made with.
    void setWrappedLabelText(char *str, const LabelLayout &layout);
    const LabelLayout &getLabelLayout() const { return label_layout; }
    // Whether the server wants the label shown; true from load on.
    bool isLabelShown() const { return label_shown; }
    void showLabel();
    // The label goes off the window at once.
    void hideLabel();
    // The widget that draws the label, white, at window point (x, y); made when missing.
    void putLabelAt(int x, int y);
    // Frees the widget: the label is not drawn until it is put somewhere again.
    void takeLabelOff();
    // The widget while the label is on the window, else null.
    AtlasText *getLabel() const { return label; }

    // Set by the scene once it has stood the object on the ready terrain.
    bool placed;

private:
    void joinIndex();
    void leaveIndex();
    // The model of the file the name reaches (its canonical path), loaded the
    // first time and shared from then on; null without one.
    static ssgBranch *shareModel(const char *file_name);
    // After an object let go of the model: freed when no object holds it any more.
    static void unshareModel(ssgBranch *model);

    ssgTransform *transform;
    ssgBranch *model;  // shared; held through the transform
    AtlasText *label;  // owned; only while the label is drawn
    char file_name[OBJECT_FILE_NAME_SIZE];
    int move_count;
    int id;
    Object *older;
    Object *newer;
    // The objects of the same id, in the order of the list (the index's chain).
    Object *older_same_id;
    Object *newer_same_id;
    // Orders objects of one id that are loaded out of their order of creation.
    long long serial;
    sgCoord coord;
    float vertical_scale;
    float radius;
    char *label_text;  // owned; null while the label has the constant empty text
    LabelLayout label_layout;
    bool label_shown;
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

// The oldest loaded object with the id, or null; in constant time.
Object *findObject(int id);
// The objects alive now, loaded or not.
int objectCount();

// What load does to a model PLIB has just loaded: flattens it, builds its
// triangle strips when `stripify` (the model check's verdict) and
// AssetCheck::fitsStripify on the flattened model allow it, and
// merges neighbouring leaves that share their state, drawing the same, under
// a new branch that keeps the bounding sphere they had before merging. The
// branch is new and unreferenced.
ssgBranch *prepareModel(ssgEntity *loaded, bool stripify);

// The object list, oldest to newest, and the player's own object.
extern Object *first_object;
extern Object *last_object;
extern Player *player;
