// A channel's user list: 64 user slots, the channel's stream header, the
// last main key frame and the frame after it for viewers who join between
// key frames, the channel's multicast socket and multicast sender, and the
// channel's sub-stream load counts.
//
// Every unit the host writes is fanned out here to the users' senders, and
// every data packet a sender makes goes out through SendPacket.
//
// Locking: the list lock guards the slots, the header and the frame stores.
// It is never held while a sender is stopped, while a blocking send runs,
// during the activation pause or while a host callback runs: the list hands
// such work back to its caller (pending header sends, removed users) or does
// it after unlocking.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/client_load.h"
#include "base/connection.h"
#include "base/multicast_socket.h"
#include "live_stream/net_protocol.h"
#include "platform/types.h"
#include "sender/client_sender.h"
#include "stream_header.h"

namespace castrel {

// How a user was added: the delivery path and the stream it gets.
enum UserType : int {
  kUserUdp = 0,         // UDP, acknowledged, sub stream
  kUserTcpLocal = 1,    // TCP from inside the local networks, main stream
  kUserMulticast = 2,   // the channel's multicast group
  kUserTcpOutside = 11  // TCP from outside, sub stream
};

enum SlotState : uint8_t {
  kSlotFree = 0,
  kSlotReserved = 1,
  kSlotActivating = 2,  // between the ownership check of an add and its end
  kSlotActive = 3,
  kSlotDeleting = 4,
};

// A header message waiting to be sent on a login connection. Sends run after
// the list lock (and the library lock) are let go.
struct PendingSend {
  ConnectionPtr connection;
  CommandMessage message;
};

// What a removed user leaves for the server to settle: connections to
// release and the counts it was part of.
struct RemovedUser {
  bool removed = false;  // false: the slot was already free
  bool wasActive = false;
  uint8_t connectType = 0;  // from the Request
  int userType = -1;        // UserType once added
  bool countedInLoad = false;
  bool paused = false;
  ConnectionPtr loginConnection;
  ConnectionPtr dataConnection;
};

// The fields of an add besides the slot index.
struct AddRequest {
  int index = -1;
  uint8_t clientId = 0;
  uint32_t sourceAddress = 0;  // host order; must be the login's address
  ConnectionPtr dataConnection;
  const char* addressText = "";
  int port = 0;
  int userType = kUserTcpLocal;
  bool sendHeader = true;
  uint32_t furtherChannels = 0;
};

// The result of pausing or resuming one user.
struct PauseOutcome {
  bool changed = false;
  bool countedInLoad = false;
  uint8_t connectType = 0;
};

class UserList : public SenderPort {
 public:
  static constexpr int kSlots = kMaxUsersPerChannel;
  static constexpr int kDefaultBufferCount = 200;
  static constexpr size_t kKeyFrameStart = 10240;
  static constexpr size_t kAfterKeyStart = 5120;
  static constexpr DWORD kActivationPauseMs = 200;
  static constexpr DWORD kSendStopMs = 3000;
  // A UDP user that logged in by datagram is sent its stream only this long
  // before its address has answered (a status report or acknowledgement);
  // unanswered, it is dropped, so that forged datagrams cannot aim a stream
  // at an address that never asked for it. Logins over TCP have shown their
  // address by the connection.
  static constexpr DWORD kUnconfirmedUdpMs = 3000;

  explicit UserList(int channel);
  ~UserList() override;
  UserList(const UserList&) = delete;
  UserList& operator=(const UserList&) = delete;

  int channel() const { return channel_; }

  // Group set-up: group text (16 bytes read), port and client time-out; load
  // counts and sends in progress zeroed; the list becomes active; the frame
  // stores start empty again.
  void SetUp(const char* groupText, uint16_t groupPort, int clientTimeoutSeconds);
  void SetTtl(uint8_t ttl);
  // When every slot is free: the queue length of future senders; else false.
  bool SetBufferCount(int count);
  void GetGroup(char* groupText /* 17 bytes */, uint16_t* port) const;

