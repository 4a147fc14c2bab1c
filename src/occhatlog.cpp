// occhatlog.cpp -- every line of speech appended to a file with its date and time, by a thread of its own
#include "occhatlog.h"

#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ocerror.h"

namespace {

// Newline and tab count as controls too, so a line of speech stays one line of the log: 0x0A
// becomes '?', while 0x20, the blank, passes.
constexpr unsigned char CONTROL_END = 0x20;
constexpr unsigned char DELETE = 0x7F;
// U+0080 to U+009F in UTF-8: C2 followed by 80 to 9F. Some terminals take
// them as controls (CSI is U+009B) just as they take ESC.
constexpr unsigned char C1_LEAD = 0xC2;
constexpr unsigned char C1_FIRST = 0x80;
constexpr unsigned char C1_LAST = 0x9F;

// The line as it goes into the file: no byte of it can move a terminal's cursor or change its state.
void appendHarmless(std::string *out, const char *line)
{
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(line); *c != '\0'; c++) {
        if (*c < CONTROL_END || *c == DELETE) {
            out->push_back('?');
        } else if (*c == C1_LEAD && c[1] >= C1_FIRST && c[1] <= C1_LAST) {
            // One '?' stands for both bytes: C2 9B gives "?", while C2 A9 passes unchanged.
            // Looking at c[1] stays inside the string, since at its end that is the closing zero,
            // which is below C1_FIRST.
            out->push_back('?');
            c++;
        } else {
            out->push_back(char(*c));
        }
    }
}

}  // namespace

ChatLog::ChatLog()
    : clock(time), limit(CHAT_LOG_SIZE_LIMIT), fd(-1), size(0), queued_bytes(0), added(0), written(0),
      stopping(false), closed(false), failed(false)
{
}

ChatLog::~ChatLog()
{
    if (!writer.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Set under the lock, so that the thread cannot test the flag, miss the notification and
        // then sleep for good.
        stopping = true;
    }
    changed.notify_all();
    // The thread writes what is queued before it ends.
    writer.join();
}

void ChatLog::open(const char *file, size_t bytes)
{
    // One open per object: path and limit are written without the lock, which holds only because
    // the thread that reads them starts afterwards.
    assert(!writer.joinable());
    path = file;
    limit = bytes;
    writer = std::thread(&ChatLog::writeLoop, this);
}

void ChatLog::add(const char *line)
{
    if (!writer.joinable())
        return;
    char stamp[CHAT_LOG_STAMP_SIZE] = "";
    const time_t now = clock(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr)
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    std::string text = stamp;
    appendHarmless(&text, line);
    text.push_back('\n');
    {
        std::lock_guard<std::mutex> guard(lock);
        // Once the thread has ended nothing would take the line from the queue, so it is dropped
        // without a warning; the thread gave one when it failed.
        if (closed)
            return;
        if (queued_bytes + text.size() <= CHAT_LOG_QUEUE_LIMIT) {
            queued_bytes += text.size();
            queued.push_back(std::move(text));
            added++;
            changed.notify_all();
            return;
        }
    }
    error->report(ERROR_WARNING, "The chat log %s is behind; a line of speech was left out.", path.c_str());
}

bool ChatLog::finish(double seconds)
{
    std::unique_lock<std::mutex> guard(lock);
    // Lines queued during the wait do not lengthen it. A thread that ends early sets closed, which
    // ends the wait at once.
    const unsigned long long target = added;
    changed.wait_for(guard, std::chrono::duration<double>(seconds),
                     [&] { return written >= target || closed; });
    return written >= target && !failed;
}

void ChatLog::writeLoop()
{
    bool open = openFile();
    while (open) {
        std::vector<std::string> batch;
        {
            std::unique_lock<std::mutex> guard(lock);
            // Stopping alone does not end the loop: it ends when the queue is empty, so lines
            // queued before the destructor ran are still written.
            changed.wait(guard, [&] { return stopping || !queued.empty(); });
            if (queued.empty())
                break;
            // The whole queue is taken in one step and written with the lock released, so add() is
            // not held up by the disk.
            batch.swap(queued);
            queued_bytes = 0;
        }
        size_t done = 0;
        while (open && done < batch.size()) {
            open = writeLine(batch[done]);
            // A line that failed adds 0, so written stays below added and finish() returns false.
            done += open;
        }
        std::lock_guard<std::mutex> guard(lock);
        written += done;
        changed.notify_all();
    }
    closeFile();
    std::lock_guard<std::mutex> guard(lock);
    closed = true;
    failed = !open;
    queued.clear();
    changed.notify_all();
}

bool ChatLog::openFile()
{
    // Not blocking: a FIFO without a reader fails here instead of holding the thread.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        error->report(ERROR_WARNING, "Could not open the chat log %s; no lines go to it.", path.c_str());
        return false;
    }
    struct stat status;
    // The open descriptor is checked, not the path, so the file tested is the one written to.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        closeFile();
        error->report(ERROR_WARNING, "The chat log %s is no regular file; no lines go to it.", path.c_str());
        return false;
    }
    size = size_t(status.st_size);
    return true;
}

bool ChatLog::writeLine(const std::string &line)
{
    // With a limit of 100 and 90 bytes in the file, a line of 10 still fits and one of 11 rotates
    // first. An empty file takes a line of whatever length, as rotating would gain nothing.
    if (size > 0 && size + line.size() > limit && !rotate())
        return false;
    for (size_t at = 0; at < line.size();) {
        // A write may take only part of the line; the loop goes on from the first byte not yet
        // written.
        const ssize_t done = ::write(fd, line.data() + at, line.size() - at);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            closeFile();
            error->report(ERROR_WARNING, "Could not write to the chat log %s; no more lines go to it.", path.c_str());
            return false;
        }
        at += size_t(done);
        size += size_t(done);
    }
    return true;
}

bool ChatLog::rotate()
{
    closeFile();
    const std::string older = path + ".1";
    // The rename replaces an older FILE.1. The openFile() after it makes the new file and sets
    // size afresh.
    if (rename(path.c_str(), older.c_str()) != 0) {
        error->report(ERROR_WARNING, "Could not rotate the chat log %s; no more lines go to it.", path.c_str());
        return false;
    }
    return openFile();
}

void ChatLog::closeFile()
{
    if (fd >= 0)
        close(fd);
    // Makes a second call harmless: the failure paths close the file, and writeLoop closes it
    // again at its end.
    fd = -1;
}
