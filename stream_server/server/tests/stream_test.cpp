// What viewers receive: late joiners, the sub stream, key-frame requests,
// header changes, pause and send-stop, UDP delivery and exits.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "live_stream/wire.h"
#include "platform/clock.h"
#include "server_fixture.h"
#include "stream_packet.h"
#include "testkit.h"

using namespace castrel::test;
using castrel::AcceptMsg;
using castrel::CommandMessage;

namespace {

// Runs the stream tests on a server of four channels. Frames are written with types 0 and 1 for
// the main stream's key and other frames, and 2 and 3 for the sub stream's. A viewer sees either
// stream as 0 and 1.
class ServerStreamTest : public RunningServerTest {
 protected:
  ServerStreamTest() : RunningServerTest(4) {}

  // Checks one received unit. The bytes are compared inside EXPECT_TRUE so that a mismatch prints
  // the two sizes and not thousands of byte values.
  static void ExpectUnit(const ReceivedUnit& u, int type, int sequence, const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(u.type, type);
    EXPECT_EQ(u.sequence, sequence);
    EXPECT_TRUE(u.bytes == bytes) << "unit of " << u.bytes.size() << " bytes, wanted " << bytes.size();
  }
};

TEST_F(ServerStreamTest, LateJoinerGetsStoredKeyFrameThenAfterKeyThenNextLiveKey) {
  WriteHeader(0, Header(352, 288));
  // The arguments are channel, type, frame number and length. The lengths are even, so no pad byte
  // is added and the units can be compared whole.
  const auto k1 = Frame(0, 0, 1, 3000), a1 = Frame(0, 1, 2, 800), a2 = Frame(0, 1, 3, 700);
  WriteFrame(0, 0, k1);
  WriteFrame(0, 1, a1);
  WriteFrame(0, 1, a2);
  Viewer v;
  ASSERT_EQ(v.Connect(port_, 1, 0, 5), 1);
  ASSERT_TRUE(WaitForActive(0, 1));
  const auto a3 = Frame(0, 1, 4, 600), a4 = Frame(0, 1, 5, 600), k2 = Frame(0, 0, 6, 2500), a5 = Frame(0, 1, 7, 900);
  // The joiner gets k1 and a1 from the store but not a2, so there is a gap before a3 and a4. Both
  // are held back, and live delivery begins with k2.
  for (const auto* f : {&a3, &a4}) WriteFrame(0, 1, *f);
  WriteFrame(0, 0, k2);
  WriteFrame(0, 1, a5);
  ASSERT_TRUE(WaitFor([&] { return v.UnitCount() >= 4; }));
  // The wait above ends at four units; this pause gives a wrongly sent fifth time to arrive before
  // the exact count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto units = v.Units();
  ASSERT_EQ(units.size(), 4u);
  // The numbers 1 to 4 run without a gap although a2, a3 and a4 were left out, so the sequence
  // counts what this viewer is sent and not what the host writes.
  ExpectUnit(units[0], 0, 1, k1);
  ExpectUnit(units[1], 1, 2, a1);
  ExpectUnit(units[2], 0, 3, k2);
  ExpectUnit(units[3], 1, 4, a5);
}

TEST_F(ServerStreamTest, WritesGoOnWhileAViewerJoins) {
  WriteHeader(0, Header(352, 288));
  Viewer first;
  ASSERT_EQ(first.Connect(port_, 1, 0, 1), 1);
  ASSERT_TRUE(WaitForActive(0, 1));
  // The second viewer's activation pause runs outside the channel's lock:
  // the writes meanwhile reach the first viewer before the second is in.
  Viewer second;
  ASSERT_EQ(second.Connect(port_, 1, 0, 2), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  for (int i = 0; i < 5; ++i) WriteFrame(0, i == 0 ? 0 : 1, Frame(0, i == 0 ? 0 : 1, i, 400));
  // Still one active user after the five writes, which proves that they ran during the second
  // viewer's pause and not after it.
  EXPECT_EQ(ActiveUsers(0), 1);
  ASSERT_TRUE(WaitFor([&] { return first.UnitCount() == 5; }));
  ASSERT_TRUE(WaitForActive(0, 2));
}

TEST_F(ServerStreamTest, SubStreamViewerWaitsForASubKeyFrameWhichArrivesAsTypeZero) {
  WriteHeader(1, Header(704, 576));
  // The channel holds a main key frame before the viewer joins. It must not be sent, because this
  // viewer's address makes it an outside one that takes the sub stream.
  WriteFrame(1, 0, Frame(1, 0, 1, 4000));
  Viewer v;
  ASSERT_EQ(v.Connect(port_, 1, 1, 8, "127.1.0.1"), 1);
  ASSERT_TRUE(WaitForActive(1, 1));
  // None of these three may arrive: types 1 and 0 belong to the main stream, and the type 3 frame
  // comes before any sub key frame.
  WriteFrame(1, 1, Frame(1, 1, 2, 500));
  WriteFrame(1, 3, Frame(1, 3, 3, 300));
  WriteFrame(1, 0, Frame(1, 0, 4, 4000));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(v.UnitCount(), 0u);
  const auto s1 = Frame(1, 2, 5, 1500), s2 = Frame(1, 3, 6, 301);
  WriteFrame(1, 2, s1);
  // A main frame between two sub frames, to show that the streams stay apart once delivery has
  // begun.
  WriteFrame(1, 1, Frame(1, 1, 7, 500));
  WriteFrame(1, 3, s2);
  ASSERT_TRUE(WaitFor([&] { return v.UnitCount() >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto units = v.Units();
  ASSERT_EQ(units.size(), 2u);
  ExpectUnit(units[0], 0, 1, s1);
  // An odd frame keeps its pad byte.
  ASSERT_EQ(units[1].bytes.size(), s2.size() + 1);
  // The frame is 301 bytes and the unit 302, so the comparison covers the frame's own bytes and
  // leaves out the last one.
  EXPECT_TRUE(std::equal(s2.begin(), s2.end(), units[1].bytes.begin()));
  EXPECT_EQ(units[1].type, 1);
}

struct JoinCase {
  const char* name;
  uint8_t connectType;
  int channel;
  // The expected requests as pairs of channel and stream, where 1 is the sub stream. An empty list
  // means that the join must not ask for a key frame.
  std::vector<std::pair<int, int>> keyFrames;
  size_t subStreamCalls;
};

TEST_F(ServerStreamTest, JoinAsksForTheKeyFrameOfTheViewersStream) {
  const JoinCase cases[] = {
      {"local TCP", 1, 0, {{0, 0}}, 0},
      {"UDP", 0, 1, {{1, 1}}, 1},
      {"multicast", 2, 2, {}, 0},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> g(Host().lock);
      // The recorders collect over the whole test, so they are emptied before each row.
      Host().keyFrames.clear();
      Host().subStream.clear();
    }
    RawTcp t;
    ASSERT_TRUE(t.Connect(port_));
    AcceptMsg a;
    ASSERT_TRUE(RawRequest(&t, c.connectType, uint8_t(c.channel), 3, &a));
    ASSERT_EQ(a.result, c.connectType);
    RawTcp data;
    RawUdp udp;
    if (c.connectType == 1) {
      ASSERT_EQ(a.port, uint32_t(port_) + 1);
      ASSERT_TRUE(data.Connect(uint16_t(a.port)));
      // For TCP the data connection itself makes the viewer active. UDP and multicast viewers do
      // it with an affirm on the command connection, which names the port to send to.
      ASSERT_TRUE(data.Send(castrel::BuildDataConnect(DataConnect(uint8_t(c.channel), a.userIndex, 3))));
    } else {
      ASSERT_TRUE(udp.Open());
      const castrel::AffirmMsg m = Affirm(c.connectType, uint8_t(c.channel), a.userIndex, 3, "127.0.0.1", udp.port());
      if (c.connectType == 2) {
        // rfind with position 0 can match at the start alone, so this checks that the group begins
        // with the prefix.
        EXPECT_EQ(std::string(a.groupText).rfind("234.2.", 0), 0u) << a.groupText;
        EXPECT_EQ(a.port, uint32_t(port_) + 2 + 2);
      }
      ASSERT_TRUE(t.Send(castrel::BuildAffirm(m)));
    }
    ASSERT_TRUE(WaitForActive(c.channel, 1));
    // The lists are compared exactly, so callbacks that come just after activation get time to be
    // recorded.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> g(Host().lock);
    EXPECT_EQ(Host().keyFrames, c.keyFrames);
    ASSERT_EQ(Host().subStream.size(), c.subStreamCalls);
    if (c.subStreamCalls) {
      EXPECT_EQ(Host().subStream[0], (std::vector<int>{1, 1, 1, 18, 5, 360, 72}));
    }
  }
}

TEST_F(ServerStreamTest, MulticastViewerJoinsTheChannelsGroup) {
  WriteHeader(3, Header(704, 576));
  Viewer v;
  ASSERT_EQ(v.Connect(port_, 2, 3, 40), 2);
  ASSERT_TRUE(WaitForActive(3, 1));
  // The full header, and no key-frame request for a group.
  EXPECT_EQ(v.LastHeader().width, 704);
  // Gives a request that should not happen the time to show up before the list is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard<std::mutex> g(Host().lock);
    EXPECT_TRUE(Host().keyFrames.empty());
  }
  // A multicast first user makes the channel a group channel: a later TCP
  // viewer is let in but gets nothing until the channel has been empty.
  Viewer tcp;
  ASSERT_EQ(tcp.Connect(port_, 1, 3, 41), 1);
  ASSERT_TRUE(WaitForActive(3, 2));
  v.Close();
  ASSERT_TRUE(WaitForActive(3, 1));
}

TEST_F(ServerStreamTest, HeaderChangeReachesEveryViewerWithItsOwnClientId) {
  const dvr::SystemHeader h = Header(704, 576);
  WriteHeader(0, h);
  // Viewers A and C by hand, holding the header already (no join-time
  // message), each with its own client id.
  const uint8_t rawIds[] = {11, 33};
  // Declared outside the loop, because the connections must stay open for the whole test: the
  // header messages are read from the command connections later.
  RawTcp command[2], data[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(command[i].Connect(port_));
    AcceptMsg a;
    ASSERT_TRUE(RawRequest(&command[i], 1, 0, rawIds[i], &a));
    ASSERT_TRUE(data[i].Connect(uint16_t(a.port)));
    ASSERT_TRUE(data[i].Send(castrel::BuildDataConnect(DataConnect(0, a.userIndex, rawIds[i], true))));
    // Waiting for each viewer in turn keeps the expected count exact, at 1 and then 2.
    ASSERT_TRUE(WaitForActive(0, i + 1));
  }
  Viewer b;
  ASSERT_EQ(b.Connect(port_, 1, 0, 22), 1);
  ASSERT_TRUE(WaitForActive(0, 3));
  ASSERT_TRUE(WaitFor([&] { return b.Headers() == 2; }));  // accept and join-time message

  // Only the bytes the server ignores differ: nothing is sent.
  dvr::SystemHeader same = h;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&same);
  // XOR with a non-zero value changes the byte whatever it held, so the header really differs from
  // the last one in bytes 10 to 17 and in the masked bits of 36 and 37.
  for (int i = 10; i <= 17; ++i) bytes[i] ^= 0x5A;
  bytes[36] ^= 0x03;
  bytes[37] ^= 0x02;
  WriteHeader(0, same);
  CommandMessage m;
  // The first wait already gives the server 300 ms, so a short one is enough for the second
  // connection.
  EXPECT_FALSE(command[0].ReceiveMessage(&m, 300));
  EXPECT_FALSE(command[1].ReceiveMessage(&m, 10));
  EXPECT_EQ(b.Headers(), 2);

  const dvr::SystemHeader changed = Header(352, 288);
  WriteHeader(0, changed);
  const dvr::SystemHeader stored = Stored(changed);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(int(rawIds[i]));
    ASSERT_TRUE(command[i].ReceiveMessage(&m, 2000));
    EXPECT_EQ(castrel::wire::Get32(m.data()), 0x9106u);
    // The message is built for each receiver: viewer 0 must find 11 here and viewer 1 must find
    // 33.
    EXPECT_EQ(m[4], rawIds[i]);
    EXPECT_EQ(castrel::wire::Get32(m.data() + 8), 40u);
    EXPECT_EQ(0, std::memcmp(m.data() + 12, &stored, 40));
    // The header ends at byte 12 + 40 = 52, and the rest of the message is zero.
    for (size_t t = 52; t < m.size(); ++t) ASSERT_EQ(m[t], 0) << "byte " << t;
  }
  ASSERT_TRUE(WaitFor([&] { return b.Headers() == 3; }));
  EXPECT_EQ(b.LastHeader().width, 352);
}

// A host that answers the key-frame request before the callback returns,
// with the write made by another of its threads (as an encoder's reader
// thread does). Were the callback run under the channel's list lock or the
// library's lock, that write could not finish.
std::vector<uint8_t> g_keyAnswer;
// Set inside the callbacks and read by the test body on its own thread, hence atomic. Both
// callbacks below share it.
std::atomic<bool> g_keyAnswerStuck{false};
void __stdcall WriteKeyFrameAtOnce(int channel, int subStream) {
  // Recorded first, so the request is in the list even if the write below gets stuck.
  OnKeyFrame(channel, subStream);
  // Shared with the detached thread, because the callback gives up after 3 seconds and may return
  // while the write is still blocked. A promise on this stack would then be gone when the thread
  // sets it.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([channel, subStream, done] {
    // The answer must be a key frame of the stream that was asked for; a viewer waiting on the sub
    // stream does not start at a main key frame.
    WriteFrame(channel, subStream ? MP4_SERVER_SUB_KEY : MP4_SERVER_MAIN_KEY, g_keyAnswer);
    done->set_value();
  }).detach();
  // Waiting here keeps the callback open until the other thread has finished, which is what would
  // expose a lock held around it. The limit turns a deadlock into a failed check and not a hung
  // test.
  if (finished.wait_for(std::chrono::seconds(3)) != std::future_status::ready) g_keyAnswerStuck = true;
}
// Likewise a host that looks at the server's state from another thread
// while it takes up the new sub-stream settings.
void __stdcall AskStateOnSubStream(int channel, int on, int div, int fps, int quant, int kbit, int key) {
  OnSubStream(channel, on, div, fps, quant, kbit, key);
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([done] {
    uint16_t state = 0;
    // The state query needs no result here; what counts is that it can finish while the callback
    // is still running.
    MP4_ServerGetState(&state);
    done->set_value();
  }).detach();
  if (finished.wait_for(std::chrono::seconds(3)) != std::future_status::ready) g_keyAnswerStuck = true;
}

