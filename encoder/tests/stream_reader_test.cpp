// The reader thread against a ring the test writes into directly.

#include "stream_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "stream_packet.h"

namespace encoril::test {
namespace {

struct Seen {
  int channel;
  uint32_t type;
  std::vector<uint8_t> data;
};

// The callback is a plain function; the test it serves is the only one in
// its process (each test runs as its own process), so a global is enough.
std::mutex g_mutex;
std::condition_variable g_cv;
std::vector<Seen> g_seen;
std::atomic<bool> g_block{false};
std::atomic<int> g_key_requests{0};

int __stdcall Record(int channel, const void* data, int length, unsigned type) {
  std::unique_lock<std::mutex> lock(g_mutex);
  const auto* p = static_cast<const uint8_t*>(data);
  g_seen.push_back(Seen{channel, type, std::vector<uint8_t>(p, p + length)});
  g_cv.notify_all();
  g_cv.wait(lock, [] { return !g_block.load(); });
  return 0;
}

class StreamReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_seen.clear();
      g_block.store(false);
    }
    ASSERT_TRUE(ring_.Attach(buffer_.data(), kStreamRingSize));
    callback_.store(&Record);
    started_.store(1);
    binding_.ring = &ring_;
    binding_.channel = 3;
    binding_.callback = &callback_;
    binding_.started = &started_;
    binding_.request_key_frames = [] { g_key_requests.fetch_add(1); };
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_block.store(false);
      g_cv.notify_all();
    }
    reader_.Stop();
  }
  void Write(uint8_t type, int length, uint8_t fill) {
    std::vector<uint8_t> payload(size_t(length), fill);
    ASSERT_TRUE(ring_.WritePacket(dvr::MakeStreamTag(type, 3), payload.data(), length));
  }
  bool WaitSeen(size_t n) {
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_cv.wait_for(lock, std::chrono::seconds(10), [&] { return g_seen.size() >= n; });
  }
  void WaitEmpty() {
    for (int i = 0; i < 500 && ring_.Waiting() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<Seen> Seen_() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_seen;
  }

  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kStreamRingSize);
  StreamRing ring_;
  std::atomic<StreamReadCallback> callback_{nullptr};
  std::atomic<int> started_{0};
  ReaderBinding binding_;
  StreamReader reader_;
};

TEST_F(StreamReaderTest, WrappedPacketArrivesWholeAndInOrder) {
  ASSERT_TRUE(reader_.Start(binding_));
  // Consume the ring up to near its end first, so the third packet wraps.
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> payload(100000);
    for (size_t k = 0; k < payload.size(); ++k) payload[k] = uint8_t(k + i);
    ASSERT_TRUE(ring_.WritePacket(dvr::MakeStreamTag(i == 0 ? dvr::kPacketMainKey : dvr::kPacketMainOther, 3), payload.data(),
                                  int(payload.size())));
    ASSERT_TRUE(WaitSeen(size_t(i + 1)));
    const Seen s = Seen_().back();
    EXPECT_EQ(s.channel, 3);
    EXPECT_EQ(s.type, i == 0 ? 0x00000000u : 0x01000000u);
    EXPECT_EQ(s.data, payload) << "packet " << i;
  }
}

