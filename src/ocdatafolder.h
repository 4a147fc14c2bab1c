// ocdatafolder.h -- where the client's data files are (the working directory, else the installed folder) and its installed documents
#pragma once

// Joined paths fit buffers of this size.
constexpr int DATA_PATH_SIZE = 4096;

class DataFolder {
public:
    // Writes the path under which `relative` (a file or a folder, such as
    // "gfx/bumpnoise.rgb" or "data") exists: the working directory's own
    // first, then the installed data folder beside the running executable
    // (<prefix>/share/ormel for <prefix>/bin/ormel, wherever the prefix was
    // moved), then the folder the build was configured to install into. When
    // none exists it writes `relative` itself and returns false.
    static bool find(char *path, int size, const char *relative);
    // Writes the path of an installed document (such as "recording.md"): in
    // the documentation folder beside the running executable when it is
    // there, else in the folder the build was configured to install into.
    static void findDocument(char *path, int size, const char *name);
};
