// The UDP side through a client written from the protocol: sequenced
// downloads with acknowledgements and resends, logins, custom payloads and
// the datagram sizes the server takes.
#include "server_fixture.h"

namespace ostrel::test {
namespace {

// The acknowledgement carries the sequence packed into the packet's command: 624 is 0x0270, whose
// upper byte 2 means sequence 1.
int32_t AckFor(int32_t command) { return dvr::MakeSequenced(dvr::kCmdUdpAck, dvr::SequenceOf(command)); }

TEST_F(ServerTest, UdpDownloadAcknowledgedPacketByPacket) {
  std::string data = PatternFile(HomeFile("clip.avi"), 1025);
  UdpClient c(port_);
  ASSERT_TRUE(c.Send(PathFrame(dvr::kCmdFileRequest, "C:\\clip.avi")));
  std::vector<int32_t> commands;
  std::string got;
  PacketFrame f;
  while (c.Read(&f) == 520) {
    commands.push_back(f.command);
    if (dvr::SequencedCode(f.command) == dvr::kCmdFileData) got.append(reinterpret_cast<char*>(f.payload), f.length);
    ASSERT_TRUE(c.SendCommand(AckFor(f.command)));
    if (dvr::SequencedCode(f.command) == dvr::kCmdFileEnd) break;
  }
  // Each value is (sequence + 1) * 256 + code: 366 = 256 + 110 for the info, 624 = 512 + 112 for
  // the first piece, 1391 = 1280 + 111 for the end.
  EXPECT_EQ(commands, (std::vector<int32_t>{366, 624, 880, 1136, 1391}));
  EXPECT_EQ(got, data);
  // A finished download ends the peer's visit.
  EXPECT_TRUE(HostLog::Get().WaitFor([](HostLog& l) { return l.disconnects.size() == 1; }));
  EXPECT_FALSE(c.Read(&f, 500));  // no resends after the acknowledgements
}

TEST_F(ServerTest, UdpDownloadNeverAcknowledgedStopsAfterTenPasses) {
  // 20480 bytes are 40 pieces, so with info and end the transfer has 42 packets; the sender stops
  // at 15 unacknowledged ones, so the end frame isn't reached.
  PatternFile(HomeFile("big.avi"), 20 * 1024);
  UdpClient c(port_);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(c.Send(PathFrame(dvr::kCmdFileRequest, "C:\\big.avi")));
  int datagrams = 0, header_resends = 0, ends = 0;
  PacketFrame f;
  while (c.Read(&f, 3000)) {
    ++datagrams;
    if (f.command == 366) ++header_resends;
    if (dvr::SequencedCode(f.command) == dvr::kCmdFileEnd) ++ends;
  }
  ASSERT_TRUE(HostLog::Get().WaitFor([](HostLog& l) { return l.disconnects.size() == 1; }, 10000));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(ends, 0);
  EXPECT_EQ(datagrams - header_resends, 14);  // 15 first sends, the header among them
  // A pass resends the front packet and goes no further without an acknowledgement, so ten passes
  // give ten more headers; the range leaves room for timing. The count includes the first send,
  // hence the - 1.
  EXPECT_GE(header_resends - 1, 8);
  EXPECT_LE(header_resends - 1, 12);
  // Each pass takes about 31 + 30 sleeps of 10 ms, so ten take about 6 s; more than 4 s shows that
  // the waits take place.
  EXPECT_GT(seconds, 4.0);
}

TEST_F(ServerTest, AckUpToDropsThePacketsBeforeTheGivenSequence) {
  PatternFile(HomeFile("big.avi"), 20 * 1024);
  UdpClient c(port_);
  ASSERT_TRUE(c.Send(PathFrame(dvr::kCmdFileRequest, "C:\\big.avi")));
  PacketFrame f;
  std::vector<int32_t> first;
  while (first.size() < 15 && c.Read(&f) == 520) first.push_back(f.command);
  ASSERT_EQ(first.size(), 15u);
  // Everything before sequence 5 arrived: five packets leave the queue, so
  // five new ones go out, and the resend then starts at 5.
  ASSERT_TRUE(c.SendCommand(dvr::MakeSequenced(dvr::kCmdUdpAckUpTo, 5)));
  std::vector<int> sequences;
  while (sequences.size() < 6 && c.Read(&f) == 520) sequences.push_back(dvr::SequenceOf(f.command));
  // Sequences 0 to 14 were out. The five new packets take 15 and then wrap modulo 16 to 0, 1, 2,
  // 3; the sixth is the resend of the front packet, 5.
  EXPECT_EQ(sequences, (std::vector<int>{15, 0, 1, 2, 3, 5}));
}

TEST_F(ServerTest, UdpLoginIsAnsweredOnceAndThePeerForgotten) {
  HostLog::Get().verify_result = 3;
  struct Case {
    size_t datagram;
    size_t reply;
  } cases[] = {{136, 12}, {520, 520}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.datagram);
    size_t before = HostLog::Get().disconnects.size();
    UdpClient c(port_);
    PacketFrame login = dvr::MakeFileFrame(dvr::kCmdLogin, "user", 4);
    ASSERT_TRUE(c.Send(login, k.datagram));
    PacketFrame f;
    ASSERT_EQ(c.Read(&f), k.reply);
    EXPECT_EQ(f.command, dvr::kCmdLoginReply);
    EXPECT_EQ(f.length, 4);
    EXPECT_EQ(*reinterpret_cast<int32_t*>(f.payload), 3);
    EXPECT_TRUE(HostLog::Get().WaitFor([&](HostLog& l) { return l.disconnects.size() == before + 1; }));
  }
}

TEST_F(ServerTest, OnlyTheProtocolsDatagramSizesAreTaken) {
  UdpClient c(port_);
  PacketFrame login = dvr::MakeFileFrame(dvr::kCmdLogin);
  PacketFrame f;
  for (size_t size : {4u, 100u, 137u, 519u}) {
    ASSERT_TRUE(c.Send(login, size));
    EXPECT_EQ(c.Read(&f, 300), 0u) << size;
  }
  PacketFrame too_long = login;
  too_long.length = 517;
  ASSERT_TRUE(c.Send(too_long));
  EXPECT_EQ(c.Read(&f, 300), 0u);
  uint8_t oversized[600] = {};
  // The first 520 bytes are a valid login, so the datagram is refused only if the server judges
  // its real size of 600 and not what fits its buffer.
  memcpy(oversized, &login, sizeof login);
  ASSERT_TRUE(c.SendBytes(oversized, sizeof oversized));
  EXPECT_EQ(c.Read(&f, 300), 0u);
  // A bare 8-byte header is accepted, and the reply is the full 520 bytes because the short one is
  // kept for 136-byte logins. The answer also shows that the refused datagrams left the server
  // working.
  ASSERT_TRUE(c.Send(login, 8));
  EXPECT_EQ(c.Read(&f), 520u);
}

TEST_F(ServerTest, UdpCustomPayloadsCycleSixtyFourSequencesAndWaitForTheirAck) {
  UdpClient c(port_);
  ASSERT_TRUE(c.Send(dvr::MakeFileFrame(dvr::kCmdCustom, "hello", 5), 8 + 5 < 136 ? 136 : 520));
  ASSERT_TRUE(HostLog::Get().WaitFor([](HostLog& l) { return !l.customs.empty(); }));
  int client = HostLog::Get().custom_clients[0];
  EXPECT_GT(client, 1000000);

  // An answering peer: each payload is acknowledged with its sequence.
  std::atomic<bool> stop{false};
  std::vector<int32_t> seen;
  // ZR_ServerSendBuf waits for the acknowledgement before it returns, so the peer has to answer
  // from another thread.
  std::thread peer([&] {
    PacketFrame f;
    while (!stop) {
      size_t n = c.Read(&f, 100);
      if (!n) continue;
      seen.push_back(f.command);
      c.SendCommand(dvr::MakeSequenced(dvr::kCmdUdpCustomAck, dvr::SequenceOf(f.command)));
    }
  });
  for (int i = 0; i < 65; ++i) ASSERT_EQ(ZR_ServerSendBuf(client, "answer", 6, 0), 6);
  stop = true;
  // seen has no lock, so it is read after the join.
  peer.join();
  ASSERT_EQ(seen.size(), 65u);  // one datagram each: every one was acknowledged
  // The upper byte is sequence + 1, the lower one 254: sequence 63 gives 0x40FE, and the 65th
  // payload wraps to 0 and repeats 0x01FE.
  EXPECT_EQ(seen[0], 0x01FE);
  EXPECT_EQ(seen[63], 0x40FE);
  EXPECT_EQ(seen[64], 0x01FE);
}

TEST_F(ServerTest, AnUnacknowledgedCustomPayloadIsSentTwiceAndStillCounts) {
  UdpClient c(port_);
  ASSERT_TRUE(c.Send(dvr::MakeFileFrame(dvr::kCmdCustom, "q", 1), 136));
  ASSERT_TRUE(HostLog::Get().WaitFor([](HostLog& l) { return !l.customs.empty(); }));
  int client = HostLog::Get().custom_clients[0];
  EXPECT_EQ(ZR_ServerSendBuf(client, "abc", 3, 0), 3);
  PacketFrame f;
  // 11 bytes are the 8-byte header and 3 of payload. The call above has returned by now, so both
  // sends wait in the socket's buffer.
  EXPECT_EQ(c.Read(&f, 500), 11u);
  EXPECT_EQ(f.command, 0x01FE);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.payload), 3), "abc");
  EXPECT_EQ(c.Read(&f, 500), 11u);
  EXPECT_EQ(f.command, 0x01FE);  // the same datagram once more
  EXPECT_EQ(c.Read(&f, 300), 0u);
}

