// Start and stop of the one server, as a host drives them.
#include <arpa/inet.h>
#include <sys/socket.h>

#include "file_client.h"
#include "platform/clock.h"
#include "testkit.h"
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Returns the port the server runs on; the tests take 0 as a failed start.
int StartServer() {
  return dvr::testkit::StartOnFreePort([](int port) { return ZR_TCPServerStart(port) == 1; });
}

// Starting through one pair of names and stopping through the other shows that both act on the
// same server. A stop with nothing running returns 0.
TEST(OstrelExports, StartAndStopFollowTheOneServer) {
  dvr::testkit::TempHome home;
  EXPECT_EQ(ZR_TCPServerStop(), 0);
  int port = StartServer();
  ASSERT_NE(port, 0);
  EXPECT_EQ(ZR_FileServerStart(port), 0);  // one server at a time
  EXPECT_EQ(ZR_FileServerStop(), 1);
  EXPECT_EQ(ZR_TCPServerStop(), 0);
}

TEST(OstrelExports, AStartOnATakenPortLeavesNoServer) {
  int port = dvr::testkit::FreeLoopbackPort();
  int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(port);
  // Bound to the same wildcard address as the server's listener, so the two collide. Only TCP is
  // taken; the UDP side can still open, which makes this a half start that has to be undone.
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  EXPECT_EQ(ZR_TCPServerStart(port), 0);
  EXPECT_EQ(ZR_TCPServerStop(), 0);
  close(taken);
  // And the UDP port was given back: a start succeeds now.
  EXPECT_EQ(ZR_TCPServerStart(port), 1);
  EXPECT_EQ(ZR_TCPServerStop(), 1);
}

TEST(OstrelExports, StopThenStartOnThePortRightAfterAConnectionClosed) {
  dvr::testkit::TempHome home;
  InstallHostCallbacks();
  int port = StartServer();
  ASSERT_NE(port, 0);
  {
    TcpClient c(port);
    // The reply proves that a worker was serving this connection before it closed. It depends on
    // the verify callback installed above, as a login gets no answer without one.
    ASSERT_TRUE(c.Send(dvr::MakeFileFrame(dvr::kCmdLogin)));
    PacketFrame f;
    ASSERT_TRUE(c.Read(&f));
  }
  EXPECT_EQ(ZR_TCPServerStop(), 1);
  EXPECT_EQ(ZR_TCPServerStart(port), 1);
  TcpClient c(port);
  ASSERT_TRUE(c.Send(dvr::MakeFileFrame(dvr::kCmdLogin)));
  PacketFrame f;
  EXPECT_TRUE(c.Read(&f));
  EXPECT_EQ(ZR_TCPServerStop(), 1);
}

TEST(OstrelExports, AStopEndsLiveConnectionsWithTheirDisconnect) {
  dvr::testkit::TempHome home;
  InstallHostCallbacks();
  int port = StartServer();
  ASSERT_NE(port, 0);
  TcpClient c(port);
  // connect can return before the worker has run, so the test waits for the callback; otherwise
  // the stop might come before there is a connection to end.
  ASSERT_TRUE(HostLog::Get().WaitFor([](HostLog& l) { return l.connects.size() == 1; }));
  EXPECT_EQ(ZR_TCPServerStop(), 1);
  // Read without the log's lock: the stop has joined the server's threads, so no callback can
  // still be writing.
  EXPECT_EQ(HostLog::Get().disconnects.size(), 1u);
  EXPECT_TRUE(c.ClosedByServer(1000));
}

TEST(OstrelExports, SendBufChecksItsArguments) {
  // The length is checked before the server is looked up, so this gives -1 even with none running.
  EXPECT_EQ(ZR_ServerSendBuf(5, "x", 513, 0), -1);
  EXPECT_EQ(ZR_ServerSendBuf(5, "x", 1, 0), 0);  // no server
  ASSERT_NE(StartServer(), 0);
  EXPECT_EQ(ZR_ServerSendBuf(99999, "x", 1, 0), 0);       // no such connection
  EXPECT_EQ(ZR_ServerSendBuf(513 * 1000000 + 3, "x", 1, 0), 0);  // no such slot
  EXPECT_EQ(ZR_ServerSendBuf(5, nullptr, 4, 0), 0);
  ZR_TCPServerStop();
}

}  // namespace
}  // namespace ostrel::test
