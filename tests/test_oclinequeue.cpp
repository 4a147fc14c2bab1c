// test_oclinequeue.cpp -- the bounded line queue: order, its two bounds, the wake-ups, closing while a thread waits
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "oclinequeue.h"
#include "testsupport.h"

namespace {

// Generous: the ThreadSanitizer build runs these too, on a loaded machine.
constexpr auto WAIT = std::chrono::seconds(60);

// Runs the work on a thread of its own, as the receive thread would. Should
// a test fail while the thread still waits, the queue is closed to end it.
class QueueThread {
public:
    QueueThread(LineQueue &queue, std::function<void()> work)
        : queue(queue), thread([this, work = std::move(work)] {
              work();
              done = true;
          })
    {
    }
    ~QueueThread()
    {
        queue.close();
        thread.join();
    }
    bool finished() const { return done; }

private:
    LineQueue &queue;
    std::atomic<bool> done = false;
    std::thread thread;
};

std::string numbered(size_t index, size_t length)
{
    std::string text = std::to_string(index) + ":";
    text.resize(length < text.size() ? text.size() : length, 'x');
    return text;
}

std::string take(LineQueue &queue)
{
    char *line = queue.nextLine();
    if (line == nullptr)
        return "(none)";
    std::string text(line);
    delete[] line;
    return text;
}

// A queue opened as the connection opens it.
class OpenQueue : public LineQueue {
public:
    OpenQueue() { open(); }
};

}  // namespace

TEST(LineQueue, KeepsOrderAndCountsWhileTheRingGrowsAndWraps)
{
    OpenQueue queue;
    std::deque<std::string> expected;
    size_t bytes = 0;
    size_t next = 0;
    std::mt19937 random(17);
    // Rounds that queue more than they take, then take more than they queue,
    // so the ring wraps while it is grown and while it drains.
    for (int round = 0; round < 400; round++) {
        const bool growing = round % 100 < 70;
        const size_t queued = random() % (growing ? 600 : 150);
        const size_t taken = random() % (growing ? 300 : 900);
        for (size_t i = 0; i < queued; i++) {
            std::string line = numbered(next++, random() % 40);
            bytes += line.size();
            queue.queueLine(heapText(line));
            expected.push_back(line);
        }
        for (size_t i = 0; i < taken && !expected.empty(); i++) {
            ASSERT_EQ(take(queue), expected.front()) << "round " << round;
            bytes -= expected.front().size();
            expected.pop_front();
        }
        ASSERT_EQ(queue.lineCount(), expected.size()) << "round " << round;
        ASSERT_EQ(queue.byteCount(), bytes) << "round " << round;
    }
    // The destructor frees what is left (the sanitized build's leak check sees it).
    EXPECT_GT(expected.size(), 0u);
}

TEST(LineQueue, AFullQueueHoldsTheNextLineUntilTheTakerHasMadeRoom)
{
    // (case, line length, lines that fit, lines to take before the waiting line goes in)
    struct Case {
        const char *name;
        size_t length;
        size_t fit;
        size_t taken_before_room;
    };
    constexpr size_t longest = LINE_CUTTER_MAX_PENDING;
    constexpr size_t hundred_fit = LINE_QUEUE_MAX_BYTES / 100;
    const Case cases[] = {
        // The line bound, then half of it.
        {"empty lines", 0, LINE_QUEUE_MAX_LINES, LINE_QUEUE_MAX_LINES - LINE_QUEUE_RESUME_LINES},
        // The byte bound, then half of it.
        {"the longest lines", longest, LINE_QUEUE_MAX_BYTES / longest,
         LINE_QUEUE_MAX_BYTES / longest - LINE_QUEUE_RESUME_BYTES / longest},
        {"lines of 100 bytes", 100, hundred_fit, hundred_fit - LINE_QUEUE_RESUME_BYTES / 100},
    };
    constexpr size_t extra = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OpenQueue queue;
        std::vector<std::string> lines;
        for (size_t i = 0; i < c.fit + extra; i++)
            lines.push_back(c.length == 0 ? std::string() : numbered(i, c.length));
        std::atomic<size_t> queued = 0;
        QueueThread producer(queue, [&] {
            for (const std::string &line : lines) {
                queue.queueLine(heapText(line));
                queued++;
            }
        });

        ASSERT_TRUE(waitUntil([&] { return queue.isWaiting(); }, WAIT));
        EXPECT_EQ(queued, c.fit);
        EXPECT_EQ(queue.lineCount(), c.fit);
        EXPECT_LE(queue.byteCount(), LINE_QUEUE_MAX_BYTES);

        // Until the queue is down to half, the producer stays where it is.
        size_t taken = 0;
        for (; taken + 1 < c.taken_before_room; taken++) {
            ASSERT_EQ(take(queue), lines[taken]);
            ASSERT_TRUE(queue.isWaiting()) << "woken after " << taken + 1 << " lines";
        }
        EXPECT_EQ(queued, c.fit);
        ASSERT_EQ(take(queue), lines[taken++]);
        ASSERT_TRUE(waitUntil([&] { return producer.finished(); }, WAIT));
        EXPECT_FALSE(queue.isWaiting());

        // Nothing was dropped or reordered by the wait.
        for (; taken < lines.size(); taken++)
            ASSERT_EQ(take(queue), lines[taken]) << "line " << taken;
        EXPECT_EQ(take(queue), "(none)");
    }
}

TEST(LineQueue, CloseEndsAWaitForRoomAndRefusesLaterLines)
{
    OpenQueue queue;
    for (size_t i = 0; i < LINE_QUEUE_MAX_LINES; i++)
        queue.queueLine(heapText("q"));
    QueueThread waiter(queue, [&] { queue.queueLine(heapText("waits")); });
    ASSERT_TRUE(waitUntil([&] { return queue.isWaiting(); }, WAIT));
    queue.close();
    EXPECT_TRUE(waitUntil([&] { return waiter.finished(); }, WAIT));

    // The waiting line is freed, not queued; so is every later one.
    queue.queueLine(heapText("after the close"));
    EXPECT_EQ(queue.lineCount(), LINE_QUEUE_MAX_LINES);
    EXPECT_FALSE(queue.isWaiting());
}
