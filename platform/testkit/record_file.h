// Record files as the recorder writes them, for the player's and the
// playback client's tests and benches: an AVI made through the platform's
// AVI layer with a "Z264" video stream (the test kit's MPEG-4 part 2
// frames, key frames marked, the recorder's 44-byte format) of a
// synthetic surveillance scene, and an 8 kHz 8-bit mono PCM stream
// interleaved one frame's worth at a time.
#pragma once

#include <string>

namespace dvr::testkit {

struct RecordFileShape {
  int width = 352;
  int height = 288;
  int frames = 100;
  int frame_rate = 25;
  int key_interval = 25;
  bool audio = true;
};

// "" on success, else what failed.
std::string WriteRecordFile(const std::string& path, const RecordFileShape& shape);

}  // namespace dvr::testkit
