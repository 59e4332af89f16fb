// The stream header (SystemHeader): 40 bytes per channel that describe the
// encoded stream. The Recorder API builds it, the network server stores it
// and sends it to every viewer before any frame; it travels unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dvr {

#pragma pack(push, 1)
struct SystemHeader {
  uint16_t width;             // 0
  uint16_t height;            // 2
  uint16_t rate;              // 4: frame rate x 100
  uint16_t constant24;        // 6: 24
  uint8_t fourcc[4];          // 8: "Z264" or "WMV3", bytes in this order
  uint8_t reserved[6];        // 12
  uint16_t constant1;         // 18: 1
  // Audio part, all zero while audio capture is off.
  uint16_t audio;             // 20: 1 with audio
  uint16_t audioBits;         // 22: 8
  uint32_t audioRate;         // 24: 8000 samples a second
  uint16_t audio2;            // 28: 1
  uint16_t audio3;            // 30: 1
  uint32_t audioBytesPerSec;  // 32: 8000
  uint16_t audio4;            // 36: 1
  uint16_t audio5;            // 38: 1
};
#pragma pack(pop)

static_assert(sizeof(SystemHeader) == 40);
static_assert(offsetof(SystemHeader, width) == 0);
static_assert(offsetof(SystemHeader, height) == 2);
static_assert(offsetof(SystemHeader, rate) == 4);
static_assert(offsetof(SystemHeader, constant24) == 6);
static_assert(offsetof(SystemHeader, fourcc) == 8);
static_assert(offsetof(SystemHeader, reserved) == 12);
static_assert(offsetof(SystemHeader, constant1) == 18);
static_assert(offsetof(SystemHeader, audio) == 20);
static_assert(offsetof(SystemHeader, audioBits) == 22);
static_assert(offsetof(SystemHeader, audioRate) == 24);
static_assert(offsetof(SystemHeader, audio2) == 28);
static_assert(offsetof(SystemHeader, audio3) == 30);
static_assert(offsetof(SystemHeader, audioBytesPerSec) == 32);
static_assert(offsetof(SystemHeader, audio4) == 36);
static_assert(offsetof(SystemHeader, audio5) == 38);

constexpr size_t kSystemHeaderSize = sizeof(SystemHeader);
constexpr int kCompressModeZ264 = 4;
constexpr int kCompressModeWmv3 = 5;

// FOURCC by compress mode: 5 is "WMV3", every other mode "Z264".
inline const char* FourccForCompressMode(int mode) { return mode == kCompressModeWmv3 ? "WMV3" : "Z264"; }

inline void SetHeaderFourcc(SystemHeader* h, const char* fourcc) { std::memcpy(h->fourcc, fourcc, 4); }

inline void SetHeaderAudio(SystemHeader* h, bool on) {
  h->audio = on ? 1 : 0;
  h->audioBits = on ? 8 : 0;
  h->audioRate = on ? 8000 : 0;
  h->audio2 = on ? 1 : 0;
  h->audio3 = on ? 1 : 0;
  h->audioBytesPerSec = on ? 8000 : 0;
  h->audio4 = on ? 1 : 0;
  h->audio5 = on ? 1 : 0;
}

// A channel's header as the Recorder API fills it at open.
inline SystemHeader BuildSystemHeader(int width, int height, int fps, int compressMode, bool audio) {
  SystemHeader h;
  std::memset(&h, 0, sizeof(h));
  h.width = uint16_t(width);
  h.height = uint16_t(height);
  h.rate = uint16_t(fps * 100);
  h.constant24 = 24;
  SetHeaderFourcc(&h, FourccForCompressMode(compressMode));
  h.constant1 = 1;
  SetHeaderAudio(&h, audio);
  return h;
}

}  // namespace dvr
