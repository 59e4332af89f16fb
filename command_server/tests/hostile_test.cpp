// Random frames and datagrams from peers that do not follow the protocol:
// the server must stay up and keep serving a well-behaved client.
#include <random>

#include "server_fixture.h"

namespace ostrel::test {
namespace {

PacketFrame RandomFrame(std::mt19937& rng) {
  static const int32_t kCommands[] = {3, 20, 21, 22, 100, 102, 103, 110, 111, 112, 113, 167, 168, 222, 254, 0, -1};
  PacketFrame f;
  auto* bytes = reinterpret_cast<uint8_t*>(&f);
  for (size_t i = 0; i < sizeof f; ++i) bytes[i] = uint8_t(rng());
  switch (rng() % 4) {
    case 0:  // a known command with a sane length
      f.command = kCommands[rng() % std::size(kCommands)];
      f.length = int32_t(rng() % 513);
      break;
    case 1:  // a sequenced command
      f.command = dvr::MakeSequenced(kCommands[rng() % 4], int32_t(rng() % 70) - 2);
      f.length = int32_t(rng() % 600);
      break;
    default:
      break;  // anything at all
  }
  return f;
}

TEST_F(ServerTest, RandomFramesAndDatagramsLeaveTheServerServing) {
  std::mt19937 rng(20081231);
  ZR_SetTCPServerCustomReceiveCallBack(nullptr);  // keep the log small
  for (int connection = 0; connection < 40; ++connection) {
    TcpClient c(port_);
    for (int i = 0; i < 50; ++i)
      if (!c.Send(RandomFrame(rng))) break;
  }
  UdpClient u(port_);
  const size_t kSizes[] = {8, 136, 276, 292, 520, 7, 300, 521};
  for (int i = 0; i < 3000; ++i) {
    uint8_t datagram[600] = {};
    PacketFrame f = RandomFrame(rng);
    memcpy(datagram, &f, sizeof f);
    u.SendBytes(datagram, kSizes[rng() % std::size(kSizes)]);
  }
  // A well-behaved client is still served over both transports.
  HostLog::Get().verify_result = 1;
  TcpClient good(port_);
  ASSERT_TRUE(good.Send(dvr::MakeFileFrame(dvr::kCmdLogin)));
  PacketFrame reply;
  bool answered = false;
  while (good.Read(&reply)) {
    if (reply.command == dvr::kCmdLoginReply) {
      answered = true;
      break;
    }
  }
  EXPECT_TRUE(answered);
  // The flood may still fill the socket's buffer for a moment (datagrams
  // beyond it are dropped, as UDP does), so the login is repeated until the
  // server has drained it.
  UdpClient fresh(port_);
  size_t n = 0;
  for (int i = 0; i < 20 && n != 12; ++i) {
    ASSERT_TRUE(fresh.Send(dvr::MakeFileFrame(dvr::kCmdLogin), 136));
    n = fresh.Read(&reply, 1000);
  }
  EXPECT_EQ(n, 12u);
}

}  // namespace
}  // namespace ostrel::test
