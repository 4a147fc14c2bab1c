// imagesupport.cpp -- images of known pixels encoded in every kind, and the hostile ones make_images.py built
#include "imagesupport.h"

#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include <cstdlib>

#include "ocassetcheck.h"
#include "testsupport.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

// Turns a TestImage, whose pixels a test knows exactly, into the bytes of an image file held in
// memory. encodeImage picks the encoder: stb_image_write for PNG, TGA and BMP, libjpeg for JPEG,
// and a small writer here for SGI. plainImage and twoToneImage make the pixels to feed it, while
// builtImage bypasses all this and reads a ready file from the build. No state is shared between
// calls.
constexpr int JPEG_QUALITY = 95;
// A JPEG block's height: lossy colour stays apart across the edge between them.
constexpr int TWO_TONE_TOP_ROWS = 8;

// stb may call this several times for one image, so the bytes are added to the string behind
// context rather than replacing it.
void append(void *context, void *data, int size)
{
    static_cast<std::string *>(context)->append(static_cast<const char *>(data), size_t(size));
}

std::string libjpegImage(const TestImage &image, bool progressive)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    // The standard error handler ends the process on a fatal error, so no call below needs its
    // result checked.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the buffer with malloc, and out and size are final only after
    // jpeg_finish_compress. The caller owns it, hence the copy and the free at the end.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(image.width);
    cinfo.image_height = JDIMENSION(image.height);
    cinfo.input_components = image.channels;
    cinfo.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, JPEG_QUALITY, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t row = size_t(image.width) * size_t(image.channels);
    // jpeg_write_scanlines advances next_scanline itself, which is what ends this loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {const_cast<unsigned char *>(image.pixels.data()) + row * cinfo.next_scanline};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string file(reinterpret_cast<const char *>(out), size);
    free(out);
    return file;
}

// Verbatim storage: a plane per channel, each bottom row first.
std::string sgiImage(const TestImage &image)
{
    std::string file(SGI_HEADER_SIZE, '\0');
    // SGI numbers are big-endian: a width of 300 is stored as the bytes 1 and 44. Header bytes not
    // set below stay zero, among them the storage byte, where zero means verbatim.
    auto put16 = [&](size_t at, int value) {
        file[at] = char(value >> 8);
        file[at + 1] = char(value & 0xff);
    };
    put16(0, SGI_MAGIC);
    file[3] = 1;
    put16(4, image.channels == 1 ? 2 : 3);
    put16(6, image.width);
    put16(8, image.height);
    put16(10, image.channels);
    // The pixels are interleaved with the top row first, so each plane picks every channels-th
    // byte: in a 2 x 2 RGB image, green at x = 0, y = 1 is byte (1 * 2 + 0) * 3 + 1 = 7.
    for (int c = 0; c < image.channels; c++)
        for (int y = image.height - 1; y >= 0; y--)
            for (int x = 0; x < image.width; x++)
                file += char(image.pixels[(size_t(y) * size_t(image.width) + size_t(x)) * size_t(image.channels) +
                                          size_t(c)]);
    return file;
}

}  // namespace

TestImage plainImage(int width, int height, int channels, unsigned char value)
{
    TestImage image{width, height, channels, {}};
    image.pixels.assign(size_t(width) * size_t(height) * size_t(channels), value);
    return image;
}

// An image of eight rows or fewer has the top tone only. With colour, green keeps the 0 that
// plainImage filled in.
TestImage twoToneImage(int width, int height, int channels)
{
    TestImage image = plainImage(width, height, channels, 0);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            unsigned char *pixel = image.pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * size_t(channels);
            const bool top = y < TWO_TONE_TOP_ROWS;
            if (channels <= 2) {
                pixel[0] = top ? 200 : 50;
            } else {
                pixel[0] = top ? 255 : 0;
                pixel[2] = top ? 0 : 255;
            }
            if (channels == 2 || channels == 4)
                pixel[channels - 1] = 128;
        }
    return image;
}

// progressive matters to JPEG alone; the other kinds ignore it.
std::string encodeImage(ImageKind kind, const TestImage &image, bool progressive)
{
    std::string file;
    const int w = image.width, h = image.height, c = image.channels;
    const unsigned char *pixels = image.pixels.data();
    switch (kind) {
    case ImageKind::PNG: stbi_write_png_to_func(append, &file, w, h, c, pixels, w * c); break;
    case ImageKind::JPEG: return libjpegImage(image, progressive);
    case ImageKind::TGA: stbi_write_tga_to_func(append, &file, w, h, c, pixels); break;
    case ImageKind::BMP: stbi_write_bmp_to_func(append, &file, w, h, c, pixels); break;
    case ImageKind::SGI: return sgiImage(image);
    }
    return file;
}

std::string builtImage(const std::string &name)
{
    const std::string file = readFile(std::string(ORMEL_TEST_IMAGES) + "/" + name);
    // An empty file counts as missing. Aborting works in the benchmarks and fuzzers too, where no
    // test framework would report a failure.
    if (file.empty()) {
        fprintf(stderr, "no %s in %s: re-run cmake (make_images.py writes it)\n", name.c_str(), ORMEL_TEST_IMAGES);
        abort();
    }
    return file;
}
