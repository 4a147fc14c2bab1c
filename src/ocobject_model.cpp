// ocobject_model.cpp -- the objects' models: each file loaded, checked and prepared once, shared, its leaves merged
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include <plib/ssg.h>

#include "ocassetcheck.h"
#include "ocdebug.h"
#include "ocerror.h"
#include "ocobject.h"

namespace {

// A model whose bounding sphere stays the one its leaves had before they were
// merged: radii, label anchors and the eye camera come out as they did.
class MergedModel : public ssgBranch {
public:
    void keepSphere()
    {
        kept = *getBSphere();
        keeping = true;
    }
    void recalcBSphere() override
    {
        if (!keeping) {
            ssgBranch::recalcBSphere();
            return;
        }
        bsphere = kept;
        bsphere_is_invalid = FALSE;
    }

private:
    sgSphere kept;
    bool keeping = false;
};

// Every model some object holds, by its file's canonical path, so that
// "./house.ac", ".//house.ac" and a link to it share one; each holds the
// shelf's reference beside those of its objects' transforms. The second map
// finds a model's key when its last object lets go.
std::unordered_map<std::string, ssgBranch *> shared_models;
std::unordered_map<ssgBranch *, std::string> model_files;

// PLIB's channel ends the process on a fatal loader error unless a callback
// takes it; while a model loads, its messages become the client's warnings.
// PLIB calls the lines it skips or reads in part fatal; the check has made
// sure of the rest, so the model is kept.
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

// The model as PLIB loads it, or null when the file cannot be read or PLIB
// could not take it safely; `stripify` tells whether ssgStripify may run on it.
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
    ssgEntity *model = ssgLoadAC(file_name);
    ulSetErrorCallback(previous);
    // The loader shares states and textures within one load through lists
    // that only ssgLoad empties: called alone, it kept a reference to every
    // state and texture of every model for the rest of the run.
    ssgGetCurrentOptions()->endLoad();
    return model;
}

// Leaves that draw the same merged as apart: plain tables of triangles or
// strips with a state and no callbacks, whose every attribute is given once
// per vertex, or once for the leaf where PLIB allows that.
bool isMergeable(ssgEntity *kid)
{
    if (kid->getType() != ssgTypeVtxTable())
        return false;
    ssgVtxTable *table = static_cast<ssgVtxTable *>(kid);
    const GLenum type = table->getPrimitiveType();
    const int vertices = table->getNumVertices();
    if (type == GL_TRIANGLES ? vertices % 3 != 0 : type != GL_TRIANGLE_STRIP || vertices < 3)
        return false;
    ssgState *state = table->getState();
    if (state == nullptr)
        return false;
    if (table->getCallback(SSG_CALLBACK_PREDRAW) != nullptr || table->getCallback(SSG_CALLBACK_POSTDRAW) != nullptr)
        return false;
    // Without a normal the leaf takes whichever came before it; PLIB reads
    // neither a single texture coordinate nor fewer than one per vertex.
    const int normals = table->getNumNormals(), colours = table->getNumColours();
    const int texcoords = table->getNumTexCoords();
    return (normals == 1 || normals == vertices) && (colours <= 1 || colours == vertices) &&
           (texcoords == 0 || texcoords == vertices);
}

// Leaves merge with those of the same state, face culling, traversal mask and attributes.
bool sameKind(ssgVtxTable *a, ssgVtxTable *b)
{
    return a->getState() == b->getState() && a->getCullFace() == b->getCullFace() &&
           a->getTraversalMask() == b->getTraversalMask() && (a->getNumTexCoords() > 0) == (b->getNumTexCoords() > 0) &&
           (a->getNumColours() > 0) == (b->getNumColours() > 0);
}

// Vertex `k` of the table, in the order GL draws its triangles: a strip's
// odd triangles run (j + 1, j, j + 2), which keeps every triangle's winding
// and its last vertex, the one flat shading takes.
int drawnVertex(ssgVtxTable *table, int k)
{
    if (table->getPrimitiveType() == GL_TRIANGLES)
        return k;
    const int triangle = k / 3, corner = k % 3;
    if (corner == 2 || triangle % 2 == 0)
        return triangle + corner;
    return triangle + 1 - corner;
}

int drawnVertexCount(ssgVtxTable *table)
{
    const int vertices = table->getNumVertices();
    return table->getPrimitiveType() == GL_TRIANGLES ? vertices : 3 * (vertices - 2);
}

// An attribute given once for the leaf is repeated for every vertex.
int attribute(int count, int vertex) { return count == 1 ? 0 : vertex; }

