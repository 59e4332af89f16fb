// The encoder's own AVI files through the library's exports: what ffprobe
// and ffmpeg read from them, the names they are written under and end with,
// the result codes, the 32 slots and the files left open at exit.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Encoril.h"
#include "encoril_test_home.h"
#include "media_probe.h"
#include "mpeg4_source.h"
#include "platform/vcm.h"
// Both platform headers define the key-frame flag, with the same value.
#undef AVIIF_KEYFRAME
#include "platform/avifile.h"

namespace encoril::test {
namespace {

using dvr::testkit::CodedFrame;

constexpr int kWidth = 176, kHeight = 144;

const std::vector<CodedFrame>& Frames() {
  static const std::vector<CodedFrame> frames = dvr::testkit::Mpeg4Source(kWidth, kHeight, 10).Take(25);
  return frames;
}

// The WMV3 compressor stands in for the platform codec this build lacks:
// at begin it puts a Main-profile sequence header behind the output header,
// as the codec does, so readers of the files can open the stream. It
// compresses nothing the tests look at.
namespace wmv3 {
constexpr uint8_t kSequenceHeader[3] = {0x40, 0x04, 0x00};
void* Open(void* context, DWORD, DWORD, UINT) { return context; }
void Close(void*) {}
LRESULT GetState(void*, void* state, DWORD size) {
  if (state == nullptr) return 4096;
  std::memset(state, 0, size);
  return ICERR_OK;
}
LRESULT SetState(void*, const void*, DWORD size) { return LRESULT(size); }
LRESULT Begin(void*, const BITMAPINFOHEADER*, BITMAPINFOHEADER* out, DWORD room) {
  if (room < sizeof(BITMAPINFOHEADER) + 4) return ICERR_BADSIZE;
  out->biSize = sizeof(BITMAPINFOHEADER) + 4;
  std::memcpy(reinterpret_cast<uint8_t*>(out) + sizeof(BITMAPINFOHEADER), kSequenceHeader, 3);
  return ICERR_OK;
}
LRESULT Compress(void*, DWORD, BITMAPINFOHEADER* format, void*, DWORD, const BITMAPINFOHEADER*, const void*,
                 DWORD* key_flags, LONG, DWORD) {
  format->biSizeImage = 0;
  *key_flags = 0;
  return ICERR_BADFORMAT;
}
LRESULT End(void*) { return ICERR_OK; }
const DvrCompressorOps kOps = {Open, Close, GetState, SetState, Begin, Compress, End};
}  // namespace wmv3

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

int WriteFrame(ZRAVIHANDLE avi, const CodedFrame& frame) {
  return ZRWriteFrameToAVIFile(avi, frame.data.data(), int(frame.data.size()), frame.key ? 0 : 1);
}

class AviFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    channel_ = ZRChannelOpen(9100);
    ASSERT_NE(channel_, nullptr);
    ASSERT_EQ(ZRSetVidCapSize(channel_, kWidth, kHeight), 0);
    // The channel runs the WMV3 compressor, whose format data the files carry.
    ASSERT_TRUE(DvrVcmRegisterCompressor(ICTYPE_VIDEO, mmioFOURCC('W', 'M', 'V', '3'), &wmv3::kOps, &wmv3_));
    ASSERT_EQ(ZRStartVideoCaptureEx(channel_, 1, 16), 0);
  }
  void TearDown() override {
    for (ZRAVIHANDLE avi : files_) ZRCloseAVIFile(avi);
    ZRChannelClose(channel_);
    DvrVcmUnregisterCompressor(ICTYPE_VIDEO, mmioFOURCC('W', 'M', 'V', '3'));
  }
  ZRAVIHANDLE Create(const std::string& path) {
    ZRAVIHANDLE avi = ZRCreateAVIFile(channel_, path.c_str());
    if (avi != nullptr) files_.push_back(avi);
    return avi;
  }
  std::string File(const std::string& name) const { return home_.path() + "/" + name; }

  EncorilHome home_;
  int wmv3_ = 0;
  ZRHANDLE channel_ = nullptr;
  std::vector<ZRAVIHANDLE> files_;
};

struct RateCase {
  int frame_rate;
  const char* probed_rate;  // 1000 / (1000 / rate)
};

class AviFileRates : public AviFileTest, public ::testing::WithParamInterface<RateCase> {};

