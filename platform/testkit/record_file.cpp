// Writing a record file: the test kit's MPEG-4 frames -> the AVI layer.

#include "record_file.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "mpeg4_source.h"
#include "platform/avifile.h"

namespace dvr::testkit {
namespace {

constexpr int kAudioRate = 8000;

// The recorder's video format: a bitmap header of 44 bytes with its four
// private bytes.
struct RecorderVideoFormat {
  BITMAPINFOHEADER header;
  uint8_t extra[4];
};
// The 40 bytes of BITMAPINFOHEADER plus the four private ones, with no padding between or after
// them.
static_assert(sizeof(RecorderVideoFormat) == 44);

// Owns the AVI handles, so each return from WriteRecordFile, early or not, releases whatever was
// opened by then. The streams go before the file they belong to.
struct Writer {
  PAVIFILE file = nullptr;
  PAVISTREAM video = nullptr;
  PAVISTREAM audio = nullptr;
  ~Writer() {
    if (audio) AVIStreamRelease(audio);
    if (video) AVIStreamRelease(video);
    if (file) AVIFileRelease(file);
  }
};

}  // namespace

std::string WriteRecordFile(const std::string& path, const RecordFileShape& shape) {
  Writer w;
  Mpeg4Source source(shape.width, shape.height, shape.key_interval);
  // Checked before the file is created, so an encoder that does not open leaves no file behind.
  if (!source.ok()) return "cannot open the MPEG-4 encoder";
  if (AVIFileOpen(&w.file, path.c_str(), OF_WRITE | OF_CREATE, nullptr) != 0) return "cannot create " + path;
  AVISTREAMINFO vinfo{};
  vinfo.fccType = streamtypeVIDEO;
  vinfo.fccHandler = mmioFOURCC('Z', '2', '6', '4');
  // The stream's rate is dwRate / dwScale: 25 frames a second gives a scale of 40, and 1000 / 40
  // is 25 again. The division is an integer one, so 30 gives a scale of 33.
  vinfo.dwScale = DWORD(1000 / shape.frame_rate);
  vinfo.dwRate = 1000;
  // Room for a picture at 16 bits a pixel: 352 x 288 gives 202752 bytes.
  vinfo.dwSuggestedBufferSize = DWORD(16 * shape.width * shape.height / 8);
  vinfo.dwQuality = 0xFFFFFFFFu;
  if (AVIFileCreateStream(w.file, &w.video, &vinfo) != 0) return "cannot create the video stream";
  RecorderVideoFormat format{};
  // The size covers the private bytes too, so it is 44 and not the plain header's 40.
  format.header.biSize = sizeof format;
  format.header.biWidth = shape.width;
  format.header.biHeight = shape.height;
  format.header.biPlanes = 1;
  format.header.biBitCount = 16;
  format.header.biCompression = mmioFOURCC('Z', '2', '6', '4');
  format.header.biSizeImage = DWORD(shape.width * shape.height * 2);
  const uint8_t extra[4] = {0x0F, 0xF1, 0x80, 0x00};
  std::memcpy(format.extra, extra, sizeof extra);
  if (AVIStreamSetFormat(w.video, 0, &format, sizeof format) != 0) return "cannot set the video format";
  if (shape.audio) {
    AVISTREAMINFO ainfo{};
    ainfo.fccType = streamtypeAUDIO;
    ainfo.dwScale = 1;
    ainfo.dwRate = kAudioRate;
    // With one byte a sample, the audio positions and lengths below count samples and bytes alike.
    ainfo.dwSampleSize = 1;
    ainfo.dwQuality = 0xFFFFFFFFu;
    if (AVIFileCreateStream(w.file, &w.audio, &ainfo) != 0) return "cannot create the audio stream";
    WAVEFORMATEX wave{WAVE_FORMAT_PCM, 1, kAudioRate, kAudioRate, 1, 8, 0};
    if (AVIStreamSetFormat(w.audio, 0, &wave, sizeof wave) != 0) return "cannot set the audio format";
  }

  // One video frame's share of the sound: 8000 / 25 = 320 samples.
  const int samples_per_frame = kAudioRate / shape.frame_rate;
  std::vector<uint8_t> tone(static_cast<size_t>(samples_per_frame));
  // Serves both as the write position in the audio stream and as the time base of the tone, so the
  // sine runs on without a jump from one block to the next.
  LONG audio_samples = 0;
  for (LONG i = 0; i < shape.frames; ++i) {
    CodedFrame frame = source.Next();
    // Next() reports an encoder failure as a frame without data.
    if (frame.data.empty()) return "encoding failed";
    if (AVIStreamWrite(w.video, i, 1, frame.data.data(), LONG(frame.data.size()), frame.key ? AVIIF_KEYFRAME : 0,
                       nullptr, nullptr) != 0) {
      return "video write failed";
    }
    if (w.audio) {
      for (int s = 0; s < samples_per_frame; ++s) {
        const double t = double(audio_samples + s) / kAudioRate;
        // 8-bit PCM is unsigned with silence at 128, so the tone swings between 68 and 188. At 500
        // Hz a period is 16 samples, and a block of 320 holds 20 of them.
        tone[size_t(s)] = uint8_t(128 + 60 * std::sin(2 * M_PI * 500 * t));
      }
      if (AVIStreamWrite(w.audio, audio_samples, samples_per_frame, tone.data(), samples_per_frame, 0, nullptr,
                         nullptr) != 0) {
        return "audio write failed";
      }
      audio_samples += samples_per_frame;
    }
  }
  return "";
}

}  // namespace dvr::testkit
