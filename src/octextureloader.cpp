// octextureloader.cpp -- model textures: judged before PLIB loads them, the common image kinds decoded in the process
#include "octextureloader.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "ocassetcheck.h"
#include "ocerror.h"

// Only the kinds registered, and no image larger than the bound even if a check were missed.
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_TGA
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS TEXTURE_SIDE_MAX
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace {

constexpr int WHITE_CHANNELS = 3;
constexpr size_t REASON_SIZE = 128;

void warnRefused(const char *path, const char *reason)
{
    error->report(ERROR_WARNING, "Texture file '%s' refused: %s; the model is drawn without it.", path, reason);
}

// One white texel: the material's colour shows as it would without a texture.
GLubyte *whiteImage() { return new GLubyte[WHITE_CHANNELS]{255, 255, 255}; }

// PLIB's texture readers hand the image to ssgMakeMipMaps, which frees it with delete[].
bool giveImage(GLubyte *image, int width, int height, int channels, ssgTextureInfo *info)
{
    if (info != nullptr) {
        info->width = unsigned(width);
        info->height = unsigned(height);
        info->depth = unsigned(channels);
        info->alpha = channels == 2 || channels == 4;
    }
    return ssgMakeMipMaps(image, width, height, channels);
}

bool giveWhite(const char *path, const char *reason, ssgTextureInfo *info)
{
    warnRefused(path, reason);
    return giveImage(whiteImage(), 1, 1, WHITE_CHANNELS, info);
}

}  // namespace

void TextureLoader::install()
{
    // PLIB holds the options for the rest of the run.
    static TextureLoader loader;
    for (const char *extension : DECODED_TEXTURE_EXTENSIONS)
        ssgAddTextureFormat(extension, decode);
    ssgSetCurrentOptions(&loader);
}

ssgTexture *TextureLoader::createTexture(char *name, int wrapu, int wrapv, int mipmap)
{
    const char *folder = getTextureDir() != nullptr ? getTextureDir() : "";
    if (strlen(folder) + strlen(name) + 2 > TEXTURE_PATH_SIZE) {
        warnRefused(name, "name too long");
        return new ssgTexture(name, whiteImage(), 1, 1, WHITE_CHANNELS, wrapu, wrapv);
    }
    char path[TEXTURE_PATH_SIZE];
    makeTexturePath(path, name);
    if (const char *reason = AssetCheck::checkTextureFile(path)) {
        warnRefused(path, reason);
        return new ssgTexture(path, whiteImage(), 1, 1, WHITE_CHANNELS, wrapu, wrapv);
    }
    return ssgLoaderOptions::createTexture(name, wrapu, wrapv, mipmap);
}

bool TextureLoader::decode(const char *path, ssgTextureInfo *info)
{
    std::vector<unsigned char> data;
    switch (AssetCheck::readBounded(path, TEXTURE_FILE_MAX, data)) {
    case AssetCheck::Read::MISSING: return false;  // PLIB reports it and draws its stand-in
    case AssetCheck::Read::DONE: break;
    case AssetCheck::Read::TOO_LARGE: return giveWhite(path, "file too large", info);
    default: return giveWhite(path, "not a regular file", info);
    }
    char larger[REASON_SIZE];
    snprintf(larger, sizeof larger, "larger than %d x %d", TEXTURE_SIDE_MAX, TEXTURE_SIDE_MAX);
    int width = 0, height = 0, channels = 0;
    // stb_image itself refuses a PNG or JPEG header past the bound.
    if (stbi_info_from_memory(data.data(), int(data.size()), &width, &height, &channels) == 0)
        return giveWhite(path, "no image stb_image takes (broken, or larger than the bound)", info);
    if (width > TEXTURE_SIDE_MAX || height > TEXTURE_SIDE_MAX)
        return giveWhite(path, larger, info);
    stbi_uc *pixels = stbi_load_from_memory(data.data(), int(data.size()), &width, &height, &channels, 0);
    if (pixels == nullptr)
        return giveWhite(path, stbi_failure_reason(), info);
    // stb_image gives the top row first, OpenGL takes the bottom row first.
    size_t row = size_t(width) * size_t(channels);
    GLubyte *image = new GLubyte[row * size_t(height)];
    for (int y = 0; y < height; y++)
        memcpy(image + row * size_t(height - 1 - y), pixels + row * size_t(y), row);
    stbi_image_free(pixels);
    return giveImage(image, width, height, channels, info);
}
