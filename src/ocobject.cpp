// ocobject.cpp -- world objects the server controls, and the player's own object
#include "ocobject.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include <plib/puGLUT.h>
#include <plib/ssg.h>

#include "ocatlastext.h"
#include "ocdebug.h"
#include "ocerror.h"
#include "ocscene.h"
#include "octext.h"

Object *first_object = nullptr;
Object *last_object = nullptr;
Player *player = nullptr;

namespace {

// Each id's objects, oldest first, linked through their same-id fields; the
// list's order, so a look-up finds the older of two objects with one id.
struct IdChain {
    Object *oldest;
    Object *newest;
};
std::unordered_map<int, IdChain> objects_by_id;

// Counts objects between construction and destruction, so it falls again, while objects_made only
// grows and gives each object a serial no other has had.
int live_objects = 0;
long long objects_made = 0;

// An empty sphere has radius -1: without a model the object has no size.
float sphereRadius(ssgEntity *entity)
{
    const sgSphere *sphere = entity->getBSphere();
    return sphere->isEmpty() ? 0 : sphere->getRadius();
}

}  // namespace

// Checks the name one component at a time: "a/../b.ac" fails at its second component, while
// "..a/b.ac" passes because that component is three characters long. An empty name passes too, so
// load() tests for it separately.
bool isModelNameSafe(const char *file_name)
{
    if (file_name[0] == '/')
        return false;
    for (const char *part = file_name;; part++) {
        size_t length = strcspn(part, "/");
        if (length == 2 && strncmp(part, "..", 2) == 0)
            return false;
        // Lands on the slash or the terminator; the loop's own step then skips the slash.
        part += length;
        if (*part == '\0')
            return true;
    }
}

Object *findObject(int id)
{
    auto found = objects_by_id.find(id);
    return found == objects_by_id.end() ? nullptr : found->second.oldest;
}

int objectCount() { return live_objects; }

// The older link takes last_object before the body overwrites it. The object can't be found by id
// until load() puts it in the index.
Object::Object()
    : placed(false), transform(nullptr), model(nullptr), label(nullptr), file_name(), move_count(0), id(0),
      older(last_object), newer(nullptr), older_same_id(nullptr), newer_same_id(nullptr), serial(objects_made++),
      coord(), vertical_scale(1), radius(0), label_text(nullptr), label_shown(false)
{
    debug->print("Object constructor");
    live_objects++;
    if (first_object == nullptr)
        first_object = this;
    if (older != nullptr)
        older->newer = this;
    last_object = this;
    if (older != nullptr)
        debug->print("Object parent: %d", older->id);
}

Object::~Object()
{
    debug->print("Object destructor");
    if (older != nullptr)
        older->newer = newer;
    if (newer != nullptr)
        newer->older = older;
    if (last_object == this)
        last_object = older;
    if (first_object == this)
        first_object = newer;
    if (player == this)
        player = nullptr;
    leaveIndex();
    live_objects--;
    // The transform must go before the model is unshared: freeing it drops its reference to the
    // model, and unshareModel() frees the model only when no reference but the shelf's is left.
    if (transform != nullptr) {
        scene->scene_root->removeKid(transform);
        ssgDeRefDelete(transform);
    }
    if (model != nullptr)
        unshareModel(model);
    delete label;
    delete[] label_text;
}

// Inserts by serial, walking back from the newest. With serials 3 and 7 in the chain, an object of
// serial 5 steps past 7, stops at 3 and is linked between them.
void Object::joinIndex()
{
    auto [entry, added] = objects_by_id.try_emplace(id, IdChain{this, this});
    if (added)
        return;
    IdChain &chain = entry->second;
    // Loaded right after creation, as the protocol does, the object is the newest at once.
    Object *before = chain.newest;
    while (before != nullptr && before->serial > serial)
        before = before->older_same_id;
    older_same_id = before;
    // With nothing older, the object goes in front of the chain's oldest.
    newer_same_id = before != nullptr ? before->newer_same_id : chain.oldest;
    if (older_same_id != nullptr)
        older_same_id->newer_same_id = this;
    else
        chain.oldest = this;
    if (newer_same_id != nullptr)
        newer_same_id->older_same_id = this;
    else
        chain.newest = this;
}

