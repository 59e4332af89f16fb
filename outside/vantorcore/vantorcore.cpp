// Vantorcore: one viewer session of the live-stream protocol per VcSession.
//
// The session owns a command path (a TCP connection to the base port, or a
// UDP socket talking to it), a data path (TCP connection to the data port,
// UDP socket, or multicast group) and one receive thread that polls both,
// rebuilds units from packets, acknowledges UDP packets and sends the status
// reports. Every message goes through the stream server's own codec.
#include "vantorcore.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "live_stream/net_protocol.h"
#include "stream_packet.h"

using namespace castrel;

namespace {

using Clock = std::chrono::steady_clock;

// Steady time, so changes to the system clock cannot stretch or cut the timeouts built on it.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Takes only dotted IPv4 text; a host name fails. Null or empty text gives the any-address, which
// is what binding without a chosen interface needs.
bool MakeAddress(const char* text, uint16_t port, sockaddr_in* out) {
  std::memset(out, 0, sizeof(*out));
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  if (!text || !*text) {
    out->sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  return inet_pton(AF_INET, text, &out->sin_addr) == 1;
}

// Port 0 lets the system pick a free port, which LocalPortOf can read back.
bool BindTo(int fd, const char* localAddress, uint16_t port) {
  sockaddr_in local;
  if (!MakeAddress(localAddress, port, &local)) return false;
  return bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

// A TCP connection from localAddress to the server, within timeoutMs.
int ConnectTcp(const char* localAddress, const sockaddr_in& server, int timeoutMs) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int one = 1;
  // Commands are small single messages, so they should leave at once and not be held back to be
  // merged with later data.
  setsockopt(fd, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof(one));
  if (localAddress && !BindTo(fd, localAddress, 0)) {
    close(fd);
    return -1;
  }
  // Set before connect so that connect returns at once and poll can enforce the time limit. The
  // socket stays non-blocking, which SendAll depends on for its own limit.
  SetNonBlocking(fd);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) != 0) {
    if (errno != EINPROGRESS) {
      close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof(err);
    // A failed connect makes the socket writable too, so SO_ERROR has to tell success from
    // refusal.
    if (poll(&p, 1, timeoutMs) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

// Sends all bytes of a TCP message, waiting for room up to timeoutMs in all.
bool SendAll(int fd, const uint8_t* bytes, size_t n, int timeoutMs) {
  const int64_t end = NowMs() + timeoutMs;
  size_t done = 0;
  while (done < n) {
    // A send may take only part of the message, so the rest is offered again. MSG_NOSIGNAL turns a
    // closed peer into an error return where SIGPIPE would end the process.
    ssize_t r = send(fd, bytes + done, n - done, MSG_NOSIGNAL);
    if (r > 0) {
      done += size_t(r);
      continue;
    }
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    // The limit covers the whole message, not each wait. A false return may come after some bytes
    // have gone, leaving the peer with part of a message.
    const int64_t left = end - NowMs();
    if (left <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, int(left));
  }
  return true;
}

// Meant for a connected socket, where the system has already chosen the local address that reaches
// the server.
std::string LocalAddressOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  char text[INET_ADDRSTRLEN] = "0.0.0.0";
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) inet_ntop(AF_INET, &a.sin_addr, text, sizeof(text));
  return text;
}

uint16_t LocalPortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

// The stream-packet type of a video unit type (a capture file holds the
// frames as stream packets).
dvr::StreamPacketType StreamTypeOf(int unitType) {
  // Every type but the key frame maps to the same other type. Callers pass video unit types only.
  return unitType == kUnitKeyFrame ? dvr::kPacketMainKey : dvr::kPacketMainOther;
}

// The frame being rebuilt from its packets.
struct FrameBuild {
  bool active = false;
  // A delivered frame stays active so that repeated packets are still recognised and acknowledged,
  // but it is not handed out twice.
  bool delivered = false;
  uint8_t sequence = 0;
  int type = 0;
  int count = 0;
  int received = 0;
  // Highest packet index seen so far, -1 for none. Gaps are judged against it, since packets
  // beyond it may just be under way.
  int highest = -1;
  // Length of the final packet's payload, needed to know where the frame ends in the buffer.
  size_t lastLength = 0;
  std::bitset<256> got;
  std::vector<uint8_t> bytes;
};

}  // namespace

// VcConnect fills the session on the caller's thread and starts the receive thread last, so login
// needs little locking. Afterwards callers may send commands, read statistics and control the
// capture while that thread receives.
struct VcSession {
  // Login.
  std::string server, user, password, local, multicastInterface;
  // VcConnect replaces or clears the text pointers in this copy, so it does not refer to the
  // caller's strings.
  VcLoginParams params{};
  VcCallbacks callbacks{};
  sockaddr_in serverCommand{};
  uint8_t userIndex = 0;
  std::string ownAddress;

