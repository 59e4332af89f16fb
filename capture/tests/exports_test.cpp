// Grabon through libGrabon.so's exports on the simulated card set: the
// initialisation and its settings, the codes of the exports, frames from
// the board to the host's callback, snapshots of captured frames, and the
// encoder's binding of the library by name.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Corvak.h"
#include "Encoril.h"
#include "Grabon.h"
#include "card_stage.h"
#include "image_tool.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "testkit.h"

namespace grabon::test {
namespace {

std::mutex g_lock;
std::map<int, std::vector<int>> g_lengths;  // per channel
std::vector<std::string> g_boxes;

void CountFrame(int channel, uint8_t*, int length, int, int) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_lengths[channel].push_back(length);
}

void KeepBox(const char* text, const char*, UINT, void*) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_boxes.push_back(text ? text : "");
}

// Board capture sequence numbers of the frames delivered, per channel.
std::map<int, std::vector<DWORD>> g_sequences;

void StampFrame(int channel, uint8_t* frame, int length, int, int) {
  DvrCardSimStamp stamp{};
  const bool read = DvrCardSimReadStamp(frame, DVR_SIM_PIXELS_YUYV, &stamp);
  std::lock_guard<std::mutex> guard(g_lock);
  g_lengths[channel].push_back(length);
  g_sequences[channel].push_back(read ? stamp.sequence : 0);
}

size_t Frames(int channel) {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_lengths[channel].size();
}

class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lengths.clear();
    g_sequences.clear();
    g_boxes.clear();
    DvrMessageBoxQuiet(TRUE);
    DvrSetMessageBoxHook(&KeepBox, nullptr);
  }
  void TearDown() override {
    YkDeInitDsps();
    DvrSetMessageBoxHook(nullptr, nullptr);
    DvrCardSimReset();
    DvrClockUseFake(FALSE);
  }

  void Settings(const std::string& text) {
    ASSERT_TRUE(dvr::MakeDirectories(home_.File("SysConfig")));
    ASSERT_TRUE(dvr::testkit::WriteFile(home_.File("SysConfig/TvCard.Ext"), text));
  }

  static int BoardPara(int channel, int id) {
    int value = -12345;
    EXPECT_EQ(ZrGetVideoPara(ZrChannelOpen(channel), id, &value), 1) << "id " << std::hex << id;
    return value;
  }

  dvr::testkit::TempHome home_;
};

TEST_F(Exports, EveryExportAnswersMinusOneBeforeInitialisation) {
  uint8_t buffer[16];
  int w = 0, h = 0;
  const int results[] = {
      YkDeInitDsps(), YkGetTotalDSPs(), YkGetTotalChannels(), YkChannelOpen(0), YkChannelClose(0),
      YkSetVideoCaptureSizeFPS(0, 352, 288, 25, 1), YkSetVideoPreviewSizeFPS(0, 352, 288, 25, 1),
      YkStartVideoPreview(0, nullptr, 0, 0, 0, 0), YkStopVideoPreview(0), YkUpdateOverlayWnd(nullptr, 0),
      YkStartVideoCapture(0), YkStopVideoCapture(0), YkStartAudioCapture(0), YkStopAudioCapture(0),
      YkStartAudioPreview(0), YkStopAudioPreview(0), YkSetVideoPara(0, 1, 2, 3, 4),
      YkSetVideoCaptureCallback(0, &CountFrame), YkSetAudioCaptureCallback(0, nullptr),
      YkSetPreviewOsdLogoDisplayMode(0, nullptr), YkSaveToBmpFile(0, "x.bmp"), YkSaveToBmpMem(0, buffer, &w, &h),
      YkSetDisplayCallback(0, nullptr), YkGetVideoSignal(0), YkSetRecState(0, 1)};
  for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i) EXPECT_EQ(results[i], -1) << "export " << i;
}

