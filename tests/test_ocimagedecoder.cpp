// test_ocimagedecoder.cpp -- model textures decoded within their limits: every kind's pixels bottom row first, the bounds, broken and hostile files
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagesupport.h"
#include "ocimagedecoder.h"

namespace {

using Result = ImageDecoder::Result;

// Room for anything here: the budget is not what these cases are about.
constexpr size_t ANY_BYTES = size_t(1) << 30;
// A lossy encoder's colours come back close, not equal.
constexpr int JPEG_TOLERANCE = 12;
// Built from the limit itself, so the expected text follows when the limit changes. The refusal
// table below keeps a pointer into this string, which works because it lives as long as the
// program.
const std::string LARGER =
    "larger than " + std::to_string(TEXTURE_SIDE_MAX) + " x " + std::to_string(TEXTURE_SIDE_MAX);

// Keeps the image beside the result, because the tests read its size and its refusal text after a
// failed decode too.
struct Decoded {
    Result result;
    DecodedImage image;
};

Decoded decode(ImageKind kind, const std::string &file, size_t bytes_max = ANY_BYTES)
{
    // Starts as REFUSED with an empty image; the decoder's return value then replaces the result.
    Decoded decoded{Result::REFUSED, {}};
    // The length goes along with the bytes, since image files hold zero bytes that would end a C
    // string early.
    decoded.result = ImageDecoder::decode(kind, reinterpret_cast<const unsigned char *>(file.data()), file.size(),
                                          bytes_max, decoded.image);
    return decoded;
}

// The decoded pixel at (x, y) counted from the top, as the file holds it.
const unsigned char *fromTop(const DecodedImage &image, int x, int y)
{
    // Decoded rows run from the bottom up, so y is mirrored: in an image 17 high, y = 1 is row 15
    // of the pixels and y = 14 is row 2.
    const size_t row = size_t(image.height - 1 - y);
    return image.pixels.data() + (row * size_t(image.width) + size_t(x)) * size_t(image.channels);
}

// Compares one pixel, with (x, y) counted from the top in both images. The decoded image must
// already be known to have the source's size and channels, as nothing here checks the offsets.
void expectPixel(const DecodedImage &image, const TestImage &source, int x, int y, int tolerance,
                 const std::string &what)
{
    const unsigned char *got = fromTop(image, x, y);
    // The source has its top row first and needs no mirroring: (5, 1) in a 24 wide RGB image
    // starts at byte (24 + 5) * 3 = 87, while the decoded one starts at (15 * 24 + 5) * 3 = 1095.
    const unsigned char *want =
        source.pixels.data() + (size_t(y) * size_t(source.width) + size_t(x)) * size_t(source.channels);
    for (int c = 0; c < source.channels; c++)
        EXPECT_NEAR(int(got[c]), int(want[c]), tolerance) << what << " at (" << x << ", " << y << ") channel " << c;
}

}  // namespace

