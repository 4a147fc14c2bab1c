// fuzz_image.cpp -- one image decoder path (PNG, JPEG, SGI, TGA or BMP, chosen at build time) with the client's limits: decoded, its mipmaps made, or refused with a reason
//
// Each input is the bytes of a texture file of the kind ORMEL_FUZZ_IMAGE_KIND
// names, as the texture store's decoder thread reads one: ImageDecoder::decode
// within the whole texture budget, then the mipmaps made from a decoded
// image. A decoded image must have its sides within TEXTURE_SIDE_MAX, all its
// pixels and a size within the budget; a refused one a reason and no pixels;
// one over the budget its size and no pixels. libFuzzer sees a crash, a
// sanitizer finding or a hang (a progressive JPEG of many scans, say).
#include <cstdint>
#include <cstring>

#include "fuzzsupport.h"
#include "ocimagedecoder.h"
#include "octexturestore.h"
#include "octexturestore_upload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TextureJob job;
    job.kind = ImageKind::ORMEL_FUZZ_IMAGE_KIND;
    job.result = ImageDecoder::decode(job.kind, data, size, TEXTURE_MEMORY_MAX, job.image);
    const DecodedImage &image = job.image;
    const size_t reason_length = strnlen(image.refusal, sizeof image.refusal);
    if (reason_length == sizeof image.refusal)
        fuzzFailure("the refusal is not terminated");
    switch (job.result) {
    case ImageDecoder::Result::REFUSED:
        if (reason_length == 0 || !image.pixels.empty())
            fuzzFailure("refused without a reason, or with pixels");
        return 0;
    case ImageDecoder::Result::OVER_BUDGET:
        if (!image.pixels.empty() ||
            ImageDecoder::textureBytes(image.width, image.height, image.channels) <= TEXTURE_MEMORY_MAX)
            fuzzFailure("over the budget with pixels, or within it");
        return 0;
    case ImageDecoder::Result::DECODED: break;
    }
    if (reason_length != 0)
        fuzzFailure("decoded with a reason: %s", printable(image.refusal).c_str());
    if (image.width < 1 || image.height < 1 || image.width > TEXTURE_SIDE_MAX || image.height > TEXTURE_SIDE_MAX ||
        image.channels < 1 || image.channels > 4)
        fuzzFailure("decoded a %d x %d image of %d channels", image.width, image.height, image.channels);
    if (image.pixels.size() != size_t(image.width) * size_t(image.height) * size_t(image.channels))
        fuzzFailure("%zu bytes of pixels for %d x %d x %d", image.pixels.size(), image.width, image.height,
                    image.channels);
    if (ImageDecoder::textureBytes(image.width, image.height, image.channels) > TEXTURE_MEMORY_MAX)
        fuzzFailure("decoded past the budget");
    makeMipmaps(job);
    if (image.pixels.size() + job.mipmaps.size() !=
        ImageDecoder::textureBytes(image.width, image.height, image.channels))
        fuzzFailure("mipmaps of %zu bytes", job.mipmaps.size());
    return 0;
}
