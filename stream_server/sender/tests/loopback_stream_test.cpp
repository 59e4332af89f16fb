// Senders against real sockets on loopback, with small viewers written here:
// a UDP viewer that loses packets on purpose and acknowledges as the
// protocol asks, and TCP viewers that read fast or slowly.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "live_stream/net_protocol.h"
#include "base/tcp_listener.h"
#include "base/udp_session_list.h"
#include "base/udp_socket.h"
#include "sender/client_sender.h"
#include "platform/clock.h"
#include "sender/slow_link.h"
#include "numbered_frames.h"

namespace castrel {
namespace {

using namespace std::chrono_literals;

using test::IntactFrame;
using test::MakeFrame;
using test::Next;

// IntactFrame answers a negative number for a damaged frame, so 0, the number of the first frame,
// must count as intact.
bool FrameIsIntact(const uint8_t* unit, size_t unitLength) {
  VideoUnitView v;
  return ParseVideoUnit(unit, unitLength, false, &v) && IntactFrame(v.framePart, v.framePartLength) >= 0;
}

// The number is the frame's first four bytes in host byte order. memcpy is used because the unit
// need not be aligned for a uint32_t. The unit must hold at least four bytes; both viewers call
// this after FrameIsIntact has accepted it.
uint32_t FrameNumber(const uint8_t* unit) {
  uint32_t n;
  std::memcpy(&n, unit, 4);
  return n;
}

// Writes frames at 25 a second to every sender: a key frame each second.
class Writer {
 public:
  // maxP must be greater than minP: their difference is a divisor in Run.
  Writer(std::vector<ClientSender*> senders, size_t keyBytes, size_t minP, size_t maxP)
      : senders_(std::move(senders)), key_bytes_(keyBytes), min_p_(minP), max_p_(maxP) {}
  void Run(std::chrono::milliseconds duration) {
    auto start = std::chrono::steady_clock::now();
    uint32_t x = 12345;
    for (uint32_t n = 0;; ++n) {
      // Each due time is counted from the start, not from the last wake-up, so a late frame does
      // not push back the ones after it. A run of 6 s writes frames 0 to 149: frame 150 would be
      // due at 6000 ms, which ends the loop.
      auto due = start + n * 40ms;
      if (due - start >= duration) break;
      std::this_thread::sleep_until(due);
      bool key = n % 25 == 0;
      // With bounds of 8000 and 12000 the other frames are 8000 to 11999 bytes long.
      size_t len = key ? key_bytes_ : min_p_ + Next(x) % (max_p_ - min_p_);
      std::vector<uint8_t> f = MakeFrame(n, len);
      for (ClientSender* s : senders_) s->Put(0, 0, f.data(), f.size(), key ? kUnitKeyFrame : kUnitOtherFrame);
      // Stored after every sender was offered frame n, and atomic because the slow-viewer test
      // reads it from another thread while Run is still writing.
      written_ = n + 1;
    }
  }
  uint32_t written() const { return written_; }

 private:
  std::vector<ClientSender*> senders_;
  size_t key_bytes_, min_p_, max_p_;
  std::atomic<uint32_t> written_{0};
};

// ---- UDP --------------------------------------------------------------------

// Sends a sender's packets to its viewer through the viewer's UDP session.
class UdpPort : public SenderPort {
 public:
  UdpPort(ConnectionPtr record, uint8_t clientId) : record_(std::move(record)), client_id_(clientId) {}
  // The client id is written into the caller's buffer just before sending. The slot plays no part
  // here, as the port serves a single viewer.
  int SendPacket(int slot, uint8_t* packet, size_t n) override {
    SetPacketClientId(packet, client_id_);
    return record_->Send(packet, n);
  }