TEST_F(ServerTest, SilentPeersAreForgottenAfterThreeMinutes) {
  DvrClockUseFake(TRUE);
  DvrClockSetTicks(5000);
  UdpClient c(port_);
  ASSERT_TRUE(c.SendCommand(dvr::kCmdUdpKeepAlive));
  ASSERT_TRUE(HostLog::Get().WaitFor([](HostLog& l) { return l.connects.size() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the datagram itself is handled after the connect
  // 179 s is inside the limit of 180 s, and the 2000 ms added later make 181 s. The real sleep is
  // longer than the 3000 ms receive wait, so a sweep has run before the check.
  DvrClockAdvance(179000);
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // a receive wait or two
  EXPECT_TRUE(HostLog::Get().disconnects.empty());
  DvrClockAdvance(2000);
  EXPECT_TRUE(HostLog::Get().WaitFor([](HostLog& l) { return l.disconnects.size() == 1; }, 8000));
}

TEST_F(ServerTest, ANewRequestReplacesARunningUdpDownload) {
  PatternFile(HomeFile("big.avi"), 20 * 1024);
  std::string small = PatternFile(HomeFile("small.avi"), 600);
  UdpClient c(port_);
  ASSERT_TRUE(c.Send(PathFrame(dvr::kCmdFileRequest, "C:\\big.avi")));
  PacketFrame f;
  ASSERT_EQ(c.Read(&f), 520u);  // the first transfer runs, unacknowledged
  ASSERT_TRUE(c.Send(PathFrame(dvr::kCmdFileRequest, "C:\\small.avi")));
  // Skip what is left of the old transfer, then acknowledge the new one.
  std::string got;
  bool new_started = false, ended = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (!ended && std::chrono::steady_clock::now() < until && c.Read(&f, 1000)) {
    if (f.command == 366) {
      FileInfoPayload info;
      // Both transfers open with 366, so the path inside tells the new one apart. Old packets stay
      // unacknowledged.
      memcpy(&info, f.payload, sizeof info);
      new_started = std::string(info.path) == "C:\\small.avi";
      got.clear();
    }
    if (!new_started) continue;
    ASSERT_TRUE(c.SendCommand(AckFor(f.command)));
    if (dvr::SequencedCode(f.command) == dvr::kCmdFileData) got.append(reinterpret_cast<char*>(f.payload), f.length);
    ended = dvr::SequencedCode(f.command) == dvr::kCmdFileEnd;
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(got, small);
}

TEST_F(ServerTest, UdpUploadIsWrittenPerPeer) {
  UdpClient c(port_);
  ASSERT_TRUE(c.Send(PathFrame(dvr::kCmdUploadOpen, "C:\\udp.bin")));
  ASSERT_TRUE(c.Send(dvr::MakeFileFrame(dvr::kCmdFileData, "12345", 5)));
  ASSERT_TRUE(c.Send(dvr::MakeFileFrame(dvr::kCmdFileEnd), 8));
  EXPECT_TRUE(HostLog::Get().WaitFor([](HostLog& l) { return l.receives.size() >= 3; }));
  // The receive callback runs before the frame is acted on, so the third entry does not yet mean
  // that the file is closed; the pause covers the rest.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(dvr::testkit::ReadFile(HomeFile("udp.bin")), "12345");
}

}  // namespace
}  // namespace ostrel::test
