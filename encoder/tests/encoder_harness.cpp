/*
 * Drives a channel encoder from a test: frames go into its queue, the encoder's thread works on
 * them, and the packets are read back from its ring. Two clocks are involved. The encoder's time
 * is a fake clock, moved by the gap given with each frame and by the pacer's sleeps, while the
 * harness waits for the thread in real time, for ten seconds at most. Start() has to succeed
 * before frames are fed. The pictures have two bytes per pixel, luma first.
 */
#include "encoder_harness.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "frame_pacer.h"
#include "platform/clock.h"

namespace encoril::test {

namespace {
// Pacing costs no real time this way but still shows on the fake clock, where tests can measure
// it.
void AdvanceInsteadOfSleeping(DWORD ms) { DvrClockAdvance(ms); }
}  // namespace

// The fake clock and the sleep hook are in place before Start() can set the thread going, and size
// and settings are given before Allocate().
EncoderHarness::EncoderHarness(const HarnessOptions& options)
    : options_(options), encoder_(std::make_unique<ChannelEncoder>()) {
  DvrClockUseFake(TRUE);
  FramePacer::SetSleepForTesting(&AdvanceInsteadOfSleeping);
  encoder_->SetSize(options.width, options.height, options.total_channels);
  encoder_->SetSettings(options.settings);
  encoder_->Allocate(options.channel);
}

EncoderHarness::~EncoderHarness() {
  // The encoder goes first, while the hook and the fake clock that its thread uses are still in
  // place.
  encoder_.reset();
  FramePacer::SetSleepForTesting(nullptr);
  DvrClockUseFake(FALSE);
}

bool EncoderHarness::Start() { return encoder_->Start(options_.codec); }

std::vector<Packet> EncoderHarness::Drain() {
  std::vector<Packet> out;
  StreamRing& ring = encoder_->ring();
  uint8_t header[8];
  // Header and packet are copied without being consumed, and Skip comes only after the whole
  // packet was read. A packet that is not complete yet stays in the ring for a later call.
  while (ring.PeekCopy(0, header, 8)) {
    uint32_t tag;
    int32_t length;
    std::memcpy(&tag, header, 4);
    std::memcpy(&length, header + 4, 4);
    Packet p;
    // Header bytes 00 03 00 11 read as 0x11000300: type 0x11, channel 3.
    p.type = uint8_t(tag >> 24);
    p.channel = int((tag >> 8) & 0xFF);
    p.bytes.resize(8 + size_t(length));
    if (!ring.PeekCopy(0, p.bytes.data(), 8 + length)) break;
    ring.Skip(8 + length);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<Packet> EncoderHarness::WaitForMainPacket() {
  std::vector<Packet> got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    bool have_main = false;
    for (Packet& p : Drain()) {
      have_main = have_main || p.main();
      got.push_back(std::move(p));
    }
    if (have_main) {
      // The encoder may still add the sub twin of a skipped frame.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      for (Packet& p : Drain()) got.push_back(std::move(p));
      return got;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Sub or motion packets collected before the time ran out are dropped, so an empty result means
  // that no main packet came.
  return {};
}

std::vector<Packet> EncoderHarness::Feed(const std::vector<uint8_t>& frame, uint32_t gap_ms) {
  // The clock moves before the frame is queued, so the frame arrives gap_ms after the one before.
  // An empty result can also mean that the queue did not take it.
  DvrClockAdvance(gap_ms);
  if (QueueFrame(encoder_->queue(), encoder_->width(), encoder_->height(), frame.data(), int(frame.size()),
                 nullptr, 0) != kFrameQueued) {
    return {};
  }
  return WaitForMainPacket();
}

std::vector<Packet> EncoderHarness::FeedAndSettle(const std::vector<uint8_t>& frame, uint32_t gap_ms) {
  // Read before the frame is queued, or a fast encoder could count it first and the loop below
  // would wait for a change already past.
  const int64_t frames = encoder_->stats().frames.load();
  DvrClockAdvance(gap_ms);
  if (QueueFrame(encoder_->queue(), encoder_->width(), encoder_->height(), frame.data(), int(frame.size()),
                 nullptr, 0) != kFrameQueued) {
    return {};
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The round is over when the slot is back with the producer: the queue
  // is empty again.
  while (std::chrono::steady_clock::now() < deadline &&
         (encoder_->stats().frames.load() == frames || encoder_->queue().ConsumerPeek() != nullptr)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A failed encode pauses before its next round; give the packets time.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  return Drain();
}

std::vector<Packet> EncoderHarness::FeedWithMap(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& map,
                                                uint32_t gap_ms) {
  DvrClockAdvance(gap_ms);
  if (QueueFrame(encoder_->queue(), encoder_->width(), encoder_->height(), frame.data(), int(frame.size()),
                 map.data(), int(map.size())) != kFrameQueued) {
    return {};
  }
  return WaitForMainPacket();
}

// The width must be above 64, or the modulo below divides by zero. At width 352 the span is 288:
// index 72 puts the square at the right edge, x 288, and index 73 gives 576 - 292 = 284, on its
// way back.
std::vector<uint8_t> MovingFrame(int width, int height, int index) {
  std::vector<uint8_t> f(size_t(width) * height * 2);
  // 4 pixels a frame, turning at the edges: no jump the codec would take
  // for a scene change.
  const int span = width - 64;
  const int step = (index * 4) % (2 * span);
  const int square_x = step < span ? step : 2 * span - step;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool in_square = x >= square_x && x < square_x + 64 && y >= 64 && y < 128;
      const uint8_t luma = in_square ? 230 : uint8_t(40 + (x + y) / 8 % 120);
      uint8_t* p = &f[(size_t(y) * width + x) * 2];
      p[0] = luma;
      p[1] = (x & 1) ? 140 : 110;
    }
  }
  return f;
}

// A checkerboard of 16 pixel squares with luma 60 and 140. It depends on the size alone, so
// repeated calls give identical bytes, as a still scene needs.
std::vector<uint8_t> StillFrame(int width, int height) {
  std::vector<uint8_t> f(size_t(width) * height * 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &f[(size_t(y) * width + x) * 2];
      p[0] = uint8_t(60 + (x / 16 + y / 16) % 2 * 80);
      p[1] = 128;
    }
  }
  return f;
}

}  // namespace encoril::test
