// octexturestore.cpp -- model textures: the decoder thread, the budget, sharing by file and freeing with the last model
#include "octexturestore.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "ocassetcheck.h"
#include "ocerror.h"
#include "octexturestore_upload.h"

namespace {

// The decoder thread yields to the frame loop on a machine with few cores.
constexpr int DECODER_NICENESS = 10;
// Blocks of this size and more get pages of their own, which go back to the
// system when freed: large decoded textures (4 MiB at most) and GL's storage
// for them; little else in the client allocates blocks this large.
constexpr int TEXTURE_MAPPED_BLOCK_MIN = 1 << 20;

const char *readRefusal(AssetCheck::Read read)
{
    switch (read) {
    case AssetCheck::Read::MISSING: return "cannot be opened";
    case AssetCheck::Read::TOO_LARGE: return "file too large";
    case AssetCheck::Read::FAILED: return "cannot be read";
    default: return "not a regular file";
    }
}

// Reads and decodes the job's file within what the budget has left, and
// makes its mipmaps; on the decoder thread, without the lock.
void decodeJob(TextureJob &job, size_t bytes_left)
{
    std::vector<unsigned char> data;
    AssetCheck::Read read = AssetCheck::readBounded(job.path.c_str(), ImageDecoder::fileMax(job.kind), data);
    if (read != AssetCheck::Read::DONE) {
        job.result = ImageDecoder::Result::REFUSED;
        snprintf(job.image.refusal, sizeof job.image.refusal, "%s", readRefusal(read));
        return;
    }
    job.result = ImageDecoder::decode(job.kind, data.data(), data.size(), bytes_left, job.image);
    if (job.result == ImageDecoder::Result::DECODED)
        makeMipmaps(job);
}

}  // namespace

struct TextureStore::Shelf {
    std::mutex lock;
    // The decoder thread waits for jobs; finish() for the thread to be idle.
    std::condition_variable work;
    std::condition_variable idle;
    std::deque<std::shared_ptr<TextureJob>> waiting;
    std::deque<std::shared_ptr<TextureJob>> decoded;
    size_t bytes_held = 0;
    bool decoding = false;
    bool stopping = false;
    bool started = false;
    // The frame loop's own, under no lock.
    std::unordered_map<std::string, ModelTexture *> by_file;
    TextureUploader uploader;
    int textures = 0;
};

namespace {

void decodeLoop(std::shared_ptr<TextureStore::Shelf> shelf)
{
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), DECODER_NICENESS);
    std::unique_lock<std::mutex> held(shelf->lock);
    for (;;) {
        shelf->idle.notify_all();
        shelf->work.wait(held, [&] { return shelf->stopping || !shelf->waiting.empty(); });
        if (shelf->stopping)
            return;
        std::shared_ptr<TextureJob> job = shelf->waiting.front();
        shelf->waiting.pop_front();
        if (job->orphaned)
            continue;
        const size_t bytes_left = TEXTURE_MEMORY_MAX - shelf->bytes_held;
        shelf->decoding = true;
        held.unlock();
        decodeJob(*job, bytes_left);
        held.lock();
        shelf->decoding = false;
        // The budget is charged only here, on this one thread, and only
        // released elsewhere: what one decoding was given is still there.
        if (!job->orphaned) {
            if (job->result == ImageDecoder::Result::DECODED) {
                job->charged = ImageDecoder::textureBytes(job->image.width, job->image.height, job->image.channels);
                shelf->bytes_held += job->charged;
            }
            shelf->decoded.push_back(job);
        }
    }
}

}  // namespace

namespace {
constexpr int WHITE_CHANNELS = 3;
// PLIB frees the image it is given with delete[].
GLubyte *whiteTexel() { return new GLubyte[WHITE_CHANNELS]{255, 255, 255}; }
}  // namespace

ModelTexture::ModelTexture(const char *path, std::shared_ptr<TextureStore::Shelf> shelf,
                           std::shared_ptr<TextureJob> job, std::string file, int wrapu, int wrapv)
    : ssgTexture(path, whiteTexel(), 1, 1, WHITE_CHANNELS, wrapu, wrapv), shelf(std::move(shelf)),
      job(std::move(job)), file(std::move(file))
{
    this->shelf->textures++;
}

ModelTexture::~ModelTexture()
{
    {
        std::lock_guard<std::mutex> guard(shelf->lock);
        job->orphaned = true;
        shelf->bytes_held -= job->charged;
    }
    shelf->textures--;
    if (!file.empty())
        shelf->by_file.erase(file);
    shelf->uploader.forget(job.get());
}

void ModelTexture::show(GLuint name)
{
    free_handle();
    handle = name;
    own_handle = TRUE;
}

TextureStore::TextureStore() : shelf(std::make_shared<Shelf>())
{
    // Left to itself the C library raises this bound to the largest block
    // freed, and then keeps freed texture memory in its heaps, resident
    // (2.75 GB stayed after two models of 16 large textures went); fixed, a
    // decoded image or GL's storage for it goes back to the system when freed.
    mallopt(M_MMAP_THRESHOLD, TEXTURE_MAPPED_BLOCK_MIN);
}

TextureStore::~TextureStore()
{
    std::lock_guard<std::mutex> guard(shelf->lock);
    shelf->stopping = true;
    shelf->work.notify_all();
}

ssgTexture *TextureStore::texture(const char *path, ImageKind kind, int wrapu, int wrapv, int mipmap)
{
    std::string file;
    if (char *canonical = realpath(path, nullptr)) {
        file = canonical;
        free(canonical);
        auto held = shelf->by_file.find(file);
        if (held != shelf->by_file.end())
            return held->second;
    }
    auto job = std::make_shared<TextureJob>();
    job->path = path;
    job->kind = kind;
    job->wrapu = wrapu;
    job->wrapv = wrapv;
    job->mipmap = mipmap;
    ModelTexture *texture = new ModelTexture(path, shelf, job, file, wrapu, wrapv);
    job->texture = texture;
    if (!file.empty())
        shelf->by_file.emplace(file, texture);
    std::lock_guard<std::mutex> guard(shelf->lock);
    if (!shelf->started) {
        std::thread(decodeLoop, shelf).detach();
        shelf->started = true;
    }
    shelf->waiting.push_back(job);
    shelf->work.notify_one();
    return texture;
}

void TextureStore::upload(size_t bytes)
{
    std::deque<std::shared_ptr<TextureJob>> decoded;
    {
        std::lock_guard<std::mutex> guard(shelf->lock);
        decoded.swap(shelf->decoded);
    }
    for (std::shared_ptr<TextureJob> &job : decoded)
        shelf->uploader.take(std::move(job));
    shelf->uploader.upload(bytes);
}

void TextureStore::waitDecoded()
{
    std::unique_lock<std::mutex> held(shelf->lock);
    shelf->idle.wait(held, [&] { return shelf->waiting.empty() && !shelf->decoding; });
}

void TextureStore::finish()
{
    waitDecoded();
    upload(SIZE_MAX);
}

size_t TextureStore::bytesHeld() const
{
    std::lock_guard<std::mutex> guard(shelf->lock);
    return shelf->bytes_held;
}

int TextureStore::texturesHeld() const { return shelf->textures; }
