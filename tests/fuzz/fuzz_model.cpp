// fuzz_model.cpp -- AC3D model files: what AssetCheck accepts, PLIB's loader takes without a crash
//
// Each input is written as a model file into a work folder that also holds
// good textures of every kind the client reads (good.rgb, good.png,
// good.jpg, good.tga, good.bmp) and a file under an SGI name that is none
// (broken.rgb). When AssetCheck accepts the file, it is loaded with ssgLoadAC
// through the client's TextureLoader under a real GLUT window (run it under
// tests/e2e/run_in_xvfb.py), prepared as Object::load prepares every model
// (flattened, stripified when the verdict and AssetCheck::fitsStripify say
// so, its neighbouring leaves of one state merged), and drawn once. PLIB must
// return a model; a crash, a sanitizer finding or a hang is libFuzzer's to
// see. Inputs AssetCheck refuses are not loaded.
//
// Two other modes, chosen by ORMEL_FUZZ_MODEL:
//   "valid": every input must be accepted, load without a message from PLIB
//            and draw at least one leaf (the replay of the valid variants);
//   "unchecked": every input is loaded whatever the check says, after its
//            verdict is printed as "verdict: ..." (run_fuzzer.py --sample-refused
//            runs one file per process this way, to see what the check refuses
//            that PLIB loads cleanly).
#include <GL/freeglut.h>
#include <plib/ssg.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzzsupport.h"
#include "imagesupport.h"
#include "testsupport.h"
#include "ocassetcheck.h"
#include "ocerror.h"
#include "ocobject.h"
#include "octextureloader.h"
#include "octexturestore.h"

namespace {

constexpr int WINDOW_SIDE = 64;
constexpr const char *MODEL_NAME = "model.ac";
// X events are read every so many inputs, so that none pile up.
constexpr int EVENTS_EVERY = 256;
constexpr int TEXTURE_SIDE = 2;
constexpr int TEXTURE_CHANNELS = 3;

enum class Mode { FUZZ, VALID, UNCHECKED };

Mode mode = Mode::FUZZ;
std::string work_folder;
std::string model_path;
int inputs_run = 0;
// The first message PLIB gave while the model loaded.
std::string message;

void noteMessage(enum ulSeverity severity, char *text)
{
    if (severity != UL_DEBUG && message.empty())
        message = text;
}

void writeFileOrFail(const std::string &path, const void *data, size_t size)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr || fwrite(data, 1, size, file) != size || fclose(file) != 0)
        fuzzFailure("cannot write %s", path.c_str());
}

// A 2 x 2 grey image in every kind the client decodes, and a text under an SGI name.
void writeTextures()
{
    const TestImage grey = plainImage(TEXTURE_SIDE, TEXTURE_SIDE, TEXTURE_CHANNELS, 0x7f);
    const struct {
        const char *name;
        ImageKind kind;
    } kinds[] = {{"good.rgb", ImageKind::SGI},
                 {"good.png", ImageKind::PNG},
                 {"good.jpg", ImageKind::JPEG},
                 {"good.tga", ImageKind::TGA},
                 {"good.bmp", ImageKind::BMP}};
    for (const auto &k : kinds) {
        const std::string file = encodeImage(k.kind, grey);
        writeFileOrFail(work_folder + "/" + k.name, file.data(), file.size());
    }
    const char broken[] = "no image here\n";
    writeFileOrFail(work_folder + "/broken.rgb", broken, sizeof broken - 1);
}

int countLeaves(ssgEntity *entity)
{
    if (entity->isAKindOf(ssgTypeLeaf()))
        return 1;
    int leaves = 0;
    if (entity->isAKindOf(ssgTypeBranch())) {
        ssgBranch *branch = static_cast<ssgBranch *>(entity);
        for (int k = 0; k < branch->getNumKids(); k++)
            leaves += countLeaves(branch->getKid(k));
    }
    return leaves;
}

// freeglut ends the process when it has events for a window without one.
void drawNothing() {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    if (getenv("DISPLAY") == nullptr)
        fuzzFailure("fuzz_model needs an X server: run it through run_in_xvfb.py");
    const char *chosen = getenv("ORMEL_FUZZ_MODEL");
    if (chosen != nullptr && strcmp(chosen, "valid") == 0)
        mode = Mode::VALID;
    else if (chosen != nullptr && strcmp(chosen, "unchecked") == 0)
        mode = Mode::UNCHECKED;
    // For the whole run: the loader warns through `error`, the texture store writes debug lines.
    static TestGlobals globals;
    work_folder = makeWorkFolder();
    model_path = work_folder + "/" + MODEL_NAME;
    writeTextures();
    // GLUT takes no flag meant for libFuzzer.
    int glut_argc = 1;
    char *glut_argv[] = {(*argv)[0], nullptr};
    glutInit(&glut_argc, glut_argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DEPTH | GLUT_DOUBLE);
    glutInitWindowSize(WINDOW_SIDE, WINDOW_SIDE);
    glutCreateWindow("fuzz_model");
    glutDisplayFunc(drawNothing);
    ssgInit();
    TextureLoader::install();
    ssgModelPath(work_folder.c_str());
    ssgTexturePath(work_folder.c_str());
    ulSetErrorCallback(noteMessage);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    writeFileOrFail(model_path, data, size);
    ModelVerdict verdict = AssetCheck::checkModelFile(model_path.c_str());
    if (mode == Mode::UNCHECKED) {
        printf("verdict: %s\n", verdict.refusal != nullptr ? verdict.refusal : "accepted");
        fflush(stdout);
    } else if (verdict.refusal != nullptr) {
        if (mode == Mode::VALID)
            fuzzFailure("a valid model was refused: %s", verdict.refusal);
        return 0;
    }
    message.clear();
    ssgEntity *model = ssgLoadAC(MODEL_NAME);
    // As Object's loading does: the loader's lists let go of the model's states and textures.
    ssgGetCurrentOptions()->endLoad();
    if (model == nullptr) {
        if (mode == Mode::UNCHECKED)
            return 0;
        fuzzFailure("PLIB gave no model for an accepted file");
    }
    ssgRoot *root = new ssgRoot();
    ssgTransform *transform = new ssgTransform();
    root->addKid(transform);
    transform->addKid(prepareModel(model, verdict.stripify));
    // The textures decoded and uploaded, as frames would do.
    TextureLoader::store().finish();
    ssgCullAndDraw(root);
    glFinish();
    int leaves = countLeaves(transform);
    delete root;
    if (mode == Mode::VALID && !message.empty())
        fuzzFailure("PLIB complained about a valid model: \"%s\"", printable(message).c_str());
    if (mode == Mode::VALID && leaves == 0)
        fuzzFailure("a valid model drew nothing");
    if (++inputs_run % EVENTS_EVERY == 0)
        glutMainLoopEvent();
    return 0;
}
