// octexturestore_upload.cpp -- decoded model textures: their mipmaps made, and uploaded to GL a band of rows at a time
#include "octexturestore_upload.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "ocdebug.h"
#include "ocerror.h"

namespace {

// GL takes a texture whose sides are not powers of two from version 2.0 on.
constexpr int GL_NPOT_MAJOR_VERSION = 2;

// The channel count itself serves as the internal format in begin; this gives the matching layout
// of the client's pixels, and anything but 1 to 3 counts as RGBA.
GLenum formatOf(int channels)
{
    switch (channels) {
    case 1: return GL_LUMINANCE;
    case 2: return GL_LUMINANCE_ALPHA;
    case 3: return GL_RGB;
    default: return GL_RGBA;
    }
}

// Halves a side rounding down, but never below 1: 5 gives 2, then 1, then 1 again.
int below(int side) { return side > 1 ? side / 2 : 1; }

// Counts level 0 and every halving until both sides are 1: 8 x 2 goes 4 x 1, 2 x 1, 1 x 1, so 4
// levels.
int levelCount(const TextureJob &job)
{
    if (!job.mipmap)
        return 1;
    int count = 1;
    for (int w = job.image.width, h = job.image.height; w > 1 || h > 1; w = below(w), h = below(h))
        count++;
    return count;
}

void levelSize(const TextureJob &job, int level, int *width, int *height)
{
    *width = job.image.width;
    *height = job.image.height;
    for (int l = 0; l < level; l++) {
        *width = below(*width);
        *height = below(*height);
    }
}

// Must follow the order in which makeMipmaps packs the levels. For a 4 x 4 RGB image, level 2
// starts after level 1's 2 x 2 x 3 = 12 bytes.
const unsigned char *levelPixels(const TextureJob &job, int level)
{
    if (level == 0)
        return job.image.pixels.data();
    size_t offset = 0;
    for (int l = 1; l < level; l++) {
        int width = 0, height = 0;
        levelSize(job, l, &width, &height);
        offset += size_t(width) * size_t(height) * size_t(job.image.channels);
    }
    return job.mipmaps.data() + offset;
}

// The version string begins with the major number, and atoi stops at the dot after it. With no
// string the answer is the cautious one.
bool takesAnySize()
{
    const char *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    return version != nullptr && atoi(version) >= GL_NPOT_MAJOR_VERSION;
}

bool isPowerOfTwo(int side) { return (side & (side - 1)) == 0; }

}  // namespace

// Runs on the decoder thread, so it must make no GL calls.
void makeMipmaps(TextureJob &job)
{
    if (!job.mipmap)
        return;
    const int channels = job.image.channels;
    const size_t level0 = job.image.pixels.size();
    // textureBytes counts all levels, so taking off level 0 leaves the room for the smaller ones.
    // The size is set once, as above and out point into the vector.
    job.mipmaps.resize(ImageDecoder::textureBytes(job.image.width, job.image.height, channels) - level0);
    const unsigned char *above = job.image.pixels.data();
    unsigned char *out = job.mipmaps.data();
    for (int w = job.image.width, h = job.image.height; w > 1 || h > 1;) {
        const int next_w = below(w), next_h = below(h);
        for (int y = 0; y < next_h; y++) {
            // The clamp repeats the only row when h is 1. With an odd h the last row is left out:
            // 5 rows give 2, made from rows 0 to 3.
            const int y0 = std::min(2 * y, h - 1), y1 = std::min(2 * y + 1, h - 1);
            for (int x = 0; x < next_w; x++) {
                const int x0 = std::min(2 * x, w - 1), x1 = std::min(2 * x + 1, w - 1);
                for (int c = 0; c < channels; c++) {
                    auto at = [&](int px, int py) { return unsigned(above[(size_t(py) * size_t(w) + size_t(px)) * size_t(channels) + size_t(c)]); };
                    // Adding 2 before dividing rounds to the nearest: a sum of 10 gives 3, and
                    // four times 255 still gives 255.
                    const unsigned sum = at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1);
                    out[(size_t(y) * size_t(next_w) + size_t(x)) * size_t(channels) + size_t(c)] =
                        static_cast<unsigned char>((sum + 2) / 4);
                }
            }
        }
        above = out;
        out += size_t(next_w) * size_t(next_h) * size_t(channels);
        w = next_w;
        h = next_h;
    }
}

void TextureUploader::refuse(TextureJob &job, const char *reason)
{
    error->report(ERROR_WARNING, "Texture file '%s' refused: %s; the model is drawn without it.", job.path.c_str(),
                  reason);
}