TEST(ImageDecoderTest, EveryKindGivesItsPixelsBottomRowFirst)
{
    struct Case {
        const char *name;
        ImageKind kind;
        int channels;
        bool progressive;
        int tolerance;
    };
    // Lossless kinds must match exactly, so their tolerance is 0; the JPEG rows alone allow a
    // difference. The progressive flag is set for one of them, to take a JPEG through its other
    // scan layout.
    const Case cases[] = {
        {"PNG grey", ImageKind::PNG, 1, false, 0},       {"PNG grey and alpha", ImageKind::PNG, 2, false, 0},
        {"PNG RGB", ImageKind::PNG, 3, false, 0},        {"PNG RGBA", ImageKind::PNG, 4, false, 0},
        {"JPEG RGB", ImageKind::JPEG, 3, false, JPEG_TOLERANCE},
        {"JPEG grey", ImageKind::JPEG, 1, false, JPEG_TOLERANCE},
        {"progressive JPEG", ImageKind::JPEG, 3, true, JPEG_TOLERANCE},
        {"TGA RGB (run-length)", ImageKind::TGA, 3, false, 0}, {"TGA RGBA", ImageKind::TGA, 4, false, 0},
        {"BMP RGB", ImageKind::BMP, 3, false, 0},        {"BMP RGBA", ImageKind::BMP, 4, false, 0},
        {"SGI grey", ImageKind::SGI, 1, false, 0},       {"SGI RGBA", ImageKind::SGI, 4, false, 0},
    };
    for (const Case &c : cases) {
        // Odd sides: no row is padded, no power of two hides an off-by-one.
        const TestImage source = twoToneImage(24, 17, c.channels);
        const Decoded decoded = decode(c.kind, encodeImage(c.kind, source, c.progressive));
        // An assertion, not an expectation: after a failed decode there may be no pixels for the
        // comparisons below to read.
        ASSERT_EQ(decoded.result, Result::DECODED) << c.name << ": " << decoded.image.refusal;
        EXPECT_EQ(decoded.image.width, 24) << c.name;
        EXPECT_EQ(decoded.image.height, 17) << c.name;
        EXPECT_EQ(decoded.image.channels, c.channels) << c.name;
        // The exact size shows that rows are packed without padding, and it must hold before
        // expectPixel indexes into the pixels.
        ASSERT_EQ(decoded.image.pixels.size(), size_t(24 * 17 * c.channels)) << c.name;
        // The top rows are the file's first and GL's last.
        expectPixel(decoded.image, source, 5, 1, c.tolerance, c.name);
        expectPixel(decoded.image, source, 20, 14, c.tolerance, c.name);
    }
}

TEST(ImageDecoderTest, SidesAndTheBudgetAreJudgedBeforeThePixels)
{
    const int side = TEXTURE_SIDE_MAX;
    struct Case {
        const char *name;
        ImageKind kind;
        int width;
        int height;
        Result result;
    };
    // The rows try a side exactly at the limit, which passes, and one past it, which is refused,
    // in width and in height.
    const Case cases[] = {
        {"PNG at the side bound", ImageKind::PNG, side, 1, Result::DECODED},
        {"PNG one wider", ImageKind::PNG, side + 1, 1, Result::REFUSED},
        {"PNG one taller", ImageKind::PNG, 1, side + 1, Result::REFUSED},
        {"JPEG at the side bound", ImageKind::JPEG, 8, side, Result::DECODED},
        {"JPEG one taller", ImageKind::JPEG, 8, side + 1, Result::REFUSED},
        {"TGA one wider", ImageKind::TGA, side + 1, 1, Result::REFUSED},
        {"BMP one taller", ImageKind::BMP, 1, side + 1, Result::REFUSED},
        {"BMP at the side bound", ImageKind::BMP, side, 2, Result::DECODED},
    };
    for (const Case &c : cases) {
        const Decoded decoded = decode(c.kind, encodeImage(c.kind, plainImage(c.width, c.height, 3, 90)));
        EXPECT_EQ(decoded.result, c.result) << c.name << ": " << decoded.image.refusal;
        if (c.result == Result::REFUSED) {
            // The text is the same whichever kind was refused and whichever side was too long.
            EXPECT_EQ(std::string(decoded.image.refusal), LARGER) << c.name;
        }
    }
    // An SGI image past the bound is one the check refuses already.
    EXPECT_EQ(decode(ImageKind::SGI, encodeImage(ImageKind::SGI, plainImage(side + 1, 1, 1, 0))).result,
              Result::REFUSED);

    // The budget counts the image with its mipmaps: a 64 x 64 RGB texture takes 16,383 bytes.
    ASSERT_EQ(ImageDecoder::textureBytes(64, 64, 3), size_t(16383));
    // A single pixel has no smaller level, so the sum is its own 4 bytes.
    EXPECT_EQ(ImageDecoder::textureBytes(1, 1, 4), size_t(4));
    // Levels of 4 x 1, 2 x 1 and 1 x 1: a side that has reached 1 stays there while the other is
    // still halved.
    EXPECT_EQ(ImageDecoder::textureBytes(4, 1, 1), size_t(4 + 2 + 1));
    // The same 64 x 64 RGB image goes through all five kinds, so one pair of budgets fits them
    // all, however large the encoded file is.
    for (ImageKind kind : {ImageKind::PNG, ImageKind::JPEG, ImageKind::SGI, ImageKind::TGA, ImageKind::BMP}) {
        const std::string file = encodeImage(kind, plainImage(64, 64, 3, 90));
        // One byte short of the full chain: (4096 + 1024 + 256 + 64 + 16 + 4 + 1) * 3 = 16383.
        const Decoded over = decode(kind, file, 16382);
        EXPECT_EQ(over.result, Result::OVER_BUDGET) << int(kind);
        // The size is filled in although the image does not fit, while the pixels stay empty.
        EXPECT_EQ(over.image.width, 64) << int(kind);
        EXPECT_TRUE(over.image.pixels.empty()) << int(kind);
        // A budget that is met exactly is enough; the limit is inclusive.
        EXPECT_EQ(decode(kind, file, 16383).result, Result::DECODED) << int(kind);
    }
}

