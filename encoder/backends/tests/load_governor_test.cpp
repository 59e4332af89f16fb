// The load governor's pure steps, checked with tables, and one channel's
// bookkeeping driven frame by frame.
#include "backends/load_governor.h"

#include <gtest/gtest.h>

#include <vector>

namespace encoril::test {
namespace {

GovernorPicture Picture(int w, int h, int f = 25, int n = 1, int s = 0, bool low = false) {
  GovernorPicture p;
  p.width = w;
  p.height = h;
  p.frame_rate = f;
  p.total_channels = n;
  p.subtype = s;
  p.low_cpu = low;
  return p;
}

TEST(DecisionResidue, TwentyFiveFramesGiveEightDecisionsASecond) {
  std::vector<int> residues;
  for (uint32_t frame = 0; frame < 25; ++frame) {
    const int r = DecisionResidue(frame, 25);
    if (r >= 0) {
      EXPECT_EQ(int(frame), 3 * r);
      residues.push_back(int(frame));
    }
  }
  EXPECT_EQ(residues, (std::vector<int>{0, 3, 6, 9, 12, 15, 18, 21}));
  EXPECT_EQ(DecisionResidue(50 + 21, 25), 7);
  EXPECT_EQ(DecisionResidue(50 + 24, 25), -1);
}

TEST(DecisionResidue, FewFramesASecond) {
  for (uint32_t frame = 0; frame < 10; ++frame) EXPECT_EQ(DecisionResidue(frame, 2), -1);
  EXPECT_EQ(DecisionResidue(0, 3), 0);
  EXPECT_EQ(DecisionResidue(1, 3), -1);
  EXPECT_EQ(DecisionResidue(3, 3), 0);
}

TEST(LateState, FiveLateFramesOverloadFiveOnTimeFramesClear) {
  LateState s;
  const bool overloaded_after_late[] = {false, false, false, false, true};
  for (bool expected : overloaded_after_late) {
    s = NextLateState(s, 141);
    EXPECT_EQ(s.overloaded, expected);
  }
  s = NextLateState(s, 500);  // held at 5
  EXPECT_EQ(s.counter, 5);
  const bool overloaded_after_on_time[] = {true, true, true, true, false};
  for (bool expected : overloaded_after_on_time) {
    s = NextLateState(s, 140);  // 140 ms is on time
    EXPECT_EQ(s.overloaded, expected);
  }
  s = NextLateState(s, 40);
  EXPECT_EQ(s.counter, 0);
}

TEST(ElectLead, Table) {
  struct Case {
    std::vector<bool> overloaded;
    int current;
    int total;
    int expected;
  };
  const Case cases[] = {
      {{false, false, false}, 2, 3, 0},  // channel 0 fine: it leads
      {{true, false, false}, 0, 3, 1},   // 0 overloaded and leading: first free one
      {{true, true, false}, 0, 3, 2},
      {{true, true, true}, 0, 3, 0},  // nobody free: unchanged
      {{true, false, true}, 2, 3, 1},
      {{true, true, false}, 2, 3, 2},   // the lead is not overloaded: it stays
      {{true, false, false}, 0, 1, 0},  // only channel 0 counts with one channel
  };
  for (const Case& c : cases) {
    bool table[kGovernorTableSize] = {};
    for (size_t i = 0; i < c.overloaded.size(); ++i) table[i] = c.overloaded[i];
    EXPECT_EQ(ElectLead(c.current, table, kGovernorTableSize, c.total), c.expected);
  }
}

TEST(FrameCost, HighPartWeighsOnlyOnWidePictures) {
  const uint32_t word = 2 * 100000 + 12;
  EXPECT_EQ(FrameCost(word, 704, 576), 14);  // 2 * 13 / 10 + 12
  EXPECT_EQ(FrameCost(word, 352, 288), 12);
  EXPECT_EQ(FrameCost(word, 704, 288), 14);  // 2 + 12
  EXPECT_EQ(FrameCost(10 * 100000 + 5, 704, 576), 18);
  EXPECT_EQ(FrameCost(0, 704, 576), 0);
}

TEST(Budgets, Table) {
  struct Case {
    GovernorPicture p;
    int64_t q, v, T, U, Q, P, L;
  };
  // q = (w * h / 64) / 4: 396 at 352 x 288, 1584 at 704 x 576, 792 at 704 x 288.
  const Case cases[] = {
      // n <= 7, small picture: v = q * f * 8; s = 0, low-CPU off, small: U = T*15/10, P = Q*13/10.
      {Picture(352, 288, 25, 4), 396, 79200, 205920, 308880, 1029, 1337, 174240},
      // D1 with 4 channels: v = q * n * f; tall: U = T*11/10, P = Q.
      {Picture(704, 576, 25, 4), 1584, 158400, 411840, 453024, 4118, 4118, 348480},
      // D1 with 2 channels: v = q * f * 4.
      {Picture(704, 576, 25, 2), 1584, 158400, 411840, 453024, 4118, 4118, 348480},
      // subtype 1: k = 29; low-CPU on, small: U = T*13/10, P = Q*12/10.
      {Picture(352, 288, 25, 4, 1, true), 396, 79200, 229680, 298584, 1148, 1377, 174240},
      // n = 8 at 12 fps: v = q * 200.
      {Picture(352, 288, 12, 8), 396, 79200, 205920, 308880, 1029, 1337, 174240},
      // n = 12 at 15 fps: q * 220; n = 16 at 15 fps: q * 256.
      {Picture(352, 288, 15, 12), 396, 87120, 226512, 339768, 1029, 1337, 191664},
      {Picture(352, 288, 15, 16), 396, 101376, 263577, 395365, 1029, 1337, 223027},
      // n = 16 at 25 fps: q * n * f; n = 20: q * n * f.
      {Picture(352, 288, 25, 16), 396, 158400, 411840, 617760, 1029, 1337, 348480},
      {Picture(352, 288, 10, 20), 396, 79200, 205920, 308880, 1029, 1337, 174240},
      // Wide but short (704 x 288), subtype 0, low-CPU off: U = T*13/10, P = Q*11/10.
      {Picture(704, 288, 25, 4), 792, 158400, 411840, 535392, 2059, 2264, 348480},
      // subtype 1, tall, low-CPU off: U = T*11/10, P = Q*9/10.
      {Picture(704, 576, 25, 4, 1), 1584, 158400, 459360, 505296, 4593, 4133, 348480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p.width << "x" << c.p.height << " f" << c.p.frame_rate
                                    << " n" << c.p.total_channels << " s" << c.p.subtype);
    const GovernorBudgets b = ComputeBudgets(c.p);
    EXPECT_EQ(b.q, c.q);
    EXPECT_EQ(b.v, c.v);
    EXPECT_EQ(b.T, c.T);
    EXPECT_EQ(b.U, c.U);
    EXPECT_EQ(b.Q, c.Q);
    EXPECT_EQ(b.P, c.P);
    EXPECT_EQ(b.L, c.L);
  }
}

TEST(LeadStep, HeavyMiddleAndLight) {
  const GovernorPicture p = Picture(352, 288, 25, 4);
  const GovernorBudgets b = ComputeBudgets(p);  // T 205920, U 308880, third 8
  // r = 4: X1 = (4 * T / 8) = 102960, X2 = 154440 (factor 10 while not heavy).
  LeadState s = LeadStep(LeadState{}, 154441, 4, p, b);
  EXPECT_TRUE(s.heavy);
  EXPECT_TRUE(s.judged);
  EXPECT_EQ(s.hold, 8);  // f / 3 for narrow pictures
  EXPECT_EQ(s.light, 0);

  // While heavy the factor is 6: X1 = 61776, X2 = 92664.
  LeadState middle = LeadStep(s, 70000, 4, p, b);
  EXPECT_TRUE(middle.heavy);
  EXPECT_EQ(middle.hold, 7);
  EXPECT_TRUE(middle.judged);

  // Light frames take the hold down by two; at 0 the load is no longer judged.
  LeadState light = middle;
  const int holds[] = {5, 3, 1, 0};
  for (int hold : holds) {
    light = LeadStep(light, 1000, 4, p, b);
    EXPECT_EQ(light.hold, hold);
  }
  EXPECT_FALSE(light.judged);
  EXPECT_FALSE(light.heavy);
  EXPECT_EQ(light.light, 1);  // 1000 < 4 * L / 8

  // r = 0 counts as a whole second: X1 = T.
  LeadState second = LeadStep(LeadState{}, 205921, 0, p, b);
  EXPECT_TRUE(second.judged);
  EXPECT_FALSE(second.heavy);
  // A light verdict needs the accumulator under r * L / third.
  LeadState not_light = LeadStep(LeadState{}, 100000, 4, p, b);
  EXPECT_FALSE(not_light.judged);
  EXPECT_EQ(not_light.light, 0);  // 100000 >= 87120
  // Wide pictures hold twice as long.
  const GovernorPicture wide = Picture(704, 576, 25, 4);
  EXPECT_EQ(LeadStep(LeadState{}, 1 << 30, 4, wide, ComputeBudgets(wide)).hold, 16);
}

TEST(LeadStep, HoldNeverGoesBelowZero) {
  const GovernorPicture p = Picture(352, 288, 25, 4);
  const GovernorBudgets b = ComputeBudgets(p);
  LeadState s;
  for (int i = 0; i < 5; ++i) s = LeadStep(s, 0, 2, p, b);
  EXPECT_EQ(s.hold, 0);
  // A middle spell followed by light frames is again not judged.
  s = LeadStep(s, 60000, 2, p, b);  // X1 51480 < 60000 <= X2 77220
  EXPECT_TRUE(s.judged);
  s = LeadStep(s, 0, 2, p, b);
  EXPECT_FALSE(s.judged);
  EXPECT_EQ(s.light, 1);
}

TEST(JudgedChoice, Table) {
  struct Case {
    GovernorPicture p;
    bool heavy, over;
    int preset;
    bool drop;
  };
  const Case cases[] = {
      {Picture(704, 576, 25), true, true, 1, true},
      {Picture(352, 288, 25), true, true, 2, true},
      {Picture(352, 288, 15), true, true, 2, false},             // f not above F1 = 15
      {Picture(352, 288, 16, 1, 1), true, true, 3, false},       // subtype 1: F1 = 16
      {Picture(352, 288, 15, 1, 0, true), true, true, 2, true},  // low-CPU: f > F2 = 14
      {Picture(704, 576, 12), true, true, 2, false},
      {Picture(704, 288, 13), true, true, 2, false},
      {Picture(704, 288, 14), true, true, 2, true},  // 704 x 288 is not "large"
      {Picture(704, 576, 25), true, false, 2, false},
      {Picture(352, 288, 25), true, false, 3, false},
      {Picture(352, 288, 25, 1, 1), true, false, 4, false},
      {Picture(352, 288, 25, 1, 1, true), false, true, 3, false},
      {Picture(704, 576, 25), false, true, 3, false},
      {Picture(352, 288, 25, 1, 1), false, true, 4, false},
      {Picture(352, 288, 25), false, true, 3, false},
      {Picture(352, 288, 25), false, false, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.p.width << "x" << c.p.height << " f" << c.p.frame_rate << " s" << c.p.subtype
                 << " low " << c.p.low_cpu << " heavy " << c.heavy << " over " << c.over);
    const FrameChoice choice = JudgedChoice(c.p, c.heavy, c.over);
    EXPECT_EQ(choice.preset, c.preset);
    EXPECT_EQ(choice.drop, c.drop);
  }
}

TEST(NotJudgedPreset, Table) {
  // q = 396 at 352 x 288 (29 * q / 10 = 1148; (22 * q / 10) * 13 / 10 = 1131),
  // 1584 at 704 x 576 (4593; 4529).
  struct Case {
    GovernorPicture p;
    int light;
    int64_t last_cost;
    int preset;
  };
  const Case cases[] = {
      {Picture(352, 288, 25, 1, 1, true), 1, 0, 4}, {Picture(352, 288, 25, 1, 0, true), 1, 0, 3},
      {Picture(704, 576, 25), 1, 99999, 5},         {Picture(352, 288, 25, 1, 1), 0, 99999, 5},
      {Picture(704, 576, 25, 1, 1), 0, 4593, 5},    {Picture(704, 576, 25, 1, 1), 0, 4594, 4},
      {Picture(704, 576, 25), 0, 4529, 5},          {Picture(704, 576, 25), 0, 4530, 4},
      {Picture(352, 288, 25), 0, 99999, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NotJudgedPreset(c.p, c.light, c.last_cost), c.preset)
        << c.p.width << " s" << c.p.subtype << " cost " << c.last_cost;
  }
}

TEST(SubStreamPreset, FollowsTheCostAverage) {
  const GovernorPicture p = Picture(352, 288);  // 2 * (29 * 396 / 10) = 2296
  EXPECT_EQ(SubStreamPreset(p, 2296), 5);
  EXPECT_EQ(SubStreamPreset(p, 2297), 4);
  EXPECT_EQ(SubStreamPreset(p, 0), 5);
}

// --- One channel, frame by frame ---------------------------------------------

class ChannelGovernorTest : public testing::Test {
 protected:
  GovernorShared shared_;
};

TEST_F(ChannelGovernorTest, StartsAtPresetFour) {
  ChannelGovernor g(&shared_);
  shared_.overloaded[3] = true;
  g.Start(3);
  EXPECT_EQ(g.preset(), 4);
  EXPECT_FALSE(shared_.overloaded[3]);
  // f = 2: no decision frame, the preset stays 4.
  const GovernorPicture p = Picture(352, 288, 2);
  for (uint32_t frame = 1; frame <= 20; ++frame) {
    EXPECT_FALSE(g.Decide(frame, p).drop);
    EXPECT_EQ(g.preset(), 4);
  }
}

TEST_F(ChannelGovernorTest, OverloadFlagsTheTableAndMovesTheLead) {
  ChannelGovernor zero(&shared_), one(&shared_);
  zero.Start(0);
  one.Start(1);
  for (int i = 0; i < 4; ++i) {
    zero.OnFrameTiming(200, 25, 2);
    one.OnFrameTiming(40, 25, 2);
  }
  EXPECT_FALSE(zero.overloaded());
  EXPECT_EQ(shared_.lead.load(), 0);
  zero.OnFrameTiming(200, 25, 2);  // fifth late frame: overloaded, lead passes on
  EXPECT_TRUE(zero.overloaded());
  EXPECT_TRUE(shared_.overloaded[0]);
  EXPECT_EQ(shared_.lead.load(), 1);
  EXPECT_TRUE(one.is_lead());
  for (int i = 0; i < 5; ++i) zero.OnFrameTiming(40, 25, 2);
  EXPECT_FALSE(zero.overloaded());
  EXPECT_EQ(shared_.lead.load(), 0);
}

TEST_F(ChannelGovernorTest, IndexesPastTheTableAreNotRecorded) {
  ChannelGovernor g(&shared_);
  g.Start(kGovernorTableSize + 6);
  for (int i = 0; i < 5; ++i) g.OnFrameTiming(200, 25, 80);
  EXPECT_TRUE(g.overloaded());
  for (int i = 0; i < kGovernorTableSize; ++i) EXPECT_FALSE(shared_.overloaded[i]) << i;
}

TEST_F(ChannelGovernorTest, SlowFrameRatesDoNotCountLateness) {
  ChannelGovernor g(&shared_);
  g.Start(0);
  for (int i = 0; i < 10; ++i) g.OnFrameTiming(200, 5, 1);
  EXPECT_EQ(g.late_counter(), 0);
  EXPECT_FALSE(g.overloaded());
}

// Drives one channel through `frames` frames with a fixed cost word per
// frame and returns the choice of each frame.
std::vector<FrameChoice> RunFrames(ChannelGovernor* g, const GovernorPicture& p, uint32_t cost_word,
                                   uint32_t frames) {
  std::vector<FrameChoice> choices;
  for (uint32_t frame = 1; frame <= frames; ++frame) {
    g->OnFrameTiming(1000 / p.frame_rate, p.frame_rate, p.total_channels);
    FrameChoice c = g->Decide(frame, p);
    choices.push_back(c);
    if (!c.drop) g->AddMainCost(cost_word, p.width, p.height);
    g->EndOfFrame(frame, p.frame_rate);
  }
  return choices;
}

TEST_F(ChannelGovernorTest, HeavyCostDropsFramesAtPresetOneOnD1) {
  ChannelGovernor g(&shared_);
  g.Start(0);
  const GovernorPicture p = Picture(704, 576, 25, 1);
  // Per-frame limit P = Q = 4118; the per-second budget U = 453024. A cost
  // of 50000 per frame is far over both.
  const std::vector<FrameChoice> choices = RunFrames(&g, p, 50000, 50);
  bool dropped = false;
  for (const FrameChoice& c : choices) {
    if (c.drop) {
      dropped = true;
      EXPECT_EQ(c.preset, 1);
    }
  }
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(shared_.heavy);
  EXPECT_EQ(g.preset(), 1);
}

TEST_F(ChannelGovernorTest, NoCostFigureMeansPresetFive) {
  ChannelGovernor g(&shared_);
  g.Start(0);
  const GovernorPicture p = Picture(704, 576, 25, 1);
  const std::vector<FrameChoice> choices = RunFrames(&g, p, 0, 50);
  for (const FrameChoice& c : choices) EXPECT_FALSE(c.drop);
  EXPECT_EQ(g.preset(), 5);
  EXPECT_EQ(shared_.accumulator.load(), 0);
}

TEST_F(ChannelGovernorTest, LeadClearsTheAccumulatorEachSecond) {
  ChannelGovernor lead(&shared_), other(&shared_);
  lead.Start(0);
  other.Start(1);
  other.AddMainCost(300, 352, 288);
  lead.AddMainCost(200, 352, 288);
  other.AddSubCost(100, 352, 288);
  EXPECT_EQ(shared_.accumulator.load(), 600);
  EXPECT_EQ(other.last_cost(), 300);
  other.EndOfFrame(25, 25);  // not the lead
  EXPECT_EQ(shared_.accumulator.load(), 600);
  lead.EndOfFrame(24, 25);
  EXPECT_EQ(shared_.accumulator.load(), 600);
  lead.EndOfFrame(25, 25);
  EXPECT_EQ(shared_.accumulator.load(), 0);
}

TEST_F(ChannelGovernorTest, CostAverageSettlesAfterThirteenSamples) {
  ChannelGovernor g(&shared_);
  g.Start(0);
  shared_.judged = true;  // as if the lead had judged the load
  const GovernorPicture p = Picture(352, 288, 25, 2);
  shared_.lead = 1;  // this channel does not lead
  for (int i = 0; i < 13; ++i) g.AddMainCost(1000, 352, 288);
  g.Decide(3, p);
  EXPECT_EQ(g.cost_average(), 1000);
  EXPECT_EQ(g.SubPreset(p), 5);
  for (int i = 0; i < 13; ++i) g.AddMainCost(5000, 352, 288);
  g.Decide(6, p);
  EXPECT_EQ(g.cost_average(), 5000);
  EXPECT_EQ(g.SubPreset(p), 4);
}

}  // namespace
}  // namespace encoril::test
