// fuzz_linecutter.cpp -- the receive path: line cutting and the bounded queue against a plain character-by-character cut
//
// The input is a byte for the taker, then a series of blocks, each a control
// byte and up to 63 bytes: the low six bits give the number of bytes, the top
// two how often they repeat within the block, so that small inputs reach the
// bounds. Every block goes to LineCutter::feed in a buffer of its exact size,
// the cutter queueing into a LineQueue as the socket's receive thread does;
// after each block the cutter must keep what the reference cut below keeps.
// The fuzzer's thread is the frame loop and takes the lines, which must be
// the reference cut's, all of them and in order, the queue's counts back at
// zero at the end.
//
// An input whose lines fill the queue is fed by a receiving thread of the
// harness's own, and the taker takes lines only while that thread waits
// (the taker's byte says how many each time, 1 to 256) and, once it is done,
// the rest: the receiver must begin to wait only on a queue full for its next
// line, be woken once the queue is down to half of both bounds, and the queue
// never hold more than its bounds. Other inputs are fed on the fuzzer's own
// thread and then taken: a wait there hangs the harness, a time-out to
// libFuzzer.
//
// The cutter and the queue are given small bounds instead of the program's
// (64 KiB a line, 100,000 lines and 8 MiB in the queue): the same code,
// whose bounds a few hundred bytes reach, so an input costs microseconds
// rather than the milliseconds of the megabytes the real bounds need.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "fuzzsupport.h"
#include "oclinecutter.h"
#include "oclinequeue.h"

namespace {

// Above the pending text's first 256 bytes and no power of two: its growth
// is cut to the bound.
constexpr size_t FUZZ_MAX_PENDING = 300;
// The queue's ring starts at a quarter of its line bound and doubles, often
// while its entries wrap around the ring's end, and its last growth is cut
// to the bound. Most inputs never fill the queue and need no second thread.
constexpr size_t FUZZ_QUEUE_LINES = 250;
constexpr size_t FUZZ_QUEUE_BYTES = 750;
static_assert(FUZZ_MAX_PENDING <= lineQueueResume(FUZZ_QUEUE_BYTES), "a line must fit a half-empty queue");
constexpr unsigned BLOCK_LENGTH_MASK = 0x3F;
constexpr unsigned BLOCK_REPEAT_SHIFT = 6;
// Most codes feed their bytes once; 63 bytes times 16 are three bounds' worth.
constexpr size_t BLOCK_REPEATS[] = {1, 1, 4, 16};
// What one input may feed in all; the rest of it is not used.
constexpr size_t FED_LIMIT = 3 * FUZZ_MAX_PENDING;
// Lines of a difference shown in full.
constexpr size_t SHOWN_LINES = 20;

// The framing written out one character at a time: CR ends a line, an LF
// right after it in the same block belongs to it, an LF elsewhere is text,
// a NUL ends the block; a line keeps its first FUZZ_MAX_PENDING characters.
class ReferenceCut {
public:
    void feed(const char *block, size_t size, std::vector<std::string> *lines)
    {
        for (size_t i = 0; i < size && block[i] != '\0'; i++) {
            if (block[i] == CR) {
                lines->push_back(pending);
                pending.clear();
                if (i + 1 < size && block[i + 1] == LF)
                    i++;
            } else if (pending.size() < FUZZ_MAX_PENDING) {
                pending += block[i];
            }
        }
    }
    size_t kept() const { return pending.size(); }

private:
    std::string pending;
};

struct Block {
    std::unique_ptr<char[]> bytes;  // exactly `length` bytes: a read past them is a finding
    size_t length;
    size_t kept;  // what the reference cut keeps after it
};

// The input's blocks, each in a heap buffer of its exact size, as the
// socket's buffer is never null; with the lines the reference cut gives.
void readBlocks(const uint8_t *data, size_t size, std::vector<Block> *blocks, std::vector<std::string> *lines)
{
    ReferenceCut reference;
    size_t fed = 0;
    for (size_t at = 0; at < size && fed < FED_LIMIT;) {
        unsigned control = data[at++];
        const size_t bytes = std::min(size_t(control & BLOCK_LENGTH_MASK), size - at);
        size_t repeats = BLOCK_REPEATS[control >> BLOCK_REPEAT_SHIFT];
        if (bytes > 0)
            repeats = std::min(repeats, (FED_LIMIT - fed + bytes - 1) / bytes);
        Block block{std::unique_ptr<char[]>(new char[bytes * repeats]), bytes * repeats, 0};
        for (size_t r = 0; r < repeats; r++)
            memcpy(block.bytes.get() + r * bytes, data + at, bytes);
        at += bytes;
        fed += block.length;
        reference.feed(block.bytes.get(), block.length, lines);
        block.kept = reference.kept();
        blocks->push_back(std::move(block));
    }
}

// Feeds every block through a new cutter into the queue, as the socket's
// receive thread does; after each block the cutter keeps what the reference does.
void feedBlocks(const std::vector<Block> &blocks, LineQueue &queue)
{
    LineCutter cutter(FUZZ_MAX_PENDING);
    for (size_t b = 0; b < blocks.size(); b++) {
        const Block &block = blocks[b];
        cutter.feed(block.bytes.get(), block.length, queue);
        if (cutter.pendingLength() != block.kept)
            fuzzFailure("block %zu (%zu bytes \"%s\"): the cutter keeps %zu characters, the reference cut %zu", b,
                        block.length, printable(std::string(block.bytes.get(), block.length)).c_str(),
                        cutter.pendingLength(), block.kept);
    }
}

// Whether the lines, none taken before the last is in, fill the queue: it
// holds FUZZ_QUEUE_LINES lines and FUZZ_QUEUE_BYTES bytes, and an empty
// queue takes any line.
bool fillQueue(const std::vector<std::string> &lines)
{
    size_t bytes = 0;
    for (size_t n = 0; n < lines.size(); n++) {
        if (n == FUZZ_QUEUE_LINES || (n > 0 && bytes + lines[n].size() > FUZZ_QUEUE_BYTES))
            return true;
        bytes += lines[n].size();
    }
    return false;
}

// The harness's receive thread, for the inputs that fill the queue: feeds
// their blocks and waits where the queue makes it wait.
class Receiver {
public:
    Receiver() : start(0), thread(&Receiver::run, this) { thread.detach(); }