  // Paths.
  int commandFd = -1;
  bool commandTcp = true;
  int dataFd = -1;
  // Guards commandFd and keeps each message whole. Acknowledgements from the receive thread and
  // commands from callers share the path, and one TCP message may need several sends.
  std::mutex sendLock;

  std::thread thread;
  std::atomic<bool> run{false};
  std::atomic<int> state{VC_STATE_CONNECTING};

  std::mutex lock;  // header, stats, capture file
  uint8_t header[dvr::kSystemHeaderSize] = {};
  bool hasHeader = false;
  VcStats stats{};
  FILE* capture = nullptr;

  // Receive thread only.
  uint8_t commandPartial[kCommandSize] = {};
  size_t commandFill = 0;
  // TCP data bytes that do not yet make a whole packet.
  std::vector<uint8_t> dataPartial;
  FrameBuild frame;
  int lastSequence = -1;      // sequence of the last frame started
  int previousSequence = -1;  // the frame before it (its late resends are ignored)
  // Counts since the last status report, while `stats` runs for the whole session.
  uint32_t reportFrames = 0, reportPackets = 0, reportLostFrames = 0, reportLostPackets = 0;
  int64_t lastReport = 0;
  uint32_t random = 1;

  // A closed command path gives false. Over UDP a message is one datagram, so it is either sent
  // whole or counted as failed.
  bool SendCommand(const CommandMessage& m) {
    std::lock_guard<std::mutex> guard(sendLock);
    if (commandFd < 0) return false;
    if (commandTcp) return SendAll(commandFd, m.data(), m.size(), 1500);
    return send(commandFd, m.data(), m.size(), MSG_NOSIGNAL) == ssize_t(m.size());
  }

  // Simulated loss from a xorshift generator. A setting of 50 drops remainders 0 to 49, about 5
  // percent. The state must never be 0, because shifts and xors would keep it there.
  bool DropOnPurpose() {
    if (params.dropPerThousand <= 0) return false;
    random ^= random << 13;
    random ^= random >> 17;
    random ^= random << 5;
    return int(random % 1000) < params.dropPerThousand;
  }

  void SetHeader(const uint8_t* h) {
    {
      std::lock_guard<std::mutex> guard(lock);
      std::memcpy(header, h, sizeof(header));
      hasHeader = true;
      ++stats.headers;
    }
    // Called after the lock is released, so the callback may read the header or statistics. For a
    // header in the accept message it runs on the connecting thread, before the caller has the
    // session pointer.
    if (callbacks.onHeader) callbacks.onHeader(callbacks.user, h);
  }

  // Before any header has arrived the answer is false, and units are parsed as having no counter.
  bool WithCounter() {
    std::lock_guard<std::mutex> guard(lock);
    dvr::SystemHeader h;
    std::memcpy(&h, header, sizeof(h));
    return hasHeader && HeaderHasVideoCounter(h);
  }

  void HandleCommand(const uint8_t* message) {
    StreamHeadMsg head;
    if (ParseStreamHead(message, kCommandSize, &head)) SetHeader(reinterpret_cast<const uint8_t*>(&head.header));
  }

  // unit.data points into the packet or the frame buffer and is valid only until the callback
  // returns.
  void Deliver(const VcUnit& unit) {
    {
      std::lock_guard<std::mutex> guard(lock);
      ++stats.units;
      if (unit.unitType == kUnitKeyFrame) ++stats.keyFrames;
      if (unit.keepAlive) ++stats.keepAlives;
      if (unit.unitType == kUnitAudio4 || unit.unitType == kUnitAudio5) ++stats.audioUnits;
      // Audio and keep-alives are left out of the file. Both writes happen under the lock, so a
      // stop or a new capture cannot close the file between a frame's header and its bytes.
      if (capture && (unit.unitType == kUnitKeyFrame || unit.unitType == kUnitOtherFrame) && !unit.keepAlive) {
        dvr::StreamPacketHeader ph;
        ph.tag = dvr::MakeStreamTag(StreamTypeOf(unit.unitType), params.channel);
        ph.length = unit.length;
        std::fwrite(&ph, sizeof(ph), 1, capture);
        std::fwrite(unit.data, 1, unit.length, capture);
      }
    }
    // The lock is free here. The callback may take its owner's lock, and an owner may call into
    // the session while holding that one; keeping ours would risk a deadlock.
    if (callbacks.onUnit) callbacks.onUnit(callbacks.user, &unit);
  }

