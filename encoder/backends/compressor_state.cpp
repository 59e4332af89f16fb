// The Windows Media Video 9 settings Encoril writes into the compressor's
// own state: an option text and a few binary fields at fixed offsets.
#include <cstdio>
#include <cstring>

#include "backends/compressor_backend.h"

namespace encoril {
namespace {

struct QualityStep {
  int quantiser;
  int quality;
};
constexpr QualityStep kQuality[] = {{0, 90}, {1, 90}, {2, 90}, {3, 86}, {4, 83},
                                    {5, 79}, {6, 68}, {7, 61}, {8, 54}, {9, 50}};
constexpr int kOtherQuality = 40;

constexpr size_t kOptionTextOffset = 284;
constexpr size_t kClearedByteA = 1680;
constexpr size_t kClearedByteB = 1692;
constexpr size_t kQualityOffset = 1724;
constexpr size_t kKeyDistanceOffset = 1728;
constexpr size_t kMirrorFrom = 1680;
constexpr size_t kMirrorTo = 2312;
constexpr size_t kMirrorBytes = 64;
// The option text must end before the binary fields start.
constexpr size_t kOptionTextRoom = kClearedByteA - kOptionTextOffset;

}  // namespace

int CompressorQuality(int quantiser) {
  for (const QualityStep& step : kQuality) {
    if (step.quantiser == quantiser) return step.quality;
  }
  return kOtherQuality;
}

// Both divisions truncate: 50 / 25 is 2 seconds, and 25 * 2 * 1000 / 30 is 1666. An interval of
// 300 is 12 seconds, out of range, so it counts as 1 and gives 833. A frame rate of 0 skips the
// first division and yields 0.
int CompressorKeyDistance(int key_interval, int frame_rate) {
  int seconds = frame_rate != 0 ? key_interval / frame_rate : 0;
  if (seconds <= 0 || seconds > 10) seconds = 1;
  return frame_rate * seconds * 1000 / 30;
}

bool EditCompressorState(uint8_t* state, size_t size, int quantiser, int key_interval,
                         int frame_rate) {
  if (state == nullptr || size < kCompressorStateMinSize) return false;
  const int quality = CompressorQuality(quantiser);
  const int distance = CompressorKeyDistance(key_interval, frame_rate);

  char text[kOptionTextRoom];
  int n = std::snprintf(text, sizeof(text),
                        "-v_interlace 0 -v_frameratedown 1:1 -v_mode 2 -v_quality %d "
                        "-v_keydist %d -v_profile SP -v_performance 0 ",
                        quality, distance);
  // The text is built and checked in a local buffer before the first write, so failing here leaves
  // the state as it was. The copy takes n + 1 bytes to include the terminating zero.
  if (n < 0 || size_t(n) >= sizeof(text)) return false;
  std::memcpy(state + kOptionTextOffset, text, size_t(n) + 1);

  state[kClearedByteA] = 0;
  state[kClearedByteB] = 0;
  state[kQualityOffset] = uint8_t(quality);
  // Low byte first: 1666 is 0x0682, stored as 0x82, 0x06.
  state[kKeyDistanceOffset] = uint8_t(distance & 0xFF);
  state[kKeyDistanceOffset + 1] = uint8_t((distance >> 8) & 0xFF);
  // This copy has to come last: bytes 1680 to 1743 hold the cleared bytes, the quality and the key
  // distance, so an earlier copy would mirror stale values.
  std::memmove(state + kMirrorTo, state + kMirrorFrom, kMirrorBytes);
  return true;
}

}  // namespace encoril