TEST_F(Exports, FixedAnswersAndChannelChecks) {
  FreshCards(2);
  ASSERT_EQ(YkInitDsps(nullptr), 1);
  EXPECT_EQ(YkGetTotalChannels(), 2);
  EXPECT_EQ(YkGetTotalDSPs(), 0);
  EXPECT_EQ(YkChannelOpen(1), 1);
  EXPECT_EQ(YkChannelOpen(2), -9);
  EXPECT_EQ(YkChannelClose(-1), -9);
  EXPECT_EQ(YkGetGPIO_Mode(1, 2), 1);
  EXPECT_EQ(YkSetGPIO_Mode(1, 2), 1);
  EXPECT_EQ(YkGetGPIO_Value(1), 1);
  EXPECT_EQ(YkWriteReg(1, 2), 1);
  EXPECT_EQ(YkReadReg(1, 2), 1);
  EXPECT_EQ(YkSetGPIO_Type(1, 2), -9);
  EXPECT_EQ(YkGetGPIO_Type(1), -9);
  EXPECT_EQ(YkGetDSPType(1), -9);
  EXPECT_EQ(YkStartAudioCapture(0), 0);
  EXPECT_EQ(YkStopAudioCapture(0), 1);
  EXPECT_EQ(YkStartAudioPreview(0), -9);  // no channel's audio is ever on
  EXPECT_EQ(YkStopAudioPreview(0), 1);
  EXPECT_EQ(YkSetVideoCaptureSizeFPS(2, 352, 288, 25, 1), -9);
  EXPECT_EQ(YkSetVideoCaptureSizeFPS(0, 352, 288, 26, 1), -9);
  EXPECT_EQ(YkSetPreviewOsdLogoDisplayMode(0, nullptr), 1);
  EXPECT_EQ(YkSetRecState(1, 2), 1);
  uint8_t buffer[16];
  int w = 0;
  EXPECT_EQ(YkSaveToBmpMem(0, nullptr, &w, &w), -9);
  EXPECT_EQ(YkSaveToBmpMem(0, buffer, nullptr, &w), -9);
  EXPECT_EQ(YkSaveToBmpFile(0, std::string(256, 'p').c_str()), -9);
  EXPECT_EQ(YkDeInitDsps(), 1);
  EXPECT_EQ(YkGetTotalChannels(), -1);
}

TEST_F(Exports, BoardFormatByChannelCountReachesTheBoardAtCaptureStart) {
  const struct {
    int chips, format;
  } kCases[] = {{4, 1024}, {5, 2048}};
  for (const auto& c : kCases) {
    FreshCards(c.chips);
    ASSERT_EQ(YkInitDsps(nullptr), 1);
    ASSERT_EQ(YkGetTotalChannels(), c.chips);
    ASSERT_EQ(YkSetVideoCaptureSizeFPS(0, 352, 288, 25, 1), 1);
    ASSERT_EQ(YkStartVideoCapture(0), 1);
    EXPECT_EQ(BoardPara(0, 0x2001), c.format) << c.chips << " channels";
    EXPECT_EQ(YkStopVideoCapture(0), 1);
    EXPECT_EQ(YkDeInitDsps(), 1);
    DvrCardSimReset();
  }
}

TEST_F(Exports, PciSwitchIsOnFromEightChannelsWithoutAPciSection) {
  const struct {
    int chips;
    const char* settings;
    int pci;
  } kCases[] = {{8, nullptr, 1}, {7, nullptr, 0}, {7, "[SAFE]\nON=1\n", 1}, {8, "[PCI]\nON=0\n", 0}};
  for (const auto& c : kCases) {
    if (c.settings) Settings(c.settings);
    FreshCards(c.chips);
    ASSERT_EQ(YkInitDsps(nullptr), 1);
    for (int ch = 0; ch < c.chips; ++ch) EXPECT_EQ(BoardPara(ch, 0x1003), c.pci) << c.chips << " channel " << ch;
    EXPECT_EQ(YkDeInitDsps(), 1);
    DvrCardSimReset();
    std::remove(home_.File("SysConfig/TvCard.Ext").c_str());
  }
}

TEST_F(Exports, NoDevicesShowsItsBoxAndTheTeardownStillSucceeds) {
  DvrCardSimReset();
  DvrCardSimSetFault(-1, DVR_SIM_FAULT_NO_DEVICE_SET, 1);
  EXPECT_EQ(YkInitDsps(nullptr), -1);
  DvrCardSimSetFault(-1, DVR_SIM_FAULT_NO_DEVICE_SET, 0);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0], "No Devices!");
  // The manager stays after a failed start: exports find it.
  EXPECT_EQ(YkGetTotalChannels(), 0);
  EXPECT_EQ(YkDeInitDsps(), 1);
  EXPECT_EQ(YkGetTotalChannels(), -1);
}

TEST_F(Exports, LogLinesCarryTheTimePrefix) {
  EXPECT_EQ(WriteCaptureLog(nullptr, 1), -2);
  EXPECT_EQ(WriteCaptureLog("InitSDK Failed!\n", 1), 1);
  EXPECT_EQ(WriteCaptureLog("plain\n", 0), 1);
  const std::string log = dvr::testkit::ReadFile(home_.File("Grabon.txt"));
  ASSERT_GE(log.size(), 24u);
  EXPECT_EQ(log[0], '[');
  EXPECT_EQ(log.substr(19, 4), "]   ");
  EXPECT_EQ(log.substr(23), "InitSDK Failed!\nplain\n");
}