TEST(ImageDecoderTest, BrokenAndHostileFilesAreRefusedWithTheirReason)
{
    const std::string png = encodeImage(ImageKind::PNG, twoToneImage(16, 16, 3));
    const std::string jpeg = encodeImage(ImageKind::JPEG, twoToneImage(16, 16, 3));
    std::string bad_crc = png;
    // The signature takes 8 bytes, then IHDR has 4 of length, 4 of type and 13 of data, so byte 29
    // is the first of its CRC. Flipping one bit leaves the header's values intact and the checksum
    // wrong.
    bad_crc[29] ^= 1;  // inside IHDR: a critical chunk's CRC
    struct Case {
        const char *name;
        ImageKind kind;
        std::string file;
        Result result;
        // A null pointer means that the text is not compared; a refused file must still give some
        // reason.
        const char *refusal;
    };
    // The cuts follow the formats. The last 20 bytes of the PNG are its 12 byte IEND, a 4 byte CRC
    // and 4 bytes of data. The first 33 are the signature and a whole IHDR, so the oversized chunk
    // comes next; its length bytes 2d 2d 2d 2d make 757,935,405. The JPEG keeps 20 bytes from its
    // start-of-scan marker. A TGA header has 18 bytes, of which 10 are given. The 40 and 41 scan
    // files stand on either side of the scan limit.
    const Case cases[] = {
        {"empty PNG", ImageKind::PNG, "", Result::REFUSED, "not a PNG image"},
        {"text as a PNG", ImageKind::PNG, "no image here\n", Result::REFUSED, "not a PNG image"},
        {"PNG cut in its data", ImageKind::PNG, png.substr(0, png.size() - 20), Result::REFUSED, nullptr},
        {"PNG with a broken header CRC", ImageKind::PNG, bad_crc, Result::REFUSED, "IHDR: CRC error"},
        // libpng itself would only warn, then allocate the chunk whole.
        {"PNG with a chunk of 757 MB", ImageKind::PNG, png.substr(0, 33) + std::string("\x2d\x2d\x2d\x2dsCAL", 8) + "1 2",
         Result::REFUSED, "a chunk longer than 65536 bytes"},
        // libjpeg warns of the missing data and gives grey for it.
        {"JPEG cut in its scan", ImageKind::JPEG, jpeg.substr(0, jpeg.find("\xff\xda") + 20), Result::DECODED,
         nullptr},
        {"text as a JPEG", ImageKind::JPEG, "no image here\n", Result::REFUSED, "not a JPEG image"},
        {"TGA header cut short", ImageKind::TGA, std::string(10, '\0'), Result::REFUSED, "TGA header cut short"},
        {"text as a BMP", ImageKind::BMP, "no image here\n", Result::REFUSED, "not a BMP image"},
        {"text as an SGI image", ImageKind::SGI, "no image here\n", Result::REFUSED, "not an SGI image"},
        // The hostile files, built byte by byte.
        {"a Huffman table of 2,040 codes", ImageKind::JPEG, builtImage("huffman-2040.jpg"), Result::REFUSED,
         "Bogus Huffman table definition"},
        {"the same JPEG with a legal table", ImageKind::JPEG, builtImage("flat.jpg"), Result::DECODED, nullptr},
        {"a progressive JPEG of 1,000 scans", ImageKind::JPEG, builtImage("scans-1000.jpg"), Result::REFUSED,
         "more than 40 scans"},
        {"41 scans", ImageKind::JPEG, builtImage("scans-41.jpg"), Result::REFUSED, "more than 40 scans"},
        {"40 scans", ImageKind::JPEG, builtImage("scans-40.jpg"), Result::DECODED, nullptr},
        {"a legal PNG whose first IDAT is empty", ImageKind::PNG, builtImage("empty-first-idat.png"),
         Result::DECODED, nullptr},
        {"a PNG of 4096 x 4096 in 65 KB", ImageKind::PNG, builtImage("large-4096.png"), Result::REFUSED,
         LARGER.c_str()},
    };
    for (const Case &c : cases) {
        const Decoded decoded = decode(c.kind, c.file);
        EXPECT_EQ(decoded.result, c.result) << c.name << ": " << decoded.image.refusal;
        if (c.result == Result::REFUSED) {
            // A decode that fails midway must not leave half an image behind.
            EXPECT_TRUE(decoded.image.pixels.empty()) << c.name;
            EXPECT_NE(decoded.image.refusal[0], '\0') << c.name;
        }
        if (c.refusal != nullptr) {
            EXPECT_STREQ(decoded.image.refusal, c.refusal) << c.name;
        }
    }
    // The loop compares results and texts but no colours. These pixels show that the data after
    // the empty IDAT was really read.
    const Decoded magenta = decode(ImageKind::PNG, builtImage("empty-first-idat.png"));
    ASSERT_EQ(magenta.result, Result::DECODED);
    EXPECT_EQ(std::vector<unsigned char>(magenta.image.pixels.begin(), magenta.image.pixels.begin() + 3),
              (std::vector<unsigned char>{255, 0, 255}));
    const Decoded grey = decode(ImageKind::JPEG, builtImage("flat.jpg"));
    ASSERT_EQ(grey.result, Result::DECODED);
    // A one-channel JPEG stays at one channel and is not widened to RGB.
    EXPECT_EQ(grey.image.channels, 1);
    EXPECT_EQ(grey.image.pixels[0], 128);
}

