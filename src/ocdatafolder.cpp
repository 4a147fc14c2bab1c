// ocdatafolder.cpp -- where the client's data files are (the working directory, else the installed folder) and its installed documents
#include "ocdatafolder.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool exists(const char *path)
{
    struct stat entry;
    return stat(path, &entry) == 0;
}

// "<folder>/<relative>" if it fits and exists.
bool tryIn(char *path, int size, const char *folder, const char *relative)
{
    int length = snprintf(path, size, "%s/%s", folder, relative);
    return length > 0 && length < size && exists(path);
}

// An installed folder (from_bin: its path relative to the bin folder) as
// seen from the running executable, from the kernel's own link.
bool besideExecutable(char *folder, int size, const char *from_bin)
{
    ssize_t length = readlink("/proc/self/exe", folder, size - 1);
    if (length <= 0)
        return false;
    folder[length] = '\0';
    char *slash = strrchr(folder, '/');
    if (slash == nullptr)
        return false;
    int room = size - int(slash - folder);
    int written = snprintf(slash, room, "/%s", from_bin);
    return written > 0 && written < room;
}

}  // namespace

bool DataFolder::find(char *path, int size, const char *relative)
{
    if (exists(relative)) {
        snprintf(path, size, "%s", relative);
        return true;
    }
    char installed[DATA_PATH_SIZE];
    if (besideExecutable(installed, sizeof installed, ORMEL_DATA_FROM_BIN) && tryIn(path, size, installed, relative))
        return true;
    if (tryIn(path, size, ORMEL_DATA_DIR, relative))
        return true;
    snprintf(path, size, "%s", relative);
    return false;
}

void DataFolder::findDocument(char *path, int size, const char *name)
{
    char installed[DATA_PATH_SIZE];
    // The folder written plainly, without the "bin/.." that leads to it.
    char plain[PATH_MAX];
    if (besideExecutable(installed, sizeof installed, ORMEL_DOC_FROM_BIN) && realpath(installed, plain) != nullptr &&
        tryIn(path, size, plain, name))
        return;
    snprintf(path, size, "%s/%s", ORMEL_DOC_DIR, name);
}
