// What a channel's codec is made with, and what one encoded frame reports.
// Shared by both back-ends (the Velkenc encoder and the compression-manager
// compressor) so that the encoder thread hands them the same settings record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace encoril {

// Codec numbers of capture start: 0 is Velkenc; any other value is the
// Windows Media Video 9 compressor.
constexpr int kCodecVelkenc = 0;

// Bit-rate modes of a channel (ZRSetBitrateControlMode).
constexpr int kBitrateModeWeighted = 0;   // weight zone with the single-pass rate plug-in
constexpr int kBitrateModeQuantiser = 1;  // fixed quantiser zone
constexpr int kBitrateModeKeep = 2;       // zone kept as this encoder's previous creation left it

// The settings of one encoder: the channel's main stream, or its sub stream
// (sub picture size, sub frame rate, the main bit-rate mode, sub quantiser,
// bit rate and key interval).
struct CodecSettings {
  int width = 352;
  int height = 288;
  int frame_rate = 25;
  int bitrate_mode = kBitrateModeQuantiser;
  int quantiser = 5;
  int bitrate_kbps = 384;
  int key_interval = 25;
};

// Room of the encoder thread's output buffer for one coded frame of the
// given picture size: the longest frame the codec can write at that size
// (every coefficient of every 16x16 macroblock an escape code, 30 bits x
// 384, plus the macroblock's header and vectors, 120 bytes; and the stream
// headers of a key frame), and never less than a fixed floor, which is
// what small pictures get. The codec is told this length and refuses a
// frame that would not fit.
constexpr size_t kMacroblockWorstBytes = 1560;
constexpr size_t kFrameHeaderRoom = 16384;
constexpr size_t kCodecOutputFloor = 65536;
constexpr size_t CodecOutputRoom(int width, int height) {
  const size_t columns = size_t(width > 0 ? (width + 15) / 16 : 0);
  const size_t rows = size_t(height > 0 ? (height + 15) / 16 : 0);
  const size_t worst = columns * rows * kMacroblockWorstBytes + kFrameHeaderRoom;
  return worst > kCodecOutputFloor ? worst : kCodecOutputFloor;
}

// What an encode returns for a frame longer than the output buffer: the
// frame is dropped (nothing was written) and the stream needs a key frame.
constexpr int kEncodeOutputShort = -6;

// Everything the encoder reports for one frame. The thread uses `length`,
// `key_frame` and, with Velkenc, `cost_word`; the rest is kept for tests and
// diagnostics.
struct EncodedFrame {
  int length = 0;          // bytes written to the output buffer
  bool key_frame = false;  // the encoder coded a key frame
  int frame_type = 0;      // statistics: 1 intra, 2 predicted (0 when nothing was coded)
  int quantiser = 0;
  int vol_flags = 0;
  int vop_flags = 0;
  int header_length = 0;
  int intra_blocks = 0;
  int inter_blocks = 0;
  int not_coded_blocks = 0;
  int error_sums[3] = {0, 0, 0};
  // The third error sum: the frame's cost word for the load governor.
  uint32_t cost_word() const { return uint32_t(error_sums[2]); }
};

}  // namespace encoril