TEST_F(Exports, ASecondInitialisationReplacesTheManagerAndCaptureGoesOn) {
  FreshCards(2);
  ASSERT_EQ(YkInitDsps(nullptr), 1);
  ASSERT_EQ(YkSetVideoCaptureCallback(0, &CountFrame), 1);
  ASSERT_EQ(YkSetVideoCaptureSizeFPS(0, 352, 288, 25, 1), 1);
  ASSERT_EQ(YkStartVideoCapture(0), 1);
  ASSERT_TRUE(WaitUntil([] { return Frames(0) >= 2; }));
  ASSERT_EQ(YkInitDsps(nullptr), 1);
  EXPECT_EQ(YkGetTotalChannels(), 2);
  // The new manager has no callback until the host sets one.
  const size_t before = Frames(0);
  ASSERT_EQ(YkSetVideoCaptureSizeFPS(0, 352, 288, 25, 1), 1);
  ASSERT_EQ(YkSetVideoCaptureCallback(0, &CountFrame), 1);
  ASSERT_EQ(YkStartVideoCapture(0), 1);
  EXPECT_TRUE(WaitUntil([&] { return Frames(0) >= before + 2; }));
  EXPECT_EQ(YkDeInitDsps(), 1);
}

TEST_F(Exports, EightChannelsDeliverTheirTierFramesToTheCaptureCallback) {
  FreshCards(8);
  ASSERT_EQ(YkInitDsps(nullptr), 1);
  for (int ch = 0; ch < 8; ++ch) {
    ASSERT_EQ(YkSetVideoCaptureCallback(ch, &CountFrame), 1);
    ASSERT_EQ(YkSetVideoCaptureSizeFPS(ch, 352, 288, 20, 1), 1);
    ASSERT_EQ(YkStartVideoCapture(ch), 1);
  }
  ASSERT_TRUE(WaitUntil([] {
    for (int ch = 0; ch < 8; ++ch)
      if (Frames(ch) < 20) return false;
    return true;
  }));
  for (int ch = 0; ch < 8; ++ch) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (int length : g_lengths[ch]) EXPECT_EQ(length, 202752);
  }
  EXPECT_EQ(YkDeInitDsps(), 1);
}

TEST_F(Exports, SnapshotsOfACapturedFrameOpenInAnImageTool) {
  FreshCards(1);
  DvrCardSimSetPicture(0, 0, DVR_SIM_SCENE_BARS);
  ASSERT_EQ(YkInitDsps(nullptr), 1);
  ASSERT_EQ(YkSetVideoCaptureSizeFPS(0, 352, 288, 25, 1), 1);
  ASSERT_EQ(YkStartVideoCapture(0), 1);
  const std::string path = home_.File("captured.bmp");
  ASSERT_EQ(YkSaveToBmpFile(0, path.c_str()), 1);
  ASSERT_TRUE(WaitUntil([&] { return dvr::testkit::ReadFile(path).size() == 304182u; }));
  EXPECT_EQ(Identify(path), "BMP3 352x288 8-bit");
  EXPECT_TRUE(ConvertToPng(path, "grabon_captured_bars.png"));

  std::vector<uint8_t> rgb(352 * 288 * 3, 0);
  int w = 0, h = 0;
  EXPECT_EQ(YkSaveToBmpMem(0, rgb.data(), &w, &h), 1);
  EXPECT_EQ(w, 352);
  EXPECT_EQ(h, 288);
  EXPECT_EQ(YkDeInitDsps(), 1);
}

