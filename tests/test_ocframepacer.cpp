// test_ocframepacer.cpp -- the frame-rate cap on a clock of the test's own: when frames start, that none is made up for, and the cap without focus
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "occlock.h"
#include "ocframepacer.h"

namespace {

double fake_now = 0;
std::vector<double> sleeps;  // the times slept until
// Each wake-up comes this late, as a real sleep's does.
double wake_late = 0;

double fakeClock() { return fake_now; }
void fakeSleepUntil(double seconds)
{
    sleeps.push_back(seconds);
    if (fake_now < seconds + wake_late)
        fake_now = seconds + wake_late;
}

constexpr double FRAME_60 = 1.0 / 60;

// The start times of frames that each take `work` seconds.
std::vector<double> frameStarts(FramePacer &pacer, int frames_per_second, const std::vector<double> &work)
{
    std::vector<double> starts;
    for (double seconds : work) {
        pacer.waitForFrame(frames_per_second);
        starts.push_back(fake_now);
        fake_now += seconds;
    }
    return starts;
}

class FramePacerTest : public testing::Test {
protected:
    void SetUp() override
    {
        fake_now = 100;
        sleeps.clear();
        wake_late = 0;
    }
    FramePacer pacer{fakeClock, fakeSleepUntil};
};

}  // namespace

TEST_F(FramePacerTest, WithoutACapNoFrameWaits)
{
    for (int no_cap : {0, -5})
        frameStarts(pacer, no_cap, {0.001, 0, 0.002, 0});
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(FramePacerTest, QuickFramesStartAtTheRateAndLateWakeUpsDoNotAddUp)
{
    wake_late = 0.0005;
    const std::vector<double> starts = frameStarts(pacer, 60, std::vector<double>(61, 0.002));
    ASSERT_EQ(sleeps.size(), 60u);
    // Due one sixtieth apart, counted from the first frame whatever the sleeps overslept.
    for (size_t k = 0; k < sleeps.size(); k++)
        EXPECT_NEAR(sleeps[k], 100 + (k + 1) * FRAME_60, 1e-9) << k;
    EXPECT_NEAR(starts.back() - starts.front(), 1.0 + wake_late, 1e-9);
}

TEST_F(FramePacerTest, ALateFrameIsNotMadeUpForByABurst)
{
    const std::vector<double> starts = frameStarts(pacer, 60, {0.001, 0.05, 0.001, 0.001});
    ASSERT_EQ(starts.size(), 4u);
    EXPECT_NEAR(starts[1] - starts[0], FRAME_60, 1e-9);
    // The slow frame's successor starts at once, the next one a full frame later.
    EXPECT_NEAR(starts[2] - starts[1], 0.05, 1e-9);
    EXPECT_NEAR(starts[3] - starts[2], FRAME_60, 1e-9);
}

TEST_F(FramePacerTest, ACapSetWhileRunningCountsFromTheNextFrame)
{
    frameStarts(pacer, 0, {0.001, 0.001});
    const std::vector<double> starts = frameStarts(pacer, 30, {0.001, 0.001});
    EXPECT_NEAR(starts[1] - starts[0], 1.0 / 30, 1e-9);
}

TEST_F(FramePacerTest, ALowerCapWhenTheFocusGoesHoldsFromTheFrameAfterTheNext)
{
    // Focused, then not (20), then focused again: the frame already due keeps its time.
    std::vector<double> starts = frameStarts(pacer, 60, {0.001, 0.001});
    const std::vector<double> unfocused = frameStarts(pacer, 20, {0.001, 0.001, 0.001});
    const std::vector<double> again = frameStarts(pacer, 60, {0.001, 0.001});
    starts.insert(starts.end(), unfocused.begin(), unfocused.end());
    starts.insert(starts.end(), again.begin(), again.end());
    const std::vector<double> intervals = {FRAME_60, FRAME_60, 0.05, 0.05, 0.05, FRAME_60};
    ASSERT_EQ(starts.size(), intervals.size() + 1);
    for (size_t k = 0; k < intervals.size(); k++)
        EXPECT_NEAR(starts[k + 1] - starts[k], intervals[k], 1e-9) << k;
}

TEST(FrameCap, TheLowerOfTwoCapsTakesNoCapAsAboveEveryOther)
{
    struct Case {
        int focused, unfocused, used;
    };
    const Case cases[] = {{60, 20, 20}, {20, 60, 20}, {0, 20, 20}, {60, 0, 60}, {0, 0, 0}, {30, 30, 30}, {1, 1000, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(lowerFrameCap(c.focused, c.unfocused), c.used) << c.focused << ", " << c.unfocused;
}

TEST(FramePacer, TheRealSleepWaitsUntilTheTimeGiven)
{
    const double until = getTime() + 0.02;
    sleepUntil(until);
    EXPECT_GE(getTime(), until);
}
