// Many TCP viewers on loopback receive every frame written at 25 frames a
// second, byte for byte (a short run; bench/stream_server runs 60 s).
#include <gtest/gtest.h>

#include <memory>

#include "stream_server_harness.h"

using namespace castrel::test;

namespace {

// Connects all viewers, writes each channel from its own thread in real time, then compares what
// every viewer holds with frames built afresh. Viewers are stored channel by channel, and the
// check relies on that order to know which frames each should have.
void RunNoLoss(int channels, int viewersPerChannel, int frames) {
  const uint16_t port = StartServer(channels);
  ASSERT_NE(port, 0);
  for (int c = 0; c < channels; ++c) WriteHeader(c, Header(704, 576));

  std::vector<std::unique_ptr<Viewer>> viewers;
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < viewersPerChannel; ++i) {
      viewers.push_back(std::make_unique<Viewer>());
      ASSERT_EQ(viewers.back()->Connect(port, 1, uint8_t(c), uint8_t(i)), 1);
    }
  }
  // Writing starts only when all viewers are active, since one that joined later would miss the
  // first frames.
  for (int c = 0; c < channels; ++c) ASSERT_TRUE(WaitForActive(c, viewersPerChannel, 20000)) << "channel " << c;

  // The frames of a channel: a key frame a second, as an encoder writes them.
  auto frameOf = [](int c, int f) {
    const int type = f % 25 == 0 ? 0 : 1;
    // The size depends only on the frame number, so the check can rebuild it: frame 25 has 8000
    // bytes, frame 8 has 1600.
    return Frame(c, type, f, type == 0 ? 8000 : 1500 + size_t(f % 7) * 100);
  };
  std::vector<std::thread> writers;
  for (int c = 0; c < channels; ++c) {
    writers.emplace_back([c, frames, &frameOf] {
      auto next = std::chrono::steady_clock::now();
      for (int f = 0; f < frames; ++f) {
        WriteFrame(c, f % 25 == 0 ? 0 : 1, frameOf(c, f));
        // Deadlines add up from the start, so a late write is caught up and 75 frames still take 3
        // s.
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
      }
    });
  }
  for (auto& w : writers) w.join();

  for (size_t v = 0; v < viewers.size(); ++v) {
    ASSERT_TRUE(WaitFor([&] { return viewers[v]->UnitCount() >= size_t(frames); }, 20000))
        << "viewer " << v << " has " << viewers[v]->UnitCount();
  }
  // Leaves time for a surplus unit to arrive before the exact count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (size_t v = 0; v < viewers.size(); ++v) {
    // With 16 viewers per channel, viewer 35 belongs to channel 2.
    const int c = int(v) / viewersPerChannel;
    const auto units = viewers[v]->Units();
    ASSERT_EQ(units.size(), size_t(frames)) << "viewer " << v;
    for (int f = 0; f < frames; ++f) {
      ASSERT_TRUE(units[size_t(f)].bytes == frameOf(c, f)) << "viewer " << v << " frame " << f;
      // Numbering starts at 1 and is one byte wide: frame 254 would carry 255 and frame 255 would
      // carry 0.
      ASSERT_EQ(units[size_t(f)].sequence, (f + 1) % 256);
    }
    EXPECT_EQ(viewers[v]->Stats().lostFrames, 0u);
  }
  for (auto& v : viewers) v->Close();
  MP4_ServerStop();
}

TEST(ServerLoadTest, SixtyFourViewersOfOneChannelGetEveryFrame) { RunNoLoss(1, 64, 75); }

TEST(ServerLoadTest, EightChannelsOfSixteenViewersGetEveryFrame) { RunNoLoss(8, 16, 75); }

}  // namespace