// An orphaned job is dropped first, since its texture pointer is no longer valid.
void TextureUploader::take(std::shared_ptr<TextureJob> job)
{
    if (job->orphaned)
        return;
    char reason[IMAGE_REASON_SIZE + 64];
    switch (job->result) {
    case ImageDecoder::Result::DECODED: queue.push_back(std::move(job)); return;
    case ImageDecoder::Result::OVER_BUDGET:
        snprintf(reason, sizeof reason, "%d x %d would pass the textures' memory budget of %zu MiB",
                 job->image.width, job->image.height, TEXTURE_MEMORY_MAX >> 20);
        refuse(*job, reason);
        return;
    case ImageDecoder::Result::REFUSED: refuse(*job, job->image.refusal); return;
    }
}

// Every dying model texture calls this, also one whose job was uploaded or never queued; then
// nothing matches.
void TextureUploader::forget(TextureJob *job)
{
    for (auto queued = queue.begin(); queued != queue.end(); ++queued) {
        if (queued->get() != job)
            continue;
        // Only the front job can have a GL texture begun. Clearing the progress with it keeps the
        // next job from continuing in a deleted texture.
        if (queued == queue.begin() && name != 0) {
            glDeleteTextures(1, &name);
            name = 0;
            level = row = 0;
        }
        queue.erase(queued);
        return;
    }
}

bool TextureUploader::begin(TextureJob &job)
{
    static const bool any_size = takesAnySize();
    if (!any_size && !(isPowerOfTwo(job.image.width) && isPowerOfTwo(job.image.height))) {
        refuse(job, "its sides are not powers of two, which this GL needs");
        return false;
    }
    // Errors left by earlier GL calls are cleared, so that the check below speaks only of this
    // texture.
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // PLIB's own setting binds texture 0 when it is done.
    job.texture->setParameters(job.wrapu, job.wrapv, job.mipmap);
    glBindTexture(GL_TEXTURE_2D, name);
    // Null pixels only reserve the storage; upload fills every level later, band by band.
    for (int l = 0; l < levelCount(job); l++) {
        int width = 0, height = 0;
        levelSize(job, l, &width, &height);
        glTexImage2D(GL_TEXTURE_2D, l, job.image.channels, width, height, 0, formatOf(job.image.channels),
                     GL_UNSIGNED_BYTE, nullptr);
    }
    if (glGetError() == GL_NO_ERROR)
        return true;
    glDeleteTextures(1, &name);
    name = 0;
    refuse(job, "GL cannot take it");
    return false;
}

void TextureUploader::upload(size_t bytes)
{
    if (queue.empty())
        return;
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // Decoded rows are packed without padding: 3 RGB texels take 9 bytes, where an alignment of 4
    // would step 12.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    size_t sent = 0;
    while (!queue.empty() && sent < bytes) {
        TextureJob &job = *queue.front();
        if (name == 0 && !begin(job)) {
            queue.pop_front();
            continue;
        }
        glBindTexture(GL_TEXTURE_2D, name);
        int width = 0, height = 0;
        levelSize(job, level, &width, &height);
        const size_t row_bytes = size_t(width) * size_t(job.image.channels);
        // At least one row goes out, so a row larger than the budget still makes progress. With
        // 10000 bytes and rows of 4096, two rows go, then one more for the rest: 12288 sent, less
        // than a row too many.
        const int rows = int(std::clamp((bytes - sent) / row_bytes, size_t(1), size_t(height - row)));
        glTexSubImage2D(GL_TEXTURE_2D, level, 0, row, width, rows, formatOf(job.image.channels), GL_UNSIGNED_BYTE,
                        levelPixels(job, level) + size_t(row) * row_bytes);
        sent += size_t(rows) * row_bytes;
        row += rows;
        if (row < height)
            continue;
        row = 0;
        if (++level < levelCount(job))
            continue;
        // The model texture owns the GL name from here, so name is cleared below without deleting
        // it.
        job.texture->show(name);
        debug->print("Texture '%s' loaded: %d x %d, %d channels.", job.path.c_str(), job.image.width,
                     job.image.height, job.image.channels);
        name = 0;
        level = 0;
        // GL has its copy now.
        std::vector<unsigned char>().swap(job.image.pixels);
        // The swap frees the memory, which clear would keep; the model texture still holds the
        // job.
        std::vector<unsigned char>().swap(job.mipmaps);
        queue.pop_front();
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}
