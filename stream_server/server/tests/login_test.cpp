// Login answers: refusals, the header in the accept, local and outside
// viewers, and the host's password and address checks.
#include <gtest/gtest.h>

#include "live_stream/wire.h"
#include "platform/message_box.h"
#include "server_fixture.h"

using namespace castrel::test;
using castrel::AcceptMsg;
using castrel::CommandMessage;

namespace {

// Gives the tests below a server of four channels, so 0 to 3 are real and 4 is the first number
// out of range. The base class starts the server before each test body and stops it afterwards, so
// a test may fill a channel without undoing it.
class ServerLoginTest : public RunningServerTest {
 protected:
  ServerLoginTest() : RunningServerTest(4) {}
};

struct RefusalCase {
  const char* name;
  int passwordEx;  // result of the Ex callback, or 99 for none registered
  // The two callbacks are separate, so a row can let the password pass with 0 and still refuse the
  // address with -1.
  int ipCheck;     // likewise
  uint8_t channel;
  uint8_t expectResult;
};

TEST_F(ServerLoginTest, RefusalsCarryTheirResultAndIndexZero) {
  const RefusalCase cases[] = {
      {"channel equal to the count", 99, 99, 4, 3},
      {"channel far out of range", 99, 99, 200, 3},
      {"password refused", -1, 99, 1, 6},
      {"address refused", 0, -1, 1, 5},
      {"password checked before address", -1, -1, 1, 6},
  };
  // The rows share one server, so each sets both callbacks anew. Otherwise the refusing password
  // check of the third row would still be in force in the fourth, which expects the address
  // refusal.
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The results go in before the callbacks are registered, so a callback finds its row's value
    // as soon as it can be called. A 99 stored here is not consulted, because that row registers
    // nullptr.
    Host().passwordExResult = c.passwordEx;
    Host().ipResult = c.ipCheck;
    MP4_ServerCheckPasswordEx(c.passwordEx == 99 ? nullptr : OnPasswordEx);
    MP4_ServerCheckIP(c.ipCheck == 99 ? nullptr : OnIpCheck);
    RawTcp t;
    ASSERT_TRUE(t.Connect(port_));
    AcceptMsg a;
    CommandMessage raw;
    ASSERT_TRUE(RawRequest(&t, 1, c.channel, 77, &a, &raw));
    EXPECT_EQ(a.result, c.expectResult);
    EXPECT_EQ(a.userIndex, 0);
    EXPECT_EQ(a.clientId, 77);
    EXPECT_EQ(a.port, 0u);
    EXPECT_FALSE(a.hasHead);
    // The raw bytes are checked as well as the parsed fields: from byte 27 on a refusal is zero,
    // so no header travels with it. ASSERT stops at the first wrong byte.
    for (size_t i = 27; i < raw.size(); ++i) ASSERT_EQ(raw[i], 0) << "byte " << i;
  }
  // Nothing stays reserved by a refusal.
  EXPECT_EQ(ActiveUsers(1), 0);
}

TEST_F(ServerLoginTest, SixtyFifthRequestFindsTheChannelFull) {
  RawTcp t;
  ASSERT_TRUE(t.Connect(port_));
  // One connection makes all 64 requests and never follows them with a data connection, so
  // reservations alone are enough to fill a channel. Indexes are handed out in rising order from
  // 0.
  for (int i = 0; i < 64; ++i) {
    AcceptMsg a;
    ASSERT_TRUE(RawRequest(&t, 1, 2, uint8_t(i), &a));
    ASSERT_EQ(a.result, 1);
    ASSERT_EQ(a.userIndex, i);
  }
  AcceptMsg a;
  ASSERT_TRUE(RawRequest(&t, 1, 2, 64, &a));
  EXPECT_EQ(a.result, 4);
  // A full channel answers with index 0xFF, unlike the refusals above, which carry 0.
  EXPECT_EQ(a.userIndex, 0xFF);
  // Other channels are not affected.
  ASSERT_TRUE(RawRequest(&t, 1, 3, 65, &a));
  EXPECT_EQ(a.result, 1);
}

TEST_F(ServerLoginTest, OnlyTheExPasswordCheckIsCalledWhenBothAreRegistered) {
  MP4_ServerCheckPassword(OnPassword);
  MP4_ServerCheckPasswordEx(OnPasswordEx);
  RawTcp t;
  ASSERT_TRUE(t.Connect(port_));
  AcceptMsg a;
  ASSERT_TRUE(RawRequest(&t, 1, 3, 5, &a));
  EXPECT_EQ(a.result, 1);
  std::lock_guard<std::mutex> g(Host().lock);
  // The plain recorder is a counter and the Ex recorder a list of channels. The request used
  // channel 3 and client id 5, so the 3 below is the channel.
  EXPECT_EQ(Host().password, 0);
  ASSERT_EQ(Host().passwordEx.size(), 1u);
  EXPECT_EQ(Host().passwordEx[0], 3);
}

