// ocimagedecoder.cpp -- model textures decoded within limits: the kinds by name, the shared size check, SGI images
#include "ocimagedecoder.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ocassetcheck.h"

namespace {

struct KindName {
    const char *extension;
    ImageKind kind;
};

constexpr KindName KIND_NAMES[] = {
    {".png", ImageKind::PNG}, {".jpg", ImageKind::JPEG}, {".jpeg", ImageKind::JPEG}, {".tga", ImageKind::TGA},
    {".bmp", ImageKind::BMP}, {".rgb", ImageKind::SGI},  {".rgba", ImageKind::SGI},  {".int", ImageKind::SGI},
    {".inta", ImageKind::SGI}, {".bw", ImageKind::SGI},
};

// Reads four bytes, high byte first, whatever the machine's byte order: 00 00 02 00 gives 512.
// Each byte is widened before its shift, so a first byte of 128 or more does not overflow a signed
// int.
uint32_t get32(const unsigned char *at)
{
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

constexpr size_t SGI_X_OFFSET = 6;
constexpr size_t SGI_Y_OFFSET = 8;
constexpr size_t SGI_Z_OFFSET = 10;
constexpr size_t SGI_STORAGE_OFFSET = 2;
constexpr unsigned SGI_RUN_COUNT_MASK = 0x7f;
constexpr unsigned SGI_RUN_LITERAL = 0x80;

unsigned get16(const unsigned char *at) { return unsigned(at[0]) << 8 | at[1]; }

}  // namespace

// Takes the first matching entry of KIND_NAMES. With no match it returns false and leaves `kind`
// unwritten, so the caller must test the result first.
bool ImageDecoder::kindOf(const char *name, ImageKind *kind)
{
    for (const KindName &known : KIND_NAMES)
        if (AssetCheck::hasExtension(name, known.extension)) {
            *kind = known.kind;
            return true;
        }
    return false;
}

// Adds up the full mipmap chain, halving each side down to 1 x 1. For 4 x 2 with 3 channels the
// levels hold 8, 2 and 1 pixels, so 33 bytes. The sides must be positive, which admit checks
// before it calls.
size_t ImageDecoder::textureBytes(int width, int height, int channels)
{
    size_t bytes = 0;
    for (size_t w = size_t(width), h = size_t(height);; w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1) {
        bytes += w * h * size_t(channels);
        if (w == 1 && h == 1)
            return bytes;
    }
}

size_t ImageDecoder::fileMax(ImageKind kind) { return kind == ImageKind::SGI ? IMAGE_FILE_MAX : TEXTURE_FILE_MAX; }

ImageDecoder::Result ImageDecoder::decode(ImageKind kind, const unsigned char *data, size_t size, size_t bytes_max,
                                          DecodedImage &image)
{
    // conclude takes a non-empty refusal text as admit's own reason, so none may remain from an
    // earlier use of the image.
    image = DecodedImage();
    if (size > fileMax(kind))
        return refuse(image, "file too large");
    switch (kind) {
    case ImageKind::PNG: return decodePng(data, size, bytes_max, image);
    case ImageKind::JPEG: return decodeJpeg(data, size, bytes_max, image);
    case ImageKind::SGI: return decodeSgi(data, size, bytes_max, image);
    case ImageKind::TGA:
    case ImageKind::BMP: return decodeStb(kind, data, size, bytes_max, image);
    }
    return refuse(image, "no decoder for its file type");
}

// OVER_BUDGET is not a refusal: the image then has its size and channels filled in but no pixels
// allocated and no refusal text, so a caller can still see what the texture would need.
ImageDecoder::Result ImageDecoder::admit(int width, int height, int channels, size_t bytes_max, DecodedImage &image)
{
    if (width < 1 || height < 1)
        return refuse(image, "no pixels");
    if (width > TEXTURE_SIDE_MAX || height > TEXTURE_SIDE_MAX)
        return refuse(image, "larger than %d x %d", TEXTURE_SIDE_MAX, TEXTURE_SIDE_MAX);
    if (channels < 1 || channels > 4)
        return refuse(image, "%d channels", channels);
    image.width = width;
    image.height = height;
    image.channels = channels;
    if (textureBytes(width, height, channels) > bytes_max)
        return Result::OVER_BUDGET;
    // Only the full-size level is stored, although the budget was measured with its mipmaps.
    image.pixels.resize(size_t(width) * size_t(height) * size_t(channels));
    return Result::DECODED;
}

ImageDecoder::Result ImageDecoder::refuse(DecodedImage &image, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(image.refusal, sizeof image.refusal, format, arguments);
    va_end(arguments);
    image.pixels.clear();
    image.pixels.shrink_to_fit();
    return Result::REFUSED;
}

// Turns the end of a decoder's run into one result. OVER_BUDGET is tested before the messages, so
// stopping for the budget is not reported as a broken file. `broken` is the text used when neither
// admit nor the library gave a reason.
ImageDecoder::Result ImageDecoder::conclude(bool done, Result admitted, const char *message, const char *broken,
                                            DecodedImage &image)
{
    if (done)
        return Result::DECODED;
    if (admitted == Result::OVER_BUDGET)
        return Result::OVER_BUDGET;
    // admit wrote its own reason; a library's message says why it stopped.
    if (message[0] == '\0' && image.refusal[0] != '\0')
        return Result::REFUSED;
    return refuse(image, "%s", message[0] != '\0' ? message : broken);
}

// An SGI image keeps each channel's rows apart, bottom row first; the check
// has made sure that every row lies inside the file and decodes to its width.
ImageDecoder::Result ImageDecoder::decodeSgi(const unsigned char *data, size_t size, size_t bytes_max,
                                             DecodedImage &image)
{
    // Must come before the header is read, since neither the reads nor the run loop below test any
    // bounds.
    if (const char *reason = AssetCheck::checkImage(data, size))
        return refuse(image, "%s", reason);
    const int width = int(get16(data + SGI_X_OFFSET)), height = int(get16(data + SGI_Y_OFFSET));
    const int channels = int(get16(data + SGI_Z_OFFSET));
    Result admitted = admit(width, height, channels, bytes_max, image);
    if (admitted != Result::DECODED)
        return admitted;
    const bool run_length = data[SGI_STORAGE_OFFSET] != 0;
    const size_t rows = size_t(height) * size_t(channels);
    for (size_t row = 0; row < rows; row++) {
        // Rows are counted through one whole channel before the next. With height 2, width 4 and 3
        // channels, row 3 is channel 1, y 1, and its output starts at byte 1 * 4 * 3 + 1 = 13,
        // then steps by 3 to interleave the channels.
        const size_t channel = row / size_t(height), y = row % size_t(height);
        unsigned char *out = image.pixels.data() + y * size_t(width) * size_t(channels) + channel;
        if (!run_length) {
            const unsigned char *in = data + SGI_HEADER_SIZE + row * size_t(width);
            for (int x = 0; x < width; x++)
                out[size_t(x) * size_t(channels)] = in[x];
            continue;
        }
        // A table after the header holds one 32-bit offset for each row, counted from the start of
        // the file, so rows may lie in any order.
        const unsigned char *in = data + get32(data + SGI_HEADER_SIZE + 4 * row);
        for (int x = 0; x < width;) {
            // The low seven bits are a count and the top bit chooses the form: 0x83 copies the
            // next three bytes, while 0x03 repeats the next byte three times.
            const unsigned count = *in & SGI_RUN_COUNT_MASK;
            const bool literal = (*in++ & SGI_RUN_LITERAL) != 0;
            for (unsigned k = 0; k < count; k++, x++)
                out[size_t(x) * size_t(channels)] = literal ? *in++ : *in;
            // A repeated byte is read without advancing, so it is stepped over once here; literal
            // bytes were passed as they were copied.
            if (!literal)
                in++;
        }
    }
    return Result::DECODED;
}
