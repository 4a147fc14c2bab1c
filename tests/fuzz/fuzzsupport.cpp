// fuzzsupport.cpp -- what the fuzz harnesses share: captured standard streams, failures, work folders
#include "fuzzsupport.h"

#include <sched.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr size_t FAILURE_TEXT_SIZE = 1 << 16;

std::vector<std::string> work_folders;

void removeWorkFolders()
{
    // The error_code overload keeps remove_all from throwing on a file system error, which inside
    // an exit handler would end the process.
    std::error_code ignored;
    for (const std::string &folder : work_folders)
        fs::remove_all(folder, ignored);
}

bool startsWith(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

// libFuzzer's flags that name a path.
constexpr const char *PATH_FLAGS[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict="};
constexpr const char *ARTIFACT_FLAG = "-artifact_prefix=";

}  // namespace

StreamCapture::StreamCapture(FILE **stream) : stream(stream), saved(*stream), memory(nullptr), buffer(nullptr), size(0)
{
    open();
}

StreamCapture::~StreamCapture()
{
    close();
    *stream = saved;
}

void StreamCapture::open()
{
    memory = open_memstream(&buffer, &size);
    if (memory == nullptr)
        fuzzFailure("open_memstream failed");
    *stream = memory;
}

// fclose comes first because it flushes into the buffer and may still move it; the buffer belongs
// to the caller and is freed only afterwards.
void StreamCapture::close()
{
    fclose(memory);
    free(buffer);
    memory = nullptr;
    buffer = nullptr;
    size = 0;
}

std::string StreamCapture::take()
{
    // open_memstream brings buffer and size up to date only on a flush or close, so reading them
    // without this would miss recent output.
    fflush(memory);
    std::string text(buffer, size);
    // Writing starts again at the front of the same stream: a take costs no
    // new stream, and the next flush sets size to what was written since.
    rewind(memory);
    return text;
}

void fuzzFailure(const char *format, ...)
{
    std::vector<char> text(FAILURE_TEXT_SIZE);
    va_list args;
    va_start(args, format);
    // vsnprintf returns the untruncated length, so the next steps cap it. At most 65534 characters
    // fit before its terminator; the newline then overwrites that terminator at index 65534, and
    // 65535 bytes are written.
    int length = vsnprintf(text.data(), text.size() - 1, format, args);
    va_end(args);
    if (length < 0)
        length = 0;
    size_t used = std::min(size_t(length), text.size() - 2);
    text[used++] = '\n';
    // Straight to the descriptor: stderr may be a capture just now.
    for (size_t written = 0; written < used;) {
        // write may take only part of the text, so the loop resumes where it stopped; an error
        // ends it, so that abort is reached in any case.
        ssize_t n = write(STDERR_FILENO, text.data() + written, used - written);
        if (n <= 0)
            break;
        written += size_t(n);
    }
    abort();
}

std::string printable(const std::string &text, size_t limit)
{
    std::string shown;
    for (size_t i = 0; i < text.size() && i < limit; i++) {
        unsigned char c = (unsigned char)text[i];
        // The backslash is escaped too, so a shown \x0A can only stand for a newline byte; a real
        // backslash appears as \x5C. The limit counts input bytes, so 200 newlines give 800
        // characters.
        if (c < ' ' || c > '~' || c == '\\') {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        } else {
            shown += char(c);
        }
    }
    if (text.size() > limit)
        shown += "... (" + std::to_string(text.size()) + " characters)";
    return shown;
}

std::string makeWorkFolder()
{
    char pattern[] = "/tmp/ormel-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        fuzzFailure("cannot make a folder under /tmp");
    // Registered once, with the first folder. fuzzFailure aborts, which skips exit handlers and
    // leaves the folders in place.
    if (work_folders.empty())
        atexit(removeWorkFolders);
    work_folders.push_back(pattern);
    return pattern;
}

Error::Clock::time_point nextWarningWindow()
{
    static Error::Clock::time_point now;
    now += WARNING_WINDOW;
    return now;
}

// Meant for one call per process: the static vectors are only appended to, so a second call would
// hand back the first call's arguments as well.
void anchorFuzzerPaths(int *argc, char ***argv)
{
    // libFuzzer keeps pointers into these for the whole run.
    static std::vector<std::string> texts;
    static std::vector<char *> pointers;
    const std::string start = fs::current_path().string() + "/";
    auto absolute = [&](const std::string &path) { return path.empty() || path[0] == '/' ? path : start + path; };

    bool has_artifact_prefix = false;
    texts.push_back((*argv)[0]);
    for (int i = 1; i < *argc; i++) {
        std::string argument = (*argv)[i];
        bool is_path_flag = false;
        for (const char *flag : PATH_FLAGS) {
            if (startsWith(argument, flag)) {
                size_t length = strlen(flag);
                // Started in /work, "-dict=ac.dict" becomes "-dict=/work/ac.dict" and a plain
                // "corpus" becomes "/work/corpus", while "-runs=5" stays as it is.
                argument = argument.substr(0, length) + absolute(argument.substr(length));
                is_path_flag = true;
            }
        }
        if (startsWith(argument, ARTIFACT_FLAG))
            has_artifact_prefix = true;
        if (!is_path_flag && argument[0] != '-')
            argument = absolute(argument);
        texts.push_back(argument);
    }
    if (!has_artifact_prefix)
        texts.push_back(ARTIFACT_FLAG + start);
    // Pointers are taken only once texts has stopped growing, since a reallocation would move the
    // strings and leave earlier pointers dangling.
    for (std::string &text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    *argc = int(texts.size());
    *argv = pointers.data();
}

void pinToCurrentCore()
{
    cpu_set_t one;
    CPU_ZERO(&one);
    // The mask holds a single core. Threads started later inherit it; those already running keep
    // their own.
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
}