    void feed(const std::vector<Block> *what, LineQueue *into)
    {
        blocks = what;
        queue = into;
        done.store(false);
        start.release();
    }
    bool isDone() const { return done.load(std::memory_order_acquire); }

private:
    void run()
    {
        for (;;) {
            start.acquire();
            feedBlocks(*blocks, *queue);
            done.store(true, std::memory_order_release);
        }
    }

    std::binary_semaphore start;
    std::atomic<bool> done{true};
    const std::vector<Block> *blocks = nullptr;
    LineQueue *queue = nullptr;
    // Last: it starts running at once.
    std::thread thread;
};

std::string showLines(const std::vector<std::string> &lines, size_t from)
{
    std::string shown;
    for (size_t i = from; i < lines.size() && i < from + SHOWN_LINES; i++)
        shown += "  [" + std::to_string(i) + "] \"" + printable(lines[i]) + "\"\n";
    if (lines.size() > from + SHOWN_LINES)
        shown += "  ... " + std::to_string(lines.size()) + " lines in all\n";
    return shown;
}

// The frame loop's side: takes and checks lines in the order they must come.
class Taker {
public:
    Taker(LineQueue &queue, const std::vector<std::string> &expected) : queue(queue), expected(expected) {}

    // At most `most` lines; false when the queue had none. During a wait it
    // stops where the queue is down to half, the receiver woken: every wait
    // it sees then begins on the queue as the receiver left it.
    bool take(size_t most)
    {
        size_t n = 0;
        for (; n < most && !(in_wait && isDownToHalf(queued_lines, queued_bytes)); n++) {
            char *line = queue.nextLine();
            if (line == nullptr)
                break;
            if (taken >= expected.size() || expected[taken] != line)
                fuzzFailure("line %zu taken is \"%s\", but the reference cut gives\n%s", taken,
                            printable(line).c_str(), showLines(expected, taken).c_str());
            delete[] line;
            if (in_wait) {
                queued_lines--;
                queued_bytes -= expected[taken].size();
            }
            taken++;
        }
        if (in_wait && isDownToHalf(queued_lines, queued_bytes))
            in_wait = false;
        return n > 0;
    }

