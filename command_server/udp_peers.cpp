/*
 * Serves many UDP peers over one socket by giving each sender a numbered slot with its upload,
 * download queue and acknowledgement state. The receive loop finds or takes the slot and hands the
 * frame to Dispatch. Downloads run on threads of their own and meet the loop at the slot's resend
 * queue, where the sender adds packets and acknowledgements remove them. A slot's generation
 * changes when it is taken or freed, so a thread holding an old one can tell that its peer is
 * gone. Open has to succeed before the loop runs.
 */
#include "udp_peers.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "download_reader.h"
#include "host_callbacks.h"
#include "platform/clock.h"
#include "platform/kernel.h"
#include "store_paths.h"

namespace ostrel {
namespace {

constexpr int kSocketBufferBytes = 32000;
constexpr int kReceiveWaitMs = 3000;
constexpr DWORD kSweepEveryMs = 1000;
constexpr DWORD kForgetAfterMs = 180000;
constexpr int kWritableWaitMs = 2000;
// kWaitAt stays below this number, so the queued packets have distinct sequences and an
// acknowledgement names one packet.
constexpr int kSequences = 16;
constexpr int kCustomSequences = 64;
constexpr size_t kPauseAbove = 7;    // queued packets above which the sender pauses 10 ms
constexpr size_t kWaitAt = 15;       // queued packets at which it waits for acknowledgements
constexpr int kPollRounds = 31;      // 10-ms looks at the queue before a resend pass
// With kPollRounds this makes a pass without acknowledgements last about 310 + 300 ms, and ten
// passes about 6 s.
constexpr int kStallPauses = 30;     // 10-ms pauses on one unacknowledged packet within a pass
constexpr int kMaxPasses = 9;        // a tenth pass ends the transfer
constexpr int kLoginDatagram = 136;
constexpr int kLoginReplyShort = 12;
constexpr int kSearchPayloadKind = 100;

uint64_t PeerKey(const sockaddr_in& a) { return (uint64_t(a.sin_addr.s_addr) << 16) | a.sin_port; }

std::string PeerText(const sockaddr_in& a) {
  char address[INET_ADDRSTRLEN] = "0.0.0.0";
  inet_ntop(AF_INET, &a.sin_addr, address, sizeof address);
  char text[64];
  snprintf(text, sizeof text, "%s:%d", address, ntohs(a.sin_port));
  return text;
}

}  // namespace

void UdpPeers::Transfer::MarkDone() {
  std::lock_guard<std::mutex> lock(done_mutex);
  done = true;
  done_cv.notify_all();
}

void UdpPeers::Transfer::WaitDone() {
  std::unique_lock<std::mutex> lock(done_mutex);
  done_cv.wait(lock, [this] { return done; });
}

// Slots are numbered from 1, hence the extra element; 0 means no slot.
UdpPeers::UdpPeers(FileServer& server) : server_(server), slots_(new Slot[kUdpSlots + 1]) {}

UdpPeers::~UdpPeers() {
  if (fd_ >= 0) close(fd_);
  for (int fd : wake_pipe_)
    if (fd >= 0) close(fd);
}

bool UdpPeers::Open(int port, int* error) {
  if (pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = errno;
    return false;
  }
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    *error = errno;
    return false;
  }
  // No address reuse: another process binding the same port would get
  // the datagrams, logins included.
  int buffer = kSocketBufferBytes;
  if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer) != 0 ||
      setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer) != 0) {
    *error = errno;
    return false;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(uint16_t(port));
  if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    *error = errno;
    return false;
  }
  return true;
}

// Makes poll in the receive loop return and the loop end. The byte isn't read back, so the pipe
// stays readable; the write end doesn't block, and a full pipe is readable already.
void UdpPeers::Wake() {
  if (wake_pipe_[1] >= 0) {
    char b = 1;
    (void)!write(wake_pipe_[1], &b, 1);
  }
}

