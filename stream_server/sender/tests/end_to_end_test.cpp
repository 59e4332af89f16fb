// The senders end to end: the stream server of libCastrel on loopback and
// viewers of the viewer library (Vantorcore). A UDP viewer that loses
// packets on purpose, and a slow TCP viewer beside a fast one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "Castrel.h"
#include "numbered_frames.h"
#include "stream_server_harness.h"
#include "stream_header.h"
#include "vantorcore.h"

namespace {

using namespace std::chrono_literals;

using castrel::test::IntactFrame;
using castrel::test::MakeFrame;
using castrel::test::Next;

// What one viewer received.
struct Viewer {
  std::mutex lock;
  std::vector<long> frames;  // numbers of intact frames, -1 for a damaged one
  int keyFrames = 0;
  std::chrono::milliseconds delayPerUnit{0};  // a slow reader

  static void OnUnit(void* user, const VcUnit* unit) {
    Viewer* v = static_cast<Viewer*>(user);
    if (unit->unitType == 0 || unit->unitType == 1) {
      std::lock_guard<std::mutex> g(v->lock);
      v->frames.push_back(IntactFrame(unit->data, unit->length));
      v->keyFrames += unit->unitType == 0;
    }
    if (v->delayPerUnit.count() > 0) std::this_thread::sleep_for(v->delayPerUnit);
  }
  std::vector<long> Frames() {
    std::lock_guard<std::mutex> g(lock);
    return frames;
  }
};

VcSession* Join(uint16_t port, uint8_t connectType, uint8_t clientId, Viewer* viewer, int dropPerThousand) {
  VcLoginParams p{};
  p.serverAddress = "127.0.0.1";
  p.port = port;
  p.connectType = connectType;
  p.channel = 0;
  p.clientId = clientId;
  p.user = "viewer";
  p.password = "";
  p.localAddress = "127.0.0.1";
  p.dropPerThousand = dropPerThousand;
  p.dropSeed = 4242;
  VcCallbacks cb{};
  cb.onUnit = &Viewer::OnUnit;
  cb.user = viewer;
  VcSession* s = nullptr;
  int r = VcConnect(&p, &cb, &s, nullptr);
  EXPECT_EQ(r, connectType) << "login result";
  return r == connectType ? s : nullptr;
}

// Writes frames at 25 a second, a key frame each second.
uint32_t WriteStream(std::chrono::milliseconds duration, int keyType, int otherType, size_t keyBytes, size_t minP,
                     size_t maxP, const std::function<void()>& eachFrame = nullptr) {
  auto start = std::chrono::steady_clock::now();
  uint32_t x = 999;
  uint32_t n = 0;
  for (;; ++n) {
    auto due = start + n * 40ms;
    if (due - start >= duration) break;
    std::this_thread::sleep_until(due);
    bool key = n % 25 == 0;
    std::vector<uint8_t> f = MakeFrame(n, key ? keyBytes : minP + Next(x) % (maxP - minP));
    MP4_ServerWriteData(0, f.data(), int(f.size()), key ? keyType : otherType, 0);
    if (eachFrame) eachFrame();
  }
  return n;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    port = castrel::test::StartServer(2);
    ASSERT_NE(port, 0);
    castrel::test::WriteHeader(0, castrel::test::Header(352, 288));
  }
  void TearDown() override { MP4_ServerStop(); }
  uint16_t port = 0;
};

TEST_F(EndToEnd, AUdpViewerLosingFivePercentRebuildsEveryFrameItAcknowledgesOver30s) {
  Viewer viewer;
  VcSession* s = Join(port, VC_CONNECT_UDP, 7, &viewer, 50);
  ASSERT_NE(s, nullptr);
  // UDP viewers get the sub stream.
  uint32_t written = WriteStream(30s, MP4_SERVER_SUB_KEY, MP4_SERVER_SUB_OTHER, 6000, 600, 2400);
  std::this_thread::sleep_for(1s);
  VcStats stats{};
  VcGetStats(s, &stats);
  VcClose(s);

  std::vector<long> frames = viewer.Frames();
  ASSERT_FALSE(frames.empty());
  int damaged = 0, keys = 0;
  long previous = -1;
  for (long f : frames) {
    if (f < 0) {
      ++damaged;
      continue;
    }
    EXPECT_GT(f, previous);  // in order, never twice
    previous = f;
    keys += f % 25 == 0;
  }
  EXPECT_EQ(damaged, 0);
  EXPECT_GT(stats.droppedOnPurpose, 0u);
  EXPECT_GT(stats.duplicates + stats.acks, 0u);
  // Losses inside a frame are sent again; a frame whose last packet is lost
  // is given up and the sender starts again at the next key frame. So most
  // key frames come through, and frames between them as well.
  EXPECT_GE(keys * 4, int(written / 25) * 3);
  EXPECT_GT(frames.size(), size_t(keys));
  RecordProperty("written", int(written));
  RecordProperty("rebuilt", int(frames.size()));
  RecordProperty("droppedOnPurpose", int(stats.droppedOnPurpose));
  RecordProperty("resentReceived", int(stats.duplicates));
}

TEST_F(EndToEnd, ASlowTcpViewerIsCutWhileAFastViewerOfTheChannelGetsEveryFrame) {
  // Short sender queues, so the slow viewer's backlog is cut within a second.
  ASSERT_TRUE(MP4_ServerSetBufNum(0, 40));
  Viewer fast, slow;
  VcSession* fs = Join(port, VC_CONNECT_TCP, 1, &fast, 0);
  ASSERT_NE(fs, nullptr);
  // About 25 x 40 kB a second; the slow viewer takes 2.5 frames a second.
  slow.delayPerUnit = 400ms;
  VcSession* ss = Join(port, VC_CONNECT_TCP, 2, &slow, 0);
  ASSERT_NE(ss, nullptr);
  std::this_thread::sleep_for(300ms);

  bool sawLackOfBandwidth = false;
  uint32_t written = WriteStream(8s, MP4_SERVER_MAIN_KEY, MP4_SERVER_MAIN_OTHER, 60000, 30000, 50000, [&] {
    uint16_t state = 0;
    if (MP4_ServerGetState(&state) && state >= 100) sawLackOfBandwidth = true;
  });
  for (int i = 0; i < 300 && fast.Frames().size() < written; ++i) std::this_thread::sleep_for(10ms);
  std::vector<long> slowFrames = slow.Frames();
  VcClose(fs);
  VcAbandon(ss);

  std::vector<long> fastFrames = fast.Frames();
  ASSERT_EQ(fastFrames.size(), written);
  for (uint32_t i = 0; i < written; ++i) ASSERT_EQ(fastFrames[i], long(i));

  ASSERT_FALSE(slowFrames.empty());
  EXPECT_LT(slowFrames.size(), written / 5);
  bool gap = false;
  for (size_t i = 0; i < slowFrames.size(); ++i) {
    ASSERT_GE(slowFrames[i], 0) << "damaged frame";
    if (i > 0) {
      EXPECT_GT(slowFrames[i], slowFrames[i - 1]);
      gap |= slowFrames[i] != slowFrames[i - 1] + 1;
    }
  }
  EXPECT_TRUE(gap) << "the slow viewer's frames were not cut";
  EXPECT_TRUE(sawLackOfBandwidth) << "the channel's state never showed a slow-link viewer";
}

}  // namespace