TEST_F(ServerLoginTest, PlainPasswordCheckRunsWithoutABox) {
  Host().passwordResult = -1;
  MP4_ServerCheckPassword(OnPassword);
  // The box count is compared before and after the login, so boxes counted earlier do not matter.
  const long boxes = DvrMessageBoxCount();
  RawTcp t;
  ASSERT_TRUE(t.Connect(port_));
  AcceptMsg a;
  ASSERT_TRUE(RawRequest(&t, 1, 0, 5, &a));
  EXPECT_EQ(a.result, 6);
  EXPECT_EQ(Host().password, 1);
  EXPECT_EQ(DvrMessageBoxCount(), boxes);
}

TEST_F(ServerLoginTest, AddressCheckSeesTheSourceOfAUdpRequest) {
  MP4_ServerCheckIP(OnIpCheck);
  RawUdp u;
  ASSERT_TRUE(u.Open("127.0.0.9"));
  castrel::RequestMsg r;
  r.connectType = 0;
  r.channel = 1;
  r.clientId = 3;
  ASSERT_TRUE(u.SendTo(castrel::BuildRequest(r), port_));
  // Larger than the 128 bytes expected, so an answer that is too long shows in the received
  // length.
  uint8_t answer[200];
  ASSERT_EQ(u.Receive(answer, sizeof(answer)), 128);
  AcceptMsg a;
  ASSERT_TRUE(castrel::ParseAccept(answer, 128, &a));
  // A granted request gets its own connect type back as the result, so 0 means accepted for UDP
  // just as 1 does for TCP.
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.port, 0u);
  std::lock_guard<std::mutex> g(Host().lock);
  ASSERT_EQ(Host().ipChecks.size(), 1u);
  EXPECT_EQ(Host().ipChecks[0], "127.0.0.9");
}

TEST_F(ServerLoginTest, UnknownConnectTypeIsAnsweredAsItCameAndReservesNothing) {
  RawTcp t;
  ASSERT_TRUE(t.Connect(port_));
  AcceptMsg a;
  ASSERT_TRUE(RawRequest(&t, 7, 0, 1, &a));
  EXPECT_EQ(a.result, 7);
  // All 64 indexes are still free.
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(RawRequest(&t, 1, 0, 1, &a));
    // Had the type 7 request taken index 0, the first of these would get 1 and fail at i = 0. The
    // client id is the same each time, so equal ids still get separate indexes.
    ASSERT_EQ(a.userIndex, i);
  }
}

TEST_F(ServerLoginTest, LocalTcpLoginGetsTheFullHeaderAndTheDataPort) {
  const dvr::SystemHeader h = Header(704, 576);
  // Written before the login, because the accept carries the header the channel holds at that
  // moment.
  WriteHeader(0, h);
  RawTcp t;
  ASSERT_TRUE(t.Connect(port_));
  AcceptMsg a;
  CommandMessage raw;
  ASSERT_TRUE(RawRequest(&t, 1, 0, 42, &a, &raw));
  EXPECT_EQ(a.result, 1);
  EXPECT_EQ(a.port, uint32_t(port_) + 1);
  EXPECT_EQ(raw[25], 42);
  // A header message is embedded from byte 36: its code, the client id at 40, the length at 44 and
  // the header at 48. The message sent on a later header change has the same layout from byte 0.
  EXPECT_EQ(castrel::wire::Get32(raw.data() + 36), 0x9106u);
  EXPECT_EQ(raw[40], 42);
  EXPECT_EQ(castrel::wire::Get32(raw.data() + 44), 40u);
  // Compared with Stored(h) and not h, because the server sets flag bits in the header it keeps.
  const dvr::SystemHeader stored = Stored(h);
  EXPECT_EQ(0, std::memcmp(raw.data() + 48, &stored, 40));
  for (size_t i = 88; i < 128; ++i) ASSERT_EQ(raw[i], 0);
}

