// Refused calls and failing disks: every bad call gets its code and leaves
// the file as it was; a disk that refuses a chunk, a file at the AVI 1.0
// limit and a file that cannot be made all end in a code and a readable
// file (or none), never in a corrupt one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "avi_test_files.h"
#include "avi_writer.h"
#include "media_probe.h"

namespace dvr::test {
namespace {

using testkit::CodedFrame;

constexpr int kWidth = 176, kHeight = 144;

// Coded once, on first use, and shared by the cases. The table below calls this only inside its
// lambdas, so nothing is coded during static initialisation.
const std::vector<CodedFrame>& Frames() {
  static const std::vector<CodedFrame> frames = testkit::Mpeg4Source(kWidth, kHeight, 5).Take(40);
  return frames;
}

// An open file with a formatted video stream holding two frames, a
// formatted 16-bit audio stream and a stream without format; the case then
// makes its one bad call.
struct Open {
  // A case that releases one of these handles for good sets it to null, and the release at the end
  // of the test then does nothing.
  PAVIFILE file = nullptr;
  PAVISTREAM video = nullptr;
  PAVISTREAM audio16 = nullptr;
  PAVISTREAM unformatted = nullptr;
};

// `call` returns the code of the one call under test; any preparation is checked inside the
// lambda.
struct BadCall {
  const char* name;
  HRESULT expected;
  std::function<HRESULT(Open&)> call;
};

VideoFormat format44 = MakeVideoFormat(kWidth, kHeight);

// The cast only satisfies the interface's non-const parameter: the writer takes the format as
// const and copies it.
HRESULT SetVideoFormat(PAVISTREAM stream, const void* format, LONG bytes) {
  return AVIStreamSetFormat(stream, 0, const_cast<void*>(format), bytes);
}

// For descriptions that must be refused on a good file; also checks that no stream handle is given
// out.
HRESULT CreateWith(Open& o, AVISTREAMINFO info) {
  PAVISTREAM stream = nullptr;
  const HRESULT result = AVIFileCreateStream(o.file, &stream, &info);
  EXPECT_EQ(stream, nullptr);
  return result;
}

const BadCall kBadCalls[] = {
    {"CreateOnNullFile", AVIERR_BADHANDLE,
     [](Open&) {
       PAVISTREAM s;
       AVISTREAMINFO info = VideoInfo(kWidth, kHeight);
       return AVIFileCreateStream(nullptr, &s, &info);
     }},
    {"CreateOnStreamHandle", AVIERR_BADHANDLE,
     [](Open& o) {
       PAVISTREAM s;
       AVISTREAMINFO info = VideoInfo(kWidth, kHeight);
       // The number is a live handle, but of a stream, and the file lookup searches only the file
       // handles.
       return AVIFileCreateStream(reinterpret_cast<PAVIFILE>(o.video), &s, &info);
     }},
    {"CreateWithoutInfo", AVIERR_BADPARAM,
     [](Open& o) {
       PAVISTREAM s;
       return AVIFileCreateStream(o.file, &s, nullptr);
     }},
    {"CreateTextStream", AVIERR_UNSUPPORTED,
     [](Open& o) {
       AVISTREAMINFO info = VideoInfo(kWidth, kHeight);
       // All other fields stay valid, so the stream type alone causes the refusal.
       info.fccType = mmioFOURCC('t', 'x', 't', 's');
       return CreateWith(o, info);
     }},
    {"CreateWithScaleZero", AVIERR_BADPARAM,
     [](Open& o) { return CreateWith(o, VideoInfo(kWidth, kHeight, 0, 1000)); }},
    {"FormatOnNullStream", AVIERR_BADHANDLE,
     [](Open&) { return SetVideoFormat(nullptr, &format44, 44); }},
    {"FormatOnFileHandle", AVIERR_BADHANDLE,
     [](Open& o) { return SetVideoFormat(reinterpret_cast<PAVISTREAM>(o.file), &format44, 44); }},
    {"NullFormat", AVIERR_BADPARAM,
     [](Open& o) { return SetVideoFormat(o.unformatted, nullptr, 44); }},
    {"VideoFormatShorterThanBitmapHeader", AVIERR_BADFORMAT,
     [](Open& o) { return SetVideoFormat(o.unformatted, &format44, 39); }},
    {"VideoFormatShorterThanItsSizeField", AVIERR_BADFORMAT,
     [](Open& o) { return SetVideoFormat(o.unformatted, &format44, 40); }},
    {"AudioFormatTooShort", AVIERR_BADFORMAT,
     [](Open& o) {
       WAVEFORMATEX wave = AudioFormat();
       // 14 bytes is below the 16 of the shortest audio format accepted.
       return AVIStreamSetFormat(o.audio16, 0, &wave, 14);
     }},
    {"AudioFormatMissingItsExtraBytes", AVIERR_BADFORMAT,
     [](Open& o) {
       WAVEFORMATEX wave = AudioFormat();
       // The header now promises 2 extra bytes, but the size passed covers the structure alone.
       wave.cbSize = 2;
       return AVIStreamSetFormat(o.audio16, 0, &wave, sizeof(wave));
     }},
    {"FormatAtLaterPosition", AVIERR_UNSUPPORTED,
     [](Open& o) { return AVIStreamSetFormat(o.unformatted, 3, &format44, 44); }},
    {"FormatChangeAfterSamples", AVIERR_UNSUPPORTED,
     [](Open& o) { return SetVideoFormat(o.video, &format44, 44); }},
    {"FormatBeyondTheHead", AVIERR_BADSIZE,
     [](Open& o) {
       // The bitmap header at the front is valid, since its size field of 44 is within the 2000
       // bytes. The refusal therefore comes from composing the head, after which the writer must
       // put the old, empty format back for the file to stay whole.
       std::vector<uint8_t> big(2000);
       std::memcpy(big.data(), &format44, sizeof(format44));
       return SetVideoFormat(o.unformatted, big.data(), LONG(big.size()));
     }},
    {"WriteOnNullStream", AVIERR_BADHANDLE,
     [](Open&) { return WriteFrame(nullptr, 0, Frames()[0]); }},
    {"WriteWithoutFormat", AVIERR_BADFORMAT,
     [](Open& o) { return WriteFrame(o.unformatted, 0, Frames()[0]); }},
    {"WriteAtWrongPosition", AVIERR_BADPARAM,
     [](Open& o) { return WriteFrame(o.video, 5, Frames()[2]); }},
    {"WriteNullBuffer", AVIERR_BADPARAM,
     [](Open& o) { return AVIStreamWrite(o.video, 2, 1, nullptr, 100, 0, nullptr, nullptr); }},
    {"WriteTwoVideoSamplesInOneChunk", AVIERR_BADPARAM,
     [](Open& o) {
       uint8_t data[8] = {};
       // Position 2 is the right one, but VideoInfo leaves the sample size 0, so a chunk must hold
       // exactly one sample.
       return AVIStreamWrite(o.video, 2, 2, data, 8, 0, nullptr, nullptr);
     }},
    {"WriteHalfAudioSample", AVIERR_BADPARAM,
     [](Open& o) {
       uint8_t data[5] = {};
       // Two 16-bit samples take 4 bytes, so 5 cannot be a whole number of them.
       return AVIStreamWrite(o.audio16, 0, 2, data, 5, 0, nullptr, nullptr);
     }},
    {"WriteAfterStreamRelease", AVIERR_BADHANDLE,
     [](Open& o) {
       EXPECT_EQ(AVIStreamRelease(o.video), 0u);
       EXPECT_EQ(AVIStreamRelease(o.video), 0u);  // twice: nothing happens
       // Frame 2 at position 2 would be the next valid write, which leaves the released handle as
       // the only reason to refuse it.
       const HRESULT result = WriteFrame(o.video, 2, Frames()[2]);
       o.video = nullptr;
       return result;
     }},
    {"CreateAfterFileRelease", AVIERR_BADHANDLE,
     [](Open& o) {
       // Four references, one for the file handle and one for each of the three streams, drop to
       // 3.
       EXPECT_EQ(AVIFileRelease(o.file), 3u);  // the streams still hold it
       EXPECT_EQ(AVIFileRelease(o.file), 0u);
       PAVISTREAM s;
       AVISTREAMINFO info = VideoInfo(kWidth, kHeight);
       // The file itself is still open through its streams; only this handle has ended.
       const HRESULT result = AVIFileCreateStream(o.file, &s, &info);
       o.file = nullptr;
       return result;
     }},
};

class BadCalls : public testing::TestWithParam<BadCall> {};

// Each case gets a fresh file in the same state, makes its bad call, releases what is left and has
// the result probed. The two frames written beforehand must still be there, neither lost nor
// joined by a third.
TEST_P(BadCalls, RefusedAndFileStaysWhole) {
  testkit::TempDir dir;
  const std::string path = dir.path() + "/bad.avi";
  Open o;
  ASSERT_EQ(AVIFileOpen(&o.file, path.c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_OK);
  AVISTREAMINFO video_info = VideoInfo(kWidth, kHeight);
  ASSERT_EQ(AVIFileCreateStream(o.file, &o.video, &video_info), AVIERR_OK);
  ASSERT_EQ(SetVideoFormat(o.video, &format44, 44), AVIERR_OK);
  WAVEFORMATEX wave = AudioFormat(16);
  AVISTREAMINFO audio_info = AudioInfo(wave);
  ASSERT_EQ(AVIFileCreateStream(o.file, &o.audio16, &audio_info), AVIERR_OK);
  ASSERT_EQ(AVIStreamSetFormat(o.audio16, 0, &wave, sizeof(wave)), AVIERR_OK);
  // A second video stream that never gets a format or a chunk, so the finished file must also be
  // readable with an empty stream in it.
  ASSERT_EQ(AVIFileCreateStream(o.file, &o.unformatted, &video_info), AVIERR_OK);
  ASSERT_EQ(WriteFrame(o.video, 0, Frames()[0]), AVIERR_OK);
  ASSERT_EQ(WriteFrame(o.video, 1, Frames()[1]), AVIERR_OK);

  EXPECT_EQ(GetParam().call(o), GetParam().expected);

  // The file is finished at its last release, so all handles must go before the probe reads the
  // index and the final sizes.
  for (PAVISTREAM s : {o.video, o.audio16, o.unformatted}) AVIStreamRelease(s);
  AVIFileRelease(o.file);
  EXPECT_EQ(testkit::ProbeStream(path, "v:0")["nb_read_packets"], "2");
}

// The case names become part of the test names, where gtest accepts only letters, digits and
// underscores and wants no duplicates.
INSTANTIATE_TEST_SUITE_P(Table, BadCalls, testing::ValuesIn(kBadCalls),
                         [](const testing::TestParamInfo<BadCall>& info) {
                           return info.param.name;
                         });

TEST(AviFileOpen, RefusedOpens) {
  testkit::TempDir dir;
  const std::string plain = dir.path() + "/plain";
  // A regular file that one case uses as if it were a folder, so that opening a path below it
  // fails.
  ASSERT_TRUE(testkit::WriteFile(plain, "x"));
  struct Case {
    const char* path;
    UINT mode;
    HRESULT expected;
  };
  const std::string missing = dir.path() + "/no/such/folder/a.avi";
  const std::string under_file = plain + "/a.avi";
  const std::string fine = dir.path() + "/a.avi";
  const Case cases[] = {
      {nullptr, OF_WRITE | OF_CREATE, AVIERR_BADPARAM},
      {fine.c_str(), OF_READ, AVIERR_UNSUPPORTED},
      {missing.c_str(), OF_WRITE | OF_CREATE, AVIERR_FILEOPEN},
      {under_file.c_str(), OF_WRITE | OF_CREATE, AVIERR_FILEOPEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "(null)");
    // Starts as a non-null value, so the check below shows that a refused open clears it.
    PAVIFILE file = reinterpret_cast<PAVIFILE>(1);
    EXPECT_EQ(AVIFileOpen(&file, c.path, c.mode, nullptr), c.expected);
    EXPECT_EQ(file, nullptr);
  }
  EXPECT_EQ(AVIFileOpen(nullptr, fine.c_str(), OF_WRITE | OF_CREATE, nullptr), AVIERR_BADPARAM);
  EXPECT_EQ(AVIFileRelease(nullptr), 0u);
  EXPECT_EQ(AVIStreamRelease(nullptr), 0u);
}

// Runs `body` in a child process, whose exit status is body's result.
int InChild(const std::function<int()>& body) {
  // The child keeps the file size limit and the ignored signal to itself; set in the test process,
  // they would carry over to later tests.
  const pid_t child = fork();
  // _exit skips exit handlers and static destructors, which belong to the parent's test run. Only
  // 8 bits of the result survive, so a body must return 0 to 255.
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal gives -1, which no body can return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// From now on this process's files may not grow past `limit` bytes: the
// kernel refuses the write as a full disk would.
void LimitFileSize(rlim_t limit) {
  // SIGXFSZ would end the process by default. Ignored, a write that crosses the limit stores what
  // still fits and the next one fails with EFBIG, so the writer meets a partly stored chunk that
  // it must cut off.
  signal(SIGXFSZ, SIG_IGN);
  rlimit r{limit, RLIM_INFINITY};
  setrlimit(RLIMIT_FSIZE, &r);
}

// Each case sets either limit or fill_frames and leaves the other 0.
struct FullDisk {
  const char* name;
  rlim_t limit;     // from the start, or
  int fill_frames;  // the disk fills up right after these frames
  bool index_fits;  // whether idx1 still finds room at release
};

class WriteErrors : public testing::TestWithParam<FullDisk> {};

// The disk refuses a chunk: the write says so, and the file reads back with
// every frame that was accepted, with its index or, when even that found
// no room, without.
TEST_P(WriteErrors, RefusedChunkLeavesReadableFile) {
  const FullDisk c = GetParam();
  testkit::TempDir dir;
  const std::string path = dir.path() + "/full.avi";
  // Checks made in the child would not reach the parent's gtest, so the exit status carries the
  // outcome: the number of frames accepted, 255 when the set-up failed, or 254 when the refusal
  // had the wrong code. Both error values fail the check against the 40 frames below.
  const int accepted = InChild([&] {
    if (c.limit != 0) LimitFileSize(c.limit);
    PAVIFILE file = nullptr;
    PAVISTREAM video = nullptr;
    AVISTREAMINFO info = VideoInfo(kWidth, kHeight);
    VideoFormat format = MakeVideoFormat(kWidth, kHeight);
    if (AVIFileOpen(&file, path.c_str(), OF_WRITE | OF_CREATE, nullptr) != AVIERR_OK ||
        AVIFileCreateStream(file, &video, &info) != AVIERR_OK ||
        AVIStreamSetFormat(video, 0, &format, sizeof(format)) != AVIERR_OK) {
      return 255;
    }
    int written = 0;
    while (written < int(Frames().size()) &&
           WriteFrame(video, written, Frames()[size_t(written)]) == AVIERR_OK) {
      // The limit becomes the file's present size, so neither the next chunk nor the index finds a
      // single byte. Rewriting the head still works, as it lies within that size.
      if (++written == c.fill_frames) LimitFileSize(rlim_t(testkit::ReadFile(path).size()));
    }
    // Offers the refused frame once more. The position has not moved, so the same code must come
    // back, and it must be the disk's refusal rather than a bad parameter.
    const bool refused = WriteFrame(video, written, Frames()[size_t(written)]) == AVIERR_FILEWRITE;
    AVIStreamRelease(video);
    // The last release finishes the file while the limit still holds, which decides whether the
    // index finds room.
    AVIFileRelease(file);
    return refused ? written : 254;
  });
  ASSERT_GT(accepted, 0);
  ASSERT_LT(accepted, int(Frames().size()));
  if (c.fill_frames != 0) {
    EXPECT_EQ(accepted, c.fill_frames);
  }

  const std::string file = testkit::ReadFile(path);
  if (c.limit != 0) {
    EXPECT_LE(file.size(), c.limit);
  }
  // The RIFF size field does not count the 8 bytes of code and size in front of it. It is filled
  // in only by the final head, so this also shows that Finish stored it.
  EXPECT_EQ(U32At(file, 4), file.size() - 8);
  EXPECT_EQ(FindChunk(file, "idx1") != std::string::npos, c.index_fits);
  // The flags word of the main header, where 0x10 marks a file with an index; it must agree with
  // whether idx1 is really there.
  EXPECT_EQ(U32At(file, FindChunk(file, "avih") + 12), c.index_fits ? 0x10u : 0u);
  const std::vector<CodedFrame> kept(Frames().begin(), Frames().begin() + accepted);
  const std::string raw = dir.path() + "/kept.m4v";
  ASSERT_TRUE(testkit::WriteFile(raw, RawStream(kept)));
  // Decodes the accepted frames from the AVI and from a raw stream and compares the pictures, so a
  // lost, damaged or extra frame shows. The decoder is named because the stream carries the code
  // Z264 while its frames are MPEG-4.
  EXPECT_EQ(testkit::FrameMd5s(path, "v:0", "-c:v mpeg4"),
            testkit::FrameMd5s(raw, "v:0", "-f m4v"));
}

// In the first case the chunk that crosses 40000 bytes is cut off again, and the space it leaves
// is enough for the index. In the second the disk is full right after frame 10.
INSTANTIATE_TEST_SUITE_P(Disks, WriteErrors,
                         testing::Values(FullDisk{"RoomForTheIndex", 40000, 0, true},
                                         FullDisk{"NoRoomForTheIndex", 0, 10, false}),
                         [](const testing::TestParamInfo<FullDisk>& info) {
                           return info.param.name;
                         });

// A file whose head cannot be written is not left behind.
TEST(AviFileWriteErrors, UnwritableHeadLeavesNoFile) {
  testkit::TempDir dir;
  const std::string path = dir.path() + "/nohead.avi";
  const int result = InChild([&] {
    // Less than the head needs: the file can be created, but storing the head fails, and Open then
    // has to remove the name again.
    LimitFileSize(1000);
    PAVIFILE file = nullptr;
    return AVIFileOpen(&file, path.c_str(), OF_WRITE | OF_CREATE, nullptr) == AVIERR_FILEWRITE &&
                   file == nullptr
               ? 0
               : 1;
  });
  EXPECT_EQ(result, 0);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// At the AVI 1.0 size limit (here made small) writes are refused with
// AVIERR_ERROR, and the finished file, index included, stays under it.
TEST(AviFileWriteErrors, SizeLimitRefusesWrites) {
  testkit::TempDir dir;
  const std::string path = dir.path() + "/limit.avi";
  const uint64_t limit = 30000;
  int accepted = 0;
  {
    // Uses the writer directly, since the interface calls offer no way to set the limit. The block
    // ends its life, and the destructor finishes the file before it is read below.
    dvr::AviWriter writer(limit);
    ASSERT_EQ(writer.Open(path.c_str()), AVIERR_OK);
    int video = -1, audio = -1;
    VideoFormat format = MakeVideoFormat(kWidth, kHeight);
    WAVEFORMATEX wave = AudioFormat();
    ASSERT_EQ(writer.AddStream(VideoInfo(kWidth, kHeight), &video), AVIERR_OK);
    ASSERT_EQ(writer.SetFormat(video, &format, sizeof(format)), AVIERR_OK);
    ASSERT_EQ(writer.AddStream(AudioInfo(wave), &audio), AVIERR_OK);
    ASSERT_EQ(writer.SetFormat(audio, &wave, sizeof(wave)), AVIERR_OK);
    HRESULT result = AVIERR_OK;
    while (result == AVIERR_OK && accepted < int(Frames().size())) {
      const CodedFrame& f = Frames()[size_t(accepted)];
      result = writer.Write(video, accepted, 1, f.data.data(), LONG(f.data.size()),
                            f.key ? AVIIF_KEYFRAME : 0);
      // A refused video frame leaves before the count goes up, so `accepted` holds only frames
      // that are in the file.
      if (result != AVIERR_OK) break;
      // The audio position counts samples, 320 for each frame, so block 3 starts at 960. If this
      // write is refused, its video frame is already stored and still counts; the loop condition
      // then ends the loop.
      result = writer.Write(audio, accepted * 320, 320, AudioBlock(accepted).data(), 320, 0);
      ++accepted;
    }
    EXPECT_EQ(result, AVIERR_ERROR);
    // Shows that the limit stopped the loop and not the end of the frames.
    ASSERT_LT(accepted, int(Frames().size()));
  }
  const std::string file = testkit::ReadFile(path);
  // Holds with idx1 included, because each write kept room for the index.
  EXPECT_LE(file.size(), limit);
  EXPECT_NE(FindChunk(file, "idx1"), std::string::npos);
  EXPECT_EQ(testkit::ProbeStream(path, "v:0")["nb_read_packets"], std::to_string(accepted));
}

}  // namespace
}  // namespace dvr::test