// Takes an id apart as slot * kUdpIdScale + fd_. A remainder other than this socket's descriptor
// means the id belongs elsewhere, and the result is 0.
int UdpPeers::SlotOf(int client) const {
  if (client <= kUdpIdScale || client % kUdpIdScale != fd_) return 0;
  int slot = client / kUdpIdScale;
  return slot >= 1 && slot <= kUdpSlots ? slot : 0;
}

// Returns 0 when the table is full. The receive loop is the caller, so no second thread takes
// slots between the two locks.
int UdpPeers::FindOrTakeSlot(const sockaddr_in& from) {
  int slot = 0;
  {
    std::lock_guard<std::mutex> lock(table_mutex_);
    auto it = slot_by_peer_.find(PeerKey(from));
    if (it != slot_by_peer_.end()) return it->second;
    for (int i = 1; i <= kUdpSlots; ++i) {
      if (!slots_[i].in_use) {
        slot = i;
        break;
      }
    }
    if (slot == 0) return 0;
    Slot& s = slots_[slot];
    s.in_use = true;
    s.peer = from;
    ++s.generation;
    s.last_seen = GetTickCount();
    slot_by_peer_[PeerKey(from)] = slot;
    ++slots_in_use_;
  }
  {
    // A peer that takes over a slot starts with no upload of the last one.
    std::lock_guard<std::mutex> lock(slots_[slot].upload_mutex);
    slots_[slot].upload.Close();
  }
  // Called outside table_mutex_, so a host that answers from the callback can reach PeerOf, which
  // takes that mutex.
  NotifyConnect(IdOf(slot), PeerText(from).c_str());
  Sleep(10);
  return slot;
}

// The generation makes the free conditional: when a login, a finished download and the sweep
// compete, the first one frees the slot and reports the disconnect, the others return false. The
// upload stays as it is until the slot is taken again.
bool UdpPeers::FreeSlot(int slot, uint32_t generation) {
  {
    std::lock_guard<std::mutex> lock(table_mutex_);
    Slot& s = slots_[slot];
    if (!s.in_use || s.generation != generation) return false;
    slot_by_peer_.erase(PeerKey(s.peer));
    s.in_use = false;
    s.peer = sockaddr_in{};
    ++s.generation;
    --slots_in_use_;
  }
  NotifyDisconnect(IdOf(slot));
  return true;
}

bool UdpPeers::PeerOf(int slot, sockaddr_in* peer, uint32_t* generation) {
  std::lock_guard<std::mutex> lock(table_mutex_);
  const Slot& s = slots_[slot];
  if (!s.in_use) return false;
  *peer = s.peer;
  *generation = s.generation;
  return true;
}

bool UdpPeers::StillOwned(int slot, uint32_t generation) {
  std::lock_guard<std::mutex> lock(table_mutex_);
  return slots_[slot].in_use && slots_[slot].generation == generation;
}

void UdpPeers::Sweep() {
  // Unsigned differences survive a wrap of the tick count. A peer silent for exactly 180000 ms
  // stays; it goes at 180001.
  const DWORD now = GetTickCount();
  for (int i = 1; i <= kUdpSlots; ++i) {
    Slot& s = slots_[i];
    sockaddr_in peer;
    uint32_t generation;
    if (!PeerOf(i, &peer, &generation)) continue;
    // A peer with a download running is busy, not gone.
    if (s.transfer_active || now - s.last_seen.load() <= kForgetAfterMs) continue;
    FreeSlot(i, generation);
  }
}

void UdpPeers::ResetSlots() {
  std::lock_guard<std::mutex> lock(table_mutex_);
  for (int i = 1; i <= kUdpSlots; ++i) {
    Slot& s = slots_[i];
    if (s.in_use) ++s.generation;
    s.in_use = false;
    s.peer = sockaddr_in{};
    s.transfer_active = false;
  }
  slot_by_peer_.clear();
  slots_in_use_ = 0;
}

