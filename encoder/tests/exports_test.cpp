// The exports of Encoril through the library itself: channel open and the
// capture libraries, handle checks, result codes and frame input.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Encoril.h"
#include "encoril_test_home.h"
#include "platform/module.h"

namespace encoril::test {
namespace {

// home_ is built before a test body runs, so the capture libraries are already linked in when a
// channel open looks for them.
class ExportsTest : public ::testing::Test {
 protected:
  // Records only handles that opened. A test that closes one itself has to take it out of opened_,
  // or TearDown closes it a second time.
  ZRHANDLE Open(int id) {
    ZRHANDLE h = ZRChannelOpen(id);
    if (h) opened_.push_back(h);
    return h;
  }
  // Runs before the members are destroyed, so channels close while the program folder still
  // exists. One left open would make a later open of the same id in this process fail.
  void TearDown() override {
    for (ZRHANDLE h : opened_) ZRChannelClose(h);
  }
  test::EncorilHome home_;
  std::vector<ZRHANDLE> opened_;
};

// 9100 to 9131 stand for channels 0 to 31, as 9105 reports channel 5 in the pipeline tests; 9132
// is one past the last. All 32 stay open together while the refusals are checked.
TEST_F(ExportsTest, OpensThirtyTwoChannelsByIdAndRefusesOthers) {
  std::vector<ZRHANDLE> handles;
  for (int n = 0; n < 32; ++n) {
    ZRHANDLE h = Open(9100 + n);
    ASSERT_NE(h, nullptr) << n;
    handles.push_back(h);
  }
  for (int n = 1; n < 32; ++n) EXPECT_NE(handles[n], handles[n - 1]);
  EXPECT_EQ(ZRChannelOpen(9132), nullptr);
  EXPECT_EQ(ZRChannelOpen(5000), nullptr);
  EXPECT_EQ(ZRChannelOpen(8100), nullptr);
  EXPECT_EQ(ZRChannelOpen(-9100), nullptr);
  // A second open of an open id fails and leaves the first handle working.
  EXPECT_EQ(ZRChannelOpen(9105), nullptr);
  // Ids of this short form do open when the channel is free, as 9003 does in the loader test; here
  // 9105 already holds channel 5.
  EXPECT_EQ(ZRChannelOpen(9005), nullptr);
  // Handles are whole pointers: one that differs only above bit 31 is not
  // the channel's.
  static_assert(sizeof(ZRHANDLE) == sizeof(void*));
  // Flipping one bit from 32 up leaves the low 32 bits equal to the real handle's, so a library
  // that compared handles as 32-bit values would take these for channel 5.
  for (int bit : {32, 40, 47}) {
    ZRHANDLE high = reinterpret_cast<ZRHANDLE>(reinterpret_cast<uintptr_t>(handles[5]) ^ (uintptr_t(1) << bit));
    EXPECT_EQ(ZRSetDefaultQuant(high, 5, 0, 0), 0xFFFF) << bit;
    EXPECT_EQ(ZRChannelClose(high), 1) << bit;
  }
  // The real handle must still work after the refused opens and the closes aimed at its near
  // copies.
  EXPECT_EQ(ZRSetVidCapSize(handles[5], 704, 576), 0);
  EXPECT_EQ(ZRStartVideoCaptureEx(handles[5], 0, 32), 0);
  EXPECT_EQ(ZRStopVideoCapture(handles[5]), 0);
}

TEST_F(ExportsTest, LoaderFindsEachBoardTypesLibraryInTheProgramFolder) {
  // The stand-ins sit in the program folder under the names the loader
  // derives from "Grabon.dll", "Pondrix.dll" and "Glimmet.dll".
  for (const char* name : {"Grabon.dll", "Pondrix.dll", "Glimmet.dll"}) {
    HMODULE m = LoadLibrary(name);
    ASSERT_NE(m, nullptr) << name << ": " << dvr::LastModuleError();
  }
  // Each library exports its count under a different name, so a channel open has to choose the
  // export by board type together with the file.
  EXPECT_NE(GetProcAddress(LoadLibrary("Grabon.dll"), "YkGetTotalChannels"), nullptr);
  EXPECT_NE(GetProcAddress(LoadLibrary("Pondrix.dll"), "VqGetTotalChannels"), nullptr);
  EXPECT_NE(GetProcAddress(LoadLibrary("Glimmet.dll"), "GetTotalChannels"), nullptr);
  EXPECT_NE(Open(9100), nullptr);
  EXPECT_NE(Open(6101), nullptr);
  EXPECT_NE(Open(7102), nullptr);
  EXPECT_NE(Open(9003), nullptr);
}

// The count goes through the board's settings file. The id that fails at 0 opens at 4, so a failed
// open keeps no hold on the channel and the count is not remembered from the first try.
TEST_F(ExportsTest, CountOfZeroFailsTheOpen) {
  struct Case {
    int board;
    int id;
  } cases[] = {{9, 9100}, {6, 6101}, {7, 7102}};
  for (const Case& c : cases) {
    home_.SetTotalChannels(c.board, 0);
    EXPECT_EQ(ZRChannelOpen(c.id), nullptr) << c.board;
    home_.SetTotalChannels(c.board, 4);
    EXPECT_NE(Open(c.id), nullptr) << c.board;
  }
}

// A refused start leaves the running capture alone: the stop after it still answers 0, and only
// the second stop finds nothing to stop.
TEST_F(ExportsTest, GlimmetCountReplacesTotalAtCaptureStart) {
  ZRHANDLE h = Open(7100);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ZRStartVideoCaptureEx(h, 0, 12), 0);
  EXPECT_EQ(ZRStartVideoCaptureEx(h, 0, 12), 1) << "already started";
  EXPECT_EQ(ZRStopVideoCapture(h), 0);
  EXPECT_EQ(ZRStopVideoCapture(h), 1) << "not started";
}

// Serves only as a callback address: no test here starts a capture with it registered.
int __stdcall IgnorePackets(int, const void*, int, unsigned) { return 0; }

// The rows run on one open channel that is never started. Failure is 0xFFFF, 1 or -1 depending on
// the call, so a host has to compare with 0 and not with a single failure code.
TEST_F(ExportsTest, ResultCodesOfTheSettingsCalls) {
  ZRHANDLE h = Open(9101);
  ASSERT_NE(h, nullptr);
  RECT region = {0, 0, 352, 288};
  // One more than the 100 regions a channel accepts, so the refused row of 101 still has real
  // rectangles behind it.
  std::vector<RECT> many(101, region);
  dvr::OsdSettings osd;
  std::memset(&osd, 0, sizeof(osd));
  uint8_t header[40];
  int length = 0;
  // The calls run while the table is built, in row order, so rows may depend on earlier ones: the
  // first callback registration answers 0, the second 1, and the window registration after them
  // fails because a callback is set. Moving a row can change its result.
  struct Case {
    const char* call;
    int result;
    int expected;
  } cases[] = {
      {"ZRSetDefaultQuant 32", ZRSetDefaultQuant(h, 32, 0, 0), 0xFFFF},
      {"ZRSetDefaultQuant 0", ZRSetDefaultQuant(h, 0, 0, 0), 0xFFFF},
      {"ZRSetDefaultQuant 31", ZRSetDefaultQuant(h, 31, 0, 0), 0},
      {"ZRSetupMotionDetection 101", ZRSetupMotionDetection(h, many.data(), 101), -1},
      {"ZRSetupMotionDetection 0", ZRSetupMotionDetection(h, many.data(), 0), -1},
      {"ZRSetupMotionDetection null", ZRSetupMotionDetection(h, nullptr, 1), -1},
      {"ZRSetupMotionDetection 100", ZRSetupMotionDetection(h, many.data(), 100), 0},
      {"ZRSetIBPMode rate 31", ZRSetIBPMode(h, 25, 0, 0, 31), 1},
      {"ZRSetIBPMode rate 0", ZRSetIBPMode(h, 25, 0, 0, 0), 1},
      {"ZRSetIBPMode key 0", ZRSetIBPMode(h, 0, 0, 0, 25), 0},
      {"ZRSetVidCapSize odd width", ZRSetVidCapSize(h, 351, 288), 1},
      {"ZRSetVidCapSize odd height", ZRSetVidCapSize(h, 352, 287), 1},
      {"ZRSetVidCapSize zero", ZRSetVidCapSize(h, 0, 288), 1},
      {"ZRSetVidCapSize negative", ZRSetVidCapSize(h, 352, -288), 1},
      {"ZRSetVidCapSize 704x576", ZRSetVidCapSize(h, 704, 576), 0},
      {"ZRSetVidCapSize 352x288", ZRSetVidCapSize(h, 352, 288), 0},
      {"ZRSetEncodePictureType 2", ZRSetEncodePictureType(h, 2), 0xFFFF},
      {"ZRSetEncodePictureType 0x101", ZRSetEncodePictureType(h, 0x101), 0},
      {"ZRSetBitrateControlMode 3", ZRSetBitrateControlMode(h, 3), 0xFFFF},
      {"ZRSetBitrateControlMode -1", ZRSetBitrateControlMode(h, -1), 0xFFFF},
      {"ZRSetBitrateControlMode 0", ZRSetBitrateControlMode(h, 0), 0},
      {"ZRSetupBitrateControl", ZRSetupBitrateControl(h, 512), 0},
      {"ZRAdjustMotionDetectionPrecision 50", ZRAdjustMotionDetectionPrecision(h, 50, 0), -1},
      {"ZRAdjustMotionDetectionPrecision -1", ZRAdjustMotionDetectionPrecision(h, -1, 0), -1},
      {"ZRAdjustMotionDetectionPrecision 49", ZRAdjustMotionDetectionPrecision(h, 49, 1), 0},
      {"ZRMotionAnalyzer null", ZRMotionAnalyzer(h, nullptr, &length), -1},
      {"ZRMotionAnalyzer", ZRMotionAnalyzer(h, &length, &length), 0},
      {"ZRGetSystemHeader null", ZRGetSystemHeader(h, nullptr, &length), 0xFFFF},
      {"ZRGetSystemHeader", ZRGetSystemHeader(h, header, &length), 0},
      {"ZRSetOsdLogoDisplayMode null", ZRSetOsdLogoDisplayMode(h, nullptr), 0xFFFF},
      {"ZRSetOsdLogoDisplayMode all off", ZRSetOsdLogoDisplayMode(h, &osd), 0},
      {"ZRSetupSubChannelEx before start", ZRSetupSubChannelEx(h, 1, 2, 12, 6, 160, 50), 0},
      {"ZRSetupSubChannel before start", ZRSetupSubChannel(h, 1), 0},
      {"ZRCaptureIFrame", ZRCaptureIFrame(h), 0},
      {"ZRCaptureSubIFrame", ZRCaptureSubIFrame(h), 0},
      {"ZRLowDownCPUResource", ZRLowDownCPUResource(h, 1), 0},
      {"ZRStartMotionDetection", ZRStartMotionDetection(h), 0},
      {"ZRStopMotionDetection", ZRStopMotionDetection(h), 0},
      {"ZRRegisterStreamReadCallback", ZRRegisterStreamReadCallback(h, &IgnorePackets), 0},
      {"ZRRegisterStreamReadCallback again", ZRRegisterStreamReadCallback(h, &IgnorePackets), 1},
      {"ZRRegisterMessageNotifyHandle with a callback", ZRRegisterMessageNotifyHandle(nullptr, 0x400), 1},
      {"ZRWriteYUVFrameResize", ZRWriteYUVFrameResize(h, nullptr, 0, 0, 0, 0, 0, 0), 0},
      {"ZRSetHybridBitRate", ZRSetHybridBitRate(h, 1, 2), 0},
      {"ZRSetLogo", ZRSetLogo(h, 1, 2, 3, 4, nullptr), 0},
      {"ZRAdjustMotionDetectPrecision", ZRAdjustMotionDetectPrecision(h, 1, 2, 3), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.call;
  EXPECT_EQ(length, 40);
  // The first word holds the size in its two halves: 0x0160 is 352 and 0x0120 is 288, as the last
  // accepted ZRSetVidCapSize row set it. The third, 0x33564D57, lies in little-endian memory as 57
  // 4D 56 33, the text WMV3 checked at offset 8.
  const uint32_t expected_header[10] = {0x01200160u, 0x0010000Du, 0x33564D57u, 0, 0x00010000u,
                                        0x00080001u, 8000u,       0x00010001u, 0, 0x00010000u};
  EXPECT_EQ(std::memcmp(header, expected_header, 40), 0);
  EXPECT_EQ(std::memcmp(header + 8, "WMV3", 4), 0);
}

// Runs the calls against the closed handle, a local variable, an address inside the old record,
// and null. A call that read through the pointer before matching it would crash on null and could
// read past the 4-byte variable.
TEST_F(ExportsTest, ClosedHandleGetsEveryFailureCodeAndTouchesNothing) {
  ZRHANDLE h = Open(9102);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(ZRChannelClose(h), 0);
  // The handle is closed already, so TearDown must not close it again.
  opened_.clear();
  int dummy = 0;
  RECT region = {0, 0, 16, 16};
  dvr::OsdSettings osd;
  std::memset(&osd, 0, sizeof(osd));
  std::vector<uint8_t> frame(352 * 288 * 2);
  uint8_t buffer[64];
  int length = sizeof(buffer);
  int type = -1;
  // A pointer that is no handle at all, and one inside a handle record.
  ZRHANDLE bogus = &dummy;
  ZRHANDLE inside = static_cast<uint8_t*>(h) + 4;
  for (ZRHANDLE bad : {h, bogus, inside, static_cast<ZRHANDLE>(nullptr)}) {
    // ZRReadStreamData takes the buffer's capacity here and leaves 0 on failure. Without putting
    // 64 back for each handle, the check at the end of the round would pass on a leftover 0.
    length = sizeof(buffer);
    struct Case {
      const char* call;
      int result;
      int expected;
    } cases[] = {
        {"ZRChannelClose", ZRChannelClose(bad), 1},
        {"ZRStartVideoCapture", ZRStartVideoCapture(bad), 1},
        {"ZRStartVideoCaptureEx", ZRStartVideoCaptureEx(bad, 0, 4), 1},
        {"ZRStopVideoCapture", ZRStopVideoCapture(bad), 1},
        {"ZRWriteYUVFrame", ZRWriteYUVFrame(bad, frame.data(), int(frame.size())), 1},
        {"ZRWriteYUVFrameEx", ZRWriteYUVFrameEx(bad, frame.data(), int(frame.size()), nullptr, 0), 1},
        {"ZRRegisterStreamReadCallback", ZRRegisterStreamReadCallback(bad, &IgnorePackets), 1},
        {"ZRReadStreamData", ZRReadStreamData(bad, buffer, &length, &type), 1},
        {"ZRSetVidCapSize", ZRSetVidCapSize(bad, 352, 288), 1},
        {"ZRSetEncodePictureType", ZRSetEncodePictureType(bad, 0), 0xFFFF},
        {"ZRSetIBPMode", ZRSetIBPMode(bad, 25, 0, 0, 25), 1},
        {"ZRSetBitrateControlMode", ZRSetBitrateControlMode(bad, 1), 0xFFFF},
        {"ZRSetDefaultQuant", ZRSetDefaultQuant(bad, 5, 0, 0), 0xFFFF},
        {"ZRSetupBitrateControl", ZRSetupBitrateControl(bad, 384), 0xFFFF},
        {"ZRGetSystemHeader", ZRGetSystemHeader(bad, buffer, &dummy), 0xFFFF},
        {"ZRStartMotionDetection", ZRStartMotionDetection(bad), -1},
        {"ZRStopMotionDetection", ZRStopMotionDetection(bad), -1},
        {"ZRAdjustMotionDetectionPrecision", ZRAdjustMotionDetectionPrecision(bad, 10, 0), -1},
        {"ZRSetupMotionDetection", ZRSetupMotionDetection(bad, &region, 1), -1},
        {"ZRMotionAnalyzer", ZRMotionAnalyzer(bad, &dummy, &dummy), -1},
        {"ZRCaptureIFrame", ZRCaptureIFrame(bad), -1},
        {"ZRCaptureSubIFrame", ZRCaptureSubIFrame(bad), -1},
        {"ZRLowDownCPUResource", ZRLowDownCPUResource(bad, 1), 0xFFFF},
        {"ZRSetOsdLogoDisplayMode", ZRSetOsdLogoDisplayMode(bad, &osd), 0xFFFF},
        {"ZRSetPreviewOsdLogoDisplayMode", ZRSetPreviewOsdLogoDisplayMode(bad, &osd), 0xFFFF},
        {"ZRSetupSubChannel", ZRSetupSubChannel(bad, 1), 0xFFFF},
        {"ZRSetupSubChannelEx", ZRSetupSubChannelEx(bad, 1, 2, 12, 6, 160, 50), 0xFFFF},
        // The calls that do nothing answer 0 whatever the handle, and never
        // look behind it.
        {"ZRWriteYUVFrameResize", ZRWriteYUVFrameResize(bad, frame.data(), int(frame.size()), 352, 288, 176, 144, 0), 0},
        {"ZRSetHybridBitRate", ZRSetHybridBitRate(bad, 1, 2), 0},
        {"ZRSetStreamType", ZRSetStreamType(bad, 1), 0},
        {"ZRGetStreamType", ZRGetStreamType(bad, &dummy), 0},
        {"ZRGetFramesStatistics", ZRGetFramesStatistics(bad, buffer), 0},
        {"ZRGetSubChannelStreamType", ZRGetSubChannelStreamType(bad, buffer), 0},
        {"ZRRegisterLogRecordCallback", ZRRegisterLogRecordCallback(bad, nullptr), 0},
        {"ZRSetEncoderPictureFormat", ZRSetEncoderPictureFormat(bad, 1), 0},
        {"ZRSetOsd", ZRSetOsd(bad, buffer), 0},
        {"ZRSetupNotifyThreshold", ZRSetupNotifyThreshold(bad, 5), 0},
        {"ZRGetLastErrorNum", ZRGetLastErrorNum(bad, &dummy, &dummy), 0},
        {"ZRStopLogo", ZRStopLogo(bad), 0},
        {"ZRSetLogo", ZRSetLogo(bad, 1, 2, 3, 4, buffer), 0},
        {"ZRSetOsdDisplayMode", ZRSetOsdDisplayMode(bad, 1, 2, 3, 4, buffer), 0},
        {"ZRSetLogoDisplayMode", ZRSetLogoDisplayMode(bad, 1, 2, 3), 0},
        {"ZRAdjustMotionDetectPrecision", ZRAdjustMotionDetectPrecision(bad, 1, 2, 3), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.call;
    EXPECT_EQ(length, 0) << "ZRReadStreamData clears the length";
  }
  // The channel opens again afterwards under the same handle.
  EXPECT_EQ(Open(9102), h);
}

// Writes the same good frame while the channel is open, started and stopped: refused, accepted,
// refused. The bad inputs tried after the start must leave the channel able to take the good
// frame.
TEST_F(ExportsTest, FrameInputNeedsAStartedChannelAndAFrame) {
  ZRHANDLE h = Open(9104);
  ASSERT_NE(h, nullptr);
  // The size is never set, so this relies on a channel beginning at 352 x 288: 352 * 288 * 2 =
  // 202752 bytes.
  std::vector<uint8_t> frame(352 * 288 * 2, 0x80);
  EXPECT_EQ(ZRWriteYUVFrame(h, frame.data(), int(frame.size())), 1) << "open, not started";
  ASSERT_EQ(ZRStartVideoCapture(h), 0);
  EXPECT_EQ(ZRWriteYUVFrame(h, nullptr, int(frame.size())), 1);
  std::vector<uint8_t> big(352 * 288 * 2 + 8);
  EXPECT_EQ(ZRWriteYUVFrame(h, big.data(), int(big.size())), 1) << "oversize";
  // One byte short: the map for this picture has 202752 / 64 = 3168 bytes. The frame itself is
  // good, yet the whole write is refused rather than queued without its map.
  std::vector<uint8_t> map(352 * 288 * 2 / 64 - 1);
  EXPECT_EQ(ZRWriteYUVFrameEx(h, frame.data(), int(frame.size()), map.data(), int(map.size())), 1);
  EXPECT_EQ(ZRWriteYUVFrame(h, frame.data(), int(frame.size())), 0);
  EXPECT_EQ(ZRStopVideoCapture(h), 0);
  EXPECT_EQ(ZRWriteYUVFrame(h, frame.data(), int(frame.size())), 1);
}

TEST_F(ExportsTest, SizeSetWhileCapturingWaitsForTheNextStart) {
  ZRHANDLE h = Open(9106);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(ZRStartVideoCapture(h), 0);
  // Success means the size is stored, not that the running encoder uses it.
  EXPECT_EQ(ZRSetVidCapSize(h, 704, 576), 0);
  // 704 * 576 * 2 = 811008 bytes, four times the 202752 of the running encoder's slots, so taking
  // it unchecked would overrun one.
  std::vector<uint8_t> large(704 * 576 * 2, 0x80);
  std::vector<uint8_t> small(352 * 288 * 2, 0x80);
  // The running encoder still has 352 x 288 slots: the larger frame is refused.
  EXPECT_EQ(ZRWriteYUVFrame(h, large.data(), int(large.size())), 1);
  EXPECT_EQ(ZRWriteYUVFrame(h, small.data(), int(small.size())), 0);
  ASSERT_EQ(ZRStopVideoCapture(h), 0);
  ASSERT_EQ(ZRStartVideoCapture(h), 0);
  EXPECT_EQ(ZRWriteYUVFrame(h, large.data(), int(large.size())), 0);
  EXPECT_EQ(ZRStopVideoCapture(h), 0);
}

// A channel has either a notify window or a callback, and whichever is registered first shuts out
// the other. The channel is never started, so the made-up window value is not put to use by a
// capture.
TEST_F(ExportsTest, NotifyWindowBlocksCallbacksAndTheOtherWayRound) {
  ZRHANDLE h = Open(9107);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ZRRegisterMessageNotifyHandle(reinterpret_cast<HWND>(0x1234), 0x400), 0);
  EXPECT_EQ(ZRRegisterStreamReadCallback(h, &IgnorePackets), 1);
  // A null window removes the registration and frees the channel for a callback. With a callback
  // already set, the same call with a null window is refused, as the result code table shows.
  EXPECT_EQ(ZRRegisterMessageNotifyHandle(nullptr, 0), 0);
  EXPECT_EQ(ZRRegisterStreamReadCallback(h, &IgnorePackets), 0);
}

// The decorated form is that of 32-bit __stdcall, with the argument bytes at the end: four
// arguments of 4 bytes make 16, and the name keeps that number even where handles take 8 bytes.
// The equality also needs LoadLibrary to return the copy already linked in.
TEST_F(ExportsTest, DecoratedNameResolvesToThePlainExport) {
  HMODULE self = LoadLibrary("Encoril.dll");
  ASSERT_NE(self, nullptr) << dvr::LastModuleError();
  EXPECT_EQ(GetProcAddress(self, "_ZRAdjustMotionDetectPrecision@16"),
            reinterpret_cast<void*>(&ZRAdjustMotionDetectPrecision));
}

// Keeps no state, since packets can still arrive after the test has returned and its locals are
// gone.
int __stdcall Drop(int, const void*, int, unsigned) { return 0; }

// The process ends with channels capturing: the library's exit closes them
// (threads joined, memory freed, as the leak check at exit sees).
TEST(ExportsAtUnload, RunningChannelsAreClosedAtExit) {
  // There is no fixture here, so nothing closes the channels when the test ends, and this folder
  // goes while they are still running.
  test::EncorilHome home;
  std::vector<uint8_t> frame(352 * 288 * 2, 0x60);
  for (int id : {9120, 9121}) {
    ZRHANDLE h = ZRChannelOpen(id);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(ZRRegisterStreamReadCallback(h, &Drop), 0);
    ASSERT_EQ(ZRStartVideoCapture(h), 0);
    // The frame vector dies with the test, but a queued frame stays in the channel's own slot; the
    // input queue tests show that its bytes are copied.
    EXPECT_EQ(ZRWriteYUVFrame(h, frame.data(), int(frame.size())), 0);
  }
}

}  // namespace
}  // namespace encoril::test