// The channel's packets, as the host hands them over, read back by ffprobe
// with the channel's size and rate, the key flags where the packets had
// them, and every frame decoding as the stream itself does.
TEST_P(AviFileRates, FfprobeReadsTheChannelsFrames) {
  ASSERT_EQ(ZRSetIBPMode(channel_, 25, 0, 0, GetParam().frame_rate), 0);
  // The file takes the rate the channel has when it is created.
  const std::string path = File("clip");
  ZRAVIHANDLE avi = Create(path);
  ASSERT_NE(avi, nullptr);
  std::vector<bool> keys;
  for (const CodedFrame& frame : Frames()) {
    ASSERT_EQ(WriteFrame(avi, frame), 0);
    keys.push_back(frame.key);
  }
  ASSERT_EQ(ZRCloseAVIFile(avi), 0);
  EXPECT_FALSE(Exists(path + ".avi"));

  auto video = dvr::testkit::ProbeStream(path, "v:0");
  EXPECT_EQ(dvr::testkit::ProbeStreamCount(path), 1);
  EXPECT_EQ(video["codec_tag_string"], "WMV3");
  EXPECT_EQ(video["width"], std::to_string(kWidth));
  EXPECT_EQ(video["height"], std::to_string(kHeight));
  EXPECT_EQ(video["r_frame_rate"], GetParam().probed_rate);
  EXPECT_EQ(video["nb_frames"], std::to_string(Frames().size()));
  EXPECT_EQ(video["nb_read_packets"], std::to_string(Frames().size()));
  EXPECT_EQ(dvr::testkit::PacketKeyFlags(path, "v:0"), keys);

  std::string raw;
  for (const CodedFrame& f : Frames()) raw.append(reinterpret_cast<const char*>(f.data.data()), f.data.size());
  ASSERT_TRUE(dvr::testkit::WriteFile(File("reference.m4v"), raw));
  // The packets are the source's MPEG-4 frames: decoded as such, every one
  // comes out as from the raw stream (at whole frame rates, where the
  // decoder's timing keeps every frame).
  if (GetParam().frame_rate != 30) {
    const auto decoded = dvr::testkit::FrameMd5s(path, "v:0", "-c:v mpeg4");
    EXPECT_EQ(decoded.size(), Frames().size());
    EXPECT_EQ(decoded, dvr::testkit::FrameMd5s(File("reference.m4v"), "v:0", "-f m4v"));
  }

  // The 44-byte format: its size field counts the tail, and the tail ends
  // in 1 behind the compressor's three bytes.
  const std::string file = dvr::testkit::ReadFile(path);
  const size_t strf = file.find("strf");
  ASSERT_NE(strf, std::string::npos);
  uint32_t format_bytes, bi_size, compression;
  std::memcpy(&format_bytes, file.data() + strf + 4, 4);
  std::memcpy(&bi_size, file.data() + strf + 8, 4);
  std::memcpy(&compression, file.data() + strf + 8 + 16, 4);
  EXPECT_EQ(format_bytes, 44u);
  EXPECT_EQ(bi_size, 44u);
  EXPECT_EQ(compression, mmioFOURCC('W', 'M', 'V', '3'));
  EXPECT_EQ(file.compare(strf + 8 + 40, 4, std::string("\x40\x04\x00\x01", 4)), 0);
}

INSTANTIATE_TEST_SUITE_P(FrameRates, AviFileRates,
                         ::testing::Values(RateCase{25, "25/1"}, RateCase{10, "10/1"},
                                           RateCase{30, "1000/33"}));

struct NameCase {
  const char* given;
  const char* written;  // the name while the file is open
};

// The file is written under the host's path plus ".avi" unless the path
// ends in ".avi" already, and ends under the host's path.
TEST_F(AviFileTest, WorkingNameAndFinalName) {
  const NameCase cases[] = {
      {"plain", "plain.avi"},          {"upper.AVI", "upper.AVI"},       {"mixed.aVi", "mixed.aVi"},
      {"two.avi.bak", "two.avi.bak.avi"}, {"dotted.d/inner", "dotted.d/inner.avi"}, {"short.av", "short.av.avi"},
  };
  mkdir(File("dotted.d").c_str(), 0755);
  for (const NameCase& c : cases) {
    ZRAVIHANDLE avi = Create(File(c.given));
    ASSERT_NE(avi, nullptr) << c.given;
    ASSERT_EQ(WriteFrame(avi, Frames()[0]), 0);
    EXPECT_TRUE(Exists(File(c.written))) << c.given;
    ASSERT_EQ(ZRCloseAVIFile(avi), 0);
    EXPECT_TRUE(Exists(File(c.given))) << c.given;
    if (std::strcmp(c.given, c.written) != 0) {
      EXPECT_FALSE(Exists(File(c.written))) << c.given;
    }
    EXPECT_EQ(dvr::testkit::ProbeStream(File(c.given), "v:0")["nb_frames"], "1") << c.given;
  }
}