  void SendAck(uint8_t sequence, uint32_t packets, const std::vector<uint8_t>& lost) {
    ClientStatusMsg m;
    m.userIndex = userIndex;
    m.channel = params.channel;
    m.kind = kConnectUdp;
    m.subtype = kStatusAck;
    m.ackFrame = sequence;
    m.ackPackets = packets;
    // The count is capped to the list's size and the copy below follows the capped count, so a
    // long loss cannot overrun the message.
    m.ackLostCount = uint32_t(lost.size() > size_t(kMaxLostEntries) ? kMaxLostEntries : lost.size());
    for (uint32_t i = 0; i < m.ackLostCount; ++i) m.lostList[i] = lost[i];
    if (SendCommand(BuildClientStatus(m))) {
      std::lock_guard<std::mutex> guard(lock);
      ++stats.acks;
    }
  }

  // Indexes not yet received, from 0 up to and including upTo. With packets 0, 1 and 3 in,
  // Missing(3) gives only 2.
  std::vector<uint8_t> Missing(int upTo) const {
    std::vector<uint8_t> lost;
    for (int k = 0; k <= upTo && k < frame.count; ++k)
      if (!frame.got[size_t(k)]) lost.push_back(uint8_t(k));
    return lost;
  }

  // The frame in progress is given up: count its loss and, over UDP, tell
  // the server, which then skips ahead to the next key frame.
  void AbandonFrame() {
    // A delivered frame lost nothing, so moving on from it is the normal case and not a loss.
    if (!frame.active || frame.delivered) return;
    const int missing = frame.count - frame.received;
    {
      std::lock_guard<std::mutex> guard(lock);
      ++stats.lostFrames;
      stats.lostPackets += uint64_t(missing);
    }
    ++reportLostFrames;
    reportLostPackets += uint32_t(missing);
    // The range runs to the frame's last packet, not the highest seen, so a tail that never
    // arrived is listed as well.
    if (params.connectType == kConnectUdp) SendAck(frame.sequence, uint32_t(frame.received), Missing(frame.count - 1));
  }

  void StartFrame(const PacketHeader& h) {
    // Must come first: it reports on the old frame, whose fields are overwritten below.
    AbandonFrame();
    if (lastSequence >= 0) {
      // Frames skipped entirely, counted in the 8-bit sequence with wrap. From 250 to 2 gives (2 -
      // 250 - 1) & 0xFF = 7, which is 251 to 255, 0 and 1.
      const int gap = (int(h.sequence) - lastSequence - 1) & 0xFF;
      // A step backwards looks like a huge gap: from 10 to 8 gives 253. Half the range is the
      // border, and such steps are not counted as loss.
      if (gap > 0 && gap < 128) {
        std::lock_guard<std::mutex> guard(lock);
        stats.lostFrames += uint64_t(gap);
        reportLostFrames += uint32_t(gap);
      }
    }
    previousSequence = lastSequence;
    lastSequence = h.sequence;
    frame.active = true;
    frame.delivered = false;
    frame.sequence = h.sequence;
    frame.type = h.unitType;
    frame.count = h.count;
    frame.received = 0;
    frame.highest = -1;
    frame.lastLength = 0;
    frame.got.reset();
    // Room for all packets at once, so each can be copied to its own place in whatever order they
    // arrive.
    frame.bytes.assign(size_t(h.count) * kPacketPayload, 0);
  }

