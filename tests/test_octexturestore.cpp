// test_octexturestore.cpp -- model textures: white until decoded and uploaded a bounded piece at a time, shared by file, within the budget, freed with their last model
#include <gtest/gtest.h>
#include <plib/ssg.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gl_environment.h"
#include "imagesupport.h"
#include "ocobject.h"
#include "octextureloader.h"
#include "octexturestore.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace fs = std::filesystem;

namespace {

// The suffix only labels the file on disk; the tests pass the kind to the store separately. The
// empty string after the switch is reached only by a value that is none of the five cases.
const char *extensionOf(ImageKind kind)
{
    switch (kind) {
    case ImageKind::PNG: return ".png";
    case ImageKind::JPEG: return ".jpg";
    case ImageKind::SGI: return ".rgb";
    case ImageKind::TGA: return ".tga";
    case ImageKind::BMP: return ".bmp";
    }
    return "";
}

// Reads the texture back through its GL handle and looks for a single pixel with full red, green
// and blue; alpha is not looked at. The size is part of the test, so a larger image gives false
// even if it is all white.
bool isWhite(ssgTexture *texture)
{
    const TexturePixels image = texturePixels(texture->getHandle());
    return image.width == 1 && image.height == 1 && image.rgba[0] == 255 && image.rgba[1] == 255 &&
           image.rgba[2] == 255;
}

// A texture the test holds as a model's state would.
ssgTexture *held(TextureStore &store, const std::string &path, ImageKind kind)
{
    // The ref() is the test's own claim on the texture. Each call needs one ssgDeRefDelete of its
    // own, also when the store hands back a texture it has already given out.
    ssgTexture *texture = store.texture(path.c_str(), kind, TRUE, TRUE, TRUE);
    texture->ref();
    return texture;
}

class TextureStoreTest : public testing::Test {
protected:
    // The tests name their files relative to this directory. The store is a local of the test
    // body, so it is gone before the fixture removes the files.
    TempWorkingDirectory directory;
    KeptGlState gl;
};

}  // namespace

TEST_F(TextureStoreTest, TexturesShowWhiteUntilTheirImageIsUploadedBottomRowFirst)
{
    TextureStore store;
    std::vector<ssgTexture *> textures;
    const ImageKind kinds[] = {ImageKind::PNG, ImageKind::JPEG, ImageKind::SGI, ImageKind::TGA, ImageKind::BMP};
    for (ImageKind kind : kinds) {
        const std::string name = std::string("two-tone") + extensionOf(kind);
        // The two sides differ, so a mix-up of width and height would fail the size checks below.
        writeFile(name, encodeImage(kind, twoToneImage(24, 17, 3)));
        textures.push_back(held(store, name, kind));
    }
    for (ssgTexture *texture : textures)
        EXPECT_TRUE(isWhite(texture)) << texture->getFilename() << ": before any frame uploads it";
    // One call for all five, so images of different kinds wait in the store together. The white
    // check has to come before it, since the images replace the placeholders here.
    store.finish();
    for (ssgTexture *texture : textures) {
        const TexturePixels image = texturePixels(texture->getHandle());
        ASSERT_EQ(image.width, 24) << texture->getFilename();
        ASSERT_EQ(image.height, 17) << texture->getFilename();
        // GL's last rows are the file's top rows: red; the rest blue.
        const unsigned char *top = image.rgba.data() + size_t(15) * 24 * 4;
        // Row 15 of rows 0 to 16 starts at byte 15 * 24 * 4 = 1440 and is the second row from the
        // picture's top. The colours are compared with wide limits because JPEG does not keep
        // exact values.
        EXPECT_GT(top[0], 200) << texture->getFilename();
        EXPECT_LT(top[2], 60) << texture->getFilename();
        EXPECT_LT(image.rgba[0], 60) << texture->getFilename();
        EXPECT_GT(image.rgba[2], 200) << texture->getFilename();
    }
    EXPECT_EQ(store.texturesHeld(), 5);
    for (ssgTexture *texture : textures)
        ssgDeRefDelete(texture);
    // The store is still alive here, so the counts fall to zero by the models' releases and not by
    // the store's own end.
    EXPECT_EQ(store.texturesHeld(), 0);
    EXPECT_EQ(store.bytesHeld(), size_t(0));
}

