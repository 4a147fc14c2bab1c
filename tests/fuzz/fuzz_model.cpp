// fuzz_model.cpp -- AC3D model files: what AssetCheck accepts, PLIB's loader takes without a crash or a complaint
//
// Each input is written as a model file into a work folder that also holds a
// good SGI texture (good.rgb) and a file under an SGI name that is none
// (broken.rgb). When AssetCheck accepts the file, it is loaded with ssgLoadAC
// under a real GLUT window (run it under tests/e2e/run_in_xvfb.py), flattened
// and stripified as Object::load does, and drawn once. PLIB may then report
// nothing but a texture that is missing; a crash, a sanitizer finding or a
// hang is libFuzzer's to see. Inputs AssetCheck refuses are not loaded.
#include <GL/freeglut.h>
#include <plib/ssg.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzzsupport.h"
#include "ocassetcheck.h"

namespace {

constexpr int WINDOW_SIDE = 64;
constexpr const char *MODEL_NAME = "model.ac";
// X events are read every so many inputs, so that none pile up.
constexpr int EVENTS_EVERY = 256;

std::string work_folder;
std::string model_path;
int inputs_run = 0;
// The first message PLIB gave that an accepted model must not cause.
std::string unexpected;

// Texts PLIB gives for a texture that is missing (by the kind its name tells):
// a fixed start and end around the path.
struct Known {
    const char *start;
    const char *end;
};
const Known MISSING_TEXTURE[] = {
    {"ssgSGIHeader::: Failed to open '", "' for reading."},
    {"Can't find the texture file '", "'."},
    {"ssgLoadTexture: Cannot determine file type for '", "'"},
    {"ssgLoadTexture: Failed to load '", "'."},
};

bool isMissingTexture(const std::string &text)
{
    for (const Known &known : MISSING_TEXTURE) {
        size_t start = strlen(known.start), end = strlen(known.end);
        if (text.size() >= start + end && text.compare(0, start, known.start) == 0 &&
            text.compare(text.size() - end, end, known.end) == 0)
            return true;
    }
    return false;
}

void noteMessage(enum ulSeverity severity, char *message)
{
    if (severity == UL_DEBUG || !unexpected.empty())
        return;
    std::string text = message;
    if (severity == UL_FATAL || !isMissingTexture(text))
        unexpected = text;
}

void writeFileOrFail(const std::string &path, const void *data, size_t size)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr || fwrite(data, 1, size, file) != size || fclose(file) != 0)
        fuzzFailure("cannot write %s", path.c_str());
}

// A 2 x 2 verbatim colour image, as the check accepts it.
void writeTextures()
{
    unsigned char image[SGI_HEADER_SIZE + 2 * 2 * 3] = {};
    image[0] = SGI_MAGIC >> 8;
    image[1] = SGI_MAGIC & 0xff;
    image[3] = 1;   // one byte per channel
    image[5] = 3;   // three dimensions
    image[7] = 2;   // x
    image[9] = 2;   // y
    image[11] = 3;  // channels
    memset(image + SGI_HEADER_SIZE, 0x7f, sizeof image - SGI_HEADER_SIZE);
    writeFileOrFail(work_folder + "/good.rgb", image, sizeof image);
    const char broken[] = "no image here\n";
    writeFileOrFail(work_folder + "/broken.rgb", broken, sizeof broken - 1);
}

// freeglut ends the process when it has events for a window without one.
void drawNothing() {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    if (getenv("DISPLAY") == nullptr)
        fuzzFailure("fuzz_model needs an X server: run it through run_in_xvfb.py");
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
    ssgModelPath(work_folder.c_str());
    ssgTexturePath(work_folder.c_str());
    ulSetErrorCallback(noteMessage);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    writeFileOrFail(model_path, data, size);
    if (AssetCheck::checkModelFile(model_path.c_str(), work_folder.c_str()) != nullptr)
        return 0;
    unexpected.clear();
    ssgEntity *model = ssgLoadAC(MODEL_NAME);
    if (model == nullptr)
        fuzzFailure("PLIB gave no model for an accepted file");
    ssgRoot *root = new ssgRoot();
    ssgTransform *transform = new ssgTransform();
    root->addKid(transform);
    transform->addKid(model);
    ssgFlatten(model);
    ssgStripify(transform);
    ssgCullAndDraw(root);
    glFinish();
    delete root;
    if (!unexpected.empty())
        fuzzFailure("PLIB complained about an accepted model: \"%s\"", printable(unexpected).c_str());
    if (++inputs_run % EVENTS_EVERY == 0)
        glutMainLoopEvent();
    return 0;
}
