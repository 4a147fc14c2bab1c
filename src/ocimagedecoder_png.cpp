// ocimagedecoder_png.cpp -- PNG textures through libpng, with its limits set before the header is read
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ocimagedecoder.h"

namespace {

constexpr size_t PNG_SIGNATURE_SIZE = 8;
// The first chunk's name, after the signature and its length; the sides follow.
constexpr size_t IHDR_NAME_OFFSET = 12;
constexpr size_t IHDR_END = IHDR_NAME_OFFSET + 12;

// Chunks that only describe the image (text, colour profiles, palettes for
// other displays) and may be compressed: skipped, never inflated.
constexpr png_byte SKIPPED_CHUNKS[] = "iCCP\0iTXt\0sPLT\0tEXt\0zTXt\0eXIf";
constexpr int SKIPPED_CHUNK_COUNT = 6;
// A chunk's length and name before its data, its CRC after.
constexpr size_t CHUNK_HEAD_SIZE = 8;
constexpr size_t CHUNK_CRC_SIZE = 4;
// The chunks libpng reads whole into memory (the rest it skips, or inflates a piece at a time).
constexpr const char *BUFFERED_CHUNKS[] = {"IHDR", "PLTE", "IEND", "tRNS", "bKGD", "cHRM", "gAMA", "hIST",
                                           "pCAL", "pHYs", "sBIT", "sCAL", "sRGB", "sTER", "tIME", "oFFs"};

bool isBuffered(const unsigned char *name)
{
    for (const char *buffered : BUFFERED_CHUNKS)
        if (memcmp(name, buffered, 4) == 0)
            return true;
    return false;
}

// libpng only warns of a chunk past its malloc bound and then allocates it
// whole (a hostile length asked for 757 MB): every chunk it buffers is judged
// here first, up to the end of the file.
bool hasLongChunk(const unsigned char *data, size_t size)
{
    for (size_t at = PNG_SIGNATURE_SIZE; size - at >= CHUNK_HEAD_SIZE;) {
        const size_t length = png_get_uint_32(data + at);
        if (length > PNG_CHUNK_MALLOC_MAX && isBuffered(data + at + 4))
            return true;
        if (length > size - at - CHUNK_HEAD_SIZE)
            return false;
        at += CHUNK_HEAD_SIZE + length + CHUNK_CRC_SIZE;
        if (at > size)
            return false;
    }
    return false;
}

// What libpng's callbacks reach; kept out of the frame that calls setjmp, so
// that nothing there has a destructor a longjmp would skip.
struct PngRead {
    const unsigned char *data = nullptr;
    size_t size = 0;
    size_t at = 0;
    size_t bytes_max = 0;
    DecodedImage *image = nullptr;
    std::vector<png_bytep> rows{};
    char message[IMAGE_REASON_SIZE] = "";
    // The header passed and the pixels are allocated; anything else stops the read.
    ImageDecoder::Result admitted = ImageDecoder::Result::REFUSED;
};

void readBytes(png_structp png, png_bytep out, png_size_t count)
{
    PngRead *read = static_cast<PngRead *>(png_get_io_ptr(png));
    if (count > read->size - read->at)
        png_error(png, "file cut short");
    memcpy(out, read->data + read->at, count);
    read->at += count;
}

[[noreturn]] void stop(png_structp png, png_const_charp message)
{
    PngRead *read = static_cast<PngRead *>(png_get_error_ptr(png));
    snprintf(read->message, sizeof read->message, "%s", message);
    png_longjmp(png, 1);
}

// libpng goes on after a warning (a CRC error in an ancillary chunk, data
// after the image): the texture is whatever it decoded.
void ignoreWarning(png_structp, png_const_charp) {}

// The header read and judged, the pixels allocated by `admit`; then every row.
// False once libpng stopped or the header did not pass.
bool readPng(png_structp png, png_infop info, PngRead *read, ImageDecoder::Result (*admit)(int, int, int, PngRead *))
{
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_set_read_fn(png, read, readBytes);
    png_set_user_limits(png, TEXTURE_SIDE_MAX, TEXTURE_SIDE_MAX);
    png_set_chunk_malloc_max(png, PNG_CHUNK_MALLOC_MAX);
    png_set_chunk_cache_max(png, PNG_CHUNK_CACHE_MAX);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, SKIPPED_CHUNKS, SKIPPED_CHUNK_COUNT);
    png_read_info(png, info);
    // Eight bits a channel: palettes and small greys expanded, transparency as alpha, 16 bits cut.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_packing(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    read->admitted = admit(int(png_get_image_width(png, info)), int(png_get_image_height(png, info)),
                           int(png_get_channels(png, info)), read);
    if (read->admitted != ImageDecoder::Result::DECODED)
        return false;
    png_read_image(png, read->rows.data());
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

ImageDecoder::Result ImageDecoder::decodePng(const unsigned char *data, size_t size, size_t bytes_max,
                                             DecodedImage &image)
{
    if (size < PNG_SIGNATURE_SIZE || png_sig_cmp(data, 0, PNG_SIGNATURE_SIZE) != 0)
        return refuse(image, "not a PNG image");
    // The header's sides, judged as every kind's are (libpng's own limit, set
    // too, would only say "Invalid IHDR data").
    if (size >= IHDR_END && memcmp(data + IHDR_NAME_OFFSET, "IHDR", 4) == 0 &&
        (png_get_uint_32(data + IHDR_NAME_OFFSET + 4) > png_uint_32(TEXTURE_SIDE_MAX) ||
         png_get_uint_32(data + IHDR_NAME_OFFSET + 8) > png_uint_32(TEXTURE_SIDE_MAX)))
        return refuse(image, "larger than %d x %d", TEXTURE_SIDE_MAX, TEXTURE_SIDE_MAX);
    if (hasLongChunk(data, size))
        return refuse(image, "a chunk longer than %zu bytes", PNG_CHUNK_MALLOC_MAX);
    PngRead read{.data = data, .size = size, .bytes_max = bytes_max, .image = &image};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, stop, ignoreWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return refuse(image, "out of memory");
    }
    auto admitRows = [](int width, int height, int channels, PngRead *r) {
        Result admitted = admit(width, height, channels, r->bytes_max, *r->image);
        if (admitted != Result::DECODED)
            return admitted;
        // libpng gives the top row first; GL takes the bottom row first.
        const size_t row = size_t(width) * size_t(channels);
        r->rows.resize(size_t(height));
        for (int y = 0; y < height; y++)
            r->rows[size_t(y)] = r->image->pixels.data() + row * size_t(height - 1 - y);
        return admitted;
    };
    const bool done = readPng(png, info, &read, admitRows);
    png_destroy_read_struct(&png, &info, nullptr);
    return conclude(done, read.admitted, read.message, "broken PNG image", image);
}
