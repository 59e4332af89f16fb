// A live view through Vantor's exports over loopback: the live-stream server
// serves a channel of real MPEG-4 frames of the camera scene, as the sample
// recorder's encoder writes them; Vantorcore logs in, receives and decodes;
// snapshots of the shown pictures land in BMP files that ffprobe reads, and
// two of them a second apart differ, so the view moves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "Castrel.h"
#include "Vantor.h"
#include "media_probe.h"
#include "mpeg4_source.h"
#include "platform/paths.h"
#include "stream_header.h"
#include "stream_packet.h"
#include "stream_server_harness.h"
#include "testkit.h"

namespace vantor::test {
namespace {

constexpr int kWidth = 352;
constexpr int kHeight = 288;
constexpr int kServed = 0x00010002;
// A 24-bit BMP of the picture: header and rows padded to four bytes.
constexpr size_t kBmpBytes = 54 + size_t((kWidth * 3 + 3) & ~3) * kHeight;

using castrel::test::WaitFor;

class LiveViewTest : public testing::Test {
 protected:
  void SetUp() override {
    castrel::test::RegisterRecorders();
    port_ = castrel::test::StartServer(2);
    ASSERT_NE(port_, 0);
    castrel::test::WriteHeader(0, castrel::test::Header(kWidth, kHeight));
    producer_ = std::thread([this] {
      dvr::testkit::Mpeg4Source source(kWidth, kHeight, 25);
      while (run_) {
        const dvr::testkit::CodedFrame frame = source.Next();
        if (frame.data.empty()) break;
        MP4_ServerWriteData(0, frame.data.data(), int(frame.data.size()),
                            frame.key ? MP4_SERVER_MAIN_KEY : MP4_SERVER_MAIN_OTHER, 0);
        ++written_;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
    });
    ASSERT_EQ(Jx_ClientInit(0x0400 + 1, nullptr), 1);
  }

  void TearDown() override {
    EXPECT_EQ(Jx_ClientCleanup(), 1);
    run_ = false;
    if (producer_.joinable()) producer_.join();
    MP4_ServerStop();
  }

  ClientStartInfo Info(uint8_t channel, uint16_t port) {
    ClientStartInfo info{};
    info.channel = channel;
    info.connectType = 1;  // TCP
    info.port = port;
    info.serverAddress = "127.0.0.1";
    info.user = "viewer";
    info.password = "";
    info.userCheck = 1;
    return info;
  }

  // Asks for a snapshot and waits until the whole file is there.
  std::string Snapshot(LONG handle, const char* name) {
    const std::string path = home_.File(name);
    EXPECT_EQ(Jx_ClientCapPicFile(handle, path.c_str(), kServed), 1);
    EXPECT_TRUE(WaitFor([&] { return dvr::testkit::ReadFile(path).size() == kBmpBytes; }, 20000)) << path;
    return path;
  }

  dvr::testkit::TempHome home_;
  uint16_t port_ = 0;
  std::atomic<bool> run_{true};
  std::atomic<int> written_{0};
  std::thread producer_;
};

TEST_F(LiveViewTest, ShowsMovingPicturesAndSavesSnapshots) {
  const ClientStartInfo info = Info(0, port_);
  const LONG handle = Jx_ClientStart(&info, 0, kServed);
  ASSERT_GE(handle, 0);
  ASSERT_TRUE(WaitFor([&] { return Jx_ClientGetState(handle, kServed) == 2; }, 20000))
      << "state " << Jx_ClientGetState(handle, kServed);

  const std::string first = Snapshot(handle, "first.bmp");
  const int written_at_first = written_;
  ASSERT_TRUE(WaitFor([&] { return written_ >= written_at_first + 20; }, 20000));
  const std::string second = Snapshot(handle, "second.bmp");

  for (const std::string& path : {first, second}) {
    SCOPED_TRACE(path);
    std::map<std::string, std::string> probe = dvr::testkit::ProbeStream(path, "v:0");
    EXPECT_EQ(probe["codec_name"], "bmp");
    EXPECT_EQ(probe["width"], std::to_string(kWidth));
    EXPECT_EQ(probe["height"], std::to_string(kHeight));
  }
  const std::string a = dvr::testkit::ReadFile(first), b = dvr::testkit::ReadFile(second);
  // Kept in the build folder for a person to look at.
  dvr::MakeDirectories(VANTOR_SNAPSHOT_DIR);
  dvr::testkit::WriteFile(VANTOR_SNAPSHOT_DIR "/first.bmp", a);
  dvr::testkit::WriteFile(VANTOR_SNAPSHOT_DIR "/second.bmp", b);
  EXPECT_NE(a.substr(54), b.substr(54)) << "the two pictures a second apart are the same";
  // The picture is the scene, not a blank: its bytes spread over many values.
  std::array<int, 256> seen{};
  for (size_t i = 54; i < a.size(); ++i) seen[uint8_t(a[i])] = 1;
  EXPECT_GT(std::count(seen.begin(), seen.end(), 1), 100);

  EXPECT_EQ(Jx_ClientStop(handle, kServed), 1);
  EXPECT_EQ(Jx_ClientGetState(handle, kServed), 5);
  EXPECT_EQ(Jx_ClientStop(handle, kServed), 0);
}

// The stream recorded to a file: its frames, taken out of their stream
// packets, decode.
TEST_F(LiveViewTest, CapturesTheStreamToAFile) {
  const ClientStartInfo info = Info(0, port_);
  const LONG handle = Jx_ClientStart(&info, 0, kServed);
  ASSERT_GE(handle, 0);
  ASSERT_TRUE(WaitFor([&] { return Jx_ClientGetState(handle, kServed) == 2; }, 20000));
  const std::string capture = home_.File("capture.bin");
  ASSERT_EQ(Jx_ClientStartCaptureFile(handle, capture.c_str(), kServed), 1);
  const int written_at_start = written_;
  ASSERT_TRUE(WaitFor([&] { return written_ >= written_at_start + 40; }, 30000));
  EXPECT_EQ(Jx_ClientStopCapture(handle, kServed), 1);

  const std::string bytes = dvr::testkit::ReadFile(capture);
  ASSERT_GT(bytes.size(), size_t(dvr::kSystemHeaderSize));
  std::string elementary;
  size_t at = dvr::kSystemHeaderSize;
  int frames = 0;
  bool started = false;
  while (at + 8 <= bytes.size()) {
    dvr::StreamPacketHeader packet;
    std::memcpy(&packet, bytes.data() + at, sizeof(packet));
    at += sizeof(packet);
    ASSERT_LE(at + packet.length, bytes.size());
    // The decoder starts at a key frame, as a player of the file does.
    started = started || (packet.tag >> 24) == 0x00;
    if (started) {
      elementary.append(bytes, at, packet.length);
      ++frames;
    }
    at += packet.length;
  }
  ASSERT_GT(frames, 10);
  const std::string m4v = home_.File("capture.m4v");
  ASSERT_TRUE(dvr::testkit::WriteFile(m4v, elementary));
  const std::string decoded = dvr::testkit::CommandOutput(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 -f m4v '" +
      m4v + "'");
  EXPECT_GE(std::atoi(decoded.c_str()), frames - 1) << decoded;
}

TEST_F(LiveViewTest, ExtendedStartAudioAndFailureStates) {
  ClientStartInfoEx ex{};
  ex.channel = 0;
  ex.connectType = 1;
  ex.clientId = 33;
  ex.serverAddress = "127.0.0.1";
  ex.localAddress = "127.0.0.1";
  ClientUserInfo user{};
  std::strcpy(user.user, "viewer");
  user.port = port_;
  const LONG handle = Jx_ClientStartEx(&ex, &user, kServed);
  ASSERT_GE(handle, 0);
  ASSERT_TRUE(WaitFor([&] { return Jx_ClientGetState(handle, kServed) == 2; }, 20000));
  EXPECT_EQ(Jx_ClientAudioStart(handle, kServed), 1);
  EXPECT_EQ(Jx_ClientAudioVolumeSet(0xC000, kServed), 1);
  EXPECT_EQ(Jx_ClientAudioStop(kServed), 1);
  EXPECT_EQ(Jx_ClientAudioStop(kServed), 0) << "no stream's audio is on";

  // Channel 5 of a two-channel server is refused: state 3.
  const ClientStartInfo refused = Info(5, port_);
  const LONG refused_handle = Jx_ClientStart(&refused, 0, kServed);
  ASSERT_GE(refused_handle, 0);
  EXPECT_TRUE(WaitFor([&] { return Jx_ClientGetState(refused_handle, kServed) == 3; }, 20000));

  // Nothing listens on the port below the server's base: state 6.
  const ClientStartInfo nowhere = Info(0, uint16_t(port_ - 1));
  const LONG nowhere_handle = Jx_ClientStart(&nowhere, 0, kServed);
  ASSERT_GE(nowhere_handle, 0);
  EXPECT_TRUE(WaitFor([&] { return Jx_ClientGetState(nowhere_handle, kServed) == 6; }, 30000));
}

}  // namespace
}  // namespace vantor::test