  // Reserves the first free slot for a login; -1 when all 64 are in use.
  // The reservation remembers who made it: only an activation that carries
  // the same client id and connect type and comes from the same address can
  // take it over.
  int Reserve(uint8_t connectType, const ConnectionPtr& loginConnection, uint32_t loginAddress, uint8_t clientId);
  // True when slot index is reserved by exactly this client (the address
  // and client id of the login; for the data connection, which is new).
  bool IsReservedBy(int index, uint8_t clientId, uint8_t connectType, uint32_t sourceAddress) const;
  // As IsReservedBy, for a command on a command path: a login made on a TCP
  // command connection counts only on that connection (via).
  bool IsReservedFor(int index, uint8_t clientId, uint8_t connectType, const Connection* via,
                     uint32_t sourceAddress) const;
  // True when slot index is active and the command came from its login: on
  // the login's TCP command connection when it had one, else from its address.
  bool IsActiveFrom(int index, const Connection* via, uint32_t sourceAddress) const;

  // Activates a reserved slot (see the .cpp for the order of the steps). The
  // slot index, or -1 (the slot then stays reserved, or is already gone).
  // loginConnection receives the slot's login connection.
  int Add(const AddRequest& request, ConnectionPtr* loginConnection);

  // Frees a slot; its sender is stopped before this returns (outside the lock).
  RemovedUser Delete(int index);
  // Drops every user and deactivates the list until the next SetUp.
  std::vector<RemovedUser> Reset();

  // One host unit. Header messages for login connections are returned in
  // pending (to be sent by the caller after every lock is let go).
  void Write(const uint8_t* bytes, size_t length, int type, std::vector<PendingSend>* pending);

  // 1 when a TCP user's address matches: 2 when that user is counted in the
  // load, 1 otherwise, 0 for no match; examined counts the TCP users looked at.
  int FindByAddress(const char* addressText, int* examined) const;

  void Refresh(int index);
  bool Expired(int index, DWORD now) const;
  // True for an active UDP user whose address has not answered within
  // kUnconfirmedUdpMs of its activation.
  bool Unconfirmed(int index, DWORD now) const;
  SlotState StateOf(int index) const;
  bool HasUsers() const { return user_count_.load() > 0; }
  int userCount() const { return user_count_.load(); }

  void Status(int index, uint8_t kind, const ClientStatusMsg& status);
  // kind 2 is ignored; flag 0 stops sending for 3 s.
  void SetTransmit(int index, uint8_t kind, uint8_t flag);
  PauseOutcome PauseResume(int index, uint8_t kind, bool resume);
  // The user's keep-alive count and queue after a pause of a user counted
  // in the load (the server settles the load before this).
  void StartKeepAlive(int index);

  // Active users, with 101 for a slow-link user (MP4_ServerGetState).
  int ActiveCount(bool weighSlowLink) const;

  // SenderPort: one packet of a user (or of the multicast group, slot 255).
  int SendPacket(int slot, uint8_t* packet, size_t n) override;
  // A frame's packets: one bounded send on TCP, one sendmmsg batch for the
  // multicast group, one packet at a time for UDP users.
  SendOutcome SendPackets(int slot, uint8_t* packets, int count, size_t packetSize) override;
  // The writing thread's own send of a frame to a TCP user (never waits,
  // never takes the list lock), and the sender thread's send of its rest.
  bool CanTrySend(int slot) override;
  int TrySendPackets(int slot, uint8_t* packets, int count, size_t packetSize, size_t* taken) override;
  int FinishPackets(int slot, uint8_t* packets, int count, size_t packetSize, size_t taken) override;
  void Pause(DWORD ms) override;

  // Load counts, changed under the server's load lock.
  ChannelLoad load;
  std::atomic<int> udpSubUsers{0};
  std::atomic<int> wanTcpSubUsers{0};
  std::atomic<int> tcpUsers{0};
  bool HasSubStreamUsers() const { return udpSubUsers.load() + wanTcpSubUsers.load() > 0; }

