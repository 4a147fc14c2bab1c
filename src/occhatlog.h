// occhatlog.h -- every line of speech appended to a file with its date and time, by a thread of its own
#pragma once

#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The log is rotated once it would grow past this: the file becomes FILE.1
// (an older FILE.1 goes) and a new one starts, so the two never hold more
// than twice this. A megabyte is some ten thousand lines of talk.
constexpr size_t CHAT_LOG_SIZE_LIMIT = 1024 * 1024;
// Text waiting for the disk; past it a line is left out (with a warning)
// rather than the frame loop held up or memory taken without end. Four
// times a file: a burst that fills a whole file still waits without loss.
constexpr size_t CHAT_LOG_QUEUE_LIMIT = 4 * CHAT_LOG_SIZE_LIMIT;
// Seconds the quit keys and the shutdown wait for the lines still queued;
// a disk that takes longer loses them rather than holding the exit up.
constexpr double CHAT_LOG_EXIT_SECONDS = 2;
// Room for "YYYY-MM-DD HH:MM:SS " before the line.
constexpr int CHAT_LOG_STAMP_SIZE = 32;

class ChatLog {
public:
    // No file: add() does nothing until open().
    ChatLog();
    // Writes what is queued (as finish does) and stops the thread.
    ~ChatLog();
    ChatLog(const ChatLog &) = delete;
    ChatLog &operator=(const ChatLog &) = delete;

    // Appends from now on to the file at `path` (made, mode 0600, when
    // missing), rotated at `limit` bytes. The thread opens it; one that
    // cannot be opened or is no regular file gives a warning and no log.
    void open(const char *path, size_t limit = CHAT_LOG_SIZE_LIMIT);
    bool isOpen() const { return writer.joinable(); }
    // Queues "YYYY-MM-DD HH:MM:SS " (local time), the line, and a newline;
    // control characters of the line are written as '?', so a server
    // cannot reach the terminal of whoever reads the log. Never waits for
    // the disk.
    void add(const char *line);
    // Waits until everything queued so far is written, or `seconds` have
    // passed; returns whether it all was, and the log still takes lines.
    bool finish(double seconds);

    // The time of a line's stamp; tests replace it.
    time_t (*clock)(time_t *);

private:
    void writeLoop();
    // The thread's side: false once the log is closed for good.
    bool openFile();
    bool writeLine(const std::string &line);
    bool rotate();
    void closeFile();

    std::string path;
    size_t limit;
    int fd;       // the thread's; -1 while closed
    size_t size;  // the thread's: bytes in the file
    std::thread writer;
    std::mutex lock;
    std::condition_variable changed;
    // Under the lock: lines waiting, their bytes, lines queued and written in
    // all, whether the owner is going, whether the thread has ended, and
    // whether for a failure.
    std::vector<std::string> queued;
    size_t queued_bytes;
    unsigned long long added;
    unsigned long long written;
    bool stopping;
    bool closed;
    bool failed;
};
