// octextureloader.h -- model textures: PLIB's loader options that hand every texture a model names to the texture store
#pragma once

#include <cstddef>

#include <plib/ssg.h>

class TextureStore;

// PLIB joins the texture folder and a texture's name in a buffer of this size, unchecked.
constexpr size_t TEXTURE_PATH_SIZE = 1024;

// PLIB's loader options while models load. Every texture a model names goes
// to the texture store, which decodes PNG (libpng), JPEG (libjpeg-turbo),
// SGI, TGA and BMP images itself, off the frame loop and within its limits;
// PLIB's own readers, which trust the file, and the program PLIB starts for
// a kind it has no reader for are never used. A texture refused gets a
// warning, and its model is drawn in its material colours.
class TextureLoader : public ssgLoaderOptions {
public:
    // Once, after ssgInit and before the model and texture folders are set:
    // makes the loader PLIB's current options.
    static void install();
    // The store of the textures of every model.
    static TextureStore &store();

    ssgTexture *createTexture(char *name, int wrapu, int wrapv, int mipmap) override;
};