  void HandlePacket(const uint8_t* packet) {
    PacketHeader h;
    const uint8_t* payload = nullptr;
    if (!ParseDataPacket(packet, kPacketSize, &h, &payload)) return;
    // Multicast packets go to many viewers and carry one common id, not this viewer's own.
    const uint8_t expectedId = params.connectType == kConnectMulticast ? kMulticastClientId : params.clientId;
    {
      std::lock_guard<std::mutex> guard(lock);
      if (h.clientId != expectedId) {
        ++stats.foreignPackets;
        return;
      }
      ++stats.packets;
      stats.bytes += h.payloadLength;
    }
    ++reportPackets;

    // An audio unit fits in one packet and bypasses the frame being built, so audio arriving
    // between a frame's packets does not disturb it.
    if (h.unitType == kUnitAudio4 || h.unitType == kUnitAudio5) {
      if (h.payloadLength < kAudioUnitBytes) return;
      VcUnit unit{};
      unit.unitType = h.unitType;
      unit.sequence = h.sequence;
      unit.data = payload;
      unit.length = uint32_t(kAudioBlockBytes);
      std::memcpy(&unit.counter, payload + kAudioBlockBytes, 4);
      Deliver(unit);
      return;
    }

    if (!frame.active || h.sequence != frame.sequence) {
      // Without this test a late packet would give up the current frame and start the old one
      // again. The initial -1 matches no sequence.
      if (int(h.sequence) == previousSequence) return;  // a late resend of a frame given up
      StartFrame(h);
    }
    // A packet that disagrees about the frame's size would not fit the buffer laid out for it.
    if (h.count != frame.count) return;
    // Acknowledgement points are each tenth packet and the last. A frame of 24 packets has them at
    // indexes 9, 19 and 23.
    const bool boundary = h.index % 10 == 9 || h.index == h.count - 1;
    bool filledGap = false;
    if (frame.got[h.index]) {
      std::lock_guard<std::mutex> guard(lock);
      ++stats.duplicates;
    } else {
      // A first arrival below the highest index is a missing packet that came late, so the server
      // should hear about it before the next acknowledgement point.
      filledGap = h.index < frame.highest;
      frame.got[h.index] = true;
      ++frame.received;
      std::memcpy(frame.bytes.data() + size_t(h.index) * kPacketPayload, payload, h.payloadLength);
      // Only the last packet may be short in the length computed below; the others count as full
      // payloads.
      if (h.index == h.count - 1) frame.lastLength = h.payloadLength;
      if (h.index > frame.highest) frame.highest = h.index;
    }

    if (params.connectType == kConnectUdp && (boundary || filledGap)) {
      std::vector<uint8_t> lost = Missing(frame.highest);
      // If packet 2 of the first ten is missing, index 9 sends 9 packets with 2 listed as lost.
      // When 2 arrives, the next acknowledgement says 10 with an empty list. A duplicate at an
      // acknowledgement point is answered again, which helps if the earlier answer was lost.
      SendAck(frame.sequence, lost.empty() ? uint32_t(frame.highest + 1) : uint32_t(frame.received), lost);
    }

    if (!frame.delivered && frame.received == frame.count) {
      frame.delivered = true;
      ++reportFrames;
      // For 3 packets with 200 bytes in the last, the length is two full payloads plus 200.
      const size_t length = size_t(frame.count - 1) * kPacketPayload + frame.lastLength;
      VideoUnitView view;
      if (!ParseVideoUnit(frame.bytes.data(), length, WithCounter(), &view)) return;
      VcUnit unit{};
      unit.unitType = frame.type;
      unit.sequence = frame.sequence;
      unit.data = view.framePart;
      unit.length = uint32_t(view.framePartLength);
      unit.counter = view.videoCounter;
      // A paused viewer's keep-alive has the shape of the encoder's skipped frame.
      unit.keepAlive = dvr::IsSkipPacket(dvr::MakeStreamTag(StreamTypeOf(frame.type), params.channel), view.framePart,
                                         uint32_t(view.framePartLength));
      Deliver(unit);
    }
  }

  void SendStatusReport() {
    ClientStatusMsg m;
    m.userIndex = userIndex;
    m.channel = params.channel;
    m.kind = params.connectType;
    m.subtype = kStatusReport;
    m.recvFrames = reportFrames;
    m.recvPackets = reportPackets;
    m.lostFrames = reportLostFrames;
    m.lostPackets = reportLostPackets;
    // Each report covers only the time since the one before it, so the counts restart here.
    reportFrames = reportPackets = reportLostFrames = reportLostPackets = 0;
    if (SendCommand(BuildClientStatus(m))) {
      std::lock_guard<std::mutex> guard(lock);
      ++stats.statusReports;
    }
  }

