// bench_intake.cpp -- a burst of short server lines over loopback: received, cut, queued (and recorded), taken by one frame or by many
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "benchsupport.h"
#include "occlock.h"
#include "oclinequeue.h"
#include "ocrecorder.h"
#include "ocsocket.h"
#include "testsupport.h"

namespace {

constexpr int SMALL_BURST = 100000;
constexpr int LARGE_BURST = 1000000;
// One frame takes the small burst whole only if the queue holds it.
static_assert(SMALL_BURST <= LINE_QUEUE_MAX_LINES, "the stalled frame's burst must fit the queue");
// About the client's emptiest frame (bench/README.md): the shortest time
// between two frames' taking.
constexpr auto FRAME_TIME = std::chrono::milliseconds(1);
// A burst that has not arrived by then means the intake hangs, not that it is slow.
constexpr auto BURST_WAIT = std::chrono::seconds(300);
constexpr int MOVE_LINE_SIZE = 64;
constexpr int OBJECT_IDS = 100;

// Move lines as a server sends them for many objects at once, about 40 bytes each.
std::string makeBurst(int line_count)
{
    std::string burst;
    burst.reserve(static_cast<size_t>(line_count) * (MOVE_LINE_SIZE / 2));
    char line[MOVE_LINE_SIZE];
    for (int i = 0; i < line_count; i++) {
        int length = snprintf(line, sizeof line, "50 %d %f %f %f\r\n", 1 + i % OBJECT_IDS,
                              1234.5 + i % 1000, 2345.25 + i % 777, 90.0);
        burst.append(line, static_cast<size_t>(length));
    }
    return burst;
}

// Tells the waiting main thread when the receive thread has queued the burst's
// last line. Lines come only once the peer sends, after construction is done.
class CountingSocket : public Socket {
public:
    using Socket::Socket;

    void queueLine(char *line) override
    {
        Socket::queueLine(line);
        if (++queued < expected)
            return;
        queued = 0;
        std::lock_guard<std::mutex> guard(lock);
        complete = true;
        arrived.notify_one();
    }
    void expect(size_t count)
    {
        std::lock_guard<std::mutex> guard(lock);
        complete = false;
        expected = count;
    }
    bool waitForAll()
    {
        std::unique_lock<std::mutex> guard(lock);
        return arrived.wait_for(guard, BURST_WAIT, [this] { return complete; });
    }

private:
    size_t queued = 0;  // the receive thread's alone
    std::atomic<size_t> expected = 0;
    std::mutex lock;
    std::condition_variable arrived;
    bool complete = false;
};

// The line feeds in a file.
long long countLines(const char *path)
{
    FILE *file = fopen(path, "rb");
    if (file == nullptr)
        return -1;
    long long lines = 0;
    std::vector<char> block(1 << 20);
    for (size_t got; (got = fread(block.data(), 1, block.size(), file)) > 0;)
        lines += std::count(block.begin(), block.begin() + long(got), '\n');
    fclose(file);
    return lines;
}

// Figures of one burst's run, by the benchmark's state.
void reportFigures(benchmark::State &state, int line_count, size_t burst_bytes, double total)
{
    const double lines = static_cast<double>(state.iterations()) * line_count;
    state.SetItemsProcessed(static_cast<int64_t>(lines));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(burst_bytes));
    // Nanoseconds per line, from the first byte sent to the last line taken.
    state.counters["ns_per_line"] = total * 1e9 / lines;
}

// The frame that stalled: the whole burst arrives, then one frame takes it all.
// The second argument 1 records the session too: the receive thread hands
// each line to the recorder's buffer, so the taking frame should not see it.
void BM_BurstThenTake(benchmark::State &state)
{
    const int line_count = static_cast<int>(state.range(0));
    const bool recording = state.range(1) != 0;
    const std::string burst = makeBurst(line_count);
    TempWorkingDirectory directory;
    TestServer peer;
    // No size bound: every burst of the run is recorded.
    auto recorder = recording ? std::make_unique<Recorder>("intake.rec", getTime, LLONG_MAX) : nullptr;
    auto client = std::make_unique<CountingSocket>("127.0.0.1", peer.port(), recorder.get());
    if (!peer.accept()) {
        state.SkipWithError("the client did not connect");
        return;
    }
    double total = 0;
    double taking = 0;
    for (auto _ : state) {
        client->expect(static_cast<size_t>(line_count));
        const auto start = std::chrono::steady_clock::now();
        std::thread sender([&peer, &burst] { peer.sendRaw(burst); });
        const bool all = client->waitForAll();
        sender.join();
        const auto taking_start = std::chrono::steady_clock::now();
        int taken = 0;
        while (char *line = client->nextLine()) {
            benchmark::DoNotOptimize(line[0]);
            delete[] line;
            taken++;
        }
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        total += std::chrono::duration<double>(end - start).count();
        taking += std::chrono::duration<double>(end - taking_start).count();
        if (!all || taken != line_count) {
            state.SkipWithError("the burst did not arrive whole");
            break;
        }
    }
    // The socket goes first: a peer that left first would be a lost connection.
    client.reset();
    // A recording that stopped (its sink fell behind) would make the figure
    // cheaper than recording is: every line must be in the file.
    recorder.reset();
    if (recording && countLines("intake.rec") != 1 + static_cast<long long>(state.iterations()) * line_count)
        state.SkipWithError("the recording stopped before the end of the run");

    reportFigures(state, line_count, burst.size(), total);
    // The taking frame alone.
    state.counters["take_ns_per_line"] = taking * 1e9 / (static_cast<double>(state.iterations()) * line_count);
}

BENCHMARK(BM_BurstThenTake)
    ->ArgNames({"lines", "recorded"})
    ->Args({SMALL_BURST, 0})
    ->Args({SMALL_BURST, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Frames take what has come while the burst arrives: each takes every
// queued line, then draws for FRAME_TIME. A burst past the queue's bound
// waits in the sockets until frames have made room.
void BM_BurstTakenByFrames(benchmark::State &state)
{
    const int line_count = static_cast<int>(state.range(0));
    const std::string burst = makeBurst(line_count);
    TestServer peer;
    auto client = std::make_unique<Socket>("127.0.0.1", peer.port());
    if (!peer.accept()) {
        state.SkipWithError("the client did not connect");
        return;
    }
    double total = 0;
    long frames = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + BURST_WAIT;
        std::thread sender([&peer, &burst] { peer.sendRaw(burst); });
        int taken = 0;
        while (taken < line_count && std::chrono::steady_clock::now() < deadline) {
            while (char *line = client->nextLine()) {
                benchmark::DoNotOptimize(line[0]);
                delete[] line;
                taken++;
            }
            frames++;
            if (taken < line_count)
                std::this_thread::sleep_for(FRAME_TIME);
        }
        const auto end = std::chrono::steady_clock::now();
        // A burst stuck in the sockets would keep the sender from ending.
        if (taken != line_count)
            client.reset();
        sender.join();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        total += std::chrono::duration<double>(end - start).count();
        if (taken != line_count) {
            state.SkipWithError("the burst did not arrive whole");
            break;
        }
    }
    client.reset();

    reportFigures(state, line_count, burst.size(), total);
    state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_BurstTakenByFrames)->Arg(SMALL_BURST)->Arg(LARGE_BURST)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    // The connection reports its failures through these, as in the client.
    TestGlobals globals;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
