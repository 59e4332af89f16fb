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

// Paints the lines of one field: the scene at the field's instant, scaled to
// `w` output pixels from the scene columns h0..h1. Backgrounds are scaled
// once per geometry and kept; movers are placed once per field.
class FieldPainter {
 public:
  FieldPainter(const SceneSource& source, int seed, uint64_t timeNs, int w, int h0, int h1);
  struct Range {
    int begin, end;  // output pixels
  };
  // One output line from `sceneLine` (0..575). Y gets w bytes, U and V w/2
  // (one per pixel pair). Returns true when the line is the still background
  // except for the ranges added to `changed`; false when all of it changed.
  bool Line(int sceneLine, uint8_t* y, uint8_t* u, uint8_t* v, std::vector<Range>* changed) const;
  // The still background, all 576 lines packed in an output format
  // (pixel_formats.h), or null for a clip. Kept for later fields.
  const uint8_t* PackedBackground(uint32_t mode, bool byteSwap, bool wordSwap) const;

 private:
  struct Span {
    int top, bottom;  // scene lines
    int left, width;  // scene columns of the box
    bool round;
    uint8_t Y, U, V;
  };
  void ClipLine(int sceneLine, uint8_t* y, uint8_t* u, uint8_t* v) const;

  const SceneSource& source_;
  int kind_;
  int seed_;
  uint64_t time_ns_;
  int w_;
  int h0_, h1_;
  std::vector<int> sx_;
  std::shared_ptr<const std::vector<uint8_t>> scaled_;  // 576 lines of Y, U, V at output width
  std::vector<Span> spans_;
};

// The stamp bytes of a field (16 luma values).
struct StampFields {
  uint32_t sequence, fieldCount;
  uint8_t input, field, task, chip;
};
void MakeStamp(const StampFields& s, uint8_t out[16]);
bool ParseStamp(const uint8_t in[16], StampFields* s);

}  // namespace dvr::cardsim
