// octextureloader.h -- model textures: judged before PLIB loads them, the common image kinds decoded in the process
#pragma once

#include <cstddef>

#include <plib/ssg.h>

// The largest side of a decoded texture; an image that claims more is refused.
constexpr int TEXTURE_SIDE_MAX = 4096;
// A texture file larger than the largest image uncompressed is refused unread.
constexpr size_t TEXTURE_FILE_MAX = size_t(TEXTURE_SIDE_MAX) * TEXTURE_SIDE_MAX * 4 + 65536;
// PLIB joins the texture folder and a texture's name in a buffer of this size, unchecked.
constexpr size_t TEXTURE_PATH_SIZE = 1024;

// PLIB's loader options while models load. Every texture a model names
// passes AssetCheck first; one refused gets a warning and a plain white
// texture, so the model is drawn without it. PNG, JPEG, TGA and BMP are
// decoded by stb_image, in place of PLIB's own readers (which trust the
// file) and of the program PLIB starts for a kind it has no reader for.
class TextureLoader : public ssgLoaderOptions {
public:
    // Once, after ssgInit and before the model and texture folders are set:
    // registers the decoders and makes the loader PLIB's current options.
    static void install();

    ssgTexture *createTexture(char *name, int wrapu, int wrapv, int mipmap) override;

    // PLIB's reader for the kinds in DECODED_TEXTURE_EXTENSIONS.
    static bool decode(const char *path, ssgTextureInfo *info);
};