void Object::leaveIndex()
{
    auto entry = objects_by_id.find(id);
    // Never loaded.
    if (entry == objects_by_id.end())
        return;
    IdChain &chain = entry->second;
    // The entry goes with its last object, so a chain in the map is never empty and findObject()
    // can return its oldest unchecked.
    if (chain.oldest == this && chain.newest == this) {
        objects_by_id.erase(entry);
        return;
    }
    if (older_same_id != nullptr)
        older_same_id->newer_same_id = newer_same_id;
    else
        chain.oldest = newer_same_id;
    if (newer_same_id != nullptr)
        newer_same_id->older_same_id = older_same_id;
    else
        chain.newest = older_same_id;
}

void Object::load(int id, const char *file_name)
{
    assert((id > 0) && file_name);
    ssgRoot *scene_root = scene->scene_root;
    assert(scene_root);
    this->id = id;
    // Cuts a longer name to fit the field; the model is still looked up by the full argument.
    snprintf(this->file_name, sizeof this->file_name, "%s", file_name);

    joinIndex();

    // Held by the object as well as by the root, so removing it from the root frees nothing early.
    transform = new ssgTransform();
    transform->ref();
    if (!isModelNameSafe(file_name))
        error->report(ERROR_WARNING, "Model file name '%s' refused: it leaves the model folder.", file_name);
    else if (file_name[0] != '\0')
        model = shareModel(file_name);
    if (model != nullptr)
        transform->addKid(model);
    // Height tests must see the ground under an object, not the object.
    transform->clrTraversalMaskBits(SSGTRAV_HOT);
    scene_root->addKid(transform);

    // The label is visible but empty until a text comes; its widget is made once it is drawn.
    label_shown = true;
    // Taken before any setScale(), so getRadius() keeps reporting the unscaled size.
    radius = sphereRadius(transform);
}

// Changes only the stored coordinate; the transform follows at the next setScale(). Over ground of
// height 12 the object stands at 12.1.
void Object::move(float x, float y, float heading)
{
    coord.xyz[0] = x;
    coord.xyz[1] = y;
    coord.xyz[2] = scene->getHeight(x, y) + OBJECT_GROUND_CLEARANCE;
    coord.hpr[0] = heading;
    coord.hpr[1] = 0;
    coord.hpr[2] = 0;
    move_count++;
}

void Object::setCoord(sgCoord coord) { move(coord.xyz[0], coord.xyz[1], coord.hpr[0]); }

void Object::initCoord(float x, float y, float heading) { sgSetCoord(&coord, x, y, 0, heading, 0, 0); }

void Object::setScale(sgVec3 scale)
{
    transform->setTransform(&coord, scale[0], scale[1], scale[2]);
    vertical_scale = scale[2];
}

// Scales by the vertical factor alone: a sphere of radius 2 with a vertical scale of 1.5 gives 3.
float Object::getScaledRadius()
{
    return sphereRadius(transform) * vertical_scale;
}

const char *Object::getLabelText() const { return label_text != nullptr ? label_text : EMPTY_LABEL; }

// The default layout has width LABEL_NOT_WRAPPED, marking the new text as not yet wrapped.
void Object::setLabelText(char *str) { setWrappedLabelText(str, LabelLayout()); }

void Object::setWrappedLabelText(char *str, const LabelLayout &layout)
{
    assert(str);
    if (label != nullptr)
        label->setLabel(str);
    // The current buffer may be passed back with a new layout, and must then survive. The widget
    // has its new text before the old buffer is freed.
    if (str != label_text)
        delete[] label_text;
    label_text = str;
    label_layout = layout;
}

void Object::showLabel() { label_shown = true; }

void Object::hideLabel()
{
    label_shown = false;
    takeLabelOff();
}

void Object::putLabelAt(int x, int y)
{
    // A text set while there was no widget is picked up here.
    if (label == nullptr) {
        label = new AtlasText(x, y);
        label->setLabel(getLabelText());
        label->setColour(PUCOL_LABEL, 1, 1, 1, 1);
        return;
    }
    label->setPosition(x, y);
}

// Works without a widget too, and leaves the text and its layout for the next putLabelAt().
void Object::takeLabelOff()
{
    delete label;
    label = nullptr;
}

Player::Player() : move_pending(false) {}
