// ocdatafolder.cpp -- where the client's data files are: the working directory, else the installed folder
#include "ocdatafolder.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool exists(const char *path)
{
    struct stat entry;
    return stat(path, &entry) == 0;
}

// "<dir>/<tail>/<relative>" if it fits and exists.
bool tryJoined(char *path, int size, const char *dir, const char *tail, const char *relative)
{
    int length = snprintf(path, size, "%s/%s/%s", dir, tail, relative);
    return length > 0 && length < size && exists(path);
}

// The folder of the running executable, from the kernel's own link.
bool executableFolder(char *folder, int size)
{
    ssize_t length = readlink("/proc/self/exe", folder, size - 1);
    if (length <= 0)
        return false;
    folder[length] = '\0';
    char *slash = strrchr(folder, '/');
    if (slash == nullptr)
        return false;
    *slash = '\0';
    return true;
}

}  // namespace

bool DataFolder::find(char *path, int size, const char *relative)
{
    if (exists(relative)) {
        snprintf(path, size, "%s", relative);
        return true;
    }
    char folder[DATA_PATH_SIZE];
    if (executableFolder(folder, sizeof folder) && tryJoined(path, size, folder, ORMEL_DATA_FROM_BIN, relative))
        return true;
    if (tryJoined(path, size, ORMEL_DATA_DIR, ".", relative))
        return true;
    snprintf(path, size, "%s", relative);
    return false;
}
