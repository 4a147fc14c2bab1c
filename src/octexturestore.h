// octexturestore.h -- model textures: decoded off the frame loop within a memory budget, uploaded a bounded piece a frame, shared by file, freed with their last model
#pragma once

#include <cstddef>
#include <memory>

#include "ocimagedecoder.h"

class ssgTexture;

// All model textures together, as decoded, mipmaps included (GL keeps one
// copy; an RGB texture may take a third more there): 48 textures at the side
// bound in RGBA (5.3 MiB each), 192 of 512 x 512.
constexpr size_t TEXTURE_MEMORY_MAX = size_t(256) << 20;
// What one frame hands to GL at most: about a millisecond here (llvmpipe
// copies some 2 GB a second), so the budget's worth takes some 256 frames.
constexpr size_t TEXTURE_UPLOAD_BYTES_PER_FRAME = size_t(1) << 20;

// A model's texture shows white (the material's colour) from the moment the
// model is loaded until its image is decoded, by a thread of its own, and
// uploaded, a piece each frame; a texture refused (its file, its image, the
// budget) stays white, with a warning.
class TextureStore {
public:
    TextureStore();
    // Tells the decoder thread to end after the image it is at; never waits for it.
    ~TextureStore();
    TextureStore(const TextureStore &) = delete;
    TextureStore &operator=(const TextureStore &) = delete;

    // The texture of the image file at `path`, a file of the kind: the one
    // held already for that file (by its canonical path), else a new one.
    // PLIB's states hold it; it goes with the last of them.
    ssgTexture *texture(const char *path, ImageKind kind, int wrapu, int wrapv, int mipmap);
    // On the frame loop: warns of the textures refused since the last call
    // and uploads decoded images, at most about `bytes` of them.
    void upload(size_t bytes);
    // Waits until the decoder thread has decoded (or refused) every texture asked for.
    void waitDecoded();
    // waitDecoded, then uploads them all (tests, benchmarks and fuzzers, which need them at once).
    void finish();
    // The budget's use: the decoded bytes of the textures alive.
    size_t bytesHeld() const;
    // Textures alive.
    int texturesHeld() const;

    struct Shelf;

private:
    std::shared_ptr<Shelf> shelf;
};