TEST_F(TextureStoreTest, EachFrameUploadsABoundedPiece)
{
    TextureStore store;
    writeFile("big.png", builtImage("large-1024.png"));
    ssgTexture *texture = held(store, "big.png", ImageKind::PNG);
    // Decoding is waited for but nothing is uploaded yet, so the loop below counts upload frames
    // alone.
    store.waitDecoded();
    const size_t bytes = ImageDecoder::textureBytes(TEXTURE_SIDE_MAX, TEXTURE_SIDE_MAX, 4);
    // The whole texture counts against the budget once it is decoded, before a frame has sent any
    // of it.
    EXPECT_EQ(store.bytesHeld(), bytes);
    // A frame sends at most its share and one row more; a level's last band may be smaller.
    const int frames_min = int(bytes / (TEXTURE_UPLOAD_BYTES_PER_FRAME + TEXTURE_SIDE_MAX * 4));
    int frames = 0;
    // The limit of ten times the minimum ends the loop if the upload never completes; the texture
    // is then still 1 x 1 and the width check fails instead of the test hanging.
    while (isWhite(texture) && frames < 10 * frames_min) {
        store.upload(TEXTURE_UPLOAD_BYTES_PER_FRAME);
        frames++;
    }
    // Fewer frames would mean that some frame sent more than its share and one row, or that the
    // texture stopped being white before all of it was there.
    EXPECT_GE(frames, frames_min);
    const TexturePixels image = texturePixels(texture->getHandle());
    ASSERT_EQ(image.width, TEXTURE_SIDE_MAX);
    // The first pixel must be opaque magenta, so the image's content has arrived and not just its
    // size.
    EXPECT_EQ(std::vector<unsigned char>(image.rgba.begin(), image.rgba.begin() + 4),
              (std::vector<unsigned char>{255, 0, 255, 255}));
    ssgDeRefDelete(texture);
    EXPECT_EQ(store.bytesHeld(), size_t(0));
}

TEST_F(TextureStoreTest, OneFileIsOneTextureUnderEveryName)
{
    TextureStore store;
    fs::create_directory("sub");
    writeFile("a.png", encodeImage(ImageKind::PNG, twoToneImage(8, 8, 3)));
    // The same bytes as a.png in a file of its own: sharing goes by file, not by content.
    writeFile("b.png", encodeImage(ImageKind::PNG, twoToneImage(8, 8, 3)));
    // A relative link target is resolved from the link's own directory, so "../a.png" in sub leads
    // to the a.png beside sub.
    fs::create_symlink("../a.png", "sub/link.png");
    ssgTexture *first = held(store, "a.png", ImageKind::PNG);
    for (const char *name : {"./a.png", ".//a.png", "sub/../a.png", "sub/link.png"}) {
        ssgTexture *again = held(store, name, ImageKind::PNG);
        EXPECT_EQ(again, first) << name;
        // Drops only the claim this round took; the one in `first` keeps the texture alive for the
        // next name.
        ssgDeRefDelete(again);
    }
    ssgTexture *other = held(store, "b.png", ImageKind::PNG);
    EXPECT_NE(other, first);
    store.finish();
    EXPECT_EQ(store.texturesHeld(), 2);
    EXPECT_EQ(store.bytesHeld(), 2 * ImageDecoder::textureBytes(8, 8, 3));
    ssgDeRefDelete(first);
    ssgDeRefDelete(other);
    EXPECT_EQ(store.texturesHeld(), 0);
}

TEST_F(TextureStoreTest, TheBudgetHoldsAcrossTexturesAndComesBackWithThem)
{
    TextureStore store;
    const size_t bytes = ImageDecoder::textureBytes(TEXTURE_SIDE_MAX, TEXTURE_SIDE_MAX, 4);
    // The division rounds down, so this is the number of whole textures that fit. It is asserted
    // as 48 because the warning below names large48.png.
    const int fitting = int(TEXTURE_MEMORY_MAX / bytes);
    ASSERT_EQ(fitting, 48);
    const std::string image = builtImage("large-1024.png");
    std::vector<ssgTexture *> textures;
    CaptureStderr();
    // Runs from 0 through 48, which is 49 files and one more than fits.
    for (int i = 0; i <= fitting; i++) {
        const std::string name = "large" + std::to_string(i) + ".png";
        writeFile(name, image);
        textures.push_back(held(store, name, ImageKind::PNG));
        // One at a time, so which one passes the budget is known.
        store.finish();
    }
    const std::string warnings = GetCapturedStderr();
    EXPECT_EQ(warnings, "WARNING: Texture file 'large48.png' refused: 1024 x 1024 would pass the textures' memory "
                        "budget of 256 MiB; the model is drawn without it.\n");
    // 48 textures are counted, not 49: the refused one takes nothing from the budget.
    EXPECT_EQ(store.bytesHeld(), size_t(fitting) * bytes);
    EXPECT_TRUE(isWhite(textures.back()));
    EXPECT_FALSE(isWhite(textures.front()));
    ssgDeRefDelete(textures.front());
    // The refused texture is released too. It held no bytes, so the total falls by one texture, to
    // 47.
    ssgDeRefDelete(textures.back());
    // Both released pointers leave the list, or the loop at the end would release them a second
    // time.
    textures.erase(textures.begin());
    textures.pop_back();
    EXPECT_EQ(store.bytesHeld(), size_t(fitting - 1) * bytes);
    // The room one gave back takes the next.
    ssgTexture *again = held(store, "large48.png", ImageKind::PNG);
    store.finish();
    // The same file was refused before; with its old texture released, the new request is judged
    // against the budget as it is now.
    EXPECT_FALSE(isWhite(again));
    ssgDeRefDelete(again);
    for (ssgTexture *texture : textures)
        ssgDeRefDelete(texture);
    EXPECT_EQ(store.bytesHeld(), size_t(0));
}

