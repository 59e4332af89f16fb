// A multicast viewer on this host receives the channel's stream end to end:
// header, key frame and the frames after it, rebuilt byte for byte. The
// server's group socket is pinned to the loopback interface by the test
// switch, so the stream never reaches a real network.
//
// The switch is not exported from libCastrel.so, so this test runs a server
// object of the inner parts (castrel_server) in its own binary.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <random>

#include "base/local_network.h"
#include "live_stream/net_protocol.h"
#include "server/multicast_loopback.h"
#include "server/net_server.h"
#include "stream_server_harness.h"

using namespace castrel::test;

namespace {

// True when this host lets a socket join the group on the loopback interface.
bool LoopbackJoinAllowed(const std::string& groupText) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ip_mreq join{};
  const bool named = inet_pton(AF_INET, groupText.c_str(), &join.imr_multiaddr) == 1;
  join.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = named && setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof(join)) == 0;
  ::close(fd);
  return ok;
}

TEST(ServerMulticastLoopbackSwitch, IsOffUntilATestTurnsItOn) {
  EXPECT_FALSE(castrel::MulticastThroughLoopback());
  castrel::SetMulticastThroughLoopback(true);
  EXPECT_TRUE(castrel::MulticastThroughLoopback());
  castrel::SetMulticastThroughLoopback(false);
  EXPECT_FALSE(castrel::MulticastThroughLoopback());
}

class ServerMulticastStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // On before the start: every group socket of this server goes through loopback.
    castrel::SetMulticastThroughLoopback(true);
    RegisterRecorders();
    server_.keyFrameRequestCallback = OnKeyFrame;
    std::mt19937 rng(uint32_t(getpid()) * 2654435761u);
    for (int attempt = 0; attempt < 40 && port_ == 0; ++attempt) {
      const uint16_t port = uint16_t(20000 + (rng() % 2000) * 20);
      server_.SetNetPort(port, 6050);
      if (server_.Start(1, 60)) port_ = port;
    }
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    server_.Stop();
    castrel::SetMulticastThroughLoopback(false);
  }

  void Write(int type, const void* bytes, size_t length) {
    std::vector<castrel::PendingSend> pending;
    server_.Write(0, static_cast<const uint8_t*>(bytes), length, type, &pending);
    for (const castrel::PendingSend& p : pending) p.connection->Send(p.message.data(), p.message.size());
  }

  castrel::NetServer server_;
  uint16_t port_ = 0;
};

TEST_F(ServerMulticastStreamTest, ViewerOnLoopbackRebuildsHeaderAndFramesByteForByte) {
  const std::string group = castrel::MulticastGroupText(0, castrel::LocalAddressText().c_str());
  if (!LoopbackJoinAllowed(group)) GTEST_SKIP() << "no multicast join on the loopback interface here";

  const dvr::SystemHeader header = Header(352, 288);
  Write(MP4_SERVER_HEADER, &header, sizeof(header));
  Viewer v;
  ASSERT_EQ(v.Connect(port_, VC_CONNECT_MULTICAST, 0, 40, "127.0.0.1"), VC_CONNECT_MULTICAST);
  ASSERT_TRUE(WaitFor([&] { return server_.ActiveUsers(0) == 1; }));
  const dvr::SystemHeader stored = Stored(header);
  const dvr::SystemHeader heard = v.LastHeader();
  EXPECT_EQ(0, std::memcmp(&heard, &stored, sizeof(stored)));

  // Frames of one to four packets, with a key frame first and a second one
  // later; even lengths, so no pad byte is added. Multicast has no
  // acknowledgement: a gentle pace keeps the loopback from dropping any.
  struct Written {
    int type;
    std::vector<uint8_t> bytes;
  };
  const int types[] = {0, 1, 1, 1, 0, 1, 1};
  const size_t lengths[] = {3000, 800, 1400, 600, 2600, 1024, 200};
  std::vector<Written> written;
  for (size_t i = 0; i < std::size(types); ++i) {
    written.push_back({types[i], Frame(0, types[i], int(i) + 1, lengths[i])});
    Write(types[i], written.back().bytes.data(), written.back().bytes.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  ASSERT_TRUE(WaitFor([&] { return v.UnitCount() >= written.size(); })) << v.UnitCount() << " units heard";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::vector<ReceivedUnit> units = v.Units();
  ASSERT_EQ(units.size(), written.size());
  for (size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(units[i].type, written[i].type);
    EXPECT_FALSE(units[i].keepAlive);
    EXPECT_TRUE(units[i].bytes == written[i].bytes)
        << "unit of " << units[i].bytes.size() << " bytes, wanted " << written[i].bytes.size();
    if (i > 0) {
      EXPECT_EQ(units[i].sequence, (units[i - 1].sequence + 1) & 0xFF);
    }
  }
  const VcStats stats = v.Stats();
  EXPECT_EQ(stats.lostFrames, 0u);
  EXPECT_EQ(stats.foreignPackets, 0u);
  EXPECT_EQ(stats.keyFrames, 2u);
  // A group carries no key-frame request to the host.
  std::lock_guard<std::mutex> g(Host().lock);
  EXPECT_TRUE(Host().keyFrames.empty());
}

}  // namespace
