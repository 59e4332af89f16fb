// The TCP side through a client written from the protocol: download order,
// uploads, login, keep-alives, frame assembly and the download confinement.
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "platform/paths.h"
#include "server_fixture.h"

namespace ostrel::test {
namespace {

// Keeps the frames in arrival order, the closing 111 or 113 included, and apart from them the
// joined 112 payloads.
struct Download {
  std::vector<PacketFrame> frames;
  std::string data;
};

// Reads frames until 111 or 113 (or a time-out) and gathers the 112 data.
Download ReadDownload(TcpClient& c) {
  Download d;
  PacketFrame f;
  while (c.Read(&f)) {
    d.frames.push_back(f);
    if (f.command == dvr::kCmdFileData) d.data.append(reinterpret_cast<char*>(f.payload), size_t(f.length));
    if (f.command == dvr::kCmdFileEnd || f.command == dvr::kCmdFileError) break;
  }
  return d;
}

// 1025 is two full payloads plus one byte: 512 + 512 + 1. With the info frame in front and the end
// frame behind, that makes five frames.
TEST_F(ServerTest, A1025ByteFileArrivesAsInfoThreePiecesAndEnd) {
  std::string data = PatternFile(HomeFile("clip.avi"), 1025);
  TcpClient c(port_);
  ASSERT_TRUE(c.Send(PathFrame(dvr::kCmdFileRequest, "C:\\clip.avi")));
  Download d = ReadDownload(c);
  ASSERT_EQ(d.frames.size(), 5u);
  EXPECT_EQ(d.frames[0].command, dvr::kCmdFileInfo);
  EXPECT_EQ(d.frames[0].length, 264);
  FileInfoPayload info;
  memcpy(&info, d.frames[0].payload, sizeof info);
  EXPECT_EQ(info.size, 1025u);
  EXPECT_STREQ(info.path, "C:\\clip.avi");
  const int lengths[] = {512, 512, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d.frames[1 + i].command, dvr::kCmdFileData);
    EXPECT_EQ(d.frames[1 + i].length, lengths[i]);
  }
  EXPECT_EQ(d.frames[4].command, dvr::kCmdFileEnd);
  EXPECT_EQ(d.frames[4].length, 0);
  EXPECT_EQ(d.data, data);
  // The host heard of the request before the server acted, and of each send.
  EXPECT_TRUE(HostLog::Get().WaitFor([](HostLog& l) { return l.sends.size() == 5; }));
  std::lock_guard<std::mutex> lock(HostLog::Get().mutex);
  EXPECT_EQ(HostLog::Get().receives, std::vector<int>{dvr::kCmdFileRequest});
  // The parentheses build five elements of 520: a frame goes out at its full size even when its
  // length is 1 or 0.
  EXPECT_EQ(HostLog::Get().sends, std::vector<int>(5, 520));
}

// A size of zero gives no 112 frame between info and end. The request names the file by its full
// host path, which is accepted because it lies inside the store.
TEST_F(ServerTest, AnEmptyFileGivesInfoThenEnd) {
  PatternFile(HomeFile("empty.avi"), 0);
  TcpClient c(port_);
  ASSERT_TRUE(c.Send(PathFrame(dvr::kCmdFileRequest, HomeFile("empty.avi"))));
  Download d = ReadDownload(c);
  ASSERT_EQ(d.frames.size(), 2u);
  EXPECT_EQ(d.frames[0].command, dvr::kCmdFileInfo);
  EXPECT_EQ(d.frames[1].command, dvr::kCmdFileEnd);
}

TEST_F(ServerTest, PathsOutsideTheStoreOrNotFilesAreRefused) {
  dvr::testkit::TempDir outside;
  PatternFile(outside.path() + "/secret.txt", 10);
  // The link's own name lies inside the store but its target does not, so a check of the text of
  // the path alone would let the escape case through.
  ASSERT_EQ(symlink(outside.path().c_str(), HomeFile("escape").c_str()), 0);
  ASSERT_EQ(mkdir(HomeFile("folder").c_str(), 0755), 0);
  struct Case {
    std::string path;
    int32_t code;
  } cases[] = {
      {"../../etc/passwd", -1},
      {"/etc/passwd", -1},
      {outside.path() + "/secret.txt", -1},
      {"C:\\escape\\secret.txt", -1},
      {"C:\\no-such-file.avi", -1},
      {"Q:\\unmapped.avi", -1},
      {"C:\\folder", 0},
  };
  // Each path gets a new connection, so one refusal can't influence the next. An existing folder
  // answers 0, the other cases -1.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    TcpClient c(port_);
    ASSERT_TRUE(c.Send(PathFrame(dvr::kCmdFileRequest, k.path)));
    PacketFrame f;
    ASSERT_TRUE(c.Read(&f));
    EXPECT_EQ(f.command, dvr::kCmdFileError);
    EXPECT_EQ(f.length, 4);
    int32_t code;
    memcpy(&code, f.payload, 4);
    EXPECT_EQ(code, k.code);
  }
}

