// Camera-like pictures for the simulated inputs: a still room with people
// and objects moving through it, a busy street, colour bars, or a raw YUV
// clip. Pictures are rendered per field line straight at the scaler's output
// size, at the field's own instant, so the two fields of a frame differ
// where things move.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dvr::cardsim {

constexpr int kSceneWidth = 720;
constexpr int kSceneHeight = 576;

struct Clip {
  int width = 0, height = 0, format = 0;
  size_t frameBytes = 0;
  std::vector<uint8_t> data;
  size_t Frames() const { return frameBytes ? data.size() / frameBytes : 0; }
};

struct SceneSource {
  int kind = 0;
  std::shared_ptr<const Clip> clip;
};

// Loads a raw clip; null when the file cannot be read or holds no frame.
std::shared_ptr<const Clip> LoadClip(const std::string& path, int width, int height, int format);

// One output line: `sceneLine` in 0..575 of the 720 x 576 scene, output pixel
// x taken from scene column sx[x] (non-decreasing). Y gets w bytes, U and V
// w/2 (one per pixel pair).
void RenderSceneLine(const SceneSource& source, int seed, uint64_t timeNs, int sceneLine, const int* sx, int w,
                     uint8_t* y, uint8_t* u, uint8_t* v);

// The stamp bytes of a field (16 luma values).
struct StampFields {
  uint32_t sequence, fieldCount;
  uint8_t input, field, task, chip;
};
void MakeStamp(const StampFields& s, uint8_t out[16]);
bool ParseStamp(const uint8_t in[16], StampFields* s);

}  // namespace dvr::cardsim
