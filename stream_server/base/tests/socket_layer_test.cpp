// The socket layer on loopback: listener slots and threads, message
// re-framing, bounded sends, UDP and multicast sockets, UDP sessions.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/multicast_socket.h"
#include "live_stream/net_protocol.h"
#include "base/tcp_listener.h"
#include "base/udp_session_list.h"
#include "base/udp_socket.h"

namespace castrel {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Gives a blocking socket that the caller must close, or -1. Success means only that the kernel
// finished the handshake; the accept callback may not have run yet, so tests wait on the inbox as
// well.
int ConnectTo(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the peer closed the socket within `ms` (a read gives 0 or an error).
bool ClosedWithin(int fd, int ms) {
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  char buf[512];
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      ssize_t r = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
      // Polling first keeps an open but silent socket from counting as closed through a
      // would-block error. Data that arrives is read and thrown away, so bytes a test still wants
      // to check must be read before this helper is used.
      if (r <= 0) return true;
    }
  }
  return false;
}

bool WaitUntil(const std::function<bool()>& done, int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look, for a condition that came true during the final sleep.
  return done();
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Collects what a listener's callbacks deliver.
struct Inbox {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<ConnectionPtr> accepted;
  std::vector<std::vector<uint8_t>> messages;

  void Accept(const ConnectionPtr& c) {
    std::lock_guard<std::mutex> g(lock);
    accepted.push_back(c);
    changed.notify_all();
  }
  void Message(const uint8_t* m, size_t n) {
    std::lock_guard<std::mutex> g(lock);
    // The bytes are copied, so a test can look at them after the callback has returned.
    messages.emplace_back(m, m + n);
    changed.notify_all();
  }
  bool WaitAccepted(size_t n, int ms) {
    std::unique_lock<std::mutex> g(lock);
    // The count covers everything since the inbox was made, not just new arrivals: a test that has
    // seen one message waits for 3 to get two more. On a timeout the result is the condition's
    // last value.
    return changed.wait_for(g, std::chrono::milliseconds(ms), [&] { return accepted.size() >= n; });
  }
  bool WaitMessages(size_t n, int ms) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::milliseconds(ms), [&] { return messages.size() >= n; });
  }
};