// Returns the bytes sent, 0 when the socket did not become writable within kWritableWaitMs, or -1
// on an error. The host hears of complete sends only.
int UdpPeers::SendTo(int client, const sockaddr_in& peer, const void* data, size_t length) {
  for (;;) {
    ssize_t n = sendto(fd_, data, length, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&peer),
                       sizeof peer);
    if (n >= 0) {
      if (size_t(n) == length) NotifySent(client, data, int(length));
      return int(n);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    pollfd w{fd_, POLLOUT, 0};
    int r = poll(&w, 1, kWritableWaitMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r == 0 ? 0 : -1;
  }
}

void UdpPeers::RunReceiveLoop() {
  DWORD sweep_start = GetTickCount();
  uint8_t datagram[dvr::kFrameBytes];
  while (server_.running()) {
    if (GetTickCount() - sweep_start >= kSweepEveryMs) {
      Sweep();
      sweep_start = GetTickCount();
    }
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    int ready = poll(p, 2, kReceiveWaitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (p[1].revents & POLLIN)) break;
    if (ready == 0 || !(p[0].revents & POLLIN)) continue;
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    // MSG_TRUNC returns the datagram's real size even when it exceeds the buffer. The size test
    // must come before the memcpy, which copies n bytes into a 520-byte frame.
    ssize_t n = recvfrom(fd_, datagram, sizeof datagram, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0 || !dvr::IsAcceptedDatagramSize(size_t(n)) || from.sin_family != AF_INET) continue;
    int slot = FindOrTakeSlot(from);
    if (slot == 0) continue;  // every slot taken
    slots_[slot].last_seen = GetTickCount();
    PacketFrame frame;
    memset(&frame, 0, sizeof frame);
    memcpy(&frame, datagram, size_t(n));
    // The unsigned compare also catches negative lengths, which become large. Shorter datagrams
    // pass and depend on UsableLength in Dispatch.
    if (size_t(n) == dvr::kFrameBytes && uint32_t(frame.length) > dvr::kFileFrameLengthLimit) continue;
    Dispatch(slot, frame, size_t(n));
  }
  for (int i = 1; i <= kUdpSlots; ++i) {
    std::lock_guard<std::mutex> lock(slots_[i].upload_mutex);
    slots_[i].upload.Close();
  }
}

void UdpPeers::Dispatch(int slot, const PacketFrame& frame, size_t datagram_bytes) {
  Slot& s = slots_[slot];
  const int id = IdOf(slot);
  if (dvr::IsSequenced(frame.command)) {
    Acknowledge(slot, dvr::SequencedCode(frame.command), dvr::SequenceOf(frame.command));
    return;
  }
  if (frame.command != dvr::kCmdUdpKeepAlive) NotifyReceive(id, frame);
  const size_t length = dvr::UsableLength(frame.length);
  switch (frame.command) {
    case dvr::kCmdFileRequest:
      StartDownload(slot, MakeFileRequest(id, frame.payload));
      break;
    case dvr::kCmdUploadOpen: {
      std::lock_guard<std::mutex> lock(s.upload_mutex);
      char path[dvr::kRequestPathMax + 1];
      if (!s.upload.open() && dvr::RequestPath(frame.payload, length, path, sizeof path)) s.upload.Create(path);
      break;
    }
    case dvr::kCmdUploadEndClose:
    case dvr::kCmdFileEnd: {
      std::lock_guard<std::mutex> lock(s.upload_mutex);
      s.upload.Close();
      break;
    }
    case dvr::kCmdFileData: {
      std::lock_guard<std::mutex> lock(s.upload_mutex);
      s.upload.Append(frame.payload, length);  // errors are not reported over UDP
      break;
    }
    case dvr::kCmdLogin: {
      LoginPayload login;
      memcpy(&login, frame.payload, sizeof login);
      int verdict = 0;
      sockaddr_in peer;
      uint32_t generation;
      // Taken before Verify, which may take the host a while: the reply goes to the peer that
      // asked, and FreeSlot spares a slot that has changed hands.
      if (!PeerOf(slot, &peer, &generation)) break;
      if (Verify(login, &verdict)) {
        PacketFrame reply = dvr::MakeFileIntFrame(dvr::kCmdLoginReply, verdict);
        // A 136-byte login gets 12 bytes, the 8-byte header and the 4-byte verdict; other sizes
        // get the full 520.
        size_t reply_bytes = datagram_bytes == size_t(kLoginDatagram) ? size_t(kLoginReplyShort) : sizeof reply;
        SendTo(id, peer, &reply, reply_bytes);
      }
      FreeSlot(slot, generation);  // a login is answered once and the peer forgotten
      break;
    }
    case dvr::kCmdCustom: {
      if (!HasCustomReceive()) break;
      int32_t kind = 0;
      memcpy(&kind, frame.payload, sizeof kind);
      if (kind == kSearchPayloadKind) {
        // A search may take the host a while: it gets a thread of its own
        // so the receive loop keeps serving acknowledgements.
        auto task = std::make_shared<PacketFrame>(frame);
        server_.threads().Spawn([id, task, length] { NotifyCustom(id, task->payload, int(length)); });
      } else {
        NotifyCustom(id, frame.payload, int(length));
      }
      break;
    }
    default:
      break;
  }
}

void UdpPeers::Acknowledge(int slot, int code, int sequence) {
  Slot& s = slots_[slot];
  switch (code) {
    case dvr::kCmdUdpAck: {
      std::lock_guard<std::mutex> lock(s.queue_mutex);
      // Accepts the packet at the front and no other, so a repeated or early acknowledgement
      // changes nothing. With 0, 1, 2 queued, a 1 is ignored until 0 has been acknowledged.
      if (sequence == s.expected_ack && !s.resend.empty()) {
        s.expected_ack = (s.expected_ack + 1) % kSequences;
        s.pool.push_back(std::move(s.resend.front()));
        s.resend.pop_front();
      }
      break;
    }
    case dvr::kCmdUdpAckUpTo: {
      std::lock_guard<std::mutex> lock(s.queue_mutex);
      // Drops packets from the front up to the one named, which stays: 5 removes 0 to 4. A
      // sequence that isn't queued empties the queue.
      for (size_t n = s.resend.size(); n && s.resend.front()->sequence != sequence; --n) {
        s.pool.push_back(std::move(s.resend.front()));
        s.resend.pop_front();
      }
      break;
    }
    case dvr::kCmdUdpCustomAck:
      s.custom_ack = sequence;
      break;
    default:
      break;
  }
}

// Makes the new transfer current, tells the old one to stop and starts a thread that waits for it.
// The chain of waits keeps one SendFile at a time on a slot's resend queue and expected_ack.
void UdpPeers::StartDownload(int slot, const FileRequest& request) {
  Slot& s = slots_[slot];
  auto transfer = std::make_shared<Transfer>();
  if (!PeerOf(slot, &transfer->peer, &transfer->generation)) return;
  std::shared_ptr<Transfer> replaced;
  {
    std::lock_guard<std::mutex> lock(s.transfer_mutex);
    replaced = s.current;
    s.current = transfer;
  }
  s.transfer_active = true;
  if (replaced) replaced->keep_sending = false;
  // The old download is waited for on the new one's thread, so the receive
  // loop never stops serving the other peers.
  server_.threads().Spawn([this, slot, transfer, replaced, request] {
    if (replaced) replaced->WaitDone();
    SendFile(slot, *transfer, request);
    Slot& s = slots_[slot];
    {
      std::lock_guard<std::mutex> lock(s.transfer_mutex);
      // A transfer that has been replaced must leave current and transfer_active to its successor,
      // or the sweep could take a busy peer for a silent one.
      if (s.current == transfer) {
        s.current.reset();
        s.transfer_active = false;
      }
    }
    transfer->MarkDone();
  });
}

size_t UdpPeers::QueueSize(int slot) {
  std::lock_guard<std::mutex> lock(slots_[slot].queue_mutex);
  return slots_[slot].resend.size();
}

bool UdpPeers::QueueAndSend(int slot, Transfer& transfer, const PacketFrame& frame, int sequence) {
  Slot& s = slots_[slot];
  {
    std::lock_guard<std::mutex> lock(s.queue_mutex);
    std::unique_ptr<Packet> copy;
    if (!s.pool.empty()) {
      copy = std::move(s.pool.back());
      s.pool.pop_back();
    } else {
      copy = std::make_unique<Packet>();
    }
    copy->sequence = sequence;
    memcpy(copy->bytes.data(), &frame, sizeof frame);
    // Queued before it is sent, so an acknowledgement that arrives at once finds it.
    s.resend.push_back(std::move(copy));
  }
  return SendTo(IdOf(slot), transfer.peer, &frame, sizeof frame) == int(sizeof frame);
}

void UdpPeers::ResendFront(int slot, Transfer& transfer, const Packet** resent) {
  Slot& s = slots_[slot];
  Packet copy;
  {
    std::lock_guard<std::mutex> lock(s.queue_mutex);
    if (s.resend.empty()) return;
    // Copied so that the send, which may wait up to 2 s, runs without the queue lock. The address
    // in resent serves for comparison; an empty queue leaves it unchanged.
    copy = *s.resend.front();
    *resent = s.resend.front().get();
  }
  SendTo(IdOf(slot), transfer.peer, copy.bytes.data(), copy.bytes.size());
}

// Waits until the queue is below 15, or empty after the final packet. Returns false when the tenth
// pass has gone by; a stop or a replacement returns true, and SendFile ends through its own
// checks.
bool UdpPeers::WaitForAcknowledgements(int slot, Transfer& transfer, bool final_packet) {
  Slot& s = slots_[slot];
  auto go_on = [&] { return server_.running() && transfer.keep_sending.load(); };
  auto settled = [&] {
    size_t n = QueueSize(slot);
    return final_packet ? n == 0 : n < kWaitAt;
  };
  for (int passes = 0;;) {
    for (int round = 0; round < kPollRounds; ++round) {
      if (!go_on()) return true;
      Sleep(10);
      if (settled()) return true;
    }
    ++passes;
    size_t m = QueueSize(slot);
    if (m == 0) return true;
    const Packet* last = nullptr;
    ResendFront(slot, transfer, &last);
    size_t resent = 1;
    int pauses = 0;
    // The next packet is resent once the front has changed, that is, once one was acknowledged:
    // with 5 to 14 queued, 5 goes out first, and 6 follows after 5 is acknowledged. 30 pauses
    // without a change end the pass.
    while (resent < m) {
      if (!go_on()) return true;
      const Packet* front = nullptr;
      {
        std::lock_guard<std::mutex> lock(s.queue_mutex);
        if (s.resend.empty()) return true;
        front = s.resend.front().get();
      }
      if (front == last) {
        Sleep(10);
        if (++pauses >= kStallPauses) break;  // back to polling
        continue;
      }
      ResendFront(slot, transfer, &last);
      ++resent;
      pauses = 0;
    }
    if (passes > kMaxPasses) return false;
  }
}

void UdpPeers::SendFile(int slot, Transfer& transfer, const FileRequest& request) {
  Slot& s = slots_[slot];
  const int id = IdOf(slot);
  char path[dvr::kRequestPathMax + 1];
  DownloadOpen opened;
  if (dvr::RequestPath(request.payload, sizeof request.payload, path, sizeof path)) opened = OpenDownload(path);
  if (opened.fd < 0) {
    PacketFrame refused = dvr::MakeFileIntFrame(dvr::kCmdFileError, opened.error_code);
    SendTo(id, transfer.peer, &refused, sizeof refused);
  } else {
    DownloadReader reader(opened.fd);
    {
      std::lock_guard<std::mutex> lock(s.queue_mutex);
      // Leftovers of an earlier download on this slot would match the wrong acknowledgements, so
      // the queue starts empty and counting at 0. A replaced sender has finished by now.
      s.expected_ack = 0;
      s.resend.clear();
      s.pool.clear();
    }
    uint32_t size = 0xFFFFFFFFu;
    if (!reader.Size(&size)) {
      server_.SetLastError(errno);
      size = 0xFFFFFFFFu;
    }
    FileInfoPayload info = MakeFileInfo(size, path);
    int sequence = 0;
    PacketFrame header = dvr::MakeFileFrame(dvr::MakeSequenced(dvr::kCmdFileInfo, sequence), &info, sizeof info);
    bool sending = QueueAndSend(slot, transfer, header, sequence);
    while (sending && server_.running() && transfer.keep_sending && StillOwned(slot, transfer.generation)) {
      const uint8_t* piece = nullptr;
      int n = reader.NextPiece(&piece);
      if (n < 0) break;  // a read error ends the transfer without 111
      sequence = (sequence + 1) % kSequences;
      // End of file shows as an empty piece: 1025 bytes give 512, 512, 1 and then 0, which becomes
      // the 111.
      const bool final_packet = n == 0;
      PacketFrame frame =
          final_packet ? dvr::MakeFileFrame(dvr::MakeSequenced(dvr::kCmdFileEnd, sequence))
                       : dvr::MakeFileFrame(dvr::MakeSequenced(dvr::kCmdFileData, sequence), piece, size_t(n));
      QueueAndSend(slot, transfer, frame, sequence);  // a lost send stays queued for a resend
      size_t queued = QueueSize(slot);
      if (queued > kPauseAbove) Sleep(10);
      if (queued >= kWaitAt || final_packet) {
        if (!WaitForAcknowledgements(slot, transfer, final_packet)) break;
      }
      if (final_packet) break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(s.queue_mutex);
    s.pool.clear();
  }
  // A download that was not replaced ends the peer's visit: the next
  // datagram from it counts as a new peer.
  if (transfer.keep_sending) FreeSlot(slot, transfer.generation);
}

// Sends one payload and waits for its acknowledgement: up to 20 looks 10 ms apart, one resend,
// then up to 10 more. An unanswered payload still returns length; 0 means an id without a peer or
// a failed send.
int UdpPeers::SendCustom(int client, const void* data, int length) {
  const int slot = SlotOf(client);
  sockaddr_in peer;
  uint32_t generation;
  if (slot == 0 || !PeerOf(slot, &peer, &generation)) return 0;
  Slot& s = slots_[slot];
  int sequence = s.custom_sequence.load();
  // Host threads may send at the same time; the exchange gives each its own sequence, and 63 is
  // followed by 0.
  while (!s.custom_sequence.compare_exchange_weak(sequence, (sequence + 1) % kCustomSequences)) {
  }
  PacketFrame frame = dvr::MakeFileFrame(dvr::MakeSequenced(dvr::kCmdCustom, sequence), data, size_t(length));
  // Cleared before the send: an acknowledgement left from the last use of this number, 64 payloads
  // ago, must not count for this one.
  s.custom_ack = -1;
  const size_t bytes = size_t(length) + dvr::kFrameHeaderBytes;
  int sent = SendTo(client, peer, &frame, bytes);
  if (sent != int(bytes) && sent != int(sizeof frame)) return 0;
  for (int i = 0; i < 20; ++i) {
    Sleep(10);
    if (s.custom_ack.load() == sequence) return length;
  }
  if (SendTo(client, peer, &frame, bytes) != int(bytes)) return 0;
  for (int i = 0; i < 10 && s.custom_ack.load() != sequence; ++i) Sleep(10);
  return length;
}

}  // namespace ostrel