// One table of triangles drawing what the leaves drew, in their order.
ssgVtxTable *mergedTable(const std::vector<ssgVtxTable *> &leaves)
{
    ssgVtxTable *first = leaves.front();
    const bool textured = first->getNumTexCoords() > 0;
    const bool coloured = first->getNumColours() > 0;
    int total = 0;
    for (ssgVtxTable *leaf : leaves)
        total += drawnVertexCount(leaf);
    ssgVertexArray *vertices = new ssgVertexArray(total);
    ssgNormalArray *normals = new ssgNormalArray(total);
    ssgTexCoordArray *texcoords = textured ? new ssgTexCoordArray(total) : nullptr;
    ssgColourArray *colours = coloured ? new ssgColourArray(total) : nullptr;
    for (ssgVtxTable *leaf : leaves) {
        const int normal_count = leaf->getNumNormals(), colour_count = leaf->getNumColours();
        for (int k = 0; k < drawnVertexCount(leaf); k++) {
            const int v = drawnVertex(leaf, k);
            vertices->add(leaf->getVertex(v));
            normals->add(leaf->getNormal(attribute(normal_count, v)));
            if (textured)
                texcoords->add(leaf->getTexCoord(v));
            if (coloured)
                colours->add(leaf->getColour(attribute(colour_count, v)));
        }
    }
    ssgVtxTable *merged = new ssgVtxTable(GL_TRIANGLES, vertices, normals, texcoords, colours);
    merged->setState(first->getState());
    merged->setCullFace(first->getCullFace());
    merged->setTraversalMask(first->getTraversalMask());
    return merged;
}

// The runs of the branch's kids that are mergeable leaves of one kind. Only
// neighbours merge, so nothing is drawn in another order than before (PLIB's
// strips of one state lie side by side).
std::vector<std::vector<ssgVtxTable *>> leafRuns(ssgBranch *branch)
{
    std::vector<std::vector<ssgVtxTable *>> runs;
    bool in_run = false;
    for (int k = 0; k < branch->getNumKids(); k++) {
        ssgEntity *kid = branch->getKid(k);
        if (!isMergeable(kid)) {
            in_run = false;
            continue;
        }
        ssgVtxTable *leaf = static_cast<ssgVtxTable *>(kid);
        if (in_run && sameKind(runs.back().front(), leaf))
            runs.back().push_back(leaf);
        else
            runs.push_back({leaf});
        in_run = true;
    }
    return runs;
}

// Below `branch`, each run of leaves of a kind becomes one leaf, where the
// run was. A selector's kids are left apart: it draws them one by one.
void mergeLeaves(ssgBranch *branch)
{
    for (int k = 0; k < branch->getNumKids(); k++) {
        ssgEntity *kid = branch->getKid(k);
        if (kid->isAKindOf(ssgTypeBranch()))
            mergeLeaves(static_cast<ssgBranch *>(kid));
    }
    if (branch->isAKindOf(ssgTypeSelector()))
        return;
    for (const std::vector<ssgVtxTable *> &run : leafRuns(branch)) {
        if (run.size() < 2)
            continue;
        // The branch's reference to the first leaf goes to the merged one, which frees it.
        branch->replaceKid(run.front(), mergedTable(run));
        for (size_t r = 1; r < run.size(); r++)
            branch->removeKid(run[r]);
    }
}

}  // namespace

ssgBranch *prepareModel(ssgEntity *loaded, bool stripify)
{
    MergedModel *model = new MergedModel();
    model->addKid(loaded);
    ssgFlatten(loaded);
    if (stripify && AssetCheck::fitsStripify(model))
        ssgStripify(model);
    model->keepSphere();
    mergeLeaves(model);
    return model;
}

ssgBranch *Object::shareModel(const char *file_name)
{
    // A name of no file is looked for anew each time (PLIB says it is missing).
    std::string file;
    if (char *canonical = realpath(modelPath(file_name).c_str(), nullptr)) {
        file = canonical;
        free(canonical);
        auto shared = shared_models.find(file);
        if (shared != shared_models.end())
            return shared->second;
    }
    bool stripify = false;
    ssgEntity *loaded = loadModel(file_name, &stripify);
    if (loaded == nullptr)
        return nullptr;
    ssgBranch *model = prepareModel(loaded, stripify);
    model->ref();
    model->setName(file_name);
    if (!file.empty()) {
        shared_models.emplace(file, model);
        model_files.emplace(model, std::move(file));
    }
    return model;
}

void Object::unshareModel(ssgBranch *model)
{
    // Only the shelf's own reference is left.
    if (model->getRef() > 1)
        return;
    auto file = model_files.find(model);
    if (file != model_files.end()) {
        shared_models.erase(file->second);
        model_files.erase(file);
    }
    ssgDeRefDelete(model);
}
