// octexturestore_upload.h -- the texture store's inner parts: a texture's job, the model texture PLIB draws, the uploader
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <plib/ssg.h>

#include "ocimagedecoder.h"
#include "octexturestore.h"

class ModelTexture;

// One texture's way from its file to GL. The decoder thread fills in the
// result, the image and the mipmaps, then hands the job over under the
// store's lock; from then on only the frame loop touches them.
struct TextureJob {
    std::string path;
    ImageKind kind = ImageKind::PNG;
    int wrapu = 1;
    int wrapv = 1;
    int mipmap = 1;
    ImageDecoder::Result result = ImageDecoder::Result::REFUSED;
    // Level 0, and the smaller levels one after the other down to 1 x 1.
    DecodedImage image;
    std::vector<unsigned char> mipmaps;
    // Under the store's lock: the budget's bytes it holds, and whether its texture is gone.
    size_t charged = 0;
    bool orphaned = false;
    // The frame loop's: valid while the texture lives.
    ModelTexture *texture = nullptr;
};

// A model texture as PLIB draws it: white until the uploader gives it its image.
class ModelTexture : public ssgTexture {
public:
    ModelTexture(const char *path, std::shared_ptr<TextureStore::Shelf> shelf, std::shared_ptr<TextureJob> job,
                 std::string file, int wrapu, int wrapv);
    // Gives back the budget's bytes and leaves the store.
    ~ModelTexture() override;

    // The uploaded texture takes the white one's place; the texture owns it from now on.
    void show(GLuint name);
    // PLIB's wrapping and filtering, for the texture bound now.
    void setParameters(int wrapu, int wrapv, int mipmap) { setDefaultGlParams(wrapu, wrapv, mipmap); }

private:
    std::shared_ptr<TextureStore::Shelf> shelf;
    std::shared_ptr<TextureJob> job;
    std::string file;
};

// The levels below level 0, each a 2 x 2 box of the one above (a side of 1 stays 1).
void makeMipmaps(TextureJob &job);

// Uploads decoded textures in order, a band of rows at a time, into a GL
// texture of their own, which takes the white one's place once complete;
// warns of the refused ones.
class TextureUploader {
public:
    void take(std::shared_ptr<TextureJob> job);
    // At most about `bytes` (a band is at least one row), outside
    // ssgCullAndDraw (which resets PLIB's state cache, so the bindings made
    // here do not matter).
    void upload(size_t bytes);
    // The job's texture is gone: its upload, if begun, is dropped.
    void forget(TextureJob *job);

private:
    // Allocates the GL texture's levels; false, with a warning, when GL cannot take it.
    bool begin(TextureJob &job);
    void refuse(TextureJob &job, const char *reason);

    std::deque<std::shared_ptr<TextureJob>> queue;
    // The front job's GL texture and how far it is uploaded.
    GLuint name = 0;
    int level = 0;
    int row = 0;
};