TEST_F(ServerStreamTest, HostCallbacksRunOutsideTheLocksSoAKeyFrameAnsweredAtOnceArrives) {
  struct Case {
    const char* name;
    int channel;
    const char* local;
    // The expected request as channel and stream. Its second value also selects the type of the
    // frame written after the key frame.
    std::pair<int, int> request;
  } cases[] = {{"local", 0, "127.0.0.1", {0, 0}}, {"outside", 1, "127.1.0.1", {1, 1}}};
  // These take the place of the fixture's recorders, but call them first, so Host() still lists
  // the requests.
  MP4_ServerSetCapIFrameEx(WriteKeyFrameAtOnce);
  MP4_ServerSetIBPSubStreamEx(AskStateOnSubStream);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteHeader(c.channel, Header(352, 288));
    // Filled before the viewer connects, because the callback may read it from another thread as
    // soon as the viewer joins.
    g_keyAnswer = Frame(c.channel, 0, 1, 3000);
    Viewer v;
    ASSERT_EQ(v.Connect(port_, 1, uint8_t(c.channel), 5, c.local), 1);
    ASSERT_TRUE(WaitForActive(c.channel, 1));
    ASSERT_TRUE(WaitFor([&] { return v.UnitCount() >= 1; }));
    const auto next = Frame(c.channel, 1, 2, 500);
    WriteFrame(c.channel, c.request.second ? MP4_SERVER_SUB_OTHER : MP4_SERVER_MAIN_OTHER, next);
    ASSERT_TRUE(WaitFor([&] { return v.UnitCount() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto units = v.Units();
    ASSERT_EQ(units.size(), 2u);
    ExpectUnit(units[0], 0, 1, g_keyAnswer);
    ExpectUnit(units[1], 1, 2, next);
    EXPECT_FALSE(g_keyAnswerStuck);
    std::lock_guard<std::mutex> g(Host().lock);
    ASSERT_FALSE(Host().keyFrames.empty());
    // Looks at the newest entry, since the list keeps the first case's request during the second.
    EXPECT_EQ(Host().keyFrames.back(), c.request);
  }
  std::lock_guard<std::mutex> g(Host().lock);
  EXPECT_FALSE(Host().subStream.empty());  // the outside viewer opened the sub stream
}

TEST_F(ServerStreamTest, AudioReachesAViewerInBlocksOf320Bytes) {
  WriteHeader(0, dvr::BuildSystemHeader(352, 288, 25, dvr::kCompressModeZ264, true));
  Viewer v;
  ASSERT_EQ(v.Connect(port_, 1, 0, 7), 1);
  ASSERT_TRUE(WaitForActive(0, 1));
  const auto key = Frame(0, 0, 1, 1000);
  WriteFrame(0, 0, key);
  std::vector<uint8_t> pcm(700);
  // The pattern repeats after 256 bytes and a block has 320, so the second block starts at value
  // 64. A block sent twice or out of place would not match.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i);
  MP4_ServerWriteData(0, pcm.data(), int(pcm.size()), MP4_SERVER_AUDIO5, 0);
  ASSERT_TRUE(WaitFor([&] { return v.UnitCount() >= 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The key frame and two whole blocks (60 bytes wait for more); the
  // sender gives audio the way before video.
  std::vector<ReceivedUnit> video, audio;
  // Sorted by type before checking, so the test does not depend on how audio and video units
  // interleave.
  for (const ReceivedUnit& u : v.Units()) (u.type == 5 ? audio : video).push_back(u);
  ASSERT_EQ(video.size(), 1u);
  EXPECT_TRUE(video[0].bytes == key);
  ASSERT_EQ(audio.size(), 2u);
  for (int b = 0; b < 2; ++b) {
    const ReceivedUnit& u = audio[size_t(b)];
    ASSERT_EQ(u.bytes.size(), 320u);
    // Block 0 must equal the samples from offset 0 and block 1 those from 320.
    EXPECT_TRUE(std::equal(u.bytes.begin(), u.bytes.end(), pcm.begin() + b * 320));
  }
}

TEST_F(ServerStreamTest, ViewerRecordsItsStreamToAFile) {
  const dvr::SystemHeader h = Header(352, 288);
  WriteHeader(1, h);
  Viewer v;
  ASSERT_EQ(v.Connect(port_, 1, 1, 3), 1);
  ASSERT_TRUE(WaitForActive(1, 1));
  dvr::testkit::TempDir dir;
  const std::string path = dir.path() + "/capture.bin";
  ASSERT_TRUE(VcStartCaptureFile(v.session(), path.c_str()));
  const auto key = Frame(1, 0, 1, 1200), other = Frame(1, 1, 2, 640);
  WriteFrame(1, 0, key);
  WriteFrame(1, 1, other);
  // Both frames must have arrived before the capture is stopped, or the file would be cut short.
  ASSERT_TRUE(WaitFor([&] { return v.UnitCount() == 2; }));
  ASSERT_TRUE(VcStopCapture(v.session()));
  const std::string file = dvr::testkit::ReadFile(path);
  // The file is the 40-byte header and then each frame behind an 8-byte packet header: 40 + 8 +
  // 1200 + 8 + 640 = 1896 bytes.
  ASSERT_EQ(file.size(), 40 + 8 + key.size() + 8 + other.size());
  const dvr::SystemHeader stored = Stored(h);
  EXPECT_EQ(0, std::memcmp(file.data(), &stored, 40));
  dvr::StreamPacketHeader ph;
  std::memcpy(&ph, file.data() + 40, 8);
  EXPECT_EQ(ph.tag, dvr::MakeStreamTag(dvr::kPacketMainKey, 1));
  EXPECT_EQ(ph.length, key.size());
  EXPECT_EQ(0, std::memcmp(file.data() + 48, key.data(), key.size()));
  // The second packet header follows the first frame, at 48 + 1200 = 1248.
  std::memcpy(&ph, file.data() + 48 + key.size(), 8);
  EXPECT_EQ(ph.tag, dvr::MakeStreamTag(dvr::kPacketMainOther, 1));
}

TEST_F(ServerStreamTest, ViewerThatStopsReadingHeadersDoesNotHoldUpTheWrites) {
  WriteHeader(0, Header(352, 288));
  RawTcp command, data;
  ASSERT_TRUE(command.Connect(port_));
  int small = 2048;
  // A small receive buffer makes the connection stall after few messages.
  setsockopt(command.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  AcceptMsg a;
  ASSERT_TRUE(RawRequest(&command, 1, 0, 5, &a));
  ASSERT_TRUE(data.Connect(uint16_t(a.port)));
  ASSERT_TRUE(data.Send(castrel::BuildDataConnect(DataConnect(0, a.userIndex, 5, true))));
  Viewer reading;
  ASSERT_EQ(reading.Connect(port_, 1, 0, 6), 1);
  ASSERT_TRUE(WaitForActive(0, 2));
  // Far more header messages than the stalled connection's buffers hold;
  // a blocking send would wait 1.5 s for each once they are full.
  const auto start = std::chrono::steady_clock::now();
  // The width alternates between 352 and 368, because a header equal to the stored one is not
  // sent. The first round repeats the header written at the start, so 1999 changes go out; with
  // the two headers of the join the reading viewer reaches 2001.
  for (int i = 0; i < 2000; ++i) WriteHeader(0, Header(352 + (i % 2) * 16, 288));
  // Generous for a slow machine, yet far below the 3000 seconds that 2000 waits of 1.5 s would
  // take.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_TRUE(WaitFor([&] { return reading.Headers() >= 2000; }, 10000)) << reading.Headers();
}

TEST_F(ServerStreamTest, ShortHeaderWriteIsRefused) {
  dvr::SystemHeader h = Header(999, 555);
  // One byte short of the 40 that a header needs.
  MP4_ServerWriteData(0, &h, 39, MP4_SERVER_HEADER, 0);
  RawTcp t;
  ASSERT_TRUE(t.Connect(port_));
  AcceptMsg a;
  ASSERT_TRUE(RawRequest(&t, 1, 0, 1, &a));
  // The channel still has the header it started with, so neither 999 nor any other part of the
  // refused one shows up.
  EXPECT_EQ(a.head.header.width, 0);
  EXPECT_EQ(a.head.header.rate, 25);
}

TEST_F(ServerStreamTest, PausedViewerGetsKeepAlivesOnlyAndResumesAtTheNextSubKeyFrame) {
  WriteHeader(0, Header(704, 576));
  Viewer v;
  ASSERT_EQ(v.Connect(port_, 1, 0, 4, "127.1.0.1"), 1);
  ASSERT_TRUE(WaitForActive(0, 1));
  WriteFrame(0, 2, Frame(0, 2, 1, 2000));
  ASSERT_TRUE(WaitFor([&] { return v.UnitCount() == 1; }));

  ASSERT_TRUE(VcPauseResume(v.session(), 0));
  // The last remote viewer pausing closes the channel's sub stream.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(Host().lock);
    // Element 1 is the on flag, so this waits for the call that closes the sub stream.
    return !Host().subStream.empty() && Host().subStream.back()[1] == 0;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Two writes a round make 60, enough to pass the 51st. Key frames of both streams are among
  // them, so a key frame must not end the pause by itself.
  for (int i = 0; i < 30; ++i) {
    WriteFrame(0, i % 10 == 0 ? 2 : 3, Frame(0, 3, 10 + i, 700));
    WriteFrame(0, i % 10 == 0 ? 0 : 1, Frame(0, 1, 10 + i, 900));
  }
  ASSERT_TRUE(WaitFor([&] { return v.UnitCount() >= 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto units = v.Units();
  // One keep-alive a second, at the 1st, 26th and 51st write; the first goes
  // with the queue the sender drops at the pause.
  ASSERT_EQ(units.size(), 3u);
  EXPECT_TRUE(units[1].keepAlive && units[2].keepAlive);

  {
    std::lock_guard<std::mutex> g(Host().lock);
    // Emptied before the resume, so the request counted below can only come from it.
    Host().keyFrames.clear();
  }
  ASSERT_TRUE(VcPauseResume(v.session(), 1));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(Host().lock);
    return Host().keyFrames.size() == 1;
  }));
  EXPECT_EQ(Host().keyFrames[0], std::make_pair(0, 1));
  // Comes after the resume but before a sub key frame, so it must not be delivered.
  WriteFrame(0, 3, Frame(0, 3, 50, 700));
  const auto key = Frame(0, 2, 51, 1800);
  WriteFrame(0, 2, key);
  ASSERT_TRUE(WaitFor([&] { return v.UnitCount() >= 4; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  units = v.Units();
  ASSERT_EQ(units.size(), 4u);
  EXPECT_EQ(units[3].type, 0);
  EXPECT_TRUE(units[3].bytes == key);
}

TEST_F(ServerStreamTest, PausedLocalViewerGetsKeepAlivesAndComesBackThroughTheStoredKeyFrame) {
  WriteHeader(0, Header(352, 288));
  Viewer v;
  ASSERT_EQ(v.Connect(port_, 1, 0, 4), 1);
  ASSERT_TRUE(WaitForActive(0, 1));
  // Serves twice: it is the viewer's first unit, and as the channel's stored key frame it is what
  // the viewer gets again after the pause.
  const auto k1 = Frame(0, 0, 1, 2000);
  WriteFrame(0, 0, k1);
  ASSERT_TRUE(WaitFor([&] { return v.UnitCount() == 1; }));
  ASSERT_TRUE(VcPauseResume(v.session(), 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int i = 0; i < 30; ++i) WriteFrame(0, 1, Frame(0, 1, 10 + i, 900));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto units = v.Units();
  // The first unit is the key frame; at least one keep-alive must follow. The count is left open,
  // because a keep-alive queued right at the pause may or may not get through.
  ASSERT_GE(units.size(), 2u);
  for (size_t i = 1; i < units.size(); ++i) EXPECT_TRUE(units[i].keepAlive) << i;

  {
    std::lock_guard<std::mutex> g(Host().lock);
    Host().keyFrames.clear();
  }
  const size_t before = units.size();
  ASSERT_TRUE(VcPauseResume(v.session(), 1));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(Host().lock);
    return Host().keyFrames.size() == 1;
  }));
  EXPECT_EQ(Host().keyFrames[0], std::make_pair(0, 0));
  // This write sets delivery going again, but the viewer receives the stored k1 and not frame 99.
  WriteFrame(0, 1, Frame(0, 1, 99, 900));
  ASSERT_TRUE(WaitFor([&] { return v.UnitCount() == before + 1; }));
  units = v.Units();
  EXPECT_EQ(units.back().type, 0);
  EXPECT_TRUE(units.back().bytes == k1);
}

TEST_F(ServerStreamTest, ViewerThatVanishedIsRemovedAfterItsSendsFail) {
  WriteHeader(0, Header(352, 288));
  Viewer v;
  ASSERT_EQ(v.Connect(port_, 1, 0, 4), 1);
  ASSERT_TRUE(WaitForActive(0, 1));
  v.Abandon();
  // Keeps writing, as the server learns of the loss from failing sends. The loop ends as soon as
  // the user is gone, or after about four seconds.
  for (int i = 0; i < 40 && ActiveUsers(0) != 0; ++i) {
    WriteFrame(0, i == 0 ? 0 : 1, Frame(0, 1, i, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(WaitForActive(0, 0, 5000));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(Host().lock);
    // The count may reach zero before the host has been told, so the stop callback is waited for
    // as well. It must come once.
    return Host().stops.size() == 1;
  }));
}

TEST_F(ServerStreamTest, StalledTcpViewerIsNotKeptAliveBySendsThatTimeOut) {
  // With the fake clock the server's time stands still until the test moves it, so a time-out of
  // many seconds can be tested without waiting for it.
  DvrClockUseFake(TRUE);
  DvrClockSetTicks(2000000);
  WriteHeader(0, Header(352, 288));
  // A viewer that logs in and never reads its data connection.
  RawTcp command, data;
  ASSERT_TRUE(command.Connect(port_));
  AcceptMsg a;
  ASSERT_TRUE(RawRequest(&command, 1, 0, 5, &a));
  int small = 4096;
  data.Close();
  ASSERT_TRUE(data.Connect(uint16_t(a.port)));
  setsockopt(data.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  ASSERT_TRUE(data.Send(castrel::BuildDataConnect(DataConnect(0, a.userIndex, 5))));
  ASSERT_TRUE(WaitForActive(0, 1));
  // Enough to fill both sides' buffers; the sends then time out.
  for (int i = 0; i < 40; ++i) WriteFrame(0, i % 10 == 0 ? 0 : 1, Frame(0, 1, i, 60000));
  // This is real time, in which the sends run into their time-outs; the fake clock does not move
  // meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  // Jumps 61 seconds ahead. Had the failed sends counted as signs of life, the viewer would
  // outlast the jump.
  DvrClockAdvance(61000);
  EXPECT_TRUE(WaitForActive(0, 0, 8000));
  // The clock is shared by the whole process, so it is set back for the tests that follow.
  DvrClockUseFake(FALSE);
}

TEST_F(ServerStreamTest, SendStopHoldsDataForThreeSecondsAndAnyFlagButOneStops) {
  DvrClockUseFake(TRUE);
  DvrClockSetTicks(1000000);
  WriteHeader(0, Header(352, 288));
  Viewer v;
  ASSERT_EQ(v.Connect(port_, 1, 0, 6, nullptr, [](VcLoginParams* p) { p->statusIntervalMs = -1; }), 1);
  ASSERT_TRUE(WaitForActive(0, 1));
  WriteFrame(0, 0, Frame(0, 0, 1, 1000));
  ASSERT_TRUE(WaitFor([&] { return v.UnitCount() == 1; }));

  // Both flags are other than one, so both must start the hold.
  for (int flag : {0, 2}) {
    SCOPED_TRACE(flag);
    const size_t before = v.UnitCount();
    ASSERT_TRUE(VcSendStop(v.session(), flag));
    // Lets the command reach the server before the next write, which would otherwise still be
    // delivered.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    WriteFrame(0, 1, Frame(0, 1, 2, 500));
    // One millisecond short of the 3000, so the frame after it must still be held back. The clock
    // stands still between the steps, which makes the limit exact.
    DvrClockAdvance(2999);
    WriteFrame(0, 1, Frame(0, 1, 3, 500));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(v.UnitCount(), before);
    DvrClockAdvance(1);
    WriteFrame(0, 1, Frame(0, 1, 4, 500));
    // Exactly one more unit: the two frames written during the hold are dropped and not sent late.
    ASSERT_TRUE(WaitFor([&] { return v.UnitCount() == before + 1; }));
  }
  DvrClockUseFake(FALSE);
}

TEST_F(ServerStreamTest, UdpViewerRebuildsTheSubStream) {
  // Logged in over TCP, and over UDP (acknowledgements then go as datagrams).
  for (uint8_t overUdp : {0, 1}) {
    SCOPED_TRACE(int(overUdp));
    // Each pass has a channel of its own, 2 and then 3, so the second does not meet the first
    // one's viewer.
    const int channel = 2 + overUdp;
    WriteHeader(channel, Header(704, 576));
    Viewer v;
    ASSERT_EQ(v.Connect(port_, 0, uint8_t(channel), 12, nullptr,
                        [overUdp](VcLoginParams* p) { p->requestOverUdp = overUdp; }),
              0);
    ASSERT_TRUE(WaitForActive(channel, 1));
    EXPECT_EQ(v.LastHeader().width, 352);
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 20; ++i) {
      const int type = i % 10 == 0 ? 2 : 3;
      // The lengths stay even, 1200 + 2i, so no pad byte is added. The 9000-byte key frames have
      // to be split and put together again.
      sent.push_back(Frame(channel, type, i, i % 10 == 0 ? 9000 : 1200 + size_t(i) * 2));
      WriteFrame(channel, type, sent.back());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(WaitFor([&] { return v.UnitCount() >= sent.size(); }, 10000));
    const auto units = v.Units();
    ASSERT_EQ(units.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(units[i].type, i % 10 == 0 ? 0 : 1);
      EXPECT_TRUE(units[i].bytes == sent[i]) << "frame " << i;
    }
    // Shows that the viewer did acknowledge, so the whole delivery above did not come about
    // without that path.
    EXPECT_GT(v.Stats().acks, 0u);
  }
}

TEST_F(ServerStreamTest, UdpViewerLosingPacketsStillRebuildsEveryFrameItDelivers) {
  WriteHeader(2, Header(352, 288));
  Viewer v;
  ASSERT_EQ(v.Connect(port_, 0, 2, 13, nullptr,
                      [](VcLoginParams* p) {
                        // Drops 50 packets in 1000, about one in twenty, with a fixed seed for the
                        // choice.
                        p->dropPerThousand = 50;
                        p->dropSeed = 12345;
                      }),
            0);
  ASSERT_TRUE(WaitForActive(2, 1));
  const int frames = 60;
  for (int i = 0; i < frames; ++i) {
    const int type = i % 10 == 0 ? 2 : 3;
    WriteFrame(2, type, Frame(2, type, i, type == 2 ? 12000 : 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  // Leaves time for the last repairs. The test can't wait for a fixed number of units, because
  // some frames may be lost for good.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const auto units = v.Units();
  // Without a real drop the test would prove nothing about loss.
  EXPECT_GT(v.Stats().droppedOnPurpose, 0u);
  // Frames lost beyond repair are skipped up to the next key frame; what
  // arrives must be whole.
  EXPECT_GE(units.size(), 6u);
  for (const ReceivedUnit& u : units) {
    ASSERT_GE(u.bytes.size(), 4u);
    // Frames may be missing, so a unit's place in the list does not tell which frame it is. The
    // number is read from the frame itself, low byte first, and the expected frame is built from
    // it.
    const int number = u.bytes[2] | (u.bytes[3] << 8);
    const int type = number % 10 == 0 ? 2 : 3;
    // Sub types 2 and 3 arrive as 0 and 1.
    EXPECT_EQ(u.type, type - 2);
    EXPECT_TRUE(u.bytes == Frame(2, type, number, type == 2 ? 12000 : 2000)) << "frame " << number;
  }
}

TEST_F(ServerStreamTest, ExitSettlesTheUsersOwnTypeNotTheKindInTheMessage) {
  Viewer v;
  ASSERT_EQ(v.Connect(port_, 0, 3, 2), 0);
  ASSERT_TRUE(WaitForActive(3, 1));
  castrel::ExitMsg e;
  // The exit names the user by channel and index, so the server can look up the real connect type
  // itself.
  e.userIndex = uint8_t(VcUserIndex(v.session()));
  e.channel = 3;
  e.kind = 1;  // says TCP; the user is a UDP user
  const CommandMessage m = castrel::BuildExit(e);
  ASSERT_TRUE(VcSendCommand(v.session(), m.data()));
  ASSERT_TRUE(WaitForActive(3, 0));
  // The user is gone before the stop callback is sure to have been recorded, hence a second wait.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(Host().lock);
    return !Host().stops.empty();
  }));
  std::lock_guard<std::mutex> g(Host().lock);
  EXPECT_EQ(Host().stops, std::vector<int>{3});
  // The UDP viewer was the last remote one: the sub stream is closed.
  ASSERT_EQ(Host().subStream.size(), 2u);
  EXPECT_EQ(Host().subStream[1], (std::vector<int>{3, 0, 1, 20, 6, 360, 80}));
}

TEST_F(ServerStreamTest, DataConnectionOfAUdpOriginLoginIsHeld) {
  WriteHeader(0, Header(352, 288));
  Viewer v;
  // The login request goes as a datagram while the stream uses a TCP data connection, so no
  // command connection made the login.
  ASSERT_EQ(v.Connect(port_, 1, 0, 3, nullptr, [](VcLoginParams* p) { p->requestOverUdp = 1; }), 1);
  ASSERT_TRUE(WaitForActive(0, 1));
  WriteFrame(0, 0, Frame(0, 0, 1, 800));
  ASSERT_TRUE(WaitFor([&] { return v.UnitCount() == 1; }));
  // Past the listener's idle close of connections that are not held.
  std::this_thread::sleep_for(std::chrono::milliseconds(6500));
  // Arrives only if the data connection outlived the pause, and the receiving state below confirms
  // it from the viewer's side.
  WriteFrame(0, 1, Frame(0, 1, 2, 800));
  ASSERT_TRUE(WaitFor([&] { return v.UnitCount() == 2; }));
  EXPECT_EQ(VcGetState(v.session()), VC_STATE_RECEIVING);
}

TEST_F(ServerStreamTest, ChannelStartAndStopFollowTheViewers) {
  Viewer v;
  ASSERT_EQ(v.Connect(port_, 1, 2, 1), 1);
  ASSERT_TRUE(WaitForActive(2, 1));
  v.Close();
  ASSERT_TRUE(WaitForActive(2, 0));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(Host().lock);
    return Host().stops.size() == 1;
  }));
  // Taken after the wait and not before, because the condition locks the same mutex, which is not
  // recursive.
  std::lock_guard<std::mutex> g(Host().lock);
  EXPECT_EQ(Host().starts, std::vector<int>{2});
  EXPECT_EQ(Host().stops, std::vector<int>{2});
}

}  // namespace
