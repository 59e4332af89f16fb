// Real MPEG-4 part 2 frames for tests of files and streams that carry them
// (AVI record files, players): FFmpeg's mpeg4 encoder over the synthetic
// surveillance scene, with no B-frames, a key frame every `key_interval`
// frames and the VOL header in every key frame, as the recorder's encoder
// writes them. The same arguments give the same bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace dvr::testkit {

struct CodedFrame {
  std::vector<uint8_t> data;
  bool key = false;
};

class Mpeg4Source {
 public:
  Mpeg4Source(int width, int height, int key_interval);
  ~Mpeg4Source();
  bool ok() const { return ok_; }
  // The next frame of the scene; empty data once the encoder failed.
  CodedFrame Next();
  // `count` frames from the next one on.
  std::vector<CodedFrame> Take(int count);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool ok_ = false;
};

}  // namespace dvr::testkit
