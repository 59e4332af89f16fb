// StreamOutput: how an encoder thread puts its packets into the channel's
// ring. A frame the ring cannot take is lost, and with it the reference of
// every frame that follows; so after a lost frame of a stream the stream's
// non-key frames are held back until a key frame is written, and the caller
// asks its encoder for that key frame.
#pragma once

#include <atomic>
#include <cstdint>

#include "stream_ring.h"

namespace encoril {

class StreamOutput {
 public:
  void Bind(StreamRing* ring, int channel) {
    ring_ = ring;
    channel_ = channel;
  }
  // Encoder-thread start: nothing is held back.
  void Restart() {
    main_needs_key_ = false;
    sub_needs_key_ = false;
  }

  // False when the packet was not written; the caller then requests a key
  // frame of that stream.
  bool WriteMain(bool key, const uint8_t* data, int length);
  // A skipped main frame: type 0x01 with 4 zero bytes.
  bool WriteSkip();
  bool WriteSub(bool key, const uint8_t* data, int length);
  // The sub-stream twin of a skipped frame: type 0x11 with 4 zero bytes.
  bool WriteSubSkip();
  // A 102-byte motion report, only with 8193 bytes free.
  bool WriteMotion(const uint8_t* report, int length);

  bool main_needs_key() const { return main_needs_key_; }
  bool sub_needs_key() const { return sub_needs_key_; }
  int64_t dropped() const { return dropped_.load(); }

 private:
  bool WriteFrame(uint8_t type, bool key, const uint8_t* data, int length, bool* needs_key);

  StreamRing* ring_ = nullptr;
  int channel_ = 0;
  bool main_needs_key_ = false;
  bool sub_needs_key_ = false;
  std::atomic<int64_t> dropped_{0};
};

}  // namespace encoril
