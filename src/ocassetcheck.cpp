// ocassetcheck.cpp -- reads model and texture files within their bounds, for the checks of each format
#include "ocassetcheck.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Loads a model or texture file into memory under a size limit and passes the bytes to the check
// for its format. A null reason means the file passes; otherwise the reason is a constant string
// the caller need not free. Model and image checks both go through the bounded reader, whose
// outcome decides whether there are bytes to judge at all. Textures are first sorted by extension,
// so some are settled without being opened.
constexpr size_t READ_BLOCK_SIZE = 65536;

using Read = AssetCheck::Read;

// Why a file that was not read whole is refused; null for a missing one.
const char *fileReason(Read read)
{
    switch (read) {
    case Read::FOLDER:
    case Read::NOT_REGULAR: return "not a regular file";
    case Read::TOO_LARGE: return "file too large";
    case Read::FAILED: return "cannot be read";
    // MISSING and DONE give null, so a file that cannot be opened counts as passed.
    default: return nullptr;
    }
}

// The extension of the name's last part, from its dot; empty without one.
std::string_view extension(std::string_view name)
{
    // Only the last path part is searched, so a dot in a folder name does not count: "a.d/wall"
    // has no extension.
    size_t slash = name.find_last_of("/\\");
    std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    size_t dot = base.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

}  // namespace

bool AssetCheck::hasExtension(const char *name, const char *known)
{
    std::string found(extension(name));
    return !found.empty() && strcasecmp(found.c_str(), known) == 0;
}

AssetCheck::Read AssetCheck::readBounded(const char *path, size_t limit, std::vector<unsigned char> &data)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Read::MISSING;
    struct stat info {};
    Read result = Read::DONE;
    // Asking the descriptor, not the path, ties the answer to the very file that is read below.
    if (fstat(fd, &info) != 0)
        result = Read::FAILED;
    else if (S_ISDIR(info.st_mode))
        result = Read::FOLDER;
    else if (!S_ISREG(info.st_mode))
        result = Read::NOT_REGULAR;
    data.clear();
    // Any result other than DONE skips or ends the loop, so every path reaches the close. The
    // bytes in `data` are meaningful only with DONE.
    while (result == Read::DONE) {
        size_t used = data.size();
        data.resize(used + READ_BLOCK_SIZE);
        ssize_t n = read(fd, data.data() + used, READ_BLOCK_SIZE);
        if (n < 0) {
            result = Read::FAILED;
            break;
        }
        data.resize(used + size_t(n));
        // Tested before the end of file: with a limit of 131072, two full blocks pass and the next
        // read returns 0, while one byte more gives TOO_LARGE. The buffer thus outgrows the limit
        // by at most one block.
        if (data.size() > limit)
            result = Read::TOO_LARGE;
        else if (n == 0)
            break;
    }
    close(fd);
    return result;
}

ModelVerdict AssetCheck::checkModelFile(const char *path)
{
    std::vector<unsigned char> data;
    Read read = readBounded(path, MODEL_FILE_MAX, data);
    // PLIB makes an empty model of a folder, quietly.
    if (read == Read::FOLDER)
        return {};
    // For MISSING the refusal is null and `stripify` keeps its default of true.
    if (read != Read::DONE)
        return {.refusal = fileReason(read)};
    return checkModel(reinterpret_cast<const char *>(data.data()), data.size());
}

const char *AssetCheck::checkImageFile(const char *path)
{
    std::vector<unsigned char> data;
    Read read = readBounded(path, IMAGE_FILE_MAX, data);
    if (read != Read::DONE)
        return fileReason(read);
    return checkImage(data.data(), data.size());
}