class Listener : public ::testing::Test {
 protected:
  void Start(bool hold) {
    listener.SetAcceptCallback([this, hold](const ConnectionPtr& c) {
      // The hold comes before the inbox signals, so a test that sees the connection finds it
      // already held. Without a hold the idle checks close it after some seconds.
      if (hold) c->Hold();
      inbox.Accept(c);
    });
    listener.SetMessageCallback([this](const ConnectionPtr&, const uint8_t* m, size_t n) { inbox.Message(m, n); });
    // Port 0 lets the system pick a free port, which the tests then read from the listener.
    ASSERT_TRUE(listener.Listen(0, "127.0.0.1"));
    ASSERT_NE(listener.port(), 0);
  }
  void TearDown() override {
    // The callbacks point into the inbox, which is declared after the listener and so is destroyed
    // before it. Stopping here happens while both still exist.
    listener.Stop();
    for (int fd : clients) ::close(fd);
  }
  // Connects the test's first client (closed at the end of the test) and
  // waits for the listener to accept it; the accepted connection, or null.
  ConnectionPtr ConnectClient(int* fd) {
    *fd = ConnectTo(listener.port());
    if (*fd < 0) return nullptr;
    clients.push_back(*fd);
    if (!inbox.WaitAccepted(1, 2000)) return nullptr;
    return inbox.accepted[0];
  }
  // Sends chunks without waiting until the connection's buffers and the
  // client's stay full.
  static void FillBuffers(const ConnectionPtr& c, const std::vector<uint8_t>& chunk) {
    // Three rounds in a row must send nothing, because the kernel keeps moving bytes from the
    // sender's buffer to the reader's and so makes room again. Rounds that send 12, 1, 0, 0, 0
    // chunks end after the fifth. The writes go straight to the descriptor, past the connection's
    // own send path.
    for (int quiet = 0; quiet < 3;) {
      ssize_t sent = 0;
      while (::send(c->socket()->fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0) ++sent;
      quiet = sent == 0 ? quiet + 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  TcpListener listener;
  Inbox inbox;
  std::vector<int> clients;
};

TEST_F(Listener, The257thConnectionIsClosedAtOnce) {
  // The connections are held so that the idle checks cannot free slots while the table is being
  // filled.
  Start(true);
  for (int i = 0; i < TcpListener::kMaxConnections; ++i) {
    int fd = ConnectTo(listener.port());
    ASSERT_GE(fd, 0);
    clients.push_back(fd);
  }
  ASSERT_TRUE(inbox.WaitAccepted(256, 10000));
  EXPECT_EQ(listener.connectionCount(), 256);
  // The connect itself succeeds, since the kernel completes it before the listener can refuse. The
  // refusal shows only as a close right afterwards.
  int extra = ConnectTo(listener.port());
  ASSERT_GE(extra, 0);
  clients.push_back(extra);
  EXPECT_TRUE(ClosedWithin(extra, 2000));
  EXPECT_EQ(listener.connectionCount(), 256);
  EXPECT_FALSE(ClosedWithin(clients[0], 50));
  EXPECT_FALSE(ClosedWithin(clients[255], 50));
  // Every one of the 256 is polled, the last ones as well as the first.
  const int speakers[] = {255, 200, 64, 0};
  for (int i : speakers) {
    // The user index repeats the client's number, so each message tells which connection it came
    // through.
    ExitMsg e{uint8_t(i), 0, kConnectTcp};
    CommandMessage m = BuildExit(e);
    ASSERT_EQ(::send(clients[size_t(i)], m.data(), m.size(), MSG_NOSIGNAL), 128);
  }
  ASSERT_TRUE(inbox.WaitMessages(4, 3000));
  std::vector<int> heard;
  {
    std::lock_guard<std::mutex> g(inbox.lock);
    for (const auto& m : inbox.messages) heard.push_back(m[5]);  // the user index
  }
  // Messages from different connections may arrive in any order, so the indexes are sorted before
  // comparing.
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard, (std::vector<int>{0, 64, 200, 255}));
}

TEST_F(Listener, AnAddressPastItsPendingShareIsClosedAtOnce) {
  listener.SetPendingPerAddress(3);
  Start(false);
  for (int i = 0; i < 3; ++i) {
    clients.push_back(ConnectTo(listener.port()));
    ASSERT_GE(clients.back(), 0);
  }
  ASSERT_TRUE(inbox.WaitAccepted(3, 2000));
  const int extra = ConnectTo(listener.port());
  clients.push_back(extra);
  EXPECT_TRUE(ClosedWithin(extra, 2000));
  EXPECT_FALSE(ClosedWithin(clients[0], 50));
  // A connection that logged in leaves the share.
  inbox.accepted[0]->MarkLoggedIn();
  const int next = ConnectTo(listener.port());
  clients.push_back(next);
  // With one of the three logged in, two are pending and the new one makes three again, which
  // fits. Staying open can only be shown by letting the time run out.
  EXPECT_FALSE(ClosedWithin(next, 300));
}

TEST_F(Listener, QueuedMessagesNeverWaitAndAPeerThatTakesNoneIsClosed) {
  Start(true);
  int fd;
  ConnectionPtr c = ConnectClient(&fd);
  ASSERT_NE(c, nullptr);
  int small = 1024;
  // A small send buffer leaves less room in the kernel, so the queue starts to fill sooner.
  setsockopt(c->socket()->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  // The client reads nothing: the messages go into its buffers, then the
  // queue, and the one past the queue's bound closes the connection.
  const CommandMessage m = BuildAskChannelCount();
  const auto start = Clock::now();
  int queued = 0;
  while (queued < 100000 && c->QueueMessage(m.data(), m.size())) ++queued;
  // The bound of 100000 only keeps the loop finite. The time limit shows that queueing does not
  // wait for the peer, even once the buffers are full.
  EXPECT_LT(SecondsSince(start), 1.0);
  EXPECT_LT(queued, 100000);
  // The count can exceed the queue's limit, because the kernel's buffers take some messages before
  // the queue has to keep them.
  EXPECT_GE(queued, int(Connection::kMessageQueueLimit));
  EXPECT_FALSE(c->attached());
  // The client first has to read away what had reached its buffers; only then does the close
  // become visible.
  ASSERT_TRUE(ClosedWithin(fd, 3000));
  EXPECT_TRUE(WaitUntil([&] { return listener.connectionCount() == 0; }, 3000));
}

TEST_F(Listener, QueuedMessagesReachAReaderWholeAndInOrder) {
  Start(true);
  int fd;
  ConnectionPtr c = ConnectClient(&fd);
  ASSERT_NE(c, nullptr);
  for (int i = 0; i < 300; ++i) {
    // 300 messages take the index past one byte: 299 is sent as 43 and 1. The comparison below
    // looks at the low byte only.
    ExitMsg e{uint8_t(i), uint8_t(i >> 8), kConnectTcp};
    const CommandMessage m = BuildExit(e);
    ASSERT_TRUE(c->QueueMessage(m.data(), m.size()));
  }
  for (int i = 0; i < 300; ++i) {
    uint8_t got[128];
    size_t fill = 0;
    // TCP keeps no message boundaries, so a read may return less than 128 bytes. The loop gathers
    // one whole message before it is parsed.
    while (fill < sizeof(got)) {
      const ssize_t r = ::recv(fd, got + fill, sizeof(got) - fill, 0);
      ASSERT_GT(r, 0);
      fill += size_t(r);
    }
    ExitMsg e;
    ASSERT_TRUE(ParseExit(got, sizeof(got), &e));
    EXPECT_EQ(e.userIndex, uint8_t(i));
  }
  EXPECT_TRUE(c->attached());
}

TEST_F(Listener, AConnectionNeverHeldIsClosedAfterFiveIdleChecks) {
  Start(false);
  auto t0 = Clock::now();
  int fd;
  ASSERT_NE(ConnectClient(&fd), nullptr);
  // Whatever it sends, it is not kept.
  CommandMessage m = BuildAskChannelCount();
  ASSERT_EQ(::send(fd, m.data(), m.size(), MSG_NOSIGNAL), 128);
  ASSERT_TRUE(ClosedWithin(fd, 8000));
  double s = SecondsSince(t0);
  // Five checks span between four and five intervals, depending on when the first one falls after
  // the accept. The window from 4 to 6 seconds leaves room for that and for some delay.
  EXPECT_GE(s, 4.0);
  EXPECT_LE(s, 6.0);
  // The message was delivered all the same: traffic alone does not keep a connection, only a hold
  // does.
  EXPECT_TRUE(inbox.WaitMessages(1, 100));
  EXPECT_EQ(listener.connectionCount(), 0);
  // The old owner's handle no longer reaches anything.
  ConnectionPtr old = inbox.accepted[0];
  EXPECT_FALSE(old->attached());
  // A detached connection gives 0, nothing sent, as opposed to the -1 of a send that broke off or
  // failed.
  EXPECT_EQ(listener.Send(old, m.data(), m.size()), 0);
}

TEST_F(Listener, AMessageInThreePiecesArrivesAsOne) {
  Start(true);
  int fd;
  ASSERT_NE(ConnectClient(&fd), nullptr);
  ExitMsg e{9, 3, kConnectTcp};
  CommandMessage m = BuildExit(e);
  ASSERT_EQ(::send(fd, m.data(), 50, MSG_NOSIGNAL), 50);
  // The pauses let each piece arrive by itself. Sent back to back, the pieces could merge into one
  // read, and the re-framing would not be put to the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  ASSERT_EQ(::send(fd, m.data() + 50, 50, MSG_NOSIGNAL), 50);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_FALSE(inbox.WaitMessages(1, 10));  // nothing half-made is handed on
  ASSERT_EQ(::send(fd, m.data() + 100, 28, MSG_NOSIGNAL), 28);
  ASSERT_TRUE(inbox.WaitMessages(1, 2000));
  EXPECT_EQ(inbox.messages[0], std::vector<uint8_t>(m.begin(), m.end()));

  // Two messages in one write are two messages.
  std::vector<uint8_t> two(m.begin(), m.end());
  CommandMessage q = BuildAskChannelCount();
  two.insert(two.end(), q.begin(), q.end());
  ASSERT_EQ(::send(fd, two.data(), two.size(), MSG_NOSIGNAL), 256);
  // The count includes the message from the first half, so the pair fills places 1 and 2, and
  // place 2 holds the second of the two.
  ASSERT_TRUE(inbox.WaitMessages(3, 2000));
  EXPECT_EQ(CommandCodeOf(inbox.messages[2].data(), 128), uint32_t(kCmdAskChannelCount));
}

TEST_F(Listener, ABlockingSendToAPeerThatNeverReadsGivesUpAfterFiveRounds) {
  Start(true);
  int fd;
  ConnectionPtr c = ConnectClient(&fd);
  ASSERT_NE(c, nullptr);
  std::vector<uint8_t> chunk(65536, 0x5A);
  // The buffers must be full first; otherwise the kernel would take the 512 bytes at once and the
  // send would succeed without waiting.
  FillBuffers(c, chunk);
  auto t0 = Clock::now();
  // Not a byte went out, which gives 0. A message that was cut off in the middle gives -1, as the
  // next test shows.
  EXPECT_EQ(listener.Send(c, chunk.data(), 512), 0);
  double s = SecondsSince(t0);
  EXPECT_GE(s, 1.4);
  EXPECT_LE(s, 2.5);
}

TEST_F(Listener, AMessageThatCannotBeFinishedEndsTheConnection) {
  Start(true);
  int fd;
  ConnectionPtr c = ConnectClient(&fd);
  ASSERT_NE(c, nullptr);
  FillBuffers(c, std::vector<uint8_t>(4096, 0x5A));
  // Room for a part of the next message only.
  std::vector<uint8_t> sink(1 << 18);
  for (int i = 0; i < 4; ++i) {
    ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The four reads above free at most 4 x 256 KiB, and this message is 1 MiB, so usually only its
  // beginning finds room.
  std::vector<uint8_t> big(1 << 20, 0x33);
  int r = c->Send(big.data(), big.size());
  // Buffer sizes depend on the host. Where the whole message fits there is no cut to observe, so
  // the test is skipped rather than failed.
  if (r == 1) GTEST_SKIP() << "the peer's buffers took the whole message";
  EXPECT_EQ(r, -1);
  // After a partial message the reader could no longer tell where the next one begins, so the
  // connection cannot go on being used.
  EXPECT_FALSE(c->socket()->IsOpen());
  EXPECT_TRUE(ClosedWithin(fd, 3000));
}

TEST_F(Listener, SendsToAVanishedPeerFailWithoutASignal) {
  Start(true);
  // This descriptor stays out of the clients list because the test closes it itself. A second
  // close in TearDown could hit a descriptor that has been given out again.
  int fd = ConnectTo(listener.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(inbox.WaitAccepted(1, 2000));
  ConnectionPtr c = inbox.accepted[0];
  ::close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  uint8_t packet[512] = {0x7F};
  int result = 1;
  // The first send after the peer's close can still succeed, since the kernel merely accepts the
  // bytes. The peer's reset then makes a later one fail, hence up to four tries.
  for (int i = 0; i < 4 && result == 1; ++i) result = c->Send(packet, sizeof(packet));
  EXPECT_EQ(result, -1);  // and the process is still here
}

TEST_F(Listener, MessagesFromTwoThreadsNeverInterleave) {
  Start(true);
  int fd;
  ConnectionPtr c = ConnectClient(&fd);
  ASSERT_NE(c, nullptr);
  // Messages larger than the socket buffers go out in several pieces, which
  // the send lock keeps together. Fixed buffers keep the number of pieces
  // small (a send moves at least a third of the buffer), so a reader slowed
  // down by a loaded machine cannot use up the send's rounds.
  timeval limit{5, 0};
  // The timeout turns a lost or stuck message into a failed read, so the reader thread ends and
  // the final join returns.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  int buffer = 128 << 10;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  setsockopt(c->socket()->fd(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
  constexpr int kEach = 6;
  // Each message is three times the 128 KiB requested for the buffers, so it has to leave in
  // several pieces.
  constexpr size_t kSize = 384 << 10;
  auto sender = [&](uint8_t fill) {
    std::vector<uint8_t> m(kSize, fill);
    // A failed assertion leaves only this lambda, not the test. The sender's thread then ends, and
    // the reader stops through its receive timeout.
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(c->Send(m.data(), m.size()), 1);
  };
  std::thread reader([&] {
    std::vector<uint8_t> m(kSize);
    for (int i = 0; i < 2 * kEach; ++i) {
      size_t got = 0;
      while (got < kSize) {
        ssize_t r = ::recv(fd, m.data() + got, kSize - got, 0);
        ASSERT_GT(r, 0) << "message " << i;
        got += size_t(r);
      }
      // A message consists of one repeated value, so a piece from the other sender shows up as a
      // byte unlike the first. Which sender goes first is left open.
      for (size_t k = 1; k < kSize; ++k) ASSERT_EQ(m[k], m[0]) << "message " << i << " byte " << k;
    }
  });
  std::thread a(sender, 0xA1), b(sender, 0xB2);
  a.join();
  b.join();
  reader.join();
}

TEST_F(Listener, ReusedSlotsGetANewGeneration) {
  Start(true);
  int fd = ConnectTo(listener.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(inbox.WaitAccepted(1, 2000));
  ConnectionPtr first = inbox.accepted[0];
  // A connection is found by slot index and generation together. The index alone would also match
  // whoever uses the slot next.
  EXPECT_EQ(listener.Lookup(first->index(), first->generation()), first);
  listener.Close(first);
  // Waiting for the close makes sure the first connection has ended before the next one asks for a
  // slot.
  EXPECT_TRUE(ClosedWithin(fd, 1000));
  ::close(fd);
  int fd2 = ConnectTo(listener.port());
  ASSERT_GE(fd2, 0);
  clients.push_back(fd2);
  ASSERT_TRUE(inbox.WaitAccepted(2, 2000));
  ConnectionPtr second = inbox.accepted[1];
  EXPECT_EQ(second->index(), first->index());
  EXPECT_NE(second->generation(), first->generation());
  EXPECT_EQ(listener.Lookup(first->index(), first->generation()), nullptr);
  // The old owner's writes and releases never reach the new one.
  CommandMessage m = BuildAskChannelCount();
  EXPECT_EQ(first->Send(m.data(), m.size()), 0);
  // Were the old record's release to reach the slot, the new connection would lose its hold and
  // fall to the idle checks.
  first->Release();
  EXPECT_TRUE(second->held());
  EXPECT_EQ(second->Send(m.data(), m.size()), 1);
  uint8_t got[128];
  // MSG_WAITALL blocks until all 128 bytes are there. Bytes leaked from the old record's send
  // would come first and be noticed in the comparison.
  ASSERT_EQ(::recv(fd2, got, 128, MSG_WAITALL), 128);
  EXPECT_EQ(0, std::memcmp(got, m.data(), 128));
}

TEST_F(Listener, TheDataHandshakeReadWaits) {
  // The fixture's own listener is not started in this test, yet TearDown still stops it, so Stop
  // has to accept a listener that never listened.
  TcpListener data;  // no message callback: no receive thread competes
  Inbox box;
  data.SetAcceptCallback([&](const ConnectionPtr& c) { box.Accept(c); });
  ASSERT_TRUE(data.Listen(0, "127.0.0.1"));
  int fd = ConnectTo(data.port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(box.WaitAccepted(1, 2000));
  ConnectionPtr c = box.accepted[0];
  uint8_t buf[128];
  auto t0 = Clock::now();
  EXPECT_EQ(c->Receive(buf, 128, 300), 0);  // silence: nothing after the wait
  // The lower bound lies a little under the 300 ms asked for, to allow for timer rounding.
  EXPECT_GE(SecondsSince(t0), 0.25);
  CommandMessage m = BuildDataConnect(DataConnectMsg{});
  ASSERT_EQ(::send(fd, m.data(), m.size(), MSG_NOSIGNAL), 128);
  EXPECT_EQ(c->Receive(buf, 128, 500), 128);
  EXPECT_EQ(CommandCodeOf(buf, 128), uint32_t(kCmdDataConnect));
  EXPECT_EQ(c->peerText(), "127.0.0.1");
  ::close(fd);
  data.Stop();
}

TEST(UdpSocketTest, OnlyWhole128ByteDatagramsAreMessages) {
  std::mutex lock;
  std::vector<std::pair<std::vector<uint8_t>, uint16_t>> got;
  std::atomic<int> calls{0};
  UdpSocket s;
  s.SetCallback([&](const uint8_t* m, size_t n, const sockaddr_in& from) {
    std::lock_guard<std::mutex> g(lock);
    got.emplace_back(std::vector<uint8_t>(m, m + n), ntohs(from.sin_port));
    // Returning false ends the receiving, so the third valid datagram must not be recorded.
    return ++calls < 2;  // the second message stops the socket
  });
  // Opening needs a peer, although this socket sends nothing to it while it is running.
  ASSERT_TRUE(s.Open(0, "127.0.0.1", htons(9), "127.0.0.1"));
  ASSERT_NE(s.localPort(), 0);

  UdpSocket client;
  ASSERT_TRUE(client.Open(0, "127.0.0.1", htons(s.localPort()), "127.0.0.1"));
  CommandMessage m = BuildAskChannelCount();
  // The two datagrams of wrong size go first, so if either were taken for a message it would show
  // up in got[0].
  ASSERT_TRUE(client.Send(m.data(), 100));  // a short datagram
  std::vector<uint8_t> big(200, 1);
  ASSERT_TRUE(client.Send(big.data(), big.size()));  // a long one
  ASSERT_TRUE(client.Send(m.data(), m.size()));
  ASSERT_TRUE(client.Send(m.data(), m.size()));
  ASSERT_TRUE(client.Send(m.data(), m.size()));
  // Waits at most 200 x 10 ms, two seconds, for the callback's false to stop the socket.
  for (int i = 0; i < 200 && s.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(s.running());
  std::lock_guard<std::mutex> g(lock);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, std::vector<uint8_t>(m.begin(), m.end()));
  EXPECT_EQ(got[0].second, client.localPort());
  s.Stop();
  EXPECT_FALSE(s.Send(m.data(), m.size()));
}

TEST(UdpSocketTest, BadPeerTextIsRefused) {
  UdpSocket s;
  EXPECT_FALSE(s.Open(0, "no address", htons(9)));
  EXPECT_FALSE(s.Open(0, nullptr, htons(9)));
  EXPECT_FALSE(s.running());
}

TEST(UdpSessions, AddSendRemove) {
  int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = Loopback(0);
  ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  // Binding to port 0 let the system choose; this reads the chosen port back. It is in network
  // order already and goes to Add unchanged.
  getsockname(rx, reinterpret_cast<sockaddr*>(&a), &len);

  UdpSessionList sessions;
  // The port travels in network byte order, as Affirm carries it.
  ConnectionPtr record = sessions.Add(0, "127.0.0.1", a.sin_port, "127.0.0.1");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(sessions.size(), 1);
  EXPECT_NE(sessions.LocalPortOf(record), 0);
  uint8_t packet[512];
  for (int i = 0; i < 512; ++i) packet[i] = uint8_t(i);
  EXPECT_EQ(record->Send(packet, sizeof(packet)), 1);
  // Larger than the packet, so a datagram that is too long shows as more than 512 bytes and is not
  // cut to the expected size.
  uint8_t got[600];
  pollfd p{rx, POLLIN, 0};
  ASSERT_GT(poll(&p, 1, 2000), 0);
  sockaddr_in from{};
  len = sizeof(from);
  ASSERT_EQ(::recvfrom(rx, got, sizeof(got), 0, reinterpret_cast<sockaddr*>(&from), &len), 512);
  EXPECT_EQ(0, std::memcmp(got, packet, 512));
  EXPECT_EQ(ntohs(from.sin_port), sessions.LocalPortOf(record));

  EXPECT_EQ(sessions.Add(0, "bad text", a.sin_port), nullptr);
  EXPECT_EQ(sessions.size(), 1);
  EXPECT_TRUE(sessions.Remove(record));
  EXPECT_FALSE(sessions.Remove(record));
  EXPECT_FALSE(record->attached());
  // The test's handle keeps the record alive after its removal, but once detached it sends nothing
  // and returns 0.
  EXPECT_EQ(record->Send(packet, sizeof(packet)), 0);
  EXPECT_EQ(sessions.size(), 0);
  ::close(rx);
}

TEST(Multicast, TimeToLiveAndNoLoopBack) {
  MulticastSocket m;
  ASSERT_TRUE(m.Join(0, "234.5.0.1", 5057, 32, false));
  // Both start at values other than the expected ones, so the checks pass only if getsockopt
  // really wrote them.
  unsigned char ttl = 0, loop = 1;
  socklen_t len = sizeof(ttl);
  ASSERT_EQ(getsockopt(m.netSocket()->fd(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &len), 0);
  EXPECT_EQ(ttl, 32);
  // getsockopt overwrites the length, so it is set again before the next call.
  len = sizeof(loop);
  ASSERT_EQ(getsockopt(m.netSocket()->fd(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, &len), 0);
  EXPECT_EQ(loop, 0);
  sockaddr_in peer = m.netSocket()->peer();
  EXPECT_EQ(ntohs(peer.sin_port), 5057);
  EXPECT_EQ(m.netSocket()->peerText(), "234.5.0.1");
  m.Stop();
  EXPECT_FALSE(m.running());
  EXPECT_FALSE(m.Join(0, "not a group", 5057, 32, false));
}

TEST(Multicast, AGroupMemberOnThisHostHearsTheGroupWithLoopBackOn) {
  // Loop-back is for tests only; on hosts without multicast routing the send
  // may be refused, in which case there is nothing to hear.
  int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  setsockopt(rx, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  getsockname(rx, reinterpret_cast<sockaddr*>(&a), &len);
  ip_mreq mreq{};
  inet_pton(AF_INET, "234.7.0.1", &mreq.imr_multiaddr);
  // The group is joined on the same interface the sender is pointed to below; on another one the
  // datagram would not be heard.
  mreq.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
  if (setsockopt(rx, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) != 0) {
    ::close(rx);
    GTEST_SKIP() << "no multicast on the loopback interface here";
  }
  MulticastSocket m;
  // Join takes the port in host order, hence the ntohs, unlike the session list's Add. The last
  // argument turns loop-back on.
  ASSERT_TRUE(m.Join(0, "234.7.0.1", ntohs(a.sin_port), 1, false, true));
  // Out through the loopback interface only: a test never puts a packet on
  // a real network.
  in_addr loopback{};
  loopback.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(setsockopt(m.netSocket()->fd(), IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof(loopback)), 0);
  uint8_t packet[512] = {0x7F, 1, 2};
  if (!m.Send(packet, sizeof(packet))) {
    ::close(rx);
    GTEST_SKIP() << "multicast send refused here";
  }
  pollfd p{rx, POLLIN, 0};
  if (poll(&p, 1, 1000) <= 0) {
    ::close(rx);
    GTEST_SKIP() << "multicast loop-back not delivered here";
  }
  uint8_t got[600];
  EXPECT_EQ(::recv(rx, got, sizeof(got), 0), 512);
  ::close(rx);
}

}  // namespace
}  // namespace castrel
