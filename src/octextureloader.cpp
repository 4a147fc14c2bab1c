// octextureloader.cpp -- model textures: PLIB's loader options that hand every texture a model names to the texture store
#include "octextureloader.h"

#include <cstring>

#include "ocerror.h"
#include "ocimagedecoder.h"
#include "octexturestore.h"

namespace {

constexpr int WHITE_CHANNELS = 3;

// One white texel: the material's colour shows as it would without a texture.
ssgTexture *refused(const char *path, const char *reason, int wrapu, int wrapv)
{
    error->report(ERROR_WARNING, "Texture file '%s' refused: %s; the model is drawn without it.", path, reason);
    return new ssgTexture(path, new GLubyte[WHITE_CHANNELS]{255, 255, 255}, 1, 1, WHITE_CHANNELS, wrapu, wrapv);
}

// PLIB holds the options for the rest of the run, and the textures the store.
struct Loader {
    TextureLoader options;
    TextureStore textures;
};

Loader &loader()
{
    static Loader the_loader;
    return the_loader;
}

}  // namespace

void TextureLoader::install() { ssgSetCurrentOptions(&loader().options); }

TextureStore &TextureLoader::store() { return loader().textures; }

ssgTexture *TextureLoader::createTexture(char *name, int wrapu, int wrapv, int mipmap)
{
    const char *folder = getTextureDir() != nullptr ? getTextureDir() : "";
    if (strlen(folder) + strlen(name) + 2 > TEXTURE_PATH_SIZE)
        return refused(name, "name too long", wrapu, wrapv);
    char path[TEXTURE_PATH_SIZE];
    makeTexturePath(path, name);
    // PLIB would hand any other kind to a program that converts it.
    ImageKind kind;
    if (!ImageDecoder::kindOf(path, &kind))
        return refused(path, "no decoder for its file type", wrapu, wrapv);
    return store().texture(path, kind, wrapu, wrapv, mipmap);
}