  // Read-outs for tests and the state query.
  dvr::SystemHeader header() const;
  uint32_t packetsSent() const { return packets_sent_.load(); }
  uint32_t unitsWritten() const { return units_written_.load(); }
  bool active() const { return active_.load(); }
  int listKind() const;
  uint16_t bufferCount() const;

 private:
  struct Slot {
    std::unique_ptr<ClientSender> sender;
    ConnectionPtr loginConnection;
    ConnectionPtr dataConnection;
    char address[kAddressTextSize + 1] = {};
    int port = 0;
    uint8_t connectType = 0;
    uint8_t state = kSlotFree;
    uint8_t transmit = 0;
    int keepAliveCount = 0;
    int paused = 0;
    DWORD stopTick = 0;
    DWORD keyFrameTick = 0;
    bool synchronised = false;
    bool waitingForKey = false;
    uint8_t clientId = 0;
    bool started = false;
    bool inStep = false;
    int skippedFrames = 0;
    bool countedInLoad = false;
    int userType = -1;
    // Who made the reservation.
    uint32_t loginAddress = 0;
    uint8_t loginClientId = 0;
    // Set at each reservation: an add that lost its slot (to a reset or a
    // delete and a new reservation) notices it.
    uint64_t ticket = 0;
    // Whether the user's address has answered (always, for TCP logins) and
    // when the user became active.
    bool confirmed = true;
    DWORD activeTick = 0;
  };

  // What a sender needs of its slot for each packet, kept apart from the
  // slot so that packets do not wait for the list lock (which the channel's
  // writes hold while they fan a unit out). Set under the list lock by
  // PublishLocked whenever the slot's state, transmit flag or connection
  // changes.
  struct SendView {
    std::mutex lock;
    ConnectionPtr connection;  // null while the slot may not be sent to
    uint8_t clientId = 0;
    bool tcp = false;
    std::atomic<bool> sendEnabled{false};
    std::atomic<DWORD> lastActivity{0};  // last sign of life
  };
  void PublishLocked(int index);
  static bool FromLogin(const Slot& s, const Connection* via, uint32_t sourceAddress);

  void WriteHeaderLocked(const uint8_t* bytes, std::vector<PendingSend>* pending);
  void FanOutLocked(const uint8_t* bytes, size_t length, int type);
  void PutToSlotLocked(Slot& s, const uint8_t* bytes, size_t length, int type, bool* keepAliveCounted);
  static bool StoreFrame(std::vector<uint8_t>* store, size_t* storedLength, const uint8_t* bytes, size_t length);
  bool ValidIndex(int index) const { return index >= 0 && index < kSlots; }

  const int channel_;
  mutable std::mutex lock_;
  Slot slots_[kSlots];
  SendView views_[kSlots];
  std::atomic<int> user_count_{0};
  uint8_t list_kind_ = 255;
  int main_sequence_ = 0;
  int sub_sequence_ = 0;
  dvr::SystemHeader header_{};
  dvr::SystemHeader reduced_header_{};
  std::atomic<uint32_t> packets_sent_{0};
  std::atomic<uint32_t> units_written_{0};
  std::unique_ptr<MulticastSocket> multicast_socket_;
  std::unique_ptr<ClientSender> multicast_sender_;
  char group_text_[kAddressTextSize + 1] = {};
  uint16_t group_port_ = 0;
  uint8_t ttl_ = 32;
  uint16_t buffer_count_ = kDefaultBufferCount;
  int client_timeout_ = 60;
  std::atomic<int> sends_in_progress_{0};
  std::atomic<bool> active_{false};
  uint64_t next_ticket_ = 1;
  std::vector<uint8_t> key_frame_;
  size_t key_frame_length_ = 0;
  bool key_frame_fresh_ = false;
  std::vector<uint8_t> after_key_frame_;
  size_t after_key_length_ = 0;
};

}  // namespace castrel
