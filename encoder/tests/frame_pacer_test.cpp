// Pacing with the injected clock: the pacer's sleeps move the fake clock.

#include "frame_pacer.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"

namespace encoril::test {
namespace {

std::vector<DWORD> g_sleeps;
void FakeSleep(DWORD ms) {
  g_sleeps.push_back(ms);
  DvrClockAdvance(ms);
}

class FramePacerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DvrClockUseFake(TRUE);
    DvrClockSetTicks(100000);
    FramePacer::SetSleepForTesting(&FakeSleep);
    g_sleeps.clear();
  }
  void TearDown() override {
    FramePacer::SetSleepForTesting(nullptr);
    DvrClockUseFake(FALSE);
  }
};

TEST_F(FramePacerTest, EarlyFrameSleepsUntilTenMillisecondsBeforeItsTime) {
  FramePacer pacer;
  pacer.Restart(25);
  EXPECT_EQ(pacer.Pace(25), 40u) << "the first frame is on time";
  EXPECT_TRUE(g_sleeps.empty());
  DvrClockAdvance(5);
  EXPECT_EQ(pacer.Pace(25), 5u);
  EXPECT_EQ(g_sleeps, (std::vector<DWORD>{25}));  // 40 - 5 - 10
  // The frame time is taken after the sleep: the next frame 40 ms later is on time.
  DvrClockAdvance(40);
  EXPECT_EQ(pacer.Pace(25), 40u);
  EXPECT_EQ(g_sleeps.size(), 1u);
  // Within the last 10 ms of the interval there is no sleep.
  DvrClockAdvance(32);
  EXPECT_EQ(pacer.Pace(25), 32u);
  EXPECT_EQ(g_sleeps.size(), 1u);
}

TEST_F(FramePacerTest, SlowFramesNeverSleepAndReportTheirGap) {
  FramePacer pacer;
  pacer.Restart(5);
  pacer.Pace(5);
  for (int i = 0; i < 5; ++i) {
    DvrClockAdvance(200);
    EXPECT_EQ(pacer.Pace(5), 200u);
  }
  EXPECT_TRUE(g_sleeps.empty());
}

TEST_F(FramePacerTest, TimerWrapIsOneStepForward) {
  DvrClockSetTicks(0xFFFFFFF0u);
  FramePacer pacer;
  pacer.Restart(25);
  pacer.Pace(25);
  DvrClockAdvance(60);  // past the 32-bit wrap
  EXPECT_EQ(pacer.Pace(25), 60u);
  EXPECT_TRUE(g_sleeps.empty());
}

}  // namespace
}  // namespace encoril::test