TEST(ImageDecoderTest, KindsGoByTheNamesExtension)
{
    struct Name {
        const char *name;
        bool known;
        ImageKind kind;
    };
    // Case does not matter, and the extension is what follows the last dot of the file's own name:
    // "d.png/a.rgb" is SGI, "dir.png/a" has none, and neither has "rgb". It must match whole, so
    // "rgbx" is unknown. In the rows marked false the kind is a mere filler.
    const Name names[] = {
        {"a.png", true, ImageKind::PNG},   {"a.PNG", true, ImageKind::PNG},   {"a.jpg", true, ImageKind::JPEG},
        {"a.JPEG", true, ImageKind::JPEG}, {"a.tga", true, ImageKind::TGA},   {"a.bmp", true, ImageKind::BMP},
        {"a.rgb", true, ImageKind::SGI},   {"a.RGBA", true, ImageKind::SGI},  {"a.int", true, ImageKind::SGI},
        {"a.inta", true, ImageKind::SGI},  {"a.bw", true, ImageKind::SGI},    {"d.png/a.rgb", true, ImageKind::SGI},
        // PLIB has readers of its own for these (its PCX reader crashed on a text) or starts a program.
        {"a.gif", false, ImageKind::PNG},  {"a.pcx", false, ImageKind::PNG},  {"a.sgi", false, ImageKind::PNG},
        {"rgb", false, ImageKind::PNG},    {"a.png.gif", false, ImageKind::PNG}, {"dir.png/a", false, ImageKind::PNG},
        {"a.rgbx", false, ImageKind::PNG},
    };
    for (const Name &n : names) {
        ImageKind kind = ImageKind::PNG;
        EXPECT_EQ(ImageDecoder::kindOf(n.name, &kind), n.known) << n.name;
        // For an unknown name the return value is all that is checked; what kind holds then is
        // left open.
        if (n.known) {
            EXPECT_EQ(kind, n.kind) << n.name;
        }
    }
}