// Every frame the chips capture reaches the host: the board's capture
// sequence numbers of each channel's frames run on without a hole, and two
// seconds of PAL bring each of the sixteen channels its 25 frames a second.
// The chips run in manual timing, a field at a time, and the next field
// waits until the library's threads have handed on every capture so far:
// how fast a loaded machine runs those threads decides only how long the
// test takes, never which frames arrive (the speed figure is bench/capture's).
TEST_F(Exports, SixteenChannelsDeliverEveryBoardFrameWithoutAGap) {
  constexpr int kChannels = 16;
  constexpr DWORD kFieldMs = 20;
  constexpr int kFields = 100;  // two seconds of PAL
  // Manual timing first, so that the chips' time goes on from the real
  // clock's, as the board's process-wide field schedule has known it. The
  // library's own clock then moves only with the fields: a stall restart
  // (a second without a frame) never comes from a thread that was slow.
  FreshCards(kChannels, DVR_SIM_TIMING_MANUAL);
  DvrClockUseFake(TRUE);
  DvrClockSetTicks(50000);
  ASSERT_EQ(YkInitDsps(nullptr), 1);
  for (int ch = 0; ch < kChannels; ++ch) {
    ASSERT_EQ(YkSetVideoCaptureCallback(ch, &StampFrame), 1);
    ASSERT_EQ(YkSetVideoCaptureSizeFPS(ch, 352, 288, 25, 1), 1);
    ASSERT_EQ(YkStartVideoCapture(ch), 1);
  }
  auto captures = [](int chip) {
    DvrCardSimChipStats stats{};
    DvrCardSimGetChipStats(chip, &stats);
    return stats.captures[0];
  };
  // The newest capture sequence number that reached the callback.
  auto newest = [](int ch) {
    std::lock_guard<std::mutex> guard(g_lock);
    DWORD top = 0;
    for (DWORD s : g_sequences[ch]) top = std::max(top, s);
    return top;
  };
  auto all_delivered = [&] {
    for (int ch = 0; ch < kChannels; ++ch)
      if (captures(ch) == 0 || newest(ch) < captures(ch)) return false;
    return true;
  };
  // One field of every chip, moved with the process clock.
  auto field = [&] {
    DvrCardSimStep(kFieldMs);
    DvrClockAdvance(kFieldMs);
  };
  // The start: the library's threads program the chips and see their
  // signal in their own time, and with eight channels and more the board's
  // field schedule drops the frames of its first 600 ms while it settles.
  // The fields go on until every channel has had every capture of 25 fields
  // in a row (longer than the schedule's last settling step); only what
  // comes after is counted.
  for (int i = 0, in_a_row = 0; in_a_row < 25; ++i) {
    ASSERT_LT(i, 3000) << "the capture never ran on every channel";
    field();
    in_a_row = WaitUntil(all_delivered, 500) ? in_a_row + 1 : 0;
  }
  size_t first[kChannels];
  DWORD first_capture[kChannels];
  {
    std::lock_guard<std::mutex> guard(g_lock);
    for (int ch = 0; ch < kChannels; ++ch) first[ch] = g_sequences[ch].size();
  }
  for (int ch = 0; ch < kChannels; ++ch) first_capture[ch] = captures(ch);
  // The count: a field only once the last one's frames have all arrived.
  for (int i = 0; i < kFields; ++i) {
    field();
    ASSERT_TRUE(WaitUntil(all_delivered, 120000)) << "a capture of field " << i << " never reached the host";
  }
  for (int ch = 0; ch < kChannels; ++ch) YkStopVideoCapture(ch);
  std::lock_guard<std::mutex> guard(g_lock);
  for (int ch = 0; ch < kChannels; ++ch) {
    const std::vector<DWORD>& seq = g_sequences[ch];
    // The configured rate: a frame for every two fields, each of them one
    // the chip captured.
    EXPECT_EQ(captures(ch) - first_capture[ch], DWORD(kFields / 2)) << "channel " << ch;
    ASSERT_EQ(seq.size() - first[ch], size_t(kFields / 2)) << "channel " << ch;
    for (size_t i = first[ch]; i < seq.size(); ++i)
      ASSERT_EQ(seq[i], seq[i - 1] + 1) << "channel " << ch << " frame " << i;
    for (int length : g_lengths[ch]) ASSERT_EQ(length, 352 * 288 * 2);
  }
}

TEST_F(Exports, FiveChannelsCaptureY41pFramesExpandedForTheHost) {
  FreshCards(5);
  DvrCardSimSetPicture(4, 0, DVR_SIM_SCENE_ROOM);
  ASSERT_EQ(YkInitDsps(nullptr), 1);
  ASSERT_EQ(YkSetVideoCaptureCallback(4, &StampFrame), 1);
  ASSERT_EQ(YkSetVideoCaptureSizeFPS(4, 352, 288, 25, 1), 1);
  ASSERT_EQ(YkStartVideoCapture(4), 1);
  ASSERT_EQ(BoardPara(4, 0x2001), 2048);
  // The chip's stamp survives the expansion: the frames are exact YUY2.
  // (The board's stand-in frames of its first moments carry none.)
  EXPECT_TRUE(WaitUntil([] {
    std::lock_guard<std::mutex> guard(g_lock);
    size_t stamped = 0;
    for (DWORD s : g_sequences[4]) stamped += s > 0;
    return stamped >= 3;
  }));
  const std::string path = home_.File("room.bmp");
  ASSERT_EQ(YkSaveToBmpFile(4, path.c_str()), 1);
  ASSERT_TRUE(WaitUntil([&] { return dvr::testkit::ReadFile(path).size() == 304182u; }));
  EXPECT_EQ(Identify(path), "BMP3 352x288 8-bit");
  EXPECT_TRUE(ConvertToPng(path, "grabon_captured_room_y41p.png"));
}

