// test_ocframewatch.cpp -- what the frame loop knows of its frames: whether they come, and the summary of each second
#include <gtest/gtest.h>

#include "ocframewatch.h"

namespace {

constexpr double START = 100;

}  // namespace

TEST(FrameWatch, FramesCountAsComingUntilNoneHasBeenShownForAWhile)
{
    FrameWatch watch;
    watch.start(START);
    // Before the first frame the start counts: a window being mapped is no unseen one yet.
    EXPECT_TRUE(watch.framesCome(START + FRAME_WATCH_UNSEEN_AFTER / 2));
    EXPECT_FALSE(watch.framesCome(START + FRAME_WATCH_UNSEEN_AFTER * 1.01));
    watch.frameShown(START + 5);
    EXPECT_TRUE(watch.framesCome(START + 5));
    EXPECT_TRUE(watch.framesCome(START + 5 + FRAME_WATCH_UNSEEN_AFTER * 0.99));
    EXPECT_FALSE(watch.framesCome(START + 5 + FRAME_WATCH_UNSEEN_AFTER * 1.01));
}

TEST(FrameWatch, EachPeriodIsSummedOnceWithItsLongestGap)
{
    FrameWatch watch;
    watch.start(START);
    FrameSummary summary;
    // The first frame's time since the start is no gap between frames.
    for (double at : {0.5, 0.52, 0.6, 0.61})
        watch.frameShown(START + at);
    watch.linesCarriedOut(7);
    watch.linesCarriedOut(0);
    watch.linesCarriedOut(3);
    EXPECT_FALSE(watch.summaryDue(START + FRAME_WATCH_PERIOD * 0.99, &summary));
    ASSERT_TRUE(watch.summaryDue(START + FRAME_WATCH_PERIOD, &summary));
    EXPECT_EQ(summary.frames, 4);
    EXPECT_DOUBLE_EQ(summary.seconds, FRAME_WATCH_PERIOD);
    EXPECT_NEAR(summary.longest_gap, 0.08, 1e-9);
    EXPECT_EQ(summary.lines, 10);
    // Once given, a period is not given again; the next counts afresh, and a
    // gap that spans two periods counts in the one of its later frame.
    EXPECT_FALSE(watch.summaryDue(START + FRAME_WATCH_PERIOD, &summary));
    watch.frameShown(START + 1.9);
    ASSERT_TRUE(watch.summaryDue(START + 2.5, &summary));
    EXPECT_EQ(summary.frames, 1);
    EXPECT_NEAR(summary.seconds, 1.5, 1e-9);
    EXPECT_NEAR(summary.longest_gap, 1.9 - 0.61, 1e-9);
    EXPECT_EQ(summary.lines, 0);
    // A period without frames: none, and no gap.
    watch.linesCarriedOut(5);
    ASSERT_TRUE(watch.summaryDue(START + 3.5, &summary));
    EXPECT_EQ(summary.frames, 0);
    EXPECT_EQ(summary.longest_gap, 0);
    EXPECT_EQ(summary.lines, 5);
}