// An existing file under the host's path is never replaced: the new file
// keeps its working name.
TEST_F(AviFileTest, CloseNeverReplacesAnExistingFile) {
  ASSERT_TRUE(dvr::testkit::WriteFile(File("taken"), "earlier recording"));
  ZRAVIHANDLE avi = Create(File("taken"));
  ASSERT_NE(avi, nullptr);
  ASSERT_EQ(WriteFrame(avi, Frames()[0]), 0);
  ASSERT_EQ(ZRCloseAVIFile(avi), 0);
  EXPECT_EQ(dvr::testkit::ReadFile(File("taken")), "earlier recording");
  EXPECT_EQ(dvr::testkit::ProbeStream(File("taken.avi"), "v:0")["nb_frames"], "1");
}

TEST_F(AviFileTest, ResultCodes) {
  ZRAVIHANDLE avi = Create(File("codes"));
  ASSERT_NE(avi, nullptr);
  const uint8_t bytes[16] = {};
  int foreign = 0;
  ZRAVIHANDLE closed = Create(File("closed"));
  ASSERT_NE(closed, nullptr);
  ASSERT_EQ(ZRCloseAVIFile(closed), 0);
  struct Case {
    const char* what;
    ZRAVIHANDLE handle;
    const void* data;
    int length;
    int type;
    int expected;
  } cases[] = {
      {"type 2", avi, bytes, 16, 2, -1},
      {"type 3", avi, bytes, 16, 3, -1},
      {"type 4", avi, bytes, 16, 4, -1},
      {"type 7", avi, bytes, 16, 7, -1},
      {"type -1", avi, bytes, 16, -1, -1},
      {"null handle", nullptr, bytes, 16, 0, -1},
      {"null handle audio", nullptr, bytes, 16, 5, -1},
      {"null data", avi, nullptr, 16, 1, -1},
      {"negative length", avi, bytes, -4, 0, -1},
      {"foreign handle", &foreign, bytes, 16, 0, int(AVIERR_BADHANDLE)},
      {"closed file video", closed, bytes, 16, 0, int(AVIERR_BADHANDLE)},
      {"closed file audio", closed, bytes, 16, 5, int(AVIERR_BADHANDLE)},
      {"audio 5, no wave format", avi, bytes, 16, 5, int(AVIERR_BADFORMAT)},
      {"audio 6, no wave format", avi, bytes, 16, 6, int(AVIERR_BADFORMAT)},
      {"audio of no bytes", avi, nullptr, 0, 5, int(AVIERR_BADPARAM)},
      {"key frame", avi, bytes, 16, 0, 0},
      {"other frame", avi, bytes, 16, 1, 0},
      {"empty frame", avi, nullptr, 0, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZRWriteFrameToAVIFile(c.handle, c.data, c.length, c.type), c.expected) << c.what;
  }
  EXPECT_EQ(ZRCloseAVIFile(nullptr), 1);
  EXPECT_EQ(ZRCloseAVIFile(&foreign), 1);
  EXPECT_EQ(ZRCloseAVIFile(closed), 0);  // already closed: nothing to do
  ASSERT_EQ(ZRCloseAVIFile(avi), 0);
  // The empty frame is in the file as a chunk of no bytes, which readers skip.
  EXPECT_EQ(dvr::testkit::ProbeStream(File("codes"), "v:0")["nb_frames"], "3");
  EXPECT_EQ(dvr::testkit::PacketKeyFlags(File("codes"), "v:0"), (std::vector<bool>{true, false}));

  // Create: an open channel's handle and a path of under 256 characters.
  EXPECT_EQ(ZRCreateAVIFile(channel_, nullptr), nullptr);
  EXPECT_EQ(ZRCreateAVIFile(nullptr, File("x").c_str()), nullptr);
  EXPECT_EQ(ZRCreateAVIFile(&foreign, File("x").c_str()), nullptr);
  const std::string dir = home_.path() + "/";
  const std::string longest = dir + std::string(255 - dir.size(), 'n');
  EXPECT_NE(Create(longest), nullptr);
  EXPECT_EQ(ZRCreateAVIFile(channel_, (longest + "n").c_str()), nullptr);
  ZRHANDLE other = ZRChannelOpen(9101);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(ZRChannelClose(other), 0);
  EXPECT_EQ(ZRCreateAVIFile(other, File("x").c_str()), nullptr);
  EXPECT_FALSE(Exists(File("x.avi")));
}

