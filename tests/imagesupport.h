// imagesupport.h -- what the texture tests, benchmarks and fuzzers share: images of known pixels encoded in every kind, and the built hostile ones
#pragma once

#include <string>
#include <vector>

#include "ocimagedecoder.h"

// An image as its file holds it: `channels` bytes a pixel, top row first.
struct TestImage {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<unsigned char> pixels;
};

// The top eight rows red (grey 200) and the others blue (grey 50), alpha 128 where there is alpha.
TestImage twoToneImage(int width, int height, int channels);
// One colour all over.
TestImage plainImage(int width, int height, int channels, unsigned char value);
// The image as a file of the kind: stb_image_write's PNG, TGA (run-length)
// and BMP; libjpeg's JPEG (quality 95), progressive when `progressive`; a
// verbatim SGI image.
std::string encodeImage(ImageKind kind, const TestImage &image, bool progressive = false);
// A file that tests/fixtures/make_images.py built (cmake runs it into the build).
std::string builtImage(const std::string &name);