TEST_F(StreamReaderTest, WithoutCallbackPacketsAreConsumed) {
  callback_.store(nullptr);
  ASSERT_TRUE(reader_.Start(binding_));
  for (int i = 0; i < 40; ++i) {
    // 40 x 20 KB is more than the ring holds: only consumption makes room.
    while (ring_.Free() < 30000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Write(i == 0 ? dvr::kPacketMainKey : dvr::kPacketMainOther, 20000, uint8_t(i));
  }
  WaitEmpty();
  EXPECT_EQ(ring_.Waiting(), 0);
  EXPECT_TRUE(Seen_().empty());
}

TEST_F(StreamReaderTest, HostThatFallsBehindLosesFramesUpToTheNextKeyFrame) {
  ASSERT_TRUE(reader_.Start(binding_));
  g_block.store(true);
  Write(dvr::kPacketMainKey, 1000, 1);
  ASSERT_TRUE(WaitSeen(1));
  // While the callback blocks, more than 0x30000 bytes pile up.
  for (int i = 0; i < 9; ++i) Write(dvr::kPacketMainOther, 25000, 2);
  Write(dvr::kPacketSubOther, 1000, 3);
  ASSERT_GT(ring_.Waiting(), kReaderBacklogLimit);
  const int requests_before = g_key_requests.load();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_block.store(false);
    g_cv.notify_all();
  }
  WaitEmpty();
  EXPECT_GT(g_key_requests.load(), requests_before) << "the encoder is asked for a key frame";
  // Frames written after the loss wait for the key frame too.
  Write(dvr::kPacketMainOther, 500, 4);
  Write(dvr::kPacketSubOther, 500, 5);
  Write(dvr::kPacketMainKey, 700, 6);
  Write(dvr::kPacketMainOther, 300, 7);
  ASSERT_TRUE(WaitSeen(3));
  const auto seen = Seen_();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].type, 0x00000000u);
  EXPECT_EQ(seen[1].data.size(), 700u);
  EXPECT_EQ(seen[2].type, 0x01000000u);
  EXPECT_EQ(reader_.ring_resets(), 1);
}

TEST_F(StreamReaderTest, DamagedRingIsEmptiedAndResumesAtKeyFrame) {
  struct Case {
    const char* what;
    uint8_t type;
    int length;
  } cases[] = {
      {"type 0x05", 0x05, 64},
      {"main frame of 102400 bytes", dvr::kPacketMainOther, 102400},
      {"main key frame of 102400 bytes", dvr::kPacketMainKey, 102400},
      {"motion report of 64 bytes", dvr::kPacketMotion, 64},
  };
  ASSERT_TRUE(reader_.Start(binding_));
  size_t expected = 0;
  int64_t resets = 0;
  for (const Case& c : cases) {
    Write(c.type, c.length, 0xEE);
    ++resets;
    for (int i = 0; i < 500 && reader_.ring_resets() < resets; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(reader_.ring_resets(), resets) << c.what;
    // The lost packet may have been the reference: other frames wait for
    // the key frame.
    Write(dvr::kPacketMainOther, 100, 9);
    Write(dvr::kPacketMainKey, 200, 10);
    ++expected;
    ASSERT_TRUE(WaitSeen(expected)) << c.what;
  }
  for (const Seen& s : Seen_()) {
    EXPECT_EQ(s.type, 0x00000000u);
    EXPECT_EQ(s.data.size(), 200u) << "no 102400-byte frame and no damaged packet is delivered";
  }
}

TEST_F(StreamReaderTest, MotionReportReachesCallbackEvenBeforeStart) {
  started_.store(0);
  ASSERT_TRUE(reader_.Start(binding_));
  std::vector<uint8_t> report(102, 0);
  report[0] = 1;
  report[1] = 1;
  report[2] = 5;
  ASSERT_TRUE(ring_.WritePacket(dvr::MakeStreamTag(dvr::kPacketMotion, 3), report.data(), 102, kMotionMinFree));
  ASSERT_TRUE(WaitSeen(1));
  const Seen s = Seen_()[0];
  EXPECT_EQ(s.type, 0x08000000u);
  EXPECT_EQ(s.data, report);
  // A frame met while the started flag is clear empties the ring.
  Write(dvr::kPacketMainKey, 100, 1);
  for (int i = 0; i < 500 && reader_.ring_resets() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(reader_.ring_resets(), 1);
  EXPECT_EQ(Seen_().size(), 1u);
  // That reset lost a frame too: once started, frames wait for a key frame.
  started_.store(1);
  Write(dvr::kPacketMainOther, 100, 2);
  Write(dvr::kPacketMainKey, 300, 3);
  ASSERT_TRUE(WaitSeen(2));
  const auto seen = Seen_();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].type, 0x00000000u);
  EXPECT_EQ(seen[1].data.size(), 300u);
}

}  // namespace
}  // namespace encoril::test
