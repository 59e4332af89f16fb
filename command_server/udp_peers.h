// The UDP side of the file server. Peers have no connection, so each new
// address takes one of 512 slots and is named by the UDP socket + slot x
// 1000000. One thread receives every datagram; downloads run on threads of
// their own and are made reliable by sequence numbers, a resend queue of
// unacknowledged packets and a bounded number of resend passes.
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "command_frame.h"
#include "file_server.h"
#include "platform/types.h"
#include "upload_file.h"

namespace ostrel {

constexpr int kUdpSlots = 512;
constexpr int kUdpIdScale = 1000000;

class UdpPeers {
 public:
  explicit UdpPeers(FileServer& server);
  ~UdpPeers();
  UdpPeers(const UdpPeers&) = delete;
  UdpPeers& operator=(const UdpPeers&) = delete;

  // The socket at the port; false with the error in *error.
  bool Open(int port, int* error);
  void RunReceiveLoop();
  // Wakes the receive loop so it sees the server stopping.
  void Wake();
  // After every thread has ended: every slot free again.
  void ResetSlots();

  int SendCustom(int client, const void* data, int length);

 private:
  struct Packet {
    int sequence = 0;
    std::array<uint8_t, dvr::kFrameBytes> bytes{};
  };
  // One download to one peer. It keeps a copy of the peer's address and the
  // slot's generation, so a slot freed and taken by another peer meanwhile
  // never receives the old peer's file.
  struct Transfer {
    sockaddr_in peer{};
    uint32_t generation = 0;
    std::atomic<bool> keep_sending{true};
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    void MarkDone();
    void WaitDone();
  };
  struct Slot {
    // Under table_mutex_:
    sockaddr_in peer{};
    bool in_use = false;
    uint32_t generation = 0;
    // Single values read and written by several threads:
    std::atomic<DWORD> last_seen{0};
    std::atomic<bool> transfer_active{false};
    std::atomic<int> custom_sequence{0};
    std::atomic<int> custom_ack{-1};
    // Under queue_mutex: the packets sent and not yet acknowledged, in order.
    std::mutex queue_mutex;
    std::deque<std::unique_ptr<Packet>> resend;
    std::vector<std::unique_ptr<Packet>> pool;
    int expected_ack = 0;
    // Under transfer_mutex: the download now running for the peer.
    std::mutex transfer_mutex;
    std::shared_ptr<Transfer> current;
    // Under upload_mutex: the peer's upload.
    std::mutex upload_mutex;
    UploadFile upload;
  };

  int IdOf(int slot) const { return fd_ + slot * kUdpIdScale; }
  int SlotOf(int client) const;
  int FindOrTakeSlot(const sockaddr_in& from);
  // Frees the slot if it still belongs to `generation`; true when it did.
  bool FreeSlot(int slot, uint32_t generation);
  bool PeerOf(int slot, sockaddr_in* peer, uint32_t* generation);
  bool StillOwned(int slot, uint32_t generation);
  void Sweep();

  void Dispatch(int slot, const PacketFrame& frame, size_t datagram_bytes);
  void Acknowledge(int slot, int code, int sequence);
  void StartDownload(int slot, const FileRequest& request);
  void SendFile(int slot, Transfer& transfer, const FileRequest& request);
  bool QueueAndSend(int slot, Transfer& transfer, const PacketFrame& frame, int sequence);
  bool WaitForAcknowledgements(int slot, Transfer& transfer, bool final_packet);
  size_t QueueSize(int slot);
  void ResendFront(int slot, Transfer& transfer, const Packet** resent);

  // Sends `length` bytes to the peer, waiting up to 2 s for room; the bytes
  // sent, 0 on the time-out, -1 on an error. Complete sends reach the send
  // callback under the client id.
  int SendTo(int client, const sockaddr_in& peer, const void* data, size_t length);

  FileServer& server_;
  int fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::mutex table_mutex_;
  std::map<uint64_t, int> slot_by_peer_;
  int slots_in_use_ = 0;
  std::unique_ptr<Slot[]> slots_;  // 1..512; 0 unused
};

}  // namespace ostrel
