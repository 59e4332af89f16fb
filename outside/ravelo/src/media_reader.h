// One record file or stream opened for decoding: the AVI demuxer, the video
// decoder ("Z264" is MPEG-4 part 2, "WMV3" as FFmpeg knows it) and the
// PCM audio decoder. Used by one thread at a time (the port's worker).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

extern "C" {
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
}

namespace ravelo {

class MediaReader {
 public:
  // Fills `out` with up to `length` bytes; returns the count or an AVERROR.
  using ReadFn = std::function<int(uint8_t* out, int length)>;
  // Decoded 8-bit mono PCM on its way to the sound output.
  using AudioFn = std::function<void(const uint8_t* samples, int count)>;

  enum class Result { kPicture, kEnd, kError };

  MediaReader();
  ~MediaReader();
  MediaReader(const MediaReader&) = delete;
  MediaReader& operator=(const MediaReader&) = delete;

  bool OpenFile(const std::string& path);
  // A growing AVI read front to back; `read` blocks until bytes arrive.
  bool OpenStream(ReadFn read);
  bool is_open() const { return format_ != nullptr; }

  int width() const { return width_; }
  int height() const { return height_; }
  double frame_ms() const { return frame_ms_; }
  double duration_seconds() const { return duration_seconds_; }

  // The next video picture in display order; audio met on the way goes to
  // `audio` (when set).
  Result NextPicture(AVFrame* out, const AudioFn& audio);
  // Decodes from the key frame at or before `timestamp` up to the picture
  // with that time stamp (or the first one after it).
  Result SeekExact(int64_t timestamp, AVFrame* out);
  // The picture's time stamp in the video stream's time base (frame counts
  // for AVI).
  int64_t TimestampOf(const AVFrame* frame) const;

  void SetSkipBFrames(bool skip);
  void SetFastDecode(bool fast);

 private:
  bool Setup();
  static int ReadThunk(void* self, uint8_t* out, int length);

  AVFormatContext* format_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVCodecContext* video_ = nullptr;
  AVCodecContext* audio_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* audio_frame_ = nullptr;
  ReadFn read_;
  int video_index_ = -1;
  int audio_index_ = -1;
  int width_ = 0;
  int height_ = 0;
  double frame_ms_ = 40.0;
  double duration_seconds_ = 0.0;
  bool skip_b_ = false;
  bool demux_ended_ = false;
};

}  // namespace ravelo
