// occlock.cpp -- the client's one clock: seconds from the monotonic clock, and waiting until a time
#include "occlock.h"

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

double getTime() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

void sleepUntil(double seconds)
{
    using namespace std::chrono;
    std::this_thread::sleep_until(Clock::time_point(duration_cast<Clock::duration>(duration<double>(seconds))));
}