TEST_F(ServerLoginTest, OutsideViewerGetsTheReducedHeaderAndTheSubStream) {
  WriteHeader(1, Header(704, 576));
  Viewer v;
  uint8_t accept[128];
  VcLoginParams p{};
  p.serverAddress = "127.0.0.1";
  p.port = port_;
  p.connectType = 1;
  p.channel = 1;
  p.clientId = 9;
  p.localAddress = "127.1.0.1";  // outside: no interface covers it
  VcSession* s = nullptr;
  ASSERT_EQ(VcConnect(&p, nullptr, &s, accept), 1);
  uint8_t header[40];
  ASSERT_TRUE(VcGetHeader(s, header));
  dvr::SystemHeader got;
  std::memcpy(&got, header, 40);
  // The reduced header halves both sides: 704 by 576 becomes 352 by 288.
  EXPECT_EQ(got.width, 352);
  EXPECT_EQ(got.height, 288);
  // The login returns before the server has made the viewer active, so the callbacks are looked at
  // after this wait.
  ASSERT_TRUE(WaitForActive(1, 1));
  {
    std::lock_guard<std::mutex> g(Host().lock);
    ASSERT_EQ(Host().keyFrames.size(), 1u);
    EXPECT_EQ(Host().keyFrames[0], std::make_pair(1, 1));
    // The first remote viewer opens the sub stream at the first row.
    ASSERT_EQ(Host().subStream.size(), 1u);
    // The values are in the callback's order: channel, on, div, fps, quant, kbit, key.
    EXPECT_EQ(Host().subStream[0], (std::vector<int>{1, 1, 1, 18, 5, 360, 72}));
  }
  VcClose(s);
}

TEST_F(ServerLoginTest, AskForChannelCountAnswers) {
  EXPECT_EQ(VcAskChannelCount("127.0.0.1", port_, 2000), 4);
  RawUdp u;
  ASSERT_TRUE(u.Open());
  ASSERT_TRUE(u.SendTo(castrel::BuildAskChannelCount(), port_));
  uint8_t answer[200];
  ASSERT_EQ(u.Receive(answer, sizeof(answer)), 128);
  EXPECT_EQ(answer[0], 0x08);
  EXPECT_EQ(answer[1], 0x91);
  EXPECT_EQ(answer[4], 4);
}

TEST_F(ServerLoginTest, GarbageOnTheCommandPortsChangesNothing) {
  // The fixed seed gives the same garbage on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  RawUdp u;
  ASSERT_TRUE(u.Open());
  RawTcp t;
  ASSERT_TRUE(t.Connect(port_));
  for (int i = 0; i < 400; ++i) {
    CommandMessage m;
    for (auto& b : m) b = uint8_t(rng());
    // Known codes with random fields, and random codes.
    static const uint32_t codes[] = {0x9101, 0x9102, 0x9103, 0x9105, 0x9107, 0x9113, 0x9115, 0x9999};
    const uint32_t code = codes[rng() % 8];
    // The code is stored low byte first over the random bytes. Left random, it would hardly ever
    // match a known code and the handlers behind the codes would not be reached.
    m[0] = uint8_t(code);
    m[1] = uint8_t(code >> 8);
    m[2] = m[3] = 0;
    if (code == 0x9101) m[5] |= 0x80;  // no real channel: nothing is reserved
    ASSERT_TRUE(u.SendTo(m, port_));
    if (i % 4 == 0) {
      ASSERT_TRUE(t.Send(m));
    }
  }
  // The server still answers a normal viewer.
  Viewer v;
  ASSERT_EQ(v.Connect(port_, 1, 0, 1), 1);
}

}  // namespace

namespace {

TEST(ServerViewerLibraryTest, ReportsBadParametersUnreachableAndSilentServers) {
  // Starts as a non-null value, so the check below proves that a failed connect sets the pointer
  // to null.
  VcSession* s = reinterpret_cast<VcSession*>(1);
  VcLoginParams p{};
  EXPECT_EQ(VcConnect(nullptr, nullptr, &s, nullptr), VC_ERR_ARGUMENT);
  EXPECT_EQ(s, nullptr);
  p.serverAddress = "not an address";
  p.port = 5050;
  EXPECT_EQ(VcConnect(&p, nullptr, &s, nullptr), VC_ERR_ARGUMENT);
  p.serverAddress = "127.0.0.1";
  p.connectType = 3;
  EXPECT_EQ(VcConnect(&p, nullptr, &s, nullptr), VC_ERR_ARGUMENT);

  // Nobody listens on a port we just held and let go.
  RawUdp silent;
  // This socket stays open and is UDP. A TCP connect to its port number therefore finds no
  // listener, while the UDP login further down reaches a socket that never answers.
  ASSERT_TRUE(silent.Open("127.0.0.1"));
  p.connectType = VC_CONNECT_TCP;
  p.port = silent.port();
  EXPECT_EQ(VcConnect(&p, nullptr, &s, nullptr), VC_ERR_NETWORK);
  // A UDP login to a socket that never answers.
  p.requestOverUdp = 1;
  p.answerTimeoutMs = 200;
  EXPECT_EQ(VcConnect(&p, nullptr, &s, nullptr), VC_ERR_TIMEOUT);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(VcAskChannelCount("127.0.0.1", silent.port(), 200), -1);
  VcClose(nullptr);
  EXPECT_EQ(VcGetState(nullptr), VC_STATE_STOPPED);
}

}  // namespace
