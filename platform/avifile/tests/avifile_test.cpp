// Files written through the AVI interface, read back by ffprobe and ffmpeg:
// streams, codec tag, rates, key flags, decoded frames and samples, the
// head, the flock, and files cut off without being finished.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "avi_test_files.h"
#include "media_probe.h"

namespace dvr::test {
namespace {

using testkit::CodedFrame;
using testkit::FrameMd5s;
using testkit::ProbeStream;

constexpr int kWidth = 176, kHeight = 144;

const std::vector<CodedFrame>& Frames() {
  static const std::vector<CodedFrame> frames = testkit::Mpeg4Source(kWidth, kHeight, 10).Take(30);
  return frames;
}

std::vector<bool> KeysOf(const std::vector<CodedFrame>& frames) {
  std::vector<bool> keys;
  for (const auto& f : frames) keys.push_back(f.key);
  return keys;
}

// What ffmpeg decodes from the frames themselves.
std::vector<std::string> ReferenceMd5s(const std::string& folder, size_t count) {
  const std::vector<CodedFrame> frames(Frames().begin(), Frames().begin() + count);
  const std::string raw = folder + "/reference.m4v";
  EXPECT_TRUE(testkit::WriteFile(raw, RawStream(frames)));
  return FrameMd5s(raw, "v:0", "-f m4v");
}

bool LockedByOthers(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return locked;
}

// A file open for writing with a video stream; audio added on demand.
class AviFileWriting {
 public:
  explicit AviFileWriting(const std::string& path,
                          AVISTREAMINFO video_info = VideoInfo(kWidth, kHeight)) {
    CoInitialize(nullptr);
    AVIFileInit();
    EXPECT_EQ(AVIFileOpen(&file_, path.c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_OK);
    EXPECT_EQ(AVIFileCreateStream(file_, &video_, &video_info), AVIERR_OK);
    VideoFormat format = MakeVideoFormat(kWidth, kHeight);
    EXPECT_EQ(AVIStreamSetFormat(video_, 0, &format, sizeof(format)), AVIERR_OK);
  }
  ~AviFileWriting() { Release(); }

  void AddAudio() {
    WAVEFORMATEX wave = AudioFormat();
    AVISTREAMINFO info = AudioInfo(wave);
    ASSERT_EQ(AVIFileCreateStream(file_, &audio_, &info), AVIERR_OK);
    ASSERT_EQ(AVIStreamSetFormat(audio_, 0, &wave, sizeof(wave)), AVIERR_OK);
  }
  void Video(const CodedFrame& frame) {
    ASSERT_EQ(WriteFrame(video_, frames_++, frame), AVIERR_OK);
  }
  void Audio(int index) {
    ASSERT_EQ(WriteAudio(audio_, samples_, AudioBlock(index)), AVIERR_OK);
    samples_ += 320;
  }
  void Release() {
    if (file_ == nullptr) return;
    if (audio_ != nullptr) AVIStreamRelease(audio_);
    AVIStreamRelease(video_);
    AVIFileRelease(file_);
    AVIFileExit();
    CoUninitialize();
    file_ = nullptr;
  }
  PAVIFILE file() const { return file_; }
  PAVISTREAM video() const { return video_; }

 private:
  PAVIFILE file_ = nullptr;
  PAVISTREAM video_ = nullptr;
  PAVISTREAM audio_ = nullptr;
  LONG frames_ = 0;
  LONG samples_ = 0;
};

// The record file: video from the first frame, the audio stream created
// once the first audio block comes (after a video frame).
TEST(AviFile, RecordFileReadsBackWithFfmpeg) {
  testkit::TempDir dir;
  const std::string path = dir.path() + "/record.avi";
  std::string expected_audio;
  {
    AviFileWriting avi(path);
    avi.Video(Frames()[0]);
    avi.AddAudio();
    for (size_t i = 0; i < Frames().size(); ++i) {
      if (i > 0) avi.Video(Frames()[i]);
      avi.Audio(int(i));
      const std::vector<uint8_t> block = AudioBlock(int(i));
      expected_audio.append(block.begin(), block.end());
    }
  }
  EXPECT_EQ(testkit::ProbeStreamCount(path), 2);

  auto video = ProbeStream(path, "v:0");
  EXPECT_EQ(video["codec_tag_string"], "Z264");
  EXPECT_EQ(video["width"], std::to_string(kWidth));
  EXPECT_EQ(video["height"], std::to_string(kHeight));
  EXPECT_EQ(video["r_frame_rate"], "25/1");
  EXPECT_EQ(video["nb_frames"], "30");
  EXPECT_EQ(video["nb_read_packets"], "30");
  EXPECT_EQ(testkit::PacketKeyFlags(path, "v:0"), KeysOf(Frames()));
  EXPECT_EQ(FrameMd5s(path, "v:0", "-c:v mpeg4"), ReferenceMd5s(dir.path(), Frames().size()));

  auto audio = ProbeStream(path, "a:0");
  EXPECT_EQ(audio["codec_name"], "pcm_u8");
  EXPECT_EQ(audio["sample_rate"], "8000");
  EXPECT_EQ(audio["sample_fmt"], "u8");
  EXPECT_EQ(audio["channels"], "1");
  EXPECT_EQ(audio["nb_frames"], "9600");  // the header's length: 1.2 s at 8 kHz
  EXPECT_EQ(testkit::DecodedU8(path, "a:0"), expected_audio);
}

// The head's records as a reader finds them, and the first chunk at the
// fixed offset whatever the streams.
TEST(AviFile, HeadRecordsAndMoviOffset) {
  testkit::TempDir dir;
  const std::string path = dir.path() + "/head.avi";
  {
    AviFileWriting avi(path);
    avi.AddAudio();
    for (int i = 0; i < 10; ++i) {
      avi.Video(Frames()[size_t(i)]);
      avi.Audio(i);
    }
  }
  const std::string file = testkit::ReadFile(path);
  EXPECT_EQ(file.compare(0, 4, "RIFF"), 0);
  EXPECT_EQ(U32At(file, 4), file.size() - 8);
  EXPECT_EQ(file.compare(8, 4, "AVI "), 0);

  const size_t movi = file.find("movi");
  ASSERT_NE(movi, std::string::npos);
  EXPECT_LE(movi + 4, 4096u);
  EXPECT_EQ(file.compare(movi - 8, 4, "LIST"), 0);
  EXPECT_EQ(file.compare(movi + 4, 4, "00dc"), 0);

  const size_t avih = FindChunk(file, "avih");
  ASSERT_NE(avih, std::string::npos);
  const uint32_t largest = U32At(file, avih + 28);
  EXPECT_EQ(U32At(file, avih), 40000u);      // microseconds a frame
  EXPECT_EQ(U32At(file, avih + 12), 0x10u);  // has index
  EXPECT_EQ(U32At(file, avih + 16), 10u);    // frames
  EXPECT_EQ(U32At(file, avih + 24), 2u);     // streams
  EXPECT_EQ(largest, uint32_t(16 * kWidth * kHeight / 8));
  EXPECT_EQ(U32At(file, avih + 32), uint32_t(kWidth));
  EXPECT_EQ(U32At(file, avih + 36), uint32_t(kHeight));

  const size_t strh = FindChunk(file, "strh");  // the video stream's
  ASSERT_NE(strh, std::string::npos);
  EXPECT_EQ(file.compare(strh, 8, "vidsZ264"), 0);
  EXPECT_EQ(U32At(file, strh + 20), 40u);          // scale
  EXPECT_EQ(U32At(file, strh + 24), 1000u);        // rate
  EXPECT_EQ(U32At(file, strh + 32), 10u);          // length
  EXPECT_EQ(U32At(file, strh + 40), 0xFFFFFFFFu);  // quality
  size_t format_bytes = 0;
  const size_t strf = FindChunk(file, "strf", &format_bytes);
  const VideoFormat format = MakeVideoFormat(kWidth, kHeight);
  EXPECT_EQ(format_bytes, 44u);
  EXPECT_EQ(file.compare(strf, 44, reinterpret_cast<const char*>(&format), 44), 0);

  size_t index_bytes = 0;
  const size_t idx1 = FindChunk(file, "idx1", &index_bytes);
  ASSERT_NE(idx1, std::string::npos);
  EXPECT_EQ(index_bytes, 20u * 16);
  EXPECT_EQ(file.compare(idx1, 4, "00dc"), 0);
  EXPECT_EQ(U32At(file, idx1 + 8), 4u);  // offsets count from the 'movi' code
  EXPECT_EQ(file.compare(idx1 + 16, 4, "01wb"), 0);
  EXPECT_EQ(U32At(file, idx1 + 16 + 4), uint32_t(AVIIF_KEYFRAME));  // every audio chunk
}

struct RateCase {
  DWORD scale, rate;
  const char* frame_rate;
};

class VideoOnly : public testing::TestWithParam<RateCase> {};

TEST_P(VideoOnly, FrameRateFromScaleAndRate) {
  const RateCase c = GetParam();
  testkit::TempDir dir;
  const std::string path = dir.path() + "/video.avi";
  {
    AviFileWriting avi(path, VideoInfo(kWidth, kHeight, c.scale, c.rate));
    for (int i = 0; i < 12; ++i) avi.Video(Frames()[size_t(i)]);
  }
  EXPECT_EQ(testkit::ProbeStreamCount(path), 1);
  auto video = ProbeStream(path, "v:0");
  EXPECT_EQ(video["r_frame_rate"], c.frame_rate);
  EXPECT_EQ(video["nb_read_packets"], "12");
  const std::string file = testkit::ReadFile(path);
  EXPECT_EQ(U32At(file, FindChunk(file, "avih")),
            uint32_t((uint64_t(c.scale) * 1000000 + c.rate / 2) / c.rate));
}

INSTANTIATE_TEST_SUITE_P(Rates, VideoOnly,
                         testing::Values(RateCase{40, 1000, "25/1"}, RateCase{83, 1000, "1000/83"},
                                         RateCase{1, 25, "25/1"},
                                         RateCase{1001, 30000, "30000/1001"}));

// A file closed before any write holds no stream and still reads.
TEST(AviFile, FileWithoutStreams) {
  testkit::TempDir dir;
  const std::string path = dir.path() + "/empty.avi";
  PAVIFILE file = nullptr;
  ASSERT_EQ(AVIFileOpen(&file, path.c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_OK);
  EXPECT_EQ(AVIFileRelease(file), 0u);
  EXPECT_EQ(testkit::ProbeStreamCount(path), 0);
}

// The flock is held from open until the last reference goes, and a second
// writer of the same file is refused without harming the first.
TEST(AviFile, LockedWhileWritten) {
  testkit::TempDir dir;
  const std::string path = dir.path() + "/locked.avi";
  AviFileWriting avi(path);
  avi.Video(Frames()[0]);
  EXPECT_TRUE(LockedByOthers(path));

  PAVIFILE second = nullptr;
  EXPECT_EQ(AVIFileOpen(&second, path.c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_FILEOPEN);
  EXPECT_EQ(second, nullptr);

  avi.Video(Frames()[1]);
  EXPECT_EQ(AVIFileRelease(avi.file()), 1u);  // the stream still holds it
  EXPECT_TRUE(LockedByOthers(path));
  EXPECT_EQ(AVIStreamRelease(avi.video()), 0u);
  EXPECT_FALSE(LockedByOthers(path));
  EXPECT_EQ(ProbeStream(path, "v:0")["nb_read_packets"], "2");
}

// A writer that dies without releasing leaves a file that reads up to its
// last chunk, and no lock behind.
TEST(AviFile, CutOffFileReadsToLastChunk) {
  testkit::TempDir dir;
  const std::string path = dir.path() + "/crashed.avi";
  const std::vector<CodedFrame>& frames = Frames();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PAVIFILE file = nullptr;
    PAVISTREAM video = nullptr, audio = nullptr;
    AVISTREAMINFO video_info = VideoInfo(kWidth, kHeight);
    VideoFormat format = MakeVideoFormat(kWidth, kHeight);
    WAVEFORMATEX wave = AudioFormat();
    AVISTREAMINFO audio_info = AudioInfo(wave);
    bool ok = AVIFileOpen(&file, path.c_str(), OF_WRITE | OF_CREATE, nullptr) == AVIERR_OK &&
              AVIFileCreateStream(file, &video, &video_info) == AVIERR_OK &&
              AVIStreamSetFormat(video, 0, &format, sizeof(format)) == AVIERR_OK &&
              AVIFileCreateStream(file, &audio, &audio_info) == AVIERR_OK &&
              AVIStreamSetFormat(audio, 0, &wave, sizeof(wave)) == AVIERR_OK;
    for (int i = 0; ok && i < 17; ++i) {
      ok = WriteFrame(video, i, frames[size_t(i)]) == AVIERR_OK &&
           WriteAudio(audio, i * 320, AudioBlock(i)) == AVIERR_OK;
    }
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_FALSE(LockedByOthers(path));
  EXPECT_EQ(testkit::ProbeStreamCount(path), 2);
  EXPECT_EQ(FrameMd5s(path, "v:0", "-c:v mpeg4"), ReferenceMd5s(dir.path(), 17));
  EXPECT_EQ(testkit::DecodedU8(path, "a:0").size(), 17u * 320);
}

// Video and audio of one file written from two threads at once, as the
// recorder's reader and capture threads do.
TEST(AviFile, StreamsWrittenFromTwoThreads) {
  testkit::TempDir dir;
  const std::string path = dir.path() + "/threads.avi";
  std::string expected_audio;
  for (int i = 0; i < 30; ++i) {
    const std::vector<uint8_t> block = AudioBlock(i);
    expected_audio.append(block.begin(), block.end());
  }
  {
    AviFileWriting avi(path);
    avi.AddAudio();
    std::thread video([&] {
      for (const auto& frame : Frames()) avi.Video(frame);
    });
    for (int i = 0; i < 30; ++i) avi.Audio(i);
    video.join();
  }
  EXPECT_EQ(ProbeStream(path, "v:0")["nb_read_packets"], "30");
  EXPECT_EQ(FrameMd5s(path, "v:0", "-c:v mpeg4"), ReferenceMd5s(dir.path(), 30));
  EXPECT_EQ(testkit::DecodedU8(path, "a:0"), expected_audio);
}

}  // namespace
}  // namespace dvr::test
