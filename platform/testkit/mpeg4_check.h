// Decodes MPEG-4 part 2 frames with FFmpeg's mpeg4 decoder and compares
// them with the pictures they were coded from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace dvr::testkit {

struct DecodedPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> luma;  // width * height
};

class Mpeg4Decoder {
 public:
  Mpeg4Decoder();
  ~Mpeg4Decoder();
  bool ok() const { return ok_; }
  // Feeds one coded frame; appends every picture the decoder gives back.
  // False when the decoder refused the data.
  bool Decode(const uint8_t* data, size_t length, std::vector<DecodedPicture>* out);
  // Drains pictures the decoder still holds.
  void Flush(std::vector<DecodedPicture>* out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool ok_ = false;
};

// Luma PSNR in dB of a decoded picture against the YUY2 picture it came from
// (99 for identical pictures).
double LumaPsnr(const uint8_t* yuy2, const DecodedPicture& decoded);

}  // namespace dvr::testkit