  void ReadCommand() {
    if (commandTcp) {
      // Asks for no more than the rest of one message, so bytes of the next stay in the socket and
      // commandPartial cannot overflow.
      ssize_t n = recv(commandFd, commandPartial + commandFill, kCommandSize - commandFill, MSG_DONTWAIT);
      if (n == 0) {
        // The server let the command connection go; the data path goes on.
        std::lock_guard<std::mutex> guard(sendLock);
        // Closed under sendLock because another thread may be about to send on this descriptor.
        // The -1 makes later sends fail and takes the socket out of the poll.
        close(commandFd);
        commandFd = -1;
        return;
      }
      if (n < 0) return;
      commandFill += size_t(n);
      if (commandFill == kCommandSize) {
        commandFill = 0;
        HandleCommand(commandPartial);
      }
      return;
    }
    // One byte more than a message: a longer datagram then reads as too long, where an exact
    // buffer would cut it to a valid size.
    uint8_t message[kCommandSize + 1];
    ssize_t n = recv(commandFd, message, sizeof(message), MSG_DONTWAIT);
    if (n == ssize_t(kCommandSize)) HandleCommand(message);
  }

  void ReadData() {
    if (params.connectType == kConnectTcp) {
      uint8_t buffer[16 * kPacketSize];
      ssize_t n = recv(dataFd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        // Only a TCP data path can report loss this way. With UDP or multicast a silent server
        // leaves the state at receiving.
        state = VC_STATE_LOST;
        close(dataFd);
        dataFd = -1;
        return;
      }
      if (n < 0) return;
      dataPartial.insert(dataPartial.end(), buffer, buffer + n);
      size_t used = 0;
      // TCP keeps no packet borders. If two and a half packets are waiting, two are handled and
      // the half stays for the next read. Used bytes are erased once after the loop to avoid
      // moving the rest for each packet.
      while (dataPartial.size() - used >= kPacketSize) {
        HandlePacket(dataPartial.data() + used);
        used += kPacketSize;
      }
      dataPartial.erase(dataPartial.begin(), dataPartial.begin() + long(used));
      return;
    }
    // A limit per turn, so a steady flood of datagrams cannot keep the loop from commands, status
    // reports or the stop flag.
    for (int i = 0; i < 64; ++i) {
      uint8_t packet[kPacketSize + 1];
      ssize_t n = recv(dataFd, packet, sizeof(packet), MSG_DONTWAIT);
      if (n < 0) return;
      if (n != ssize_t(kPacketSize)) continue;
      // Dropped before any packet handling, so gaps and acknowledgements behave as with real
      // network loss.
      if (DropOnPurpose()) {
        std::lock_guard<std::mutex> guard(lock);
        ++stats.droppedOnPurpose;
        continue;
      }
      HandlePacket(packet);
    }
  }

  void Loop() {
    lastReport = NowMs();
    // 0 selects one second, and a negative value turns the reports off.
    const int interval = params.statusIntervalMs == 0 ? 1000 : params.statusIntervalMs;
    while (run.load()) {
      // Built anew each turn because either path may have been closed in the last one.
      pollfd fds[2];
      int n = 0;
      int commandSlot = -1, dataSlot = -1;
      if (commandFd >= 0) {
        fds[n] = {commandFd, POLLIN, 0};
        commandSlot = n++;
      }
      if (dataFd >= 0) {
        fds[n] = {dataFd, POLLIN, 0};
        dataSlot = n++;
      }
      if (n == 0) {
        // With both paths gone the thread still waits for CloseAll, and the pause keeps it from
        // spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      } else if (poll(fds, nfds_t(n), 10) > 0) {
        // Hang-ups and errors also lead to a read, because recv is what reveals the closed
        // connection.
        if (dataSlot >= 0 && (fds[dataSlot].revents & (POLLIN | POLLHUP | POLLERR))) ReadData();
        if (commandSlot >= 0 && (fds[commandSlot].revents & (POLLIN | POLLHUP | POLLERR))) ReadCommand();
      }
      if (interval > 0 && NowMs() - lastReport >= interval) {
        lastReport = NowMs();
        SendStatusReport();
      }
    }
  }

