// AVI file writing for a full recorder: 32 channels, each with its own
// record file written by its own thread, as the channels' reader threads
// do, with real 704x576 MPEG-4 frames (a key frame a second) and 40 ms of
// 8 kHz 8-bit audio per frame. Every channel writes its seconds of
// recording as fast as it can; the figures are the rate reached against
// the 32 x 25 frames a second a recorder needs, and the processor time the
// writing costs per second of recording.
//
//   avifile_bench [seconds of recording per channel (default 120)] [folder]
//
// The files go to FOLDER (default a new temporary folder, removed at the
// end). Writes land in the page cache, so on a quiet disk this measures the
// layer and the kernel's write path, not the disk.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "mpeg4_source.h"
#include "platform/avifile.h"
#include "testkit.h"

namespace {

constexpr int kChannels = 32;
constexpr int kWidth = 704, kHeight = 576;
constexpr int kFps = 25;
constexpr int kAudioBytes = 8000 / kFps;

double CpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

struct Channel {
  std::string path;
  HRESULT result = AVIERR_OK;
  uint64_t bytes = 0;
};

// One channel's record file: video stream first, audio beside it.
void Record(const std::vector<dvr::testkit::CodedFrame>& frames, int seconds, Channel* channel) {
  PAVIFILE file = nullptr;
  PAVISTREAM video = nullptr, audio = nullptr;
  AVISTREAMINFO video_info{};
  video_info.fccType = streamtypeVIDEO;
  video_info.fccHandler = mmioFOURCC('Z', '2', '6', '4');
  video_info.dwScale = 1000 / kFps;
  video_info.dwRate = 1000;
  video_info.dwQuality = DWORD(-1);
  video_info.dwSuggestedBufferSize = 16 * kWidth * kHeight / 8;
  struct {
    BITMAPINFOHEADER bitmap;
    uint8_t extra[4];
  } format{{44, kWidth, kHeight, 1, 16, video_info.fccHandler, kWidth * kHeight * 2, 0, 0, 0, 0},
           {0x0F, 0xF1, 0x80, 0x00}};
  WAVEFORMATEX wave{WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8, 0};
  AVISTREAMINFO audio_info{};
  audio_info.fccType = streamtypeAUDIO;
  audio_info.dwScale = 1;
  audio_info.dwRate = 8000;
  audio_info.dwSampleSize = 1;
  audio_info.dwQuality = DWORD(-1);
  std::vector<uint8_t> sound(kAudioBytes, 0x80);

  HRESULT r = AVIFileOpen(&file, channel->path.c_str(), OF_WRITE | OF_CREATE, nullptr);
  if (r == AVIERR_OK) r = AVIFileCreateStream(file, &video, &video_info);
  if (r == AVIERR_OK) r = AVIStreamSetFormat(video, 0, &format, sizeof(format));
  if (r == AVIERR_OK) r = AVIFileCreateStream(file, &audio, &audio_info);
  if (r == AVIERR_OK) r = AVIStreamSetFormat(audio, 0, &wave, sizeof(wave));
  for (int i = 0; r == AVIERR_OK && i < seconds * kFps; ++i) {
    const auto& frame = frames[size_t(i) % frames.size()];
    r = AVIStreamWrite(video, i, 1, const_cast<uint8_t*>(frame.data.data()),
                       LONG(frame.data.size()), frame.key ? AVIIF_KEYFRAME : 0, nullptr, nullptr);
    if (r == AVIERR_OK) {
      r = AVIStreamWrite(audio, i * kAudioBytes, kAudioBytes, sound.data(), kAudioBytes, 0, nullptr,
                         nullptr);
    }
    channel->bytes += frame.data.size() + kAudioBytes;
  }
  if (audio != nullptr) AVIStreamRelease(audio);
  if (video != nullptr) AVIStreamRelease(video);
  if (file != nullptr) AVIFileRelease(file);
  channel->result = r;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
  dvr::testkit::TempDir temp;
  const std::string folder = argc > 2 ? argv[2] : temp.path();

  std::printf("encoding 2 s of %dx%d MPEG-4 frames to reuse...\n", kWidth, kHeight);
  const std::vector<dvr::testkit::CodedFrame> frames =
      dvr::testkit::Mpeg4Source(kWidth, kHeight, kFps).Take(2 * kFps);
  uint64_t frame_bytes = 0;
  for (const auto& f : frames) frame_bytes += f.data.size();
  if (frames.empty() || frames.back().data.empty()) {
    std::fprintf(stderr, "the MPEG-4 encoder failed\n");
    return 1;
  }

  std::vector<Channel> channels(kChannels);
  for (int c = 0; c < kChannels; ++c)
    channels[size_t(c)].path = folder + "/ch" + std::to_string(c + 1) + ".avi";
  const double cpu_start = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (Channel& channel : channels)
    threads.emplace_back(Record, std::cref(frames), seconds, &channel);
  for (std::thread& t : threads) t.join();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = CpuSeconds() - cpu_start;

  uint64_t bytes = 0;
  for (const Channel& channel : channels) {
    if (channel.result != AVIERR_OK) {
      std::fprintf(stderr, "%s: error 0x%08X\n", channel.path.c_str(), unsigned(channel.result));
      return 1;
    }
    bytes += channel.bytes;
  }
  const double frames_written = double(kChannels) * seconds * kFps;
  std::printf("%d channels x %d s at %d fps, %dx%d, mean frame %.1f KiB, audio %d B a frame\n",
              kChannels, seconds, kFps, kWidth, kHeight, double(frame_bytes) / frames.size() / 1024,
              kAudioBytes);
  std::printf(
      "written: %.1f MiB in %.2f s: %.1f MiB/s, %.0f video frames/s (%.0fx the %d a recorder "
      "needs)\n",
      double(bytes) / (1 << 20), wall, double(bytes) / (1 << 20) / wall, frames_written / wall,
      frames_written / wall / (kChannels * kFps), kChannels * kFps);
  std::printf("processor: %.2f s, %.3f%% of one core per second of recording of all %d channels\n",
              cpu, 100.0 * cpu / seconds, kChannels);
  return 0;
}