    // The receiver waits: it began to on a queue full for the line it holds,
    // and goes on waiting only while the queue is above half of a bound.
    void checkWait()
    {
        if (in_wait)
            return;
        in_wait = true;
        queued_lines = queue.lineCount();
        queued_bytes = queue.byteCount();
        if (queued_lines > FUZZ_QUEUE_LINES || queued_bytes > FUZZ_QUEUE_BYTES)
            fuzzFailure("the queue holds %zu lines of %zu bytes, past its bounds", queued_lines, queued_bytes);
        const size_t waiting = taken + queued_lines;
        if (waiting >= expected.size())
            fuzzFailure("the receiver waits with every line queued (%zu lines, %zu bytes)", queued_lines,
                        queued_bytes);
        if (queued_lines < FUZZ_QUEUE_LINES && queued_bytes + expected[waiting].size() <= FUZZ_QUEUE_BYTES)
            fuzzFailure("the receiver waits on a queue of %zu lines and %zu bytes, which has room for its next "
                        "line of %zu (or it was not woken at half)", queued_lines, queued_bytes,
                        expected[waiting].size());
    }

    size_t count() const { return taken; }

private:
    static bool isDownToHalf(size_t lines, size_t bytes)
    {
        return lines <= lineQueueResume(FUZZ_QUEUE_LINES) && bytes <= lineQueueResume(FUZZ_QUEUE_BYTES);
    }

    LineQueue &queue;
    const std::vector<std::string> &expected;
    size_t taken = 0;
    // A wait of the receiver has been seen and the queue not yet brought down
    // to half; while it lasts the taker counts what the queue holds itself.
    bool in_wait = false;
    size_t queued_lines = 0;
    size_t queued_bytes = 0;
};

Receiver *receiver = nullptr;
// Emptied at the end of each input and kept, so they cost no allocation
// once grown; what an input allocates it frees, or libFuzzer would look for a
// leak after it.
std::vector<Block> blocks;
std::vector<std::string> expected;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Both threads on the core the fuzzer started on.
    pinToCurrentCore();
    receiver = new Receiver();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t batch = size_t(data[0]) + 1;
    readBlocks(data + 1, size - 1, &blocks, &expected);

    LineQueue queue(FUZZ_QUEUE_LINES, FUZZ_QUEUE_BYTES);
    queue.open();
    queue.waitOpen();
    Taker taker(queue, expected);
    if (!fillQueue(expected)) {
        // Nothing can make the receiver wait, so it needs no thread of its
        // own: a wait all the same would hang here, a time-out to libFuzzer.
        feedBlocks(blocks, queue);
    } else {
        // The taker looks only while the receiver waits: the queue fills up
        // to its bounds, and the wait and the wake-up run every time.
        receiver->feed(&blocks, &queue);
        while (!receiver->isDone()) {
            if (queue.isWaiting()) {
                taker.checkWait();
                taker.take(batch);
            } else {
                sched_yield();
            }
        }
    }
    while (taker.take(batch)) {
    }
    if (taker.count() != expected.size())
        fuzzFailure("%zu lines taken, but the reference cut gives %zu:\n%s", taker.count(), expected.size(),
                    showLines(expected, taker.count()).c_str());
    if (queue.lineCount() != 0 || queue.byteCount() != 0)
        fuzzFailure("the queue counts %zu lines of %zu bytes once every line is taken", queue.lineCount(),
                    queue.byteCount());
    blocks.clear();
    expected.clear();
    return 0;
}