TEST_F(ServerTest, APathWithoutItsNulIsRefused) {
  PacketFrame f = dvr::MakeFileFrame(dvr::kCmdFileRequest);
  f.length = 512;
  // Bytes 4 to 511 of the payload become 'a', so the path text runs to the end of the 512 declared
  // bytes without a nul.
  memset(f.payload + 4, 'a', 508);
  TcpClient c(port_);
  ASSERT_TRUE(c.Send(f));
  ASSERT_TRUE(c.Read(&f));
  EXPECT_EQ(f.command, dvr::kCmdFileError);
}

TEST_F(ServerTest, AFrameSentInThreePiecesIsReadAsOne) {
  HostLog::Get().verify_result = 7;
  PacketFrame login = dvr::MakeFileFrame(dvr::kCmdLogin);
  login.length = 100;
  TcpClient c(port_);
  auto* bytes = reinterpret_cast<const uint8_t*>(&login);
  // The cuts fall at 3 and 303 bytes: the first leaves the 8-byte header incomplete, the second
  // the payload. The pauses give the server time to read each part by itself.
  ASSERT_TRUE(c.SendBytes(bytes, 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(c.SendBytes(bytes + 3, 300));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(c.SendBytes(bytes + 303, 520 - 303));
  PacketFrame reply;
  ASSERT_TRUE(c.Read(&reply));
  // Little-endian fields: 0xA8 is command 168, then length 4, then the verdict 7 set above. The
  // rest of the 520 bytes isn't compared.
  const uint8_t expected[12] = {0xA8, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0};
  EXPECT_EQ(memcmp(&reply, expected, 12), 0);
}

TEST_F(ServerTest, WithoutAVerifyCallbackALoginGetsNoReply) {
  ZR_SetTCPServerVerifyCallBack(nullptr);
  TcpClient c(port_);
  ASSERT_TRUE(c.Send(dvr::MakeFileFrame(dvr::kCmdLogin)));
  PacketFrame f;
  EXPECT_FALSE(c.Read(&f, 500));
}

TEST_F(ServerTest, TenQuietSecondsBringOneKeepAliveAndTheConnectionStays) {
  DvrClockUseFake(TRUE);
  // The fake clock is set before the client connects, and the connect callback is awaited before
  // time moves; otherwise the quiet period could start from a later tick.
  DvrClockSetTicks(1000);
  TcpClient c(port_);
  ASSERT_TRUE(HostLog::Get().WaitFor([](HostLog& l) { return l.connects.size() == 1; }));
  PacketFrame f;
  // 9900 ms stay short of ten seconds; the 200 ms added later make 10100 and cross it. The read
  // time-outs run in real time and give the server a chance to look at the clock.
  DvrClockAdvance(9900);
  EXPECT_FALSE(c.Read(&f, 400));
  DvrClockAdvance(200);
  ASSERT_TRUE(c.Read(&f, 3000));
  EXPECT_EQ(f.command, dvr::kCmdKeepAlive);
  EXPECT_EQ(f.length, 0);
  EXPECT_FALSE(c.Read(&f, 400));  // one, not a stream of them
  // Still served.
  ASSERT_TRUE(c.Send(dvr::MakeFileFrame(dvr::kCmdLogin)));
  ASSERT_TRUE(c.Read(&f));
  EXPECT_EQ(f.command, dvr::kCmdLoginReply);
}

TEST_F(ServerTest, FramesThatEndTheConnection) {
  struct Case {
    const char* what;
    PacketFrame frame;
  };
  PacketFrame long_frame = dvr::MakeFileFrame(dvr::kCmdCustom);
  long_frame.length = 517;
  PacketFrame negative = dvr::MakeFileFrame(dvr::kCmdCustom);
  negative.length = -1;
  Case cases[] = {
      {"length 517", long_frame},
      {"negative length", negative},
      {"data before any upload", dvr::MakeFileFrame(dvr::kCmdFileData, "abc", 3)},
      {"upload outside the store", PathFrame(dvr::kCmdUploadOpen, "/etc/ostrel-test-upload")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TcpClient c(port_);
    ASSERT_TRUE(c.Send(k.frame));
    EXPECT_TRUE(c.ClosedByServer());
  }
  EXPECT_FALSE(dvr::FileExists("/etc/ostrel-test-upload"));
}

TEST_F(ServerTest, AnUploadIsWrittenExactlyAndTheConnectionStaysAfter111) {
  TcpClient c(port_);
  ASSERT_TRUE(c.Send(PathFrame(dvr::kCmdUploadOpen, "C:\\up.bin")));
  std::string sent;
  for (int i = 0; i < 3; ++i) {
    std::string piece(i == 2 ? 100 : 512, char('a' + i));
    sent += piece;
    ASSERT_TRUE(c.Send(dvr::MakeFileFrame(dvr::kCmdFileData, piece.data(), piece.size())));
  }
  // A second open while one is open is ignored.
  ASSERT_TRUE(c.Send(PathFrame(dvr::kCmdUploadOpen, "C:\\other.bin")));
  ASSERT_TRUE(c.Send(dvr::MakeFileFrame(dvr::kCmdFileEnd)));
  // The login reply serves as a barrier: frames of one connection are handled in order, so once it
  // is read the end frame before it has been handled and the file can be compared.
  ASSERT_TRUE(c.Send(dvr::MakeFileFrame(dvr::kCmdLogin)));
  PacketFrame f;
  ASSERT_TRUE(c.Read(&f));  // still connected
  EXPECT_EQ(dvr::testkit::ReadFile(HomeFile("up.bin")), sent);
  EXPECT_FALSE(dvr::FileExists(HomeFile("other.bin")));

  // 103 closes the file and the connection.
  ASSERT_TRUE(c.Send(PathFrame(dvr::kCmdUploadOpen, "C:\\up2.bin")));
  ASSERT_TRUE(c.Send(dvr::MakeFileFrame(dvr::kCmdFileData, "xyz", 3)));
  ASSERT_TRUE(c.Send(dvr::MakeFileFrame(dvr::kCmdUploadEndClose)));
  EXPECT_TRUE(c.ClosedByServer());
  EXPECT_EQ(dvr::testkit::ReadFile(HomeFile("up2.bin")), "xyz");
}

TEST_F(ServerTest, TwoDownloadsOnOneConnectionDeliverBothFiles) {
  std::string a = PatternFile(HomeFile("a.avi"), 70000);
  std::string b = PatternFile(HomeFile("b.avi"), 30001);
  TcpClient c(port_);
  ASSERT_TRUE(c.Send(PathFrame(dvr::kCmdFileRequest, "C:\\a.avi")));
  ASSERT_TRUE(c.Send(PathFrame(dvr::kCmdFileRequest, "C:\\b.avi")));
  // Frames of the two interleave but each is whole; tell them apart by
  // following each file's info and counting bytes.
  int infos = 0, ends = 0;
  // Data frames don't say which file they belong to, so the test adds up bytes: 70000 + 30001 =
  // 100001, in 137 + 59 frames if each piece but a file's last is full.
  size_t total = 0;
  PacketFrame f;
  while (ends < 2 && c.Read(&f, 10000)) {
    if (f.command == dvr::kCmdFileInfo) ++infos;
    if (f.command == dvr::kCmdFileEnd) ++ends;
    if (f.command == dvr::kCmdFileData) {
      ASSERT_GE(f.length, 1);
      ASSERT_LE(f.length, 512);
      total += size_t(f.length);
    }
  }
  EXPECT_EQ(infos, 2);
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(total, a.size() + b.size());
}

TEST_F(ServerTest, CustomPayloadsReachTheHostAndComeBack) {
  TcpClient c(port_);
  ASSERT_TRUE(c.Send(dvr::MakeFileFrame(dvr::kCmdCustom, "search", 6)));
  ASSERT_TRUE(HostLog::Get().WaitFor([](HostLog& l) { return !l.customs.empty(); }));
  int client;
  {
    std::lock_guard<std::mutex> lock(HostLog::Get().mutex);
    EXPECT_EQ(HostLog::Get().customs[0], "search");
    // The id from the callback is the handle for answers. The lock ends with this block, before
    // the send below, whose callback writes to the same log.
    client = HostLog::Get().custom_clients[0];
  }
  EXPECT_EQ(ZR_ServerSendBuf(client, "answer", 6, 0), 6);
  PacketFrame f;
  ASSERT_TRUE(c.Read(&f));
  EXPECT_EQ(f.command, dvr::kCmdCustom);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.payload), size_t(f.length)), "answer");
  // 513 is one byte more than a payload holds and is refused with -1.
  EXPECT_EQ(ZR_ServerSendBuf(client, "x", 513, 0), -1);
  EXPECT_FALSE(c.Read(&f, 300));  // nothing was sent
}

TEST_F(ServerTest, AStaleClientIdReachesNobody) {
  int client;
  {
    TcpClient c(port_);
    ASSERT_TRUE(HostLog::Get().WaitFor([](HostLog& l) { return l.connects.size() == 1; }));
    client = HostLog::Get().connects[0];
  }
  // The client is gone once its block ends, but the server learns of it later. Waiting for the
  // disconnect makes the id stale, and the send then returns 0, not -1.
  ASSERT_TRUE(HostLog::Get().WaitFor([](HostLog& l) { return l.disconnects.size() == 1; }));
  EXPECT_EQ(ZR_ServerSendBuf(client, "late", 4, 0), 0);
}

}  // namespace
}  // namespace ostrel::test
