// Stream mode as the client's play thread drives it: the head length from
// the file's first 4 bytes, the rest in 4096-byte blocks into the bounded
// input, refused blocks offered again after the source-buffer callback.

#include <atomic>
#include <thread>

#include "player_fixture.h"

namespace ravelo::test {
namespace {

constexpr int kWidth = 352;
constexpr int kHeight = 288;
constexpr DWORD kThreshold = 10240;
constexpr size_t kBlock = 4096;

// What the source-buffer callback and the draw callback saw.
struct StreamEvents {
  Signal signal;
  int callbacks = 0;
  std::vector<DWORD> remains;
  int pictures = 0;
  bool rearm = true;
};

void CALLBACK OnSourceBuffer(LONG port, DWORD remain, void* user, void*) {
  auto* events = static_cast<StreamEvents*>(user);
  bool rearm;
  events->signal.Notify([&] {
    ++events->callbacks;
    events->remains.push_back(remain);
    rearm = events->rearm;
  });
  if (rearm) Jx_PlayM4_ResetSourceBufFlag(port);  // as the client does, from inside the callback
}

void CALLBACK CountPicture(LONG, HDC, void* user) {
  auto* events = static_cast<StreamEvents*>(user);
  events->signal.Notify([&] { ++events->pictures; });
}

class StreamModeTest : public PlayerTest {
 protected:
  // Opens the file's head as a stream on `port`; returns the head length.
  size_t OpenHead(LONG port, const std::string& data, StreamEvents* events) {
    const DWORD head = Jx_PlayM4_GetFileHeadLength(port, reinterpret_cast<const BYTE*>(data.data()));
    EXPECT_TRUE(Jx_PlayM4_SetSourceBufCallBack(port, kThreshold, &OnSourceBuffer, events, nullptr));
    EXPECT_TRUE(Jx_PlayM4_SetStreamOpenMode(port, 1));
    EXPECT_TRUE(Jx_PlayM4_OpenStream(port, reinterpret_cast<const BYTE*>(data.data()), head));
    EXPECT_TRUE(Jx_PlayM4_RigisterDrawFun(port, &CountPicture, events));
    return head;
  }

