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

enum class Read { DONE, MISSING, FOLDER, NOT_REGULAR, TOO_LARGE, FAILED };

constexpr size_t READ_BLOCK_SIZE = 65536;

// Reads the whole file, or refuses it once it is longer than `limit`. A FIFO
// is opened without waiting for a writer, and then refused.
Read readBounded(const char *path, size_t limit, std::vector<unsigned char> &data)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Read::MISSING;
    struct stat info {};
    Read result = Read::DONE;
    if (fstat(fd, &info) != 0)
        result = Read::FAILED;
    else if (S_ISDIR(info.st_mode))
        result = Read::FOLDER;
    else if (!S_ISREG(info.st_mode))
        result = Read::NOT_REGULAR;
    data.clear();
    while (result == Read::DONE) {
        size_t used = data.size();
        data.resize(used + READ_BLOCK_SIZE);
        ssize_t n = read(fd, data.data() + used, READ_BLOCK_SIZE);
        if (n < 0) {
            result = Read::FAILED;
            break;
        }
        data.resize(used + size_t(n));
        if (data.size() > limit)
            result = Read::TOO_LARGE;
        else if (n == 0)
            break;
    }
    close(fd);
    return result;
}

const char *fileReason(Read read)
{
    switch (read) {
    case Read::FOLDER:
    case Read::NOT_REGULAR: return "not a regular file";
    case Read::TOO_LARGE: return "file too large";
    case Read::FAILED: return "cannot be read";
    default: return nullptr;
    }
}

}  // namespace

const char *AssetCheck::checkModelFile(const char *path, const char *texture_folder)
{
    std::vector<unsigned char> data;
    Read read = readBounded(path, MODEL_FILE_MAX, data);
    // PLIB makes an empty model of a folder, quietly.
    if (read == Read::FOLDER)
        return nullptr;
    if (read != Read::DONE)
        return fileReason(read);
    return checkModel(reinterpret_cast<const char *>(data.data()), data.size(), texture_folder);
}

const char *AssetCheck::checkImageFile(const char *path)
{
    std::vector<unsigned char> data;
    Read read = readBounded(path, IMAGE_FILE_MAX, data);
    if (read != Read::DONE)
        return fileReason(read);
    return checkImage(data.data(), data.size());
}

// A texture the model names: missing is fine, as PLIB warns and goes on.
// PLIB picks its loader by the extension, so any other file under it is
// refused. Missing under another extension, PLIB loads a converted copy in
// its place if there is one: the name with ".rgb" for its last extension.
const char *AssetCheck::checkTexture(const std::string &path)
{
    struct stat info {};
    if (!AssetCheck::hasSgiExtension(path.c_str())) {
        if (stat(path.c_str(), &info) == 0)
            return "texture has no SGI file extension";
        size_t dot = path.rfind('.');
        if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
            return nullptr;
        return checkTexture(path.substr(0, dot) + ".rgb");
    }
    std::vector<unsigned char> data;
    switch (readBounded(path.c_str(), IMAGE_FILE_MAX, data)) {
    case Read::MISSING: return nullptr;
    case Read::FOLDER:
    case Read::NOT_REGULAR: return "texture is not a regular file";
    case Read::TOO_LARGE: return "texture file too large";
    case Read::FAILED: return "texture cannot be read";
    case Read::DONE: break;
    }
    if (AssetCheck::checkImage(data.data(), data.size()) != nullptr)
        return "texture is not a loadable SGI image";
    return nullptr;
}

bool AssetCheck::hasSgiExtension(const char *name)
{
    static const char *const EXTENSIONS[] = {".rgb", ".rgba", ".int", ".inta", ".bw"};
    std::string_view base = baseName(name);
    size_t dot = base.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    std::string extension(base.substr(dot));
    for (const char *known : EXTENSIONS)
        if (strcasecmp(extension.c_str(), known) == 0)
            return true;
    return false;
}

std::string_view AssetCheck::baseName(std::string_view name)
{
    size_t slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}
