// Codec other than 0: the Windows Media Video 9 compressor ("vidc"/"WMV3")
// reached through the platform's video compression manager (libDvrVcm).
//
// This platform ships no WMV3 compressor, so in the product Start() shows
// the "Error Init compressor!" box and fails, and the channel runs without an
// encoder thread. Tests register a fake compressor under "WMV3" to check the
// state edits and the key-frame logic.
//
// Like VelkencEncoder, no call takes a lock: the caller holds the
// ChannelEncoder's encoder lock around Reconfigure() and Compress().
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "backends/codec_settings.h"

namespace encoril {

// Milliseconds the compressor is given to settle after its state was set.
// Start() waits itself; after Reconfigure() the caller waits this long once
// it has left the encoder lock.
constexpr unsigned kCompressorSettleMs = 100;

// Quality for a quantiser: 0..2 -> 90, 3 -> 86, ... 9 -> 50, other -> 40.
int CompressorQuality(int quantiser);

// Key distance written into the codec state: s = key interval / frame rate
// (1 when s <= 0 or s > 10), D = frame rate * s * 1000 / 30.
int CompressorKeyDistance(int key_interval, int frame_rate);

// Smallest codec state the edits fit in (the 64 bytes copied to 2312).
constexpr size_t kCompressorStateMinSize = 2312 + 64;

// Applies the WMV9 edits to a codec state read from the compressor: the
// option text at 284, bytes 1680 and 1692 cleared, the quality at 1724, the
// key distance at 1728 (16-bit little-endian), and 64 bytes from 1680 copied
// to 2312. A state shorter than kCompressorStateMinSize is refused (false,
// state untouched).
bool EditCompressorState(uint8_t* state, size_t size, int quantiser, int key_interval,
                         int frame_rate);

class CompressorBackend {
 public:
  CompressorBackend();
  ~CompressorBackend();  // ends compression and closes the compressor
  CompressorBackend(const CompressorBackend&) = delete;
  CompressorBackend& operator=(const CompressorBackend&) = delete;

  // Capture start: opens the compressor when none is open (failure: the
  // "Error Init compressor!" box), edits and sets its state (waiting
  // kCompressorSettleMs), then compress-begin (failure: "ICCompress error
  // begin"). False fails the start: no thread, no packets.
  bool Start(const CodecSettings& settings);

  // Quantiser, bit rate or key interval changed while running: compress-end,
  // state edit and compress-begin again for the current picture size.
  // Returns false when any step failed (the steps still all run); the
  // exports do not report it. The caller waits kCompressorSettleMs after it
  // has left the encoder lock.
  bool Reconfigure(const CodecSettings& settings);

  // Compresses one YUY2 frame (width * height * 2 bytes) into `out`, which
  // holds `out_room` bytes (CodecOutputRoom). Returns the packet length, or
  // -1 when the compressor refused the frame or is not started (no packet).
  // *key_frame is true when the compressor marked the frame as a key frame.
  // Every call, refused or not, advances the compressor's frame number.
  int Compress(const uint8_t* yuy2, uint8_t* out, size_t out_room, bool key_request,
               bool* key_frame);

  // Thread end: compress-end, then close. Both are safe to repeat.
  void End();
  void Close();

  bool is_open() const { return compressor_ != nullptr; }
  int frame_number() const { return frame_number_; }
  // Copies the first `bytes` of the format data the compressor put behind
  // the 40-byte output header (zeros before it has begun). Files that carry
  // the compressed stream need them as their format's tail.
  void CopyOutputFormatTail(uint8_t* out, size_t bytes) const;

 private:
  bool SetUpState(const CodecSettings& settings);
  bool BeginCompression();
  void FillFormats(int width, int height);

  void* compressor_ = nullptr;  // HIC
  bool begun_ = false;
  int width_ = 0;
  int height_ = 0;
  int frame_number_ = 0;
  // Input and output picture formats (40-byte bitmap headers). The output
  // format keeps room behind the header for format data a codec returns.
  std::vector<uint8_t> input_format_;
  std::vector<uint8_t> output_format_;
};

}  // namespace encoril