 private:
  ConnectionPtr record_;
  uint8_t client_id_;
};

// A UDP viewer: takes packets (losing some on purpose), rebuilds frames,
// acknowledges after every ten packets and at a frame's end, reports lost
// packets, and sends a status report every second.
class UdpViewer {
 public:
  // The socket binds to port 0, so the system picks a free port and getsockname reads it back.
  // This happens here and not in Start because the test needs the port to register the UDP session
  // before the viewer runs. The command address is the same loopback address with only the port
  // exchanged.
  UdpViewer(int dropPerThousand, uint16_t commandPort) : drop_(dropPerThousand) {
    data_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(data_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(data_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    command_ = a;
    command_.sin_port = htons(commandPort);
  }
  // The thread has to be joined before the socket is closed, since Loop polls and reads it.
  ~UdpViewer() {
    Stop();
    ::close(data_);
  }
  uint16_t port() const { return port_; }
  void Start() { thread_ = std::thread(&UdpViewer::Loop, this); }
  // Loop notices the flag within one 20 ms poll. A second call finds nothing to join, so the
  // destructor may follow an explicit Stop. The flag is never set back, so a stopped viewer can't
  // be started again.
  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

  std::atomic<int> framesRebuilt{0};
  std::atomic<int> framesCorrupt{0};
  std::atomic<int> framesAcknowledgedWhole{0};
  std::atomic<int> resentPacketsSeen{0};
  std::atomic<int> droppedOnPurpose{0};
  // Not locked: the viewer thread fills it, and the test reads it after Stop has joined that
  // thread.
  std::set<uint32_t> rebuiltNumbers;

 private:
  // The one frame being put together. A sequence of -1 means no packet has come yet. Once done is
  // set, further packets of the same sequence are ignored.
  struct Frame {
    int sequence = -1;
    int count = 0;
    uint8_t type = 0;
    std::vector<std::vector<uint8_t>> parts;
    std::vector<bool> have;
    int received = 0;
    bool done = false;
  };

  // Reports on packets 0 to upTo, inclusive: how many are held, and the indexes of the missing
  // ones. With 0 to 9 received except 3, and upTo 9, it sends a count of 9 and the lost list {3}.
  // Holes beyond kMaxLostEntries are left out of both numbers.
  void SendAck(const Frame& f, int upTo) {
    ClientStatusMsg m;
    m.kind = kConnectUdp;
    m.subtype = kStatusAck;
    m.ackFrame = uint32_t(f.sequence);
    int got = 0, lost = 0;
    for (int i = 0; i <= upTo && i < f.count; ++i) {
      if (f.have[size_t(i)]) {
        ++got;
      } else if (lost < kMaxLostEntries) {
        m.lostList[lost++] = uint8_t(i);
      }
    }
    m.ackPackets = uint32_t(got);
    m.ackLostCount = uint32_t(lost);
    Command(BuildClientStatus(m));
  }
  void SendStatus() {
    ClientStatusMsg m;
    m.kind = kConnectUdp;
    m.subtype = kStatusReport;
    m.recvFrames = uint32_t(frames_since_report_);
    m.recvPackets = uint32_t(packets_since_report_);
    m.lostPackets = uint32_t(lost_since_report_);
    // Each report covers the time since the one before it, so the counters start again from zero.
    frames_since_report_ = packets_since_report_ = lost_since_report_ = 0;
    Command(BuildClientStatus(m));
  }
  void Command(const CommandMessage& m) {
    ::sendto(data_, m.data(), m.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&command_), sizeof(command_));
  }
  // Called when the last missing packet has arrived. The parts are joined by index, so the order
  // of arrival does not matter. With no holes left, the acknowledgement carries the full packet
  // count and an empty lost list. A frame that fails the check is acknowledged as well and shows
  // in framesCorrupt.
  void Finish(Frame& f) {
    std::vector<uint8_t> unit;
    for (auto& p : f.parts) unit.insert(unit.end(), p.begin(), p.end());
    f.done = true;
    if (FrameIsIntact(unit.data(), unit.size())) {
      framesRebuilt++;
      rebuiltNumbers.insert(FrameNumber(unit.data()));
    } else {
      framesCorrupt++;
    }
    frames_since_report_++;
    SendAck(f, f.count - 1);
    framesAcknowledgedWhole++;
  }

  // The viewer thread: reads one datagram at a time, drops some, and files the rest in the current
  // frame. A packet of another sequence replaces that frame, so a frame left behind can't be
  // completed later.
  void Loop() {
    uint32_t x = 777;
    uint8_t packet[600];
    Frame cur;
    auto lastStatus = std::chrono::steady_clock::now();
    while (running_) {
      // Checked before the poll, whose 20 ms limit keeps reports going out even when no packets
      // arrive.
      if (std::chrono::steady_clock::now() - lastStatus >= 1s) {
        SendStatus();
        lastStatus = std::chrono::steady_clock::now();
      }
      pollfd p{data_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t r = ::recv(data_, packet, sizeof(packet), 0);
      PacketHeader h;
      const uint8_t* payload = nullptr;
      // The buffer is larger than a packet, so an oversized datagram shows a wrong length here and
      // is not cut to one that looks right.
      if (r != ssize_t(kPacketSize) || !ParseDataPacket(packet, size_t(r), &h, &payload)) continue;
      // The drop comes before any bookkeeping, so to the rest of the loop the packet never
      // arrived. A value of 50 loses about 50 packets in 1000, resent ones included; the status
      // report tells the sender how many.
      if (int(Next(x) % 1000) < drop_) {
        droppedOnPurpose++;
        lost_since_report_++;
        continue;
      }
      packets_since_report_++;
      if (h.sequence != cur.sequence) {
        // A new frame: the old one is given up, and the sender told so once;
        // frames broken by the skip that follows are not reported again.
        if (cur.sequence >= 0 && !cur.done && !skipping_ && h.unitType != kUnitKeyFrame) {
          // Going up to the last index makes the report name a lost tail too: a frame of 3 packets
          // without its last gives a count of 2 and the lost list {2}. The sender answers a lost
          // list for an older frame by skipping to the next key frame, so nothing is reported when
          // the new frame already is one.
          SendAck(cur, cur.count - 1);
          skipping_ = true;
        }
        // A key frame ends the skip, so the next broken frame is reported again.
        if (h.unitType == kUnitKeyFrame) skipping_ = false;
        cur = Frame{};
        cur.sequence = h.sequence;
        cur.count = h.count;
        cur.type = h.unitType;
        cur.parts.resize(h.count);
        cur.have.assign(h.count, false);
      }
      // The index check protects have and parts, which were sized from the count in the first
      // packet seen of this frame.
      if (cur.done || h.index >= cur.count) continue;
      // A resend starts at the lost packet and repeats those after it, so packets already held
      // come again. They are counted but not acknowledged a second time.
      if (cur.have[h.index]) {
        resentPacketsSeen++;
        continue;
      }
      bool fillsHole = false;
      // The sender sends a frame in index order, so a packet that arrives when a later one is
      // already held is taken for a resend: packet 3 coming after 4 to 9, for example.
      for (int i = h.index + 1; i < cur.count; ++i) fillsHole |= cur.have[size_t(i)];
      if (fillsHole) resentPacketsSeen++;
      cur.have[h.index] = true;
      cur.parts[h.index].assign(payload, payload + h.payloadLength);
      cur.received++;
      if (cur.received == cur.count) {
        // Acknowledgements are due after index 9, 19 and so on, after the last packet, and as soon
        // as a hole is filled, because the sender waits for an answer after a resend. If packet 9
        // itself is lost, nothing is sent at that point.
        Finish(cur);
      } else if (h.index % 10 == 9 || h.index == cur.count - 1 || fillsHole) {
        // The acknowledgement reaches to the highest packet held, not to the one that just came.
        // When packet 3 fills the hole below 9, it covers 0 to 9 and reports 10 packets; stopping
        // at 3 would report 4.
        int upTo = h.index;
        for (int i = 0; i < cur.count; ++i) {
          if (cur.have[size_t(i)]) upTo = std::max(upTo, i);
        }
        SendAck(cur, upTo);
      }
    }
  }

  int drop_;
  int data_ = -1;
  uint16_t port_ = 0;
  sockaddr_in command_{};
  std::atomic<bool> running_{true};
  std::thread thread_;
  // These counters and skipping_ are used by the viewer thread alone and need no lock.
  int frames_since_report_ = 0, packets_since_report_ = 0, lost_since_report_ = 0;
  bool skipping_ = false;
};

// Frames go from the Writer through the sender, UdpPort and the session to the viewer.
// Acknowledgements and reports come back through the command socket, whose callback hands them to
// the same sender.
TEST(LoopbackStream, AUdpViewerLosingFivePercentRebuildsEveryFrameItAcknowledges) {
  ResetSlowLinkGlobals();
  ClientSender sender(dvr::BuildSystemHeader(352, 288, 25, dvr::kCompressModeZ264, false));
  // The command path: acknowledgements and reports go to the sender.
  UdpSocket commands;
  commands.SetCallback([&](const uint8_t* msg, size_t n, const sockaddr_in&) {
    ClientStatusMsg m;
    if (!ParseClientStatus(msg, n, &m)) return true;
    if (m.subtype == kStatusAck) {
      sender.Acknowledge(m.ackFrame, m.ackPackets, m.ackLostCount, m.lostList);
    } else if (m.subtype == kStatusReport) {
      // Marks when the last report came. An acknowledged sender lowers its rate when reports stay
      // away for about two seconds; this viewer sends one each second.
      sender.StatusTime(GetTickCount());
      sender.StatusReport(m.recvFrames, m.recvPackets, m.lostFrames, m.lostPackets, m.reserved, 0);
    }
    return true;
  });
  // The order of setup follows the ports: the viewer needs the command socket's port, and the
  // session needs the viewer's.
  ASSERT_TRUE(commands.Open(0, "127.0.0.1", htons(9), "127.0.0.1"));
  UdpViewer viewer(50, commands.localPort());
  UdpSessionList sessions;
  ConnectionPtr record = sessions.Add(0, "127.0.0.1", htons(viewer.port()), "127.0.0.1");
  ASSERT_NE(record, nullptr);
  UdpPort port(record, 3);
  // The true makes this an acknowledged sender, which waits for the viewer's answers and resends.
  // The TCP senders below pass false.
  ASSERT_TRUE(sender.Start(&port, 1, 200, true, 0));
  viewer.Start();

  Writer writer({&sender}, 5000, 600, 2000);
  writer.Run(6s);
  // Time for queued frames and the last resends to get through before the sender stops.
  std::this_thread::sleep_for(1500ms);
  sender.Stop();
  viewer.Stop();
  commands.Stop();

  EXPECT_EQ(viewer.framesCorrupt.load(), 0);
  EXPECT_GT(viewer.droppedOnPurpose.load(), 0);
  EXPECT_GT(viewer.resentPacketsSeen.load(), 0);  // losses were made good by resends
  // Losses inside a frame are sent again; a frame whose last packet was
  // lost is given up and the sender goes on at the next key frame. So most
  // key frames are rebuilt, and frames between them too.
  int keys = 0;
  for (uint32_t f : viewer.rebuiltNumbers) keys += f % 25 == 0;
  // The sum rounds up to the number of key frames written: 150 frames give 174 / 25 = 6, so at
  // least 3 of them must have been rebuilt.
  EXPECT_GE(keys * 2, int(writer.written() + 24) / 25);
  EXPECT_GT(viewer.framesRebuilt.load(), keys);
  EXPECT_LT(sender.Snapshot().rate, ClientSender::kStartRate);  // the reported losses slowed it
}

// ---- TCP --------------------------------------------------------------------

class TcpPort : public SenderPort {
 public:
  explicit TcpPort(ConnectionPtr c) : c_(std::move(c)) {}
  // Here the slot given to Start serves as the client id, cut to 8 bits.
  int SendPacket(int slot, uint8_t* packet, size_t n) override {
    SetPacketClientId(packet, uint8_t(slot));
    return c_->Send(packet, n);
  }

 private:
  ConnectionPtr c_;
};

// Reads 512-byte packets from a TCP data connection, at most `bytesPerSecond`
// (0: as fast as they come), and rebuilds frames.
class TcpViewer {
 public:
  TcpViewer(uint16_t port, int bytesPerSecond) : rate_(bytesPerSecond) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (rate_ > 0) {
      // Set before connecting, because the TCP window is negotiated then. A small buffer fills
      // soon when the viewer reads slowly, and the sender feels the delay.
      int small = 4096;
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~TcpViewer() {
    Stop();
    ::close(fd_);
  }
  bool connected() const { return connected_; }
  void Start() { thread_ = std::thread(&TcpViewer::Loop, this); }
  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

  // Like the two counters after it, written by the viewer thread without a lock and to be read
  // after Stop.
  std::vector<uint32_t> frames;  // numbers of the whole frames, in arrival order
  // Counts packets that do not parse as well as complete units that fail the frame check.
  int corrupt = 0;
  int torn = 0;  // frames with packets missing in the middle

 private:
  // TCP keeps no packet borders, so received bytes gather in stream and are taken off in whole
  // packets; a rest waits for the next read.
  void Loop() {
    std::vector<uint8_t> stream;
    std::vector<uint8_t> unit;
    int expectIndex = 0;
    // A twentieth of a second's bytes: 25000 gives reads of up to 1250 bytes, each followed by a
    // 50 ms sleep. The minimum of 1 matters for rates below 20, where an empty read would return 0
    // and look like a closed connection.
    const size_t chunk = rate_ > 0 ? size_t(std::max(1, rate_ / 20)) : 65536;
    std::vector<uint8_t> buf(chunk);
    while (running_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t r = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
      if (r <= 0) {
        // 0 means the other side closed the connection. A negative result, such as no data after
        // all, is tried again.
        if (r == 0) break;
        continue;
      }
      stream.insert(stream.end(), buf.begin(), buf.begin() + r);
      size_t at = 0;
      // From 1250 bytes this takes two packets of 512 and leaves 226.
      for (; stream.size() - at >= kPacketSize; at += kPacketSize) {
        PacketHeader h;
        const uint8_t* payload = nullptr;
        if (!ParseDataPacket(stream.data() + at, kPacketSize, &h, &payload)) {
          corrupt++;
          continue;
        }
        if (h.index == 0) {
          // A new frame began before the one in hand had all its packets.
          if (expectIndex != 0) torn++;
          unit.clear();
        } else if (h.index != expectIndex) {
          torn++;
          // Back to waiting for the first packet of a frame. The packets left of this one end up
          // here too and add to torn, so the test asks for zero.
          expectIndex = 0;
          continue;
        }
        unit.insert(unit.end(), payload, payload + h.payloadLength);
        expectIndex = h.index + 1;
        if (expectIndex == h.count) {
          if (FrameIsIntact(unit.data(), unit.size())) {
            frames.push_back(FrameNumber(unit.data()));
          } else {
            corrupt++;
          }
          expectIndex = 0;
        }
      }
      stream.erase(stream.begin(), stream.begin() + long(at));
      if (rate_ > 0) std::this_thread::sleep_for(50ms);  // 1/20 s per chunk
    }
  }

  int fd_ = -1;
  bool connected_ = false;
  int rate_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

TEST(LoopbackStream, ASlowTcpViewerIsCutWhileAFastOneGetsEveryFrame) {
  ResetSlowLinkGlobals();
  TcpListener data;
  std::mutex lock;
  std::vector<ConnectionPtr> accepted;
  data.SetAcceptCallback([&](const ConnectionPtr& c) {
    c->Hold();
    // Little room in the kernel, so the slow reader holds the sender back early.
    int room = 4096;
    setsockopt(c->socket()->fd(), SOL_SOCKET, SO_SNDBUF, &room, sizeof(room));
    std::lock_guard<std::mutex> g(lock);
    accepted.push_back(c);
  });
  ASSERT_TRUE(data.Listen(0, "127.0.0.1"));
  // About 25 x 10 kB a second; the slow viewer reads a tenth of that.
  TcpViewer fast(data.port(), 0);
  ASSERT_TRUE(fast.connected());
  // The fast viewer must be accepted before the slow one connects, as the order in accepted
  // decides below which connection gets which sender. The wait lasts about a second at most.
  for (int i = 0; i < 100; ++i) {
    std::lock_guard<std::mutex> g(lock);
    if (accepted.size() == 1) break;
    std::this_thread::sleep_for(10ms);
  }
  TcpViewer slow(data.port(), 25000);
  ASSERT_TRUE(slow.connected());
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard<std::mutex> g(lock);
      if (accepted.size() == 2) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(accepted.size(), 2u);
  TcpPort fastPort(accepted[0]), slowPort(accepted[1]);
  dvr::SystemHeader header = dvr::BuildSystemHeader(352, 288, 25, dvr::kCompressModeZ264, false);
  ClientSender fastSender(header), slowSender(header);
  // Short queues, so a backlog reaches 70 % of the slots within a second.
  ASSERT_TRUE(fastSender.Start(&fastPort, 1, 40, false, 0));
  ASSERT_TRUE(slowSender.Start(&slowPort, 2, 40, false, 0));
  fast.Start();
  slow.Start();

  Writer writer({&fastSender, &slowSender}, 20000, 8000, 12000);
  std::atomic<bool> sawSlowLink{false};
  std::thread watch([&] {
    // A slow link may show for part of the run, so it is sampled all along. The 150 is exactly
    // what Run writes in 6 s; with a shorter run this loop would not end and the join would hang.
    while (writer.written() < 150) {
      if (slowSender.slowLink()) sawSlowLink = true;
      std::this_thread::sleep_for(20ms);
    }
  });
  writer.Run(6s);
  watch.join();
  // Lets the fast viewer read what is still queued, since it is checked for every frame.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(sawSlowLink.load());
  EXPECT_FALSE(fastSender.slowLink());
  // The senders stop while both viewers still read. The viewers are joined before their results
  // are looked at.
  slowSender.Stop();
  fastSender.Stop();
  fast.Stop();
  slow.Stop();
  data.Stop();

  const uint32_t n = writer.written();
  // Must hold before the loop, which indexes the list up to n.
  ASSERT_EQ(fast.frames.size(), n);
  for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(fast.frames[i], i);
  EXPECT_EQ(fast.corrupt, 0);
  EXPECT_EQ(slow.corrupt, 0);
  // Frames have to be cut whole: none may reach the slow viewer with packets missing.
  EXPECT_EQ(slow.torn, 0);
  // The slow viewer can read about 175 kB in 7 s, while some 1.5 MB are written, so half the
  // frames is a wide limit.
  EXPECT_LT(slow.frames.size(), n / 2);
  EXPECT_GT(slow.frames.size(), 0u);
  // What the slow viewer got is in order, with frames cut out.
  bool gap = false;
  for (size_t i = 1; i < slow.frames.size(); ++i) {
    EXPECT_LT(slow.frames[i - 1], slow.frames[i]);
    // A jump in the numbers, such as 30 followed by 50, proves that frames were cut between others
    // and not just missing at the end.
    gap |= slow.frames[i] != slow.frames[i - 1] + 1;
  }
  EXPECT_TRUE(gap);
}

}  // namespace
}  // namespace castrel