  // Offers one block until it is taken, waiting for the callback after each
  // refusal, as the client's feed loop does.
  static bool Feed(LONG port, const std::string& data, size_t at, StreamEvents* events) {
    const size_t length = std::min(kBlock, data.size() - at);
    for (;;) {
      int seen;
      {
        std::lock_guard<std::mutex> lock(events->signal.mutex());
        seen = events->callbacks;
      }
      if (Jx_PlayM4_InputData(port, reinterpret_cast<const BYTE*>(data.data() + at), DWORD(length))) return true;
      if (!events->signal.WaitFor([&] { return events->callbacks > seen; })) return false;
    }
  }
};

TEST_F(StreamModeTest, TheRecordFilesHeadFitsTheClientsHeadBuffer) {
  const std::string path = MakeRecordFile(dir_.path(), dvr::testkit::RecordFileShape{});
  const std::string data = dvr::testkit::ReadFile(path);
  const DWORD head = Jx_PlayM4_GetFileHeadLength(0, reinterpret_cast<const BYTE*>(data.data()));
  EXPECT_GT(head, 0u);
  EXPECT_LE(head, 4096u);
  // Everything before the first chunk is in the head: the header list and
  // the movi list's own header.
  EXPECT_LT(data.find("movi"), size_t(head));
  EXPECT_EQ(data.find("00dc"), size_t(head));
  const BYTE other[4] = {'M', 'Z', 0, 0};
  EXPECT_EQ(Jx_PlayM4_GetFileHeadLength(0, other), 0u);
  EXPECT_EQ(Jx_PlayM4_GetFileHeadLength(0, nullptr), 0u);
  EXPECT_EQ(Jx_PlayM4_GetFileHeadLength(16, reinterpret_cast<const BYTE*>(data.data())), 0u);
}

TEST_F(StreamModeTest, BlocksOfTheFileShowAsManyFramesAsFileMode) {
  const std::string path = MakeRecordFile(dir_.path(), dvr::testkit::RecordFileShape{kWidth, kHeight, 150});
  const std::string data = dvr::testkit::ReadFile(path);

  Signal indexed;
  bool ready = false;
  static Signal* s_indexed;
  static bool* s_ready;
  s_indexed = &indexed;
  s_ready = &ready;
  ASSERT_TRUE(Jx_PlayM4_SetFileRefCallBack(
      1, [](LONG, void*) { s_indexed->Notify([] { *s_ready = true; }); }, nullptr, path.c_str()));
  ASSERT_TRUE(Jx_PlayM4_OpenFile(1, path.c_str()));
  ASSERT_TRUE(indexed.WaitFor([&] { return ready; }));
  const DWORD file_frames = Jx_PlayM4_GetFileTotalFrames(1);
  EXPECT_EQ(file_frames, 150u);

  StreamEvents events;
  const size_t head = OpenHead(0, data, &events);
  ASSERT_TRUE(Jx_PlayM4_Play(0, nullptr));
  DvrClockAdvance(100000000);  // every picture is due at once
  for (size_t at = head; at < data.size(); at += kBlock) ASSERT_TRUE(Feed(0, data, at, &events)) << at;
  EXPECT_TRUE(events.signal.WaitFor([&] { return events.pictures >= int(file_frames); }));
  EXPECT_TRUE(events.signal.WaitFor([&] { return Jx_PlayM4_GetSourceBufferRemain(0) == 0; }));
  LONG width = 0, height = 0;
  EXPECT_TRUE(Jx_PlayM4_GetPictureSize(0, &width, &height));
  EXPECT_EQ(width, kWidth);
  EXPECT_EQ(height, kHeight);
  EXPECT_TRUE(Jx_PlayM4_CloseStream(0));
  std::lock_guard<std::mutex> lock(events.signal.mutex());
  EXPECT_EQ(events.pictures, int(file_frames));
}

TEST_F(StreamModeTest, ARefusedBlockIsFollowedByTheCallbackOnceTheBufferDrains) {
  const std::string path = MakeRecordFile(dir_.path(), dvr::testkit::RecordFileShape{kWidth, kHeight, 500});
  const std::string data = dvr::testkit::ReadFile(path);
  StreamEvents events;
  size_t at = OpenHead(0, data, &events);
  // Not playing yet: nothing drains, so the input fills up and refuses.
  while (at < data.size() && Jx_PlayM4_InputData(0, reinterpret_cast<const BYTE*>(data.data() + at), kBlock)) {
    at += kBlock;
  }
  ASSERT_LT(at, data.size()) << "the input never refused";
  EXPECT_GT(Jx_PlayM4_GetSourceBufferRemain(0), kThreshold);
  {
    std::lock_guard<std::mutex> lock(events.signal.mutex());
    EXPECT_EQ(events.callbacks, 0);
  }
  ASSERT_TRUE(Jx_PlayM4_Play(0, nullptr));
  DvrClockAdvance(100000000);
  // Fired below the threshold, and again after each re-arm, down to empty.
  ASSERT_TRUE(events.signal.WaitFor([&] { return !events.remains.empty() && events.remains.back() == 0; }));
  {
    std::lock_guard<std::mutex> lock(events.signal.mutex());
    EXPECT_LT(events.remains.front(), kThreshold);
    EXPECT_GE(events.callbacks, 2);
  }
  // The drained input takes blocks again.
  EXPECT_TRUE(Jx_PlayM4_InputData(0, reinterpret_cast<const BYTE*>(data.data() + at), kBlock));
  EXPECT_TRUE(Jx_PlayM4_CloseStream(0));
}

TEST_F(StreamModeTest, StopAndPlayReadTheStreamAnewFromItsHead) {
  const std::string path = MakeRecordFile(dir_.path(), dvr::testkit::RecordFileShape{kWidth, kHeight, 50});
  const std::string data = dvr::testkit::ReadFile(path);
  StreamEvents events;
  const size_t head = OpenHead(2, data, &events);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // The client's StartPlayback: drop what is buffered, play, feed from
    // the head's end.
    ASSERT_TRUE(Jx_PlayM4_ResetSourceBuffer(2));
    ASSERT_TRUE(Jx_PlayM4_Play(2, nullptr));
    DvrClockAdvance(100000000);
    for (size_t at = head; at < data.size(); at += kBlock) ASSERT_TRUE(Feed(2, data, at, &events));
    EXPECT_TRUE(events.signal.WaitFor([&] { return events.pictures >= 50 * round; }));
    ASSERT_TRUE(Jx_PlayM4_Stop(2));
  }
  EXPECT_TRUE(Jx_PlayM4_CloseStream(2));
  std::lock_guard<std::mutex> lock(events.signal.mutex());
  EXPECT_EQ(events.pictures, 100);
}

}  // namespace
}  // namespace ravelo::test
