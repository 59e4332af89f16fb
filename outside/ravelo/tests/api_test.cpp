// Bad ports, null pointers, closed ports and damaged files get a clear
// refusal; sound and the processor load.

#include <fstream>
#include <thread>

#include "platform/window.h"

#include "player_fixture.h"

namespace ravelo::test {
namespace {

// Sends the exported calls what they must refuse or survive and checks their answers. Each test
// works on the ports it needs, with files under the fixture's dir_, and closes what it opened.
// Damaged input is made by cutting or overwriting the bytes of a good record, so the place of the
// damage is known. Where the outcome depends on what the decoder makes of broken bytes, the result
// is ignored and only a later message, refresh or close is checked.
class ApiTest : public PlayerTest {};

TEST_F(ApiTest, BadPortsAreRefusedByEveryCall) {
  // Valid ports run from 0 to RAVELO_MAX_PORTS - 1, so the first two values sit just outside each
  // end and 1000 lies far beyond.
  for (LONG port : {LONG(-1), LONG(RAVELO_MAX_PORTS), LONG(1000)}) {
    SCOPED_TRACE(port);
    LONG w, h;
    int b, c, s, u;
    BYTE head[4] = {'R', 'I', 'F', 'F'};
    EXPECT_FALSE(Jx_PlayM4_SetFileEndMsg(port, nullptr, 0x421));
    EXPECT_FALSE(Jx_PlayM4_SetFileRefCallBack(port, nullptr, nullptr, ""));
    EXPECT_FALSE(Jx_PlayM4_OpenFile(port, "x.avi"));
    EXPECT_FALSE(Jx_PlayM4_CloseFile(port));
    EXPECT_FALSE(Jx_PlayM4_Play(port, nullptr));
    EXPECT_FALSE(Jx_PlayM4_Stop(port));
    EXPECT_FALSE(Jx_PlayM4_RefreshPlay(port));
    EXPECT_FALSE(Jx_PlayM4_Pause(port, 1));
    EXPECT_FALSE(Jx_PlayM4_Fast(port));
    EXPECT_FALSE(Jx_PlayM4_Slow(port));
    EXPECT_FALSE(Jx_PlayM4_OneByOne(port));
    EXPECT_FALSE(Jx_PlayM4_OneByOneBack(port));
    EXPECT_EQ(Jx_PlayM4_GetFileTotalFrames(port), 0u);
    EXPECT_EQ(Jx_PlayM4_GetCurrentFrameNum(port), 0u);
    EXPECT_FALSE(Jx_PlayM4_SetCurrentFrameNum(port, 1));
    EXPECT_EQ(Jx_PlayM4_GetFileTime(port), 0u);
    EXPECT_EQ(Jx_PlayM4_GetPlayedTime(port), 0u);
    EXPECT_FALSE(Jx_PlayM4_PlaySound(port));
    EXPECT_FALSE(Jx_PlayM4_CapPicFile(port, "x.bmp"));
    EXPECT_FALSE(Jx_PlayM4_GetPictureSize(port, &w, &h));
    EXPECT_FALSE(Jx_PlayM4_SetPicQuality(port, 6));
    EXPECT_FALSE(Jx_PlayM4_ThrowBFrameNum(port, 0));
    EXPECT_FALSE(Jx_PlayM4_SetColor(port, 0, 64, 64, 64, 64));
    EXPECT_FALSE(Jx_PlayM4_GetColor(port, 0, &b, &c, &s, &u));
    EXPECT_FALSE(Jx_PlayM4_RigisterDrawFun(port, nullptr, nullptr));
    EXPECT_EQ(Jx_PlayM4_GetFileHeadLength(port, head), 0u);
    EXPECT_FALSE(Jx_PlayM4_SetSourceBufCallBack(port, 10240, nullptr, nullptr, nullptr));
    EXPECT_FALSE(Jx_PlayM4_ResetSourceBufFlag(port));
    EXPECT_FALSE(Jx_PlayM4_SetStreamOpenMode(port, 1));
    EXPECT_FALSE(Jx_PlayM4_OpenStream(port, head, 4));
    EXPECT_FALSE(Jx_PlayM4_InputData(port, head, 4));
    EXPECT_EQ(Jx_PlayM4_GetSourceBufferRemain(port), 0u);
    EXPECT_FALSE(Jx_PlayM4_ResetSourceBuffer(port));
    EXPECT_FALSE(Jx_PlayM4_CloseStream(port));
  }
}

TEST_F(ApiTest, AClosedPortRefusesWhatNeedsAnOpening) {
  LONG w, h;
  BYTE block[4] = {1, 2, 3, 4};
  EXPECT_FALSE(Jx_PlayM4_Play(4, nullptr));
  EXPECT_FALSE(Jx_PlayM4_Fast(4));
  EXPECT_FALSE(Jx_PlayM4_OneByOne(4));
  EXPECT_FALSE(Jx_PlayM4_SetCurrentFrameNum(4, 0));
  EXPECT_FALSE(Jx_PlayM4_CapPicFile(4, (dir_.path() + "/x.bmp").c_str()));
  EXPECT_FALSE(Jx_PlayM4_GetPictureSize(4, &w, &h));
  EXPECT_FALSE(Jx_PlayM4_InputData(4, block, 4));
  EXPECT_FALSE(Jx_PlayM4_CloseFile(4));
  EXPECT_FALSE(Jx_PlayM4_CloseStream(4));
  // Settings need no opening.
  EXPECT_TRUE(Jx_PlayM4_SetPicQuality(4, 4));
  EXPECT_TRUE(Jx_PlayM4_SetColor(4, 0, 10, 20, 30, 40));
}

TEST_F(ApiTest, DamagedAndForeignFilesDoNotOpen) {
  const std::string record = MakeRecordFile(dir_.path(), dvr::testkit::RecordFileShape{});
  const std::string data = dvr::testkit::ReadFile(record);
  std::string garbage(50000, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = char((i * 2654435761u) >> 13);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The cases fail at different depths: the 12 bytes kept in the third hold the RIFF tag, size and
  // form type, so a check of the signature alone would let it through, and 100 bytes stop inside
  // the header list.
  const Case cases[] = {
      {"empty", ""},
      {"garbage", garbage},
      {"riff head then garbage", data.substr(0, 12) + garbage},
      {"head only", data.substr(0, 100)},
      {"bitmap file", "BM" + garbage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.path() + "/" + c.name + ".avi";
    ASSERT_TRUE(dvr::testkit::WriteFile(path, c.bytes));
    EXPECT_FALSE(Jx_PlayM4_OpenFile(0, path.c_str()));
  }
  EXPECT_FALSE(Jx_PlayM4_OpenFile(0, (dir_.path() + "/missing.avi").c_str()));
  EXPECT_FALSE(Jx_PlayM4_OpenFile(0, nullptr));
  EXPECT_FALSE(Jx_PlayM4_OpenFile(0, ""));
}

TEST_F(ApiTest, ACutOffRecordFilePlaysUpToItsLastWholeFrame) {
  const std::string record = MakeRecordFile(dir_.path(), dvr::testkit::RecordFileShape{});
  const std::string data = dvr::testkit::ReadFile(record);
  const std::string cut = dir_.path() + "/cut.avi";
  ASSERT_TRUE(dvr::testkit::WriteFile(cut, data.substr(0, data.size() / 2)));
  Signal indexed;
  // A lambda passed as a plain function pointer can't capture, so it reaches the signal and the
  // flag through statics. They are set again on each run, before the callback is registered.
  static Signal* s_indexed;
  static bool s_ready;
  s_indexed = &indexed;
  s_ready = false;
  ASSERT_TRUE(Jx_PlayM4_SetFileRefCallBack(
      0, [](LONG, void*) { s_indexed->Notify([] { s_ready = true; }); }, nullptr, cut.c_str()));
  ASSERT_TRUE(Jx_PlayM4_OpenFile(0, cut.c_str()));
  ASSERT_TRUE(indexed.WaitFor([] { return s_ready; }));
  const DWORD frames = Jx_PlayM4_GetFileTotalFrames(0);
  // Where half the bytes fall depends on the sizes of the frames, so the count is only bounded,
  // not fixed.
  EXPECT_GT(frames, 10u);
  EXPECT_LT(frames, 100u);
  EXPECT_TRUE(Jx_PlayM4_SetCurrentFrameNum(0, frames - 2));
  EXPECT_EQ(Jx_PlayM4_GetCurrentFrameNum(0), frames - 2);
  // Frames count from 0, so the total itself is the first number past the end.
  EXPECT_FALSE(Jx_PlayM4_SetCurrentFrameNum(0, frames));
  EXPECT_TRUE(Jx_PlayM4_CloseFile(0));
}

// Damage inside the frames: every call still answers, playback reaches the
// end, and the stream of the same bytes plays too.
TEST_F(ApiTest, DamagedFramesPlayThroughInBothModes) {
  const std::string record = MakeRecordFile(dir_.path(), dvr::testkit::RecordFileShape{352, 288, 60});
  std::string data = dvr::testkit::ReadFile(record);
  // The damage starts at byte 2748, past the head, and hits 64 bytes in every 1777. It stops 4096
  // bytes before the end, which also keeps at + i inside the string.
  for (size_t at = 2048 + 700; at < data.size() - 4096; at += 1777) {
    for (size_t i = 0; i < 64; ++i) data[at + i] = char(at * 31 + i * 7);
  }
  const std::string damaged = dir_.path() + "/damaged.avi";
  ASSERT_TRUE(dvr::testkit::WriteFile(damaged, data));
  RECT rect{0, 0, 352, 288};
  HWND main = DvrCreateWindow("TMainForm", "main", &rect, TRUE, nullptr, nullptr);
  ASSERT_TRUE(Jx_PlayM4_SetFileEndMsg(0, main, 0x421));
  ASSERT_TRUE(Jx_PlayM4_OpenFile(0, damaged.c_str()));  // the head is whole
  // A seek onto damaged data may succeed or fail, so the results are dropped; the jumps go forward
  // and back to cross many damaged places.
  for (DWORD frame : {DWORD(5), DWORD(30), DWORD(59), DWORD(1)}) Jx_PlayM4_SetCurrentFrameNum(0, frame);
  Jx_PlayM4_OneByOneBack(0);
  Jx_PlayM4_OneByOne(0);
  Jx_PlayM4_CapPicFile(0, (dir_.path() + "/damaged.bmp").c_str());
  ASSERT_TRUE(Jx_PlayM4_Play(0, nullptr));
  DvrClockAdvance(1000000);
  MSG msg{};
  EXPECT_TRUE(DvrGetMessage(main, &msg, 60000));
  EXPECT_TRUE(Jx_PlayM4_CloseFile(0));
  // Only a pointer is passed, and the answer says how many bytes to give OpenStream. Feeding then
  // goes on from that offset, so no byte is sent twice.
  const DWORD head = Jx_PlayM4_GetFileHeadLength(1, reinterpret_cast<const BYTE*>(data.data()));
  ASSERT_TRUE(Jx_PlayM4_OpenStream(1, reinterpret_cast<const BYTE*>(data.data()), head));
  ASSERT_TRUE(Jx_PlayM4_Play(1, nullptr));
  DvrClockAdvance(1000000);
  // Fed as long as the player takes it; a stream it gives up on may refuse.
  for (size_t at = head, refusals = 0; at < data.size() && refusals < 1000;) {
    const DWORD length = DWORD(std::min<size_t>(4096, data.size() - at));
    // A refused block was not stored in part, so the same offset is tried again; 1000 refusals in
    // total, about five seconds of sleep, end the loop.
    if (Jx_PlayM4_InputData(1, reinterpret_cast<const BYTE*>(data.data() + at), length)) {
      at += length;
    } else {
      ++refusals;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_TRUE(Jx_PlayM4_CloseStream(1));
  DestroyWindow(main);
}

TEST_F(ApiTest, StreamsRefuseBadHeadsAndSurviveGarbage) {
  // A valid RIFF start with the WAVE form type, while the four-byte head ends before any form
  // type.
  const BYTE not_avi[12] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  const BYTE short_head[4] = {'R', 'I', 'F', 'F'};
  EXPECT_FALSE(Jx_PlayM4_OpenStream(0, not_avi, sizeof not_avi));
  EXPECT_FALSE(Jx_PlayM4_OpenStream(0, short_head, sizeof short_head));
  EXPECT_FALSE(Jx_PlayM4_OpenStream(0, nullptr, 2048));
  // Twelve bytes, up to the AVI form type, are enough to open.
  const BYTE head[12] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
  ASSERT_TRUE(Jx_PlayM4_OpenStream(0, head, sizeof head));
  EXPECT_FALSE(Jx_PlayM4_OpenStream(0, head, sizeof head));  // already open
  EXPECT_FALSE(Jx_PlayM4_CloseFile(0));                      // a stream, not a file
  EXPECT_FALSE(Jx_PlayM4_SetCurrentFrameNum(0, 1));
  EXPECT_FALSE(Jx_PlayM4_InputData(0, nullptr, 10));
  EXPECT_FALSE(Jx_PlayM4_InputData(0, head, 0));
  ASSERT_TRUE(Jx_PlayM4_Play(0, nullptr));
  DvrClockAdvance(1000000);
  std::string garbage(4096, 'x');
  // These 81920 bytes fit the 256 KiB ring even if nothing is taken, but the port may give up on
  // the stream, so the answers are ignored.
  for (int i = 0; i < 20; ++i) Jx_PlayM4_InputData(0, reinterpret_cast<const BYTE*>(garbage.data()), 4096);
  // The port must still answer after the garbage; with no picture decoded, the snapshot has
  // nothing to write.
  ASSERT_TRUE(Jx_PlayM4_RefreshPlay(0));
  EXPECT_FALSE(Jx_PlayM4_CapPicFile(0, (dir_.path() + "/none.bmp").c_str()));
  EXPECT_TRUE(Jx_PlayM4_CloseStream(0));
}

TEST_F(ApiTest, OnePortIsAudibleAtATime) {
  const std::string record = MakeRecordFile(dir_.path(), dvr::testkit::RecordFileShape{});
  ASSERT_TRUE(Jx_PlayM4_OpenFile(0, record.c_str()));
  ASSERT_TRUE(Jx_PlayM4_OpenFile(1, record.c_str()));
  EXPECT_TRUE(Jx_PlayM4_PlaySound(0));
  // The second call moves the sound from port 0 to port 1 and drops anything port 0 had queued, so
  // it succeeds without a StopSound between.
  EXPECT_TRUE(Jx_PlayM4_PlaySound(1));
  ASSERT_TRUE(Jx_PlayM4_Play(0, nullptr));
  ASSERT_TRUE(Jx_PlayM4_Play(1, nullptr));
  DvrClockAdvance(1000000);
  EXPECT_TRUE(Jx_PlayM4_StopSound());
  EXPECT_TRUE(Jx_PlayM4_CloseFile(0));
  EXPECT_TRUE(Jx_PlayM4_CloseFile(1));
}

TEST_F(ApiTest, CpuUsageIsAPercentage) {
  for (int i = 0; i < 3; ++i) {
    const int load = Jx_PlayM4_GetCPUUsage();
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
  }
}

}  // namespace
}  // namespace ravelo::test
