// ocimagedecoder.h -- model textures decoded from their bytes within limits: PNG (libpng), JPEG (libjpeg-turbo), SGI, TGA and BMP
#pragma once

#include <cstddef>
#include <vector>

// The largest side of a model texture. The shipped models use no texture;
// models made for a world like this one use 256 to 512 (a house's wall at a
// few texels a unit), so 1024 leaves room: one texture with its mipmaps takes
// 5.3 MiB (RGBA), and GL's storage for it about 4 ms to set up here (for
// 2048, 17 ms: a frame held up by the texture).
constexpr int TEXTURE_SIDE_MAX = 1024;
// Pixels of one texture: a square at the side bound, or any strip within it.
constexpr size_t TEXTURE_PIXELS_MAX = size_t(TEXTURE_SIDE_MAX) * TEXTURE_SIDE_MAX;
// A texture file larger than the largest image uncompressed (and a PNG's or
// JPEG's framing around it) is refused unread; SGI images have their own bound.
constexpr size_t TEXTURE_FILE_MAX = TEXTURE_PIXELS_MAX * 4 + 65536;
// libpng keeps a whole ancillary chunk in memory (a palette takes 768 bytes,
// its transparency 256): a PNG with a longer one of them is refused.
constexpr size_t PNG_CHUNK_MALLOC_MAX = 65536;
// Ancillary chunks libpng keeps at most; the text, profile and palette-list
// chunks, which may inflate, are skipped unread.
constexpr int PNG_CHUNK_CACHE_MAX = 32;
// A progressive JPEG's scans: an encoder writes about ten (libjpeg's own
// progression 10 for colour, 6 for grey). Each scan walks the whole image
// again, so 1,000 scans of a large image took seconds.
constexpr int JPEG_SCANS_MAX = 40;
// libjpeg's working memory: a progressive image keeps its coefficients, two
// bytes a sample, 6 MiB for three full channels at the side bound.
constexpr long JPEG_MEMORY_MAX = 16L * 1024 * 1024;
// Room for a refusal's reason, a library's message included (libjpeg's take up to 200 bytes).
constexpr size_t IMAGE_REASON_SIZE = 200;

enum class ImageKind { PNG, JPEG, SGI, TGA, BMP };

// A decoded image, or why there is none.
struct DecodedImage {
    // Bottom row first, as GL takes them: `channels` bytes a pixel (1 grey,
    // 2 grey and alpha, 3 RGB, 4 RGBA), rows without padding.
    std::vector<unsigned char> pixels;
    int width = 0;
    int height = 0;
    int channels = 0;
    // The reason when refused, else empty.
    char refusal[IMAGE_REASON_SIZE] = "";
};

class ImageDecoder {
public:
    enum class Result { DECODED, REFUSED, OVER_BUDGET };

    // The kind of a texture by its file name's extension (any case): SGI for
    // .rgb, .rgba, .int, .inta and .bw. False for a kind no decoder takes.
    static bool kindOf(const char *name, ImageKind *kind);
    // The bytes a texture of this size takes with its mipmaps, down to 1 x 1.
    static size_t textureBytes(int width, int height, int channels);
    // The largest file of the kind that is read.
    static size_t fileMax(ImageKind kind);

    // Decodes the bytes of an image file of the kind. The limits hold for
    // every kind and are checked from the header, before the pixels are
    // allocated: sides up to TEXTURE_SIDE_MAX, and textureBytes at most
    // `bytes_max` (else OVER_BUDGET, with the size filled in and no pixels).
    // Nothing is written to any stream.
    static Result decode(ImageKind kind, const unsigned char *data, size_t size, size_t bytes_max,
                         DecodedImage &image);

private:
    static Result decodePng(const unsigned char *data, size_t size, size_t bytes_max, DecodedImage &image);
    static Result decodeJpeg(const unsigned char *data, size_t size, size_t bytes_max, DecodedImage &image);
    static Result decodeSgi(const unsigned char *data, size_t size, size_t bytes_max, DecodedImage &image);
    // TGA and BMP, through stb_image's readers once the header is judged.
    static Result decodeStb(ImageKind kind, const unsigned char *data, size_t size, size_t bytes_max,
                            DecodedImage &image);

    // What the decoders share: the size from the header judged and, when it
    // passes, the pixels allocated (DECODED); or the refusal written.
    static Result admit(int width, int height, int channels, size_t bytes_max, DecodedImage &image);
    static Result refuse(DecodedImage &image, const char *format, ...) __attribute__((format(printf, 2, 3)));
    // A library's decoding ended: `done` when it read the whole image, else
    // stopped with `message` (empty when `admit` stopped it).
    static Result conclude(bool done, Result admitted, const char *message, const char *broken,
                           DecodedImage &image);
};