// After the first failed write the file takes nothing more, yet closes
// under its name with what was written before.
TEST_F(AviFileTest, FailedWriteStopsTheFileButItStillCloses) {
  ZRAVIHANDLE avi = Create(File("failing"));
  ASSERT_NE(avi, nullptr);
  ASSERT_EQ(WriteFrame(avi, Frames()[0]), 0);
  ASSERT_EQ(WriteFrame(avi, Frames()[1]), 0);
  // Past the AVI file's 2 GiB: refused before a byte is read.
  const uint8_t small[16] = {};
  EXPECT_EQ(ZRWriteFrameToAVIFile(avi, small, 0x7FFFFFF0, 1), int(AVIERR_ERROR));
  EXPECT_EQ(WriteFrame(avi, Frames()[2]), int(AVIERR_ERROR));
  EXPECT_EQ(ZRWriteFrameToAVIFile(avi, small, 16, 5), int(AVIERR_ERROR));
  ASSERT_EQ(ZRCloseAVIFile(avi), 0);
  EXPECT_EQ(dvr::testkit::ProbeStream(File("failing"), "v:0")["nb_read_packets"], "2");
}

// 32 files at once; the 33rd create returns 0 and leaves nothing on disk;
// a closed file's slot serves the next create.
TEST_F(AviFileTest, ThirtyTwoSlots) {
  std::vector<ZRAVIHANDLE> open;
  for (int i = 0; i < 32; ++i) {
    ZRAVIHANDLE avi = Create(File("slot" + std::to_string(i)));
    ASSERT_NE(avi, nullptr) << i;
    for (ZRAVIHANDLE earlier : open) EXPECT_NE(avi, earlier);
    open.push_back(avi);
  }
  EXPECT_EQ(ZRCreateAVIFile(channel_, File("slot32").c_str()), nullptr);
  EXPECT_FALSE(Exists(File("slot32.avi")));
  ASSERT_EQ(ZRCloseAVIFile(open[7]), 0);
  ZRAVIHANDLE again = Create(File("slot32"));
  EXPECT_EQ(again, open[7]);
  // The old handle now names the new file.
  ASSERT_EQ(WriteFrame(again, Frames()[0]), 0);
  ASSERT_EQ(ZRCloseAVIFile(again), 0);
  EXPECT_EQ(dvr::testkit::ProbeStream(File("slot32"), "v:0")["nb_frames"], "1");
  EXPECT_EQ(dvr::testkit::ProbeStreamCount(File("slot7")), 1);  // closed, with no frames
}

// Different files from different threads at the same time.
TEST_F(AviFileTest, FilesWrittenFromSeveralThreads) {
  constexpr int kFiles = 6;
  std::vector<ZRAVIHANDLE> avis;
  for (int i = 0; i < kFiles; ++i) {
    avis.push_back(Create(File("thread" + std::to_string(i))));
    ASSERT_NE(avis.back(), nullptr);
  }
  std::vector<std::thread> writers;
  std::vector<int> failures(kFiles, 0);
  for (int i = 0; i < kFiles; ++i) {
    writers.emplace_back([&, i] {
      for (const CodedFrame& frame : Frames()) failures[size_t(i)] += WriteFrame(avis[size_t(i)], frame) != 0;
    });
  }
  for (std::thread& t : writers) t.join();
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(failures[size_t(i)], 0);
    ASSERT_EQ(ZRCloseAVIFile(avis[size_t(i)]), 0);
    const std::string path = File("thread" + std::to_string(i));
    EXPECT_EQ(dvr::testkit::ProbeStream(path, "v:0")["nb_read_packets"], std::to_string(Frames().size()));
  }
}

// A file still open when the process ends is finished and named then.
TEST(AviFileExit, OpenFileIsClosedAndNamedAtExit) {
  EncorilHome home;
  const std::string path = home.path() + "/left_open";
  const auto& frames = Frames();
  EXPECT_EXIT(
      {
        int wmv3 = 0;
        DvrVcmRegisterCompressor(ICTYPE_VIDEO, mmioFOURCC('W', 'M', 'V', '3'), &wmv3::kOps, &wmv3);
        ZRHANDLE channel = ZRChannelOpen(9100);
        ZRSetVidCapSize(channel, kWidth, kHeight);
        ZRStartVideoCaptureEx(channel, 1, 16);
        ZRAVIHANDLE avi = ZRCreateAVIFile(channel, path.c_str());
        for (int i = 0; i < 5; ++i) WriteFrame(avi, frames[size_t(i)]);
        std::exit(avi != nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(Exists(path + ".avi"));
  EXPECT_EQ(dvr::testkit::ProbeStream(path, "v:0")["nb_frames"], "5");
}

}  // namespace
}  // namespace encoril::test