TEST_F(TextureStoreTest, FilesItCannotTakeStayWhiteWithAWarning)
{
    TextureStore store;
    fs::create_directory("folder.png");
    // Opening a pipe to read normally blocks until a writer comes, and none does here, so a store
    // that simply opened it would hang.
    ASSERT_EQ(mkfifo("pipe.png", 0600), 0);
    writeFile("broken.rgb", "no image here\n");
    // One byte over the limit, the smallest size that must be refused.
    writeFile("huge.jpg", std::string(TEXTURE_FILE_MAX + 1, '\xff'));
    writeFile("bogus.jpg", builtImage("huffman-2040.jpg"));
    writeFile("scans.jpg", builtImage("scans-1000.jpg"));
    struct Case {
        const char *path;
        ImageKind kind;
        const char *reason;
    };
    // The reasons are compared letter for letter with all that reaches stderr, so an additional
    // message from an image library fails the case as well.
    const Case cases[] = {
        {"absent.png", ImageKind::PNG, "cannot be opened"},
        {"folder.png", ImageKind::PNG, "not a regular file"},
        {"pipe.png", ImageKind::PNG, "not a regular file"},
        {"broken.rgb", ImageKind::SGI, "not an SGI image"},
        {"huge.jpg", ImageKind::JPEG, "file too large"},
        {"bogus.jpg", ImageKind::JPEG, "Bogus Huffman table definition"},
        {"scans.jpg", ImageKind::JPEG, "more than 40 scans"},
    };
    for (const Case &c : cases) {
        ssgTexture *texture = held(store, c.path, c.kind);
        // The capture starts after the request, so the warning has to come out of finish() and not
        // out of texture().
        CaptureStderr();
        store.finish();
        EXPECT_EQ(GetCapturedStderr(), std::string("WARNING: Texture file '") + c.path + "' refused: " + c.reason +
                                           "; the model is drawn without it.\n");
        EXPECT_TRUE(isWhite(texture)) << c.path;
        ssgDeRefDelete(texture);
    }
    EXPECT_EQ(store.bytesHeld(), size_t(0));
    EXPECT_EQ(store.texturesHeld(), 0);
}

TEST(TextureLoaderTest, ModelsTexturesGoWithTheirLastObject)
{
    FreshMapTree tree;
    FreshObjects objects;
    const std::string model = "AC3Db\n" + acMaterialLine("red") +
                              "OBJECT world\nkids 1\nOBJECT poly\ntexture \"skin.png\"\nnumvert 3\n0 0 0\n1 0 0\n0 1 0\n"
                              "numsurf 1\nSURF 0x10\nmat 0\nrefs 3\n0 0 0\n1 1 0\n2 0 1\nkids 0\n";
    writeFile("data/a.ac", model);
    writeFile("data/b.ac", model);
    writeFile("data/skin.png", encodeImage(ImageKind::PNG, twoToneImage(16, 16, 4)));
    TextureStore &store = TextureLoader::store();
    // This store is shared by the whole program and may already hold textures, so the counts below
    // are taken relative to this one.
    const int before = store.texturesHeld();
    Object *a = new Object();
    a->load(1, "a.ac");
    Object *b = new Object();
    b->load(2, "b.ac");
    store.finish();
    // Two models of their own (two files), one texture of one file.
    EXPECT_NE(a->getModel(), b->getModel());
    EXPECT_EQ(store.texturesHeld(), before + 1);
    // The second object's model still uses the texture, so the count must not move until b goes as
    // well.
    delete a;
    EXPECT_EQ(store.texturesHeld(), before + 1);
    delete b;
    EXPECT_EQ(store.texturesHeld(), before);
}
