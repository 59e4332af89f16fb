// The client-load table and when its settings reach the host.
#include "base/client_load.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace castrel {
namespace {

// Checks which encoder settings reach the host callback as the number of viewers changes, and when
// nothing is sent. Record stands in for the host and appends its arguments to a global list, which
// the fixture empties before each test. The tests compare that list with the state kept in
// ChannelLoad.
std::vector<std::array<int, 7>> g_calls;

void __stdcall Record(int channel, int on, int frameDivisor, int fps, int quant, int kbit, int keyInterval) {
  g_calls.push_back({channel, on, frameDivisor, fps, quant, kbit, keyInterval});
}

class ClientLoad : public ::testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
};

// The counts 3 and 4, 5 and 9, and 10 and 1000 probe both ends of a row. A fresh ChannelLoad each
// time makes every row a change, so exactly one call is expected.
TEST_F(ClientLoad, TableRows) {
  struct Row {
    int n;
    std::array<int, 6> settings;
  } rows[] = {
      {1, {1, 1, 18, 5, 360, 72}}, {2, {1, 0, 9, 5, 180, 50}},  {3, {1, 0, 6, 5, 90, 26}},
      {4, {1, 0, 6, 5, 90, 26}},   {5, {1, 0, 3, 6, 40, 12}},   {9, {1, 0, 3, 6, 40, 12}},
      {10, {1, 0, 2, 7, 30, 10}},  {1000, {1, 0, 2, 7, 30, 10}},
  };
  for (const Row& r : rows) {
    ChannelLoad load;
    g_calls.clear();
    ASSERT_TRUE(ConsultLoadTable(Record, 2, r.n, &load)) << r.n;
    ASSERT_EQ(g_calls.size(), 1u);
    std::array<int, 7> want = {2, r.settings[0], r.settings[1], r.settings[2], r.settings[3], r.settings[4],
                               r.settings[5]};
    EXPECT_EQ(g_calls[0], want) << r.n;
    EXPECT_EQ(load.subStreamKbit, r.settings[4]);
  }
  EXPECT_EQ(LoadRowFor(0), nullptr);
  EXPECT_EQ(LoadRowFor(-3), nullptr);
}

// Going from 4 viewers to 3 stays on the 90 kbit row. Zero viewers match no row and leave the
// stored 90 as it is; closing is a separate call.
TEST_F(ClientLoad, SameRowOrNoViewersSendsNothing) {
  ChannelLoad load;
  EXPECT_TRUE(ConsultLoadTable(Record, 0, 4, &load));
  EXPECT_FALSE(ConsultLoadTable(Record, 0, 3, &load));  // same row: kbit 90 already
  EXPECT_FALSE(ConsultLoadTable(Record, 0, 0, &load));
  EXPECT_EQ(load.subStreamKbit, 90);
  EXPECT_EQ(g_calls.size(), 1u);
}

// One viewer already gives 360 kbit, the closing value too, so this fails if closing is skipped
// whenever the kbit is unchanged.
TEST_F(ClientLoad, CloseAlwaysSendsTheClosingSettings) {
  ChannelLoad load;
  ASSERT_TRUE(ConsultLoadTable(Record, 1, 1, &load));
  EXPECT_EQ(load.subStreamKbit, 360);  // the same kbit as the closing settings
  load.loadValue = 3;
  CloseSubStream(Record, 1, &load);
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[1], (std::array<int, 7>{1, 0, 1, 20, 6, 360, 80}));
  EXPECT_EQ(load.subStreamKbit, 0);
  EXPECT_EQ(load.loadValue, 0);
  // After closing, one viewer opens the sub stream again.
  EXPECT_TRUE(ConsultLoadTable(Record, 1, 1, &load));
}

TEST_F(ClientLoad, NoCallbackSendsNothing) {
  ChannelLoad load;
  // The stored kbit must stay 0 as well, so the row still counts as new once a callback exists.
  EXPECT_FALSE(ConsultLoadTable(nullptr, 0, 1, &load));
  EXPECT_EQ(load.subStreamKbit, 0);
  load.loadValue = 2;
  CloseSubStream(nullptr, 0, &load);
  EXPECT_EQ(load.loadValue, 0);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(ClientLoad, ReEvaluateAllConsultsChannelsWithSubStreamUsers) {
  ChannelLoad loads[4];
  loads[2].subStreamKbit = 40;  // already on the row for 5..9
  std::vector<DWORD> sleeps;
  LoadChannels channels;
  channels.channelCount = 4;
  channels.loadOf = [&](int ch) { return &loads[ch]; };
  channels.hasSubStreamUsers = [](int ch) { return ch != 1; };
  channels.sleep = [&](DWORD ms) { sleeps.push_back(ms); };
  // Channel 1 has no sub stream users and channel 2 already has 40 kbit, so only 0 and 3 are sent.
  EXPECT_EQ(ReEvaluateAllChannels(Record, channels, 4, 2), 2);  // 6 viewers
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0][0], 0);
  EXPECT_EQ(g_calls[1][0], 3);
  EXPECT_EQ(g_calls[1][5], 40);
  EXPECT_EQ(sleeps, (std::vector<DWORD>{10, 10}));
  EXPECT_EQ(loads[1].subStreamKbit, 0);

  g_calls.clear();
  sleeps.clear();
  LoadChannels one = channels;
  // With the stored rates back at 0, channel 2 counts as changed again, which makes three calls;
  // channel 1 is still skipped.
  for (ChannelLoad& l : loads) l.subStreamKbit = 0;
  EXPECT_EQ(ReEvaluateAllChannels(Record, one, 1), 3);
  EXPECT_TRUE(sleeps.empty());  // one remote viewer: no pauses
}

}  // namespace
}  // namespace castrel
