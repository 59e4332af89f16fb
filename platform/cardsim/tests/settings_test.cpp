// The card set from a settings file, the default set, and clip playback.

#include <gtest/gtest.h>

#include "capture_rig.h"
#include "testkit.h"

namespace dvr::cardsim::test {
namespace {

using namespace dvr::testkit::card_driver;

// Writes settings files into a temporary home, loads them, and checks the simulated cards the way
// a driver client meets them: enumerated paths and IDs, opened devices, register reads and
// captured frames. The card set and the timing mode are shared by the whole process, so tests that
// call DvrCardSimLoadSettings end with DvrCardSimReset, and those whose file asks for manual
// timing first switch back to thread timing. Two tests use DvrCardSimUnconfigure instead, so that
// Enumerate has to find the cards by itself. The clip test builds raw video with flat brightness,
// so one byte tells which clip frame a captured frame came from.
TEST(Settings, FileDescribesBoardsChipsAndFaults) {
  dvr::testkit::TempHome home;
  ASSERT_TRUE(dvr::testkit::WriteFile(home.File("sim.ini"),
                                      "[CardSim]\nTiming=manual\nBoards=2\n"
                                      "[Board1]\nSlot=1\nChips=1\n"
                                      "[Board1.Chip1]\nDeviceId=0x7130\nBus=2\nDevice=5\n"
                                      "[Board2]\nSlot=3\nLocation=1,9,0\nCacheLine=4\nLatency=16\nChips=2\n"
                                      "[Board2.Chip1]\nDeviceId=0x7134\nBus=3\nDevice=0\nSignal=1,0,1,1\n"
                                      "FailCommand=262\n"
                                      "[Board2.Chip2]\nDeviceId=0x7133\nBus=3\nDevice=1\nFailCreateFile=1\n"));
  ASSERT_TRUE(DvrCardSimLoadSettings("sim.ini"));
  auto all = Enumerate();
  // Chips are numbered across boards in file order: index 0 is on Board1, indexes 1 and 2 are on
  // Board2.
  ASSERT_EQ(3u, all.size());
  EXPECT_EQ("PCI bus 2, device 5, function 0", all[0].location);
  EXPECT_EQ(3, all[1].slot);
  EXPECT_NE(std::string::npos, all[2].hardwareId.find("DEV_7133"));
  // A chip with FailCreateFile=1 is still enumerated; only opening it fails.
  EXPECT_EQ(INVALID_HANDLE_VALUE, OpenPath(all[2].path));
  BYTE cfg[2];
  // The board index counts from zero, so 1 is [Board2]. PCI configuration bytes 12 and 13 hold the
  // cache line size and the latency timer.
  DvrCardSimGetBoardConfig(1, 12, cfg, 2);
  EXPECT_EQ(4, cfg[0]);
  EXPECT_EQ(16, cfg[1]);
  Device d;
  ASSERT_TRUE(d.Open(all[1].path));
  // Carries the same code as FailCommand, so the send is expected to fail.
  Packet p(262);
  p.Put(16, 4);
  EXPECT_FALSE(Send(d.handle, p));
  // Signal=1,0,1,1 counts inputs from zero, so input 1 takes the second value, 0.
  d.W8(0x102, 1);  // input 1 has no camera
  DvrCardSimStep(20);  // manual timing from the file
  EXPECT_EQ(0x40, d.R8(0x11E));
  d.Close();
  DvrCardSimSetTiming(DVR_SIM_TIMING_THREAD);
  DvrCardSimReset();

  EXPECT_FALSE(DvrCardSimLoadSettings("missing.ini"));
  // A file that describes no boards is refused just like a missing one.
  ASSERT_TRUE(dvr::testkit::WriteFile(home.File("empty.ini"), "[CardSim]\nBoards=0\n"));
  EXPECT_FALSE(DvrCardSimLoadSettings("empty.ini"));
}

TEST(Settings, ChipKeysReachTheDriversAnswers) {
  dvr::testkit::TempHome home;
  ASSERT_TRUE(dvr::testkit::WriteFile(home.File("sim.ini"),
                                      "[CardSim]\nTiming=manual\nBoards=1\n"
                                      "[Board1]\nSlot=4\nChips=2\n"
                                      "[Board1.Chip1]\nBus=6\nDevice=1\nFunction=2\nSubsystem=0x12345678\n"
                                      "Eeprom=A55A0102\nEmptyWindow=0\n"
                                      "[Board1.Chip2]\nBus=6\nDevice=2\nFieldPhase=10000\n"));
  ASSERT_TRUE(DvrCardSimLoadSettings("sim.ini"));
  auto all = Enumerate();
  ASSERT_EQ(2u, all.size());
  EXPECT_EQ("PCI bus 6, device 1, function 2", all[0].location);
  // The file gives no DeviceId for this chip, so 7134 here is the default.
  EXPECT_EQ("PCI\\VEN_1131&DEV_7134&SUBSYS_12345678&REV_01", all[0].hardwareId);
  EXPECT_EQ(4, all[1].slot);
  BYTE rom[4];
  // Eeprom is read as pairs of hex digits in written order: A5 is byte 0 and 02 is byte 3.
  ASSERT_TRUE(DvrCardSimGetEeprom(0, rom, 4));
  EXPECT_EQ(0xA5, rom[0]);
  EXPECT_EQ(0x5A, rom[1]);
  EXPECT_EQ(0x02, rom[3]);
  Device first, second;
  ASSERT_TRUE(first.Open(all[0].path));
  EXPECT_EQ(0u, first.windowId) << "window 0 left empty";
  ASSERT_TRUE(second.Open(all[1].path));
  EXPECT_NE(0u, second.windowId);
  DvrCardSimStep(20);
  DvrCardSimChipStats st;
  ASSERT_TRUE(DvrCardSimGetChipStats(1, &st));
  // FieldPhase=10000 delays this chip by 10 ms. After 20 ms it has no field yet; the next step
  // brings the total to 30 ms and its first field.
  EXPECT_EQ(0u, st.fields) << "10 ms behind the other chip";
  DvrCardSimStep(10);
  ASSERT_TRUE(DvrCardSimGetChipStats(1, &st));
  EXPECT_EQ(1u, st.fields);
  first.Close();
  second.Close();
  DvrCardSimSetTiming(DVR_SIM_TIMING_THREAD);
  DvrCardSimReset();
}

TEST(Settings, ExampleFileLoads) {
  ASSERT_TRUE(DvrCardSimLoadSettings(CARDSIM_EXAMPLE_INI));
  auto all = Enumerate();
  ASSERT_EQ(8u, all.size());
  EXPECT_EQ(1, all[0].slot);
  EXPECT_EQ(2, all[4].slot);
  EXPECT_NE(std::string::npos, all[7].hardwareId.find("DEV_7133"));
  DvrCardSimReset();
}

// Nothing here calls DvrCardSimLoadSettings: the first Enumerate after unconfiguring must pick up
// CardSim.ini, so the file is written before it.
TEST(Settings, FirstUseLoadsTheProgramFoldersFile) {
  dvr::testkit::TempHome home;
  ASSERT_TRUE(dvr::testkit::WriteFile(home.File("CardSim.ini"),
                                      "[CardSim]\nBoards=1\n[Board1]\nSlot=2\nChips=2\n"));
  DvrCardSimUnconfigure();  // as in a fresh process
  auto all = Enumerate();
  ASSERT_EQ(2u, all.size());
  EXPECT_EQ(2, all[0].slot);
}

// The temporary home is empty, so no settings file can be picked up and the built-in set shows.
TEST(Settings, WithoutAFileOneFourChipBoardAppears) {
  dvr::testkit::TempHome home;
  DvrCardSimUnconfigure();
  auto all = Enumerate();
  ASSERT_EQ(4u, all.size());
  for (auto& i : all) EXPECT_NE(std::string::npos, i.hardwareId.find("DEV_7134"));
}

using Clip = CaptureRig;

TEST_F(Clip, RawClipsArePlayedBack) {
  dvr::testkit::TempDir dir;
  struct Case {
    int format;
    const char* name;
  } cases[] = {{DVR_SIM_CLIP_YUYV, "yuyv"}, {DVR_SIM_CLIP_I420, "i420"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two 64 x 48 frames: luma 60, then luma 200.
    std::string data;
    for (int f = 0; f < 2; ++f) {
      char luma = f ? char(200) : char(60);
      if (c.format == DVR_SIM_CLIP_YUYV) {
        // Two bytes a pixel, 6144 a frame: brightness, then neutral chroma.
        for (int i = 0; i < 64 * 48; ++i) data += std::string{luma, char(0x80)};
      } else {
        // Full-size luma, then two quarter-size chroma planes: 3072 + 1536 = 4608 bytes a frame.
        data += std::string(64 * 48, luma) + std::string(64 * 48 / 2, char(0x80));
      }
    }
    std::string path = dir.path() + "/" + c.name + ".yuv";
    ASSERT_TRUE(dvr::testkit::WriteFile(path, data));
    ASSERT_TRUE(DvrCardSimSetClip(0, 0, path.c_str(), 64, 48, c.format));
    dev.W32(0x2A8, 0);
    DvrCardSimStep(40);
    Service();
    // The pitch of 704 is 352 pixels of two bytes, and the offsets below use it as the row length.
    Start(352, 288, 704);
    std::set<int> seen;
    for (int i = 0; i < 6; ++i) {
      int f = NextFrame();
      // A negative index must stop the test before it is used on memory.
      ASSERT_GE(f, 0);
      seen.insert(memory[f][704 * 100 + 40]);  // a luma byte of YUYV
      // Two distant points must agree, which shows that the picture comes from a single clip
      // frame.
      EXPECT_EQ(memory[f][704 * 100 + 40], memory[f][704 * 200 + 300]);
      EXPECT_EQ(0x80, memory[f][704 * 100 + 41]);
    }
    // Exactly these two values means that both clip frames were reached and none was blended.
    EXPECT_EQ((std::set<int>{60, 200}), seen);
  }
  EXPECT_FALSE(DvrCardSimSetClip(0, 0, (dir.path() + "/none.yuv").c_str(), 64, 48, DVR_SIM_CLIP_YUYV));
  // The file exists, but width 63 splits a YUYV pixel pair, and its 12288 bytes are not a whole
  // number of 6048-byte frames.
  EXPECT_FALSE(DvrCardSimSetClip(0, 0, (dir.path() + "/yuyv.yuv").c_str(), 63, 48, DVR_SIM_CLIP_YUYV));
}

}  // namespace
}  // namespace dvr::cardsim::test