std::atomic<int> g_black_frames{0};
std::atomic<int> g_other_frames{0};
void CheckBlack(int, uint8_t* frame, int length, int, int) {
  for (int i = 0; i < length; ++i) {
    if (frame[i] != (i % 2 ? 128 : 16)) {
      ++g_other_frames;
      return;
    }
  }
  ++g_black_frames;
}

TEST_F(Exports, AChannelWithoutSignalCapturesBlack) {
  FreshCards(2);
  DvrCardSimSetSignal(1, 0, FALSE);
  ASSERT_EQ(YkInitDsps(nullptr), 1);
  g_black_frames = 0;
  g_other_frames = 0;
  ASSERT_EQ(YkSetVideoCaptureCallback(1, &CheckBlack), 1);
  ASSERT_EQ(YkSetVideoCaptureSizeFPS(1, 352, 288, 25, 1), 1);
  ASSERT_EQ(YkStartVideoCapture(1), 1);
  ASSERT_TRUE(WaitUntil([] { return g_black_frames.load() >= 3; }));
  YkStopVideoCapture(1);
  // The board may deliver a frame or two before it has looked at the signal.
  EXPECT_LE(g_other_frames.load(), 2);
  EXPECT_EQ(YkGetVideoSignal(1), 0);
}

TEST_F(Exports, PictureControlsReachTheBoardAsLowBytes) {
  FreshCards(1);
  ASSERT_EQ(YkInitDsps(nullptr), 1);
  ASSERT_EQ(YkSetVideoPara(0, 0x134, 0x120, 0x1FF, 0x280), 1);
  EXPECT_EQ(BoardPara(0, 0), 0x34);
  EXPECT_EQ(BoardPara(0, 1), 0x20);
  EXPECT_EQ(BoardPara(0, 2), 0xFF);
  EXPECT_EQ(BoardPara(0, 3), 0x80);
  ASSERT_EQ(YkStartVideoCapture(0), 1);
  EXPECT_TRUE(WaitUntil([] { return YkGetVideoSignal(0) == 1; }));
}

TEST_F(Exports, MoreThanSixtyFourChannelsAreRefused) {
  FreshCards(65);
  EXPECT_EQ(YkInitDsps(nullptr), -9);
  EXPECT_EQ(YkDeInitDsps(), 1);
}

TEST_F(Exports, ThirtyThreeSubDevicesSwitchField2ModeOnForAll) {
  FreshCards(33);
  ASSERT_EQ(YkInitDsps(nullptr), 1);
  for (int i = 0; i < 33; ++i) {
    SubDeviceInfo info{};
    ASSERT_EQ(ZrGetSubDeviceDetail(ZrGetSubDeviceHandle(i), &info), 1);
    EXPECT_EQ(info.field2, 1) << "sub-device " << i;
  }
  ASSERT_EQ(YkSetVideoCaptureCallback(0, &CountFrame), 1);
  ASSERT_EQ(YkSetVideoCaptureSizeFPS(0, 288, 208, 10, 1), 1);
  ASSERT_EQ(YkStartVideoCapture(0), 1);
  ASSERT_TRUE(WaitUntil([] { return Frames(0) >= 3; }));
  {
    std::lock_guard<std::mutex> guard(g_lock);
    for (int length : g_lengths[0]) EXPECT_EQ(length, 288 * 208 * 2);
  }
  EXPECT_EQ(YkStopVideoCapture(0), 1);
}

TEST_F(Exports, TheEncoderBindsTheRealLibraryForBoardTypeNine) {
  ASSERT_EQ(symlink(dvr::JoinPath(dvr::testkit::BinFolder(), "libGrabon.so").c_str(),
                    home_.File("libGrabon.so").c_str()),
            0);
  // Without a manager the count is -1 and the open fails.
  EXPECT_EQ(ZRChannelOpen(9100), nullptr);
  FreshCards(3);
  ASSERT_EQ(YkInitDsps(nullptr), 1);
  for (int id : {9000, 9101, 9002}) {
    ZRHANDLE h = ZRChannelOpen(id);
    EXPECT_NE(h, nullptr) << id;
    EXPECT_EQ(ZRChannelClose(h), 0);
  }
  EXPECT_EQ(YkDeInitDsps(), 1);
}

}  // namespace
}  // namespace grabon::test
