// ocimagedecoder_stb.cpp -- TGA and BMP textures: the header judged here, the pixels read by stb_image's readers of the two kinds
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ocimagedecoder.h"

// Only these two readers, which are small and need no decompressor; no
// stdio, and no image past the bound even if a check here were missed.
#define STBI_ONLY_TGA
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS TEXTURE_SIDE_MAX
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace {

constexpr size_t TGA_HEADER_SIZE = 18;
constexpr size_t TGA_WIDTH_OFFSET = 12;
constexpr size_t TGA_HEIGHT_OFFSET = 14;
constexpr size_t BMP_INFO_OFFSET = 14;
// The oldest BMP header keeps its sides in 16 bits, the later ones in 32.
constexpr uint32_t BMP_CORE_HEADER_SIZE = 12;
constexpr size_t BMP_CORE_HEADER_END = BMP_INFO_OFFSET + BMP_CORE_HEADER_SIZE;
constexpr size_t BMP_INFO_HEADER_END = BMP_INFO_OFFSET + 16;

uint32_t little16(const unsigned char *at) { return uint32_t(at[0]) | uint32_t(at[1]) << 8; }

uint32_t little32(const unsigned char *at) { return little16(at) | little16(at + 2) << 16; }

// The sides the header states, a BMP's height without its sign (which only
// tells the row order); false when the header is cut short.
bool statedSides(ImageKind kind, const unsigned char *data, size_t size, long *width, long *height)
{
    if (kind == ImageKind::TGA) {
        if (size < TGA_HEADER_SIZE)
            return false;
        *width = long(little16(data + TGA_WIDTH_OFFSET));
        *height = long(little16(data + TGA_HEIGHT_OFFSET));
        return true;
    }
    if (size < BMP_CORE_HEADER_END || data[0] != 'B' || data[1] != 'M')
        return false;
    if (little32(data + BMP_INFO_OFFSET) == BMP_CORE_HEADER_SIZE) {
        *width = long(little16(data + BMP_INFO_OFFSET + 4));
        *height = long(little16(data + BMP_INFO_OFFSET + 6));
        return true;
    }
    if (size < BMP_INFO_HEADER_END)
        return false;
    *width = long(int32_t(little32(data + BMP_INFO_OFFSET + 4)));
    *height = labs(long(int32_t(little32(data + BMP_INFO_OFFSET + 8))));
    return true;
}

}  // namespace

ImageDecoder::Result ImageDecoder::decodeStb(ImageKind kind, const unsigned char *data, size_t size,
                                             size_t bytes_max, DecodedImage &image)
{
    long width = 0, height = 0;
    if (!statedSides(kind, data, size, &width, &height))
        return refuse(image, kind == ImageKind::TGA ? "TGA header cut short" : "not a BMP image");
    if (width > TEXTURE_SIDE_MAX || height > TEXTURE_SIDE_MAX)
        return refuse(image, "larger than %d x %d", TEXTURE_SIDE_MAX, TEXTURE_SIDE_MAX);
    // The channels from the header too (a palette gives three or four), so
    // the whole size is judged before stb_image allocates the pixels.
    int w = 0, h = 0, channels = 0;
    if (stbi_info_from_memory(data, int(size), &w, &h, &channels) == 0)
        return refuse(image, "%s", stbi_failure_reason());
    if (w != width || h != height)
        return refuse(image, "header not understood");
    Result admitted = admit(w, h, channels, bytes_max, image);
    if (admitted != Result::DECODED)
        return admitted;
    int read_width = 0, read_height = 0, read_channels = 0;
    stbi_uc *pixels = stbi_load_from_memory(data, int(size), &read_width, &read_height, &read_channels, channels);
    if (pixels == nullptr)
        return refuse(image, "%s", stbi_failure_reason());
    if (read_width != w || read_height != h) {
        stbi_image_free(pixels);
        return refuse(image, "header not understood");
    }
    // stb_image gives the top row first, GL takes the bottom row first.
    const size_t row = size_t(w) * size_t(channels);
    for (int y = 0; y < h; y++)
        memcpy(image.pixels.data() + row * size_t(h - 1 - y), pixels + row * size_t(y), row);
    stbi_image_free(pixels);
    return admitted;
}