  // The thread is joined before its sockets are closed, so it cannot poll a descriptor number that
  // has been reused. Because of the join this must run on another thread. It also serves a failed
  // login, where no thread exists yet.
  void CloseAll() {
    run = false;
    if (thread.joinable()) thread.join();
    std::lock_guard<std::mutex> guard(sendLock);
    if (commandFd >= 0) close(commandFd);
    if (dataFd >= 0) close(dataFd);
    commandFd = dataFd = -1;
    // sendLock is taken before lock here, the one place that holds both. Other code that needs
    // both must keep this order.
    std::lock_guard<std::mutex> files(lock);
    if (capture) std::fclose(capture);
    capture = nullptr;
  }
};

namespace {

// Waits for the CMD_ACCEPT of a Request on the command path.
int AwaitAccept(VcSession* s, int timeoutMs, uint8_t* message) {
  // Reads commandFd directly, which works because the receive thread has not started. Other
  // messages that arrive first are dropped, and the time limit covers the whole wait.
  const int64_t end = NowMs() + timeoutMs;
  size_t fill = 0;
  for (;;) {
    const int64_t left = end - NowMs();
    if (left <= 0) return VC_ERR_TIMEOUT;
    pollfd p{s->commandFd, POLLIN, 0};
    if (poll(&p, 1, int(left)) != 1) continue;
    ssize_t n;
    if (s->commandTcp) {
      n = recv(s->commandFd, message + fill, kCommandSize - fill, MSG_DONTWAIT);
      if (n == 0) return VC_ERR_NETWORK;
      if (n < 0) continue;
      fill += size_t(n);
      if (fill < kCommandSize) continue;
      fill = 0;
    } else {
      n = recv(s->commandFd, message, kCommandSize, MSG_DONTWAIT);
      if (n != ssize_t(kCommandSize)) continue;
    }
    if (CommandCodeOf(message, kCommandSize) == kCmdAccept) return 0;
  }
}

// The path follows the accept's result. On failure a socket may be left in dataFd, and the
// caller's CloseAll closes it.
bool OpenDataPath(VcSession* s, const AcceptMsg& a) {
  const VcLoginParams& p = s->params;
  if (a.result == kAcceptTcp) {
    sockaddr_in data = s->serverCommand;
    data.sin_port = htons(uint16_t(a.port));
    s->dataFd = ConnectTcp(s->local.empty() ? nullptr : s->local.c_str(), data, 2000);
    if (s->dataFd < 0) return false;
    DataConnectMsg m;
    m.channel = p.channel;
    m.connectType = kConnectTcp;
    m.userIndex = a.userIndex;
    m.clientId = p.clientId;
    m.furtherChannels = p.furtherChannels;
    m.clientHasHead = p.holdsHeader != 0;
    const CommandMessage bytes = BuildDataConnect(m);
    // This message travels on the new data connection itself, so the server can tie that
    // connection to the login.
    return SendAll(s->dataFd, bytes.data(), bytes.size(), 1000);
  }

  AffirmMsg m;
  m.clientId = p.clientId;
  m.userIndex = a.userIndex;
  m.channel = p.channel;
  m.furtherChannels = p.furtherChannels;
  m.clientHasHead = p.holdsHeader != 0;
  std::snprintf(m.addressText, sizeof(m.addressText), "%s", s->ownAddress.c_str());
  s->dataFd = socket(AF_INET, SOCK_DGRAM, 0);
  if (s->dataFd < 0) return false;
  // One mebibyte is asked for, so a burst of packets can wait while the thread is busy; the system
  // may grant less.
  int bufferBytes = 1 << 20;
  setsockopt(s->dataFd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof(bufferBytes));
  if (a.result == kAcceptUdp) {
    if (!BindTo(s->dataFd, s->local.empty() ? nullptr : s->local.c_str(), p.udpReceivePort)) return false;
    m.kind = kConnectUdp;
    // Read back after the bind, since with udpReceivePort 0 only the system knows the port.
    m.portWord = MakeUdpPortWord(LocalPortOf(s->dataFd));
    m.udpLocalPort = p.serverLocalPort;
  } else {
    int one = 1;
    // Has to precede the bind. It lets several viewers on one machine share the group's port.
    setsockopt(s->dataFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (!BindTo(s->dataFd, nullptr, uint16_t(a.port))) return false;
    ip_mreq join{};
    inet_pton(AF_INET, a.groupText, &join.imr_multiaddr);
    // The system picks the interface unless the caller named one.
    join.imr_interface.s_addr = htonl(INADDR_ANY);
    if (!s->multicastInterface.empty()) inet_pton(AF_INET, s->multicastInterface.c_str(), &join.imr_interface);
    if (setsockopt(s->dataFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof(join)) != 0) return false;
    m.kind = kConnectMulticast;
    m.portWord = p.serverLocalPort;
  }
  // Sent last, when the socket is bound and any group is joined, so it is ready for the first
  // packets.
  return s->SendCommand(BuildAffirm(m));
}

}  // namespace

// Gives the accept's result on success. Otherwise it gives a VC_ERR code or the server's refusal
// code, and *out stays null.
DVR_API int VcConnect(const VcLoginParams* params, const VcCallbacks* callbacks, VcSession** out,
                      uint8_t* acceptOut) {
  if (out) *out = nullptr;
  if (!params || !out || !params->serverAddress || params->connectType > kConnectMulticast) return VC_ERR_ARGUMENT;
  auto* s = new VcSession();
  s->params = *params;
  s->server = params->serverAddress;
  s->user = params->user ? params->user : "";
  s->password = params->password ? params->password : "";
  s->local = params->localAddress ? params->localAddress : "";
  s->multicastInterface = params->multicastInterface ? params->multicastInterface : "";
  s->params.serverAddress = s->server.c_str();
  // These pointers belong to the caller and may not outlive the call. The session uses its own
  // string copies instead.
  s->params.user = s->params.password = s->params.localAddress = s->params.multicastInterface = nullptr;
  if (callbacks) s->callbacks = *callbacks;
  // A seed of 0 would stall the generator, so a fixed non-zero value replaces it.
  s->random = params->dropSeed ? params->dropSeed : 0x9E3779B9u;
  // Undoes whatever has been opened so far and frees the session, so every error exit after the
  // allocation goes through it.
  auto fail = [&](int code) {
    s->CloseAll();
    delete s;
    return code;
  };
  if (!MakeAddress(s->server.c_str(), params->port, &s->serverCommand)) return fail(VC_ERR_ARGUMENT);

  const char* local = s->local.empty() ? nullptr : s->local.c_str();
  s->commandTcp = params->requestOverUdp == 0;
  if (s->commandTcp) {
    s->commandFd = ConnectTcp(local, s->serverCommand, 2000);
    if (s->commandFd < 0) return fail(VC_ERR_NETWORK);
  } else {
    s->commandFd = socket(AF_INET, SOCK_DGRAM, 0);
    if (s->commandFd < 0 || (local && !BindTo(s->commandFd, local, 0)) ||
        connect(s->commandFd, reinterpret_cast<sockaddr*>(&s->serverCommand), sizeof(s->serverCommand)) != 0)
      return fail(VC_ERR_NETWORK);
  }
  s->ownAddress = local ? s->local : LocalAddressOf(s->commandFd);

  RequestMsg request;
  request.connectType = params->connectType;
  request.channel = params->channel;
  request.clientId = params->clientId;
  // Longer texts are cut to the field and always end with a NUL.
  std::snprintf(request.user, sizeof(request.user), "%s", s->user.c_str());
  std::snprintf(request.password, sizeof(request.password), "%s", s->password.c_str());
  if (!s->SendCommand(BuildRequest(request))) return fail(VC_ERR_NETWORK);

  uint8_t answer[kCommandSize] = {};
  const int waited = AwaitAccept(s, params->answerTimeoutMs > 0 ? params->answerTimeoutMs : 3000, answer);
  if (waited != 0) return fail(waited);
  // Copied before the result is judged, so the caller can read the server's answer to a refused
  // login too.
  if (acceptOut) std::memcpy(acceptOut, answer, kCommandSize);
  AcceptMsg a;
  if (!ParseAccept(answer, kCommandSize, &a)) return fail(VC_ERR_PROTOCOL);
  if (a.result > kAcceptMulticast) return fail(a.result);
  s->userIndex = a.userIndex;
  if (a.hasHead) s->SetHeader(reinterpret_cast<const uint8_t*>(&a.head.header));
  if (!OpenDataPath(s, a)) return fail(VC_ERR_NETWORK);

  // State and run flag are set before the thread starts. Later, the state could overwrite a loss
  // the thread had already found, and the loop could see a false flag and end at once.
  s->state = VC_STATE_RECEIVING;
  s->run = true;
  s->thread = std::thread(&VcSession::Loop, s);
  *out = s;
  return a.result;
}

DVR_API void VcClose(VcSession* s) {
  if (!s) return;
  ExitMsg m;
  m.userIndex = s->userIndex;
  m.channel = s->params.channel;
  m.kind = s->params.connectType;
  // Goes out before CloseAll takes the command path away. Its result is ignored, as the session
  // ends either way.
  s->SendCommand(BuildExit(m));
  s->CloseAll();
  delete s;
}

// Ends the session without the exit message, so the server only sees the sockets close.
DVR_API void VcAbandon(VcSession* s) {
  if (!s) return;
  s->CloseAll();
  delete s;
}

// 1 means the message was sent, not that the server acted on it.
DVR_API int VcPauseResume(VcSession* s, int resume) {
  if (!s) return 0;
  PauseResumeAllMsg m;
  m.kind = s->params.connectType;
  m.resume = resume ? 1 : 0;
  m.count = 1;
  m.entries[0] = PauseResumeEntry{s->params.channel, s->userIndex, s->params.clientId};
  return s->SendCommand(BuildPauseResumeAll(m)) ? 1 : 0;
}

DVR_API int VcSendStop(VcSession* s, int flag) {
  if (!s) return 0;
  SendStopMsg m;
  m.channel = s->params.channel;
  m.clientId = s->params.clientId;
  m.userIndex = s->userIndex;
  m.kind = s->params.connectType;
  m.send = uint8_t(flag);
  return s->SendCommand(BuildSendStop(m)) ? 1 : 0;
}

// Reads kCommandSize bytes, so the caller's buffer must hold a complete message.
DVR_API int VcSendCommand(VcSession* s, const uint8_t* message) {
  if (!s || !message) return 0;
  CommandMessage m;
  std::memcpy(m.data(), message, kCommandSize);
  return s->SendCommand(m) ? 1 : 0;
}

DVR_API int VcGetState(VcSession* s) { return s ? s->state.load() : VC_STATE_STOPPED; }

DVR_API void VcGetStats(VcSession* s, VcStats* out) {
  if (!out) return;
  // Cleared first, so a null session yields zeros and not stale values.
  std::memset(out, 0, sizeof(*out));
  if (!s) return;
  std::lock_guard<std::mutex> guard(s->lock);
  *out = s->stats;
}

DVR_API int VcGetHeader(VcSession* s, uint8_t* header) {
  if (!s || !header) return 0;
  std::lock_guard<std::mutex> guard(s->lock);
  if (!s->hasHeader) return 0;
  std::memcpy(header, s->header, sizeof(s->header));
  return 1;
}

DVR_API int VcUserIndex(VcSession* s) { return s ? s->userIndex : -1; }

DVR_API uint16_t VcDataPort(VcSession* s) { return s && s->dataFd >= 0 ? LocalPortOf(s->dataFd) : 0; }

// A running capture is closed and replaced, even if the new file then fails to open. The system
// header goes first, and Deliver appends frames after it.
DVR_API int VcStartCaptureFile(VcSession* s, const char* path) {
  if (!s || !path) return 0;
  std::lock_guard<std::mutex> guard(s->lock);
  if (s->capture) std::fclose(s->capture);
  s->capture = std::fopen(path, "wb");
  if (!s->capture) return 0;
  std::fwrite(s->header, 1, sizeof(s->header), s->capture);
  return 1;
}

DVR_API int VcStopCapture(VcSession* s) {
  if (!s) return 0;
  std::lock_guard<std::mutex> guard(s->lock);
  if (!s->capture) return 0;
  std::fclose(s->capture);
  s->capture = nullptr;
  return 1;
}

// Uses a short TCP connection of its own and needs no session. The timeout applies separately to
// connecting, sending and waiting, so the call can take longer than one timeout.
DVR_API int VcAskChannelCount(const char* serverAddress, uint16_t port, int timeoutMs) {
  sockaddr_in server;
  if (!MakeAddress(serverAddress, port, &server)) return -1;
  int fd = ConnectTcp(nullptr, server, timeoutMs);
  if (fd < 0) return -1;
  const CommandMessage question = BuildAskChannelCount();
  int result = -1;
  if (SendAll(fd, question.data(), question.size(), timeoutMs)) {
    uint8_t answer[kCommandSize];
    size_t fill = 0;
    const int64_t end = NowMs() + timeoutMs;
    while (fill < kCommandSize && NowMs() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, int(end - NowMs())) != 1) continue;
      ssize_t n = recv(fd, answer + fill, kCommandSize - fill, MSG_DONTWAIT);
      if (n <= 0) break;
      fill += size_t(n);
    }
    uint32_t count = 0;
    // An incomplete or unreadable answer keeps the result at -1, distinct from a server that
    // reports 0 channels.
    if (fill == kCommandSize && ParseChannelCountAnswer(answer, kCommandSize, &count)) result = int(count);
  }
  close(fd);
  return result;
}
