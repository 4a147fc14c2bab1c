// ocobject.cpp -- world objects the server controls, and the player's own object
#include "ocobject.h"

#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include <plib/puGLUT.h>
#include <plib/ssg.h>

#include "ocassetcheck.h"
#include "ocdebug.h"
#include "ocerror.h"
#include "ocscene.h"

Object *first_object = nullptr;
Object *last_object = nullptr;
Player *player = nullptr;

namespace {

// PUI keeps the pointer, so the empty label is a constant that outlives every widget.
const char EMPTY_LABEL[] = "";

// PLIB's channel ends the process on a fatal loader error unless a callback
// takes it; while a model loads, its messages become the client's warnings.
bool model_failed = false;

void reportLoaderMessage(enum ulSeverity severity, char *message)
{
    // PLIB quotes lines of the file, line ends included; a report stays one line.
    char line[ERROR_MESSAGE_SIZE];
    snprintf(line, sizeof line, "%s", message);
    for (char *c = line; *c != '\0'; c++)
        if (iscntrl((unsigned char)*c))
            *c = ' ';
    if (severity == UL_DEBUG) {
        debug->print("%s", line);
        return;
    }
    if (severity == UL_FATAL)
        model_failed = true;
    error->report(ERROR_WARNING, "%s", line);
}

// Where PLIB's loader looks for the model: in the model folder, unless there is none.
std::string modelPath(const char *file_name)
{
    const char *folder = ssgGetCurrentOptions()->getModelDir();
    if (folder == nullptr || folder[0] == '\0')
        return file_name;
    return std::string(folder) + "/" + file_name;
}

// The model, or null when the file cannot be read or PLIB could not take it
// safely; `stripify` tells whether ssgStripify may run on it.
ssgEntity *loadModel(const char *file_name, bool *stripify)
{
    ModelVerdict verdict = AssetCheck::checkModelFile(modelPath(file_name).c_str());
    if (verdict.refusal != nullptr) {
        error->report(ERROR_WARNING, "Model file '%s' refused: %s; the object has no model.", file_name,
                      verdict.refusal);
        return nullptr;
    }
    *stripify = verdict.stripify;
    ulErrorCallback previous = ulGetErrorCallback();
    ulSetErrorCallback(reportLoaderMessage);
    model_failed = false;
    ssgEntity *model = ssgLoadAC(file_name);
    ulSetErrorCallback(previous);
    if (model_failed && model != nullptr) {
        delete model;
        model = nullptr;
    }
    return model;
}

// An empty sphere has radius -1: without a model the object has no size.
float sphereRadius(ssgEntity *entity)
{
    const sgSphere *sphere = entity->getBSphere();
    return sphere->isEmpty() ? 0 : sphere->getRadius();
}

}  // namespace

bool isModelNameSafe(const char *file_name)
{
    if (file_name[0] == '/')
        return false;
    for (const char *part = file_name;; part++) {
        size_t length = strcspn(part, "/");
        if (length == 2 && strncmp(part, "..", 2) == 0)
            return false;
        part += length;
        if (*part == '\0')
            return true;
    }
}

Object::Object()
    : placed(false), transform(nullptr), label(nullptr), file_name(), move_count(0), id(0), older(last_object),
      newer(nullptr), coord(), vertical_scale(1), radius(0), label_text(nullptr)
{
    debug->print("Object constructor");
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
    if (transform != nullptr) {
        scene->scene_root->removeKid(transform);
        ssgDeRefDelete(transform);
    }
    delete label;
    delete[] label_text;
}

void Object::load(int id, const char *file_name)
{
    assert((id > 0) && file_name);
    ssgRoot *scene_root = scene->scene_root;
    assert(scene_root);
    this->id = id;
    snprintf(this->file_name, sizeof this->file_name, "%s", file_name);

    // Held by the object as well as by the root, so removing it from the root frees nothing early.
    transform = new ssgTransform();
    transform->ref();
    ssgEntity *model = nullptr;
    bool stripify = false;
    if (!isModelNameSafe(file_name))
        error->report(ERROR_WARNING, "Model file name '%s' refused: it leaves the model folder.", file_name);
    else if (file_name[0] != '\0')
        model = loadModel(file_name, &stripify);
    if (model != nullptr) {
        transform->addKid(model);
        ssgFlatten(model);
        if (stripify)
            ssgStripify(transform);
    }
    // Height tests must see the ground under an object, not the object.
    transform->clrTraversalMaskBits(SSGTRAV_HOT);
    scene_root->addKid(transform);

    label = new puText(0, 0);
    label->setLabel(EMPTY_LABEL);
    label->setColour(PUCOL_LABEL, 1, 1, 1, 1);

    radius = sphereRadius(transform);
}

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

float Object::getScaledRadius()
{
    return sphereRadius(transform) * vertical_scale;
}

void Object::setLabelText(char *str)
{
    assert(str);
    label->setLabel(str);
    if (str != label_text)
        delete[] label_text;
    label_text = str;
}

void Object::showLabel() { label->reveal(); }

void Object::hideLabel() { label->hide(); }

Player::Player() : move_pending(false) {}
