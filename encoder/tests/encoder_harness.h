// Drives one ChannelEncoder frame by frame, the way the host does, and reads
// the packets it writes straight from its ring. Time is the fake clock: the
// harness moves it by the gap between frames and the encoder's pacing
// sleeps move it too, so a frame round never waits for real time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "channel_encoder.h"

namespace encoril::test {

struct Packet {
  uint8_t type = 0;
  int channel = 0;
  std::vector<uint8_t> bytes;  // header and payload as they lay in the ring
  const uint8_t* payload() const { return bytes.data() + 8; }
  size_t length() const { return bytes.size() - 8; }
  bool main() const { return type == 0x00 || type == 0x01; }
  bool skip() const { return type == 0x01 && length() == 4; }
};

struct HarnessOptions {
  int channel = 0;
  int width = 352;
  int height = 288;
  int total_channels = 1;
  int codec = 0;
  MainStreamSettings settings;
};

class EncoderHarness {
 public:
  explicit EncoderHarness(const HarnessOptions& options);
  ~EncoderHarness();

  ChannelEncoder& encoder() { return *encoder_; }
  bool Start();

  // Queues one frame `gap_ms` after the previous one and waits until the
  // encoder has written its main packet. Returns the packets of that frame
  // (a motion report and sub packets before the main packet; the sub twin of
  // a skipped frame after it), or an
  // empty list when nothing came within a few seconds.
  std::vector<Packet> Feed(const std::vector<uint8_t>& frame, uint32_t gap_ms = 40);
  // Queues one frame and waits until the encoder has taken it and finished
  // its round; returns whatever packets it wrote (possibly none).
  std::vector<Packet> FeedAndSettle(const std::vector<uint8_t>& frame, uint32_t gap_ms = 40);
  std::vector<Packet> FeedWithMap(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& map,
                                  uint32_t gap_ms = 40);

 private:
  std::vector<Packet> WaitForMainPacket();
  std::vector<Packet> Drain();

  HarnessOptions options_;
  std::unique_ptr<ChannelEncoder> encoder_;
};

// A picture that changes everywhere a little each frame: a gradient with a
// bright square that moves 4 pixels a frame. Never judged static.
std::vector<uint8_t> MovingFrame(int width, int height, int index);
// A fixed picture (the same bytes every call for one size).
std::vector<uint8_t> StillFrame(int width, int height);

}  // namespace encoril::test
