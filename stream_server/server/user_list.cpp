// A channel's user list: slots, late-joiner stores, unit fan-out and the
// send operation of the channel's senders.
#include "server/user_list.h"

#include <arpa/inet.h>

#include <cstring>

#include "Castrel.h"
#include "base/local_network.h"
#include "live_stream/wire.h"
#include "platform/clock.h"
#include "platform/kernel.h"
#include "server/multicast_loopback.h"

namespace castrel {

namespace {

// Header bytes a header write may change without it counting as a change:
// the reserved area and the audio flags word, which the list itself marks.
bool SameHeaderMasked(const uint8_t* a, const uint8_t* b) {
  for (size_t i = 0; i < dvr::kSystemHeaderSize; ++i) {
    // WriteHeaderLocked sets bit 0 of stored byte 37 and sets or clears that of byte 36, so an
    // unchanged header would differ from the stored one here. If an incoming byte 37 is 0 and the
    // stored one is 1, comparing them would send the same head again on each write.
    if ((i >= 10 && i <= 17) || i == 36 || i == 37) continue;
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Counts sends in progress for the length of one SendPacket, so that a reset
// can wait for them.
class SendScope {
 public:
  // The destructor takes the count back on every way out of the scope, early returns included, so
  // Reset does not wait for a send that has ended.
  explicit SendScope(std::atomic<int>* counter) : counter_(counter) { counter_->fetch_add(1); }
  ~SendScope() { counter_->fetch_sub(1); }

 private:
  std::atomic<int>* counter_;
};

const uint8_t kKeepAliveFrame[4] = {0, 0, 0, 0};

}  // namespace

// reduced_header_ is derived from header_ and has to be computed again whenever header_ changes.
UserList::UserList(int channel) : channel_(channel) {
  std::memset(&header_, 0, sizeof(header_));
  header_.rate = 25;
  reduced_header_ = ReducedHeader(header_);
}

// The senders were started with a pointer to this list, so they must be stopped before its members
// go.
UserList::~UserList() { Reset(); }

// Opens the list: until active_ is set, Add fails, the send calls return early and written units
// are dropped. Slots are not touched here; clearing them is the work of Reset.
void UserList::SetUp(const char* groupText, uint16_t groupPort, int clientTimeoutSeconds) {
  std::lock_guard<std::mutex> guard(lock_);
  wire::GetText(reinterpret_cast<const uint8_t*>(groupText ? groupText : ""), kAddressTextSize, group_text_);
  group_port_ = groupPort;
  client_timeout_ = clientTimeoutSeconds;
  load = ChannelLoad{};
  udpSubUsers = 0;
  wanTcpSubUsers = 0;
  tcpUsers = 0;
  sends_in_progress_ = 0;
  active_ = true;
  // The vector's size is only room to copy into; key_frame_length_ says how many bytes are a
  // stored frame, and 0 means there is none.
  key_frame_.assign(kKeyFrameStart, 0);
  key_frame_length_ = 0;
  key_frame_fresh_ = false;
  after_key_frame_.assign(kAfterKeyStart, 0);
  after_key_length_ = 0;
}

void UserList::SetTtl(uint8_t ttl) {
  std::lock_guard<std::mutex> guard(lock_);
  ttl_ = ttl;
}

// Refused while any slot is taken, because a sender receives the count once, when it is started.
bool UserList::SetBufferCount(int count) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const Slot& s : slots_)
    if (s.state != kSlotFree) return false;
  buffer_count_ = uint16_t(count);
  return true;
}

uint16_t UserList::bufferCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return buffer_count_;
}

// Copies the whole array, so groupText must have room for all of group_text_, whatever the length
// of the text.
void UserList::GetGroup(char* groupText, uint16_t* port) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::memcpy(groupText, group_text_, sizeof(group_text_));
  *port = group_port_;
}

int UserList::listKind() const {
  std::lock_guard<std::mutex> guard(lock_);
  // 255 stands for a list without users; otherwise it is the connect type of the user that found
  // the list empty.
  return list_kind_;
}

dvr::SystemHeader UserList::header() const {
  std::lock_guard<std::mutex> guard(lock_);
  return header_;
}

// ---- Reservation and ownership ------------------------------------------------

int UserList::Reserve(uint8_t connectType, const ConnectionPtr& loginConnection, uint32_t loginAddress,
                      uint8_t clientId) {
  std::lock_guard<std::mutex> guard(lock_);
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = slots_[i];
    if (s.state != kSlotFree) continue;
    s.state = kSlotReserved;
    s.connectType = connectType;
    s.loginConnection = loginConnection;
    s.loginAddress = loginAddress;
    s.loginClientId = clientId;
    // The ticket tells this reservation from a later one in the same slot. Add gives up the lock
    // several times and compares tickets to learn whether the slot is still the one it began with.
    s.ticket = next_ticket_++;
    // The first user decides the kind for the whole list, and FanOutLocked picks the multicast or
    // the per-slot path by it. It goes back to 255 when the last user is deleted or the list is
    // reset.
    if (list_kind_ == 255) list_kind_ = connectType;
    user_count_.fetch_add(1);
    return i;
  }
  return -1;
}

// A login made on a TCP command connection is the connection's: the
// commands about it count only when they come on that connection. A login
// made by datagram has only its address to go by.
bool UserList::FromLogin(const Slot& s, const Connection* via, uint32_t sourceAddress) {
  // The very same connection object is required, so a second connection from the same address does
  // not pass.
  if (s.loginConnection) return via == s.loginConnection.get();
  return s.loginAddress == sourceAddress;
}

// Goes by the address alone, even for a login that has a command connection; IsReservedFor also
// demands that connection.
bool UserList::IsReservedBy(int index, uint8_t clientId, uint8_t connectType, uint32_t sourceAddress) const {
  if (!ValidIndex(index)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  const Slot& s = slots_[index];
  return s.state == kSlotReserved && s.loginClientId == clientId && s.connectType == connectType &&
         s.loginAddress == sourceAddress;
}

bool UserList::IsReservedFor(int index, uint8_t clientId, uint8_t connectType, const Connection* via,
                             uint32_t sourceAddress) const {
  if (!ValidIndex(index)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  const Slot& s = slots_[index];
  return s.state == kSlotReserved && s.loginClientId == clientId && s.connectType == connectType &&
         s.loginAddress == sourceAddress && FromLogin(s, via, sourceAddress);
}

bool UserList::IsActiveFrom(int index, const Connection* via, uint32_t sourceAddress) const {
  if (!ValidIndex(index)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  const Slot& s = slots_[index];
  return s.state == kSlotActive && s.loginAddress == sourceAddress && FromLogin(s, via, sourceAddress);
}

// ---- Add ----------------------------------------------------------------------
// 1. Under the lock: the slot must be reserved by this client; it becomes
//    activating (the time-out pass leaves it alone, nobody else can take it).
// 2. Multicast users share the channel's group socket and sender, made on
//    the first one; other users get a sender of their own, made unlocked.
// 3. The stream head goes to the login connection, then the activation
//    pause, both unlocked, so that the channel's writes go on meanwhile.
// 4. Under the lock again: active, with the flags of its stream. A reset
//    that came in between wins: the add then fails.
int UserList::Add(const AddRequest& r, ConnectionPtr* loginConnection) {
  if (!ValidIndex(r.index)) return -1;
  // Both TCP user types, local and outside, need a slot reserved for TCP.
  const uint8_t wantedConnect = r.userType == kUserUdp         ? kConnectUdp
                                : r.userType == kUserMulticast ? kConnectMulticast
                                                               : kConnectTcp;
  std::unique_ptr<ClientSender> oldSender;
  std::unique_ptr<ClientSender> sender;
  dvr::SystemHeader header;
  uint64_t ticket;
  int bufferCount;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!active_) return -1;
    Slot& s = slots_[r.index];
    if (s.state != kSlotReserved || s.loginClientId != r.clientId || s.connectType != wantedConnect ||
        s.loginAddress != r.sourceAddress)
      return -1;
    s.state = kSlotActivating;
    views_[r.index].lastActivity = GetTickCount();
    wire::GetText(reinterpret_cast<const uint8_t*>(r.addressText ? r.addressText : ""), kAddressTextSize,
                  s.address);
    s.clientId = r.clientId;
    s.port = r.port;
    s.dataConnection = r.dataConnection;
    views_[r.index].sendEnabled = true;
    s.userType = r.userType;
    // A sender left in the slot is only moved out here and stopped after the lock is released. The
    // group sender's send path takes lock_, so no Stop in this class is called with it held.
    oldSender = std::move(s.sender);
    header = header_;
    ticket = s.ticket;
    bufferCount = buffer_count_;

    if (r.userType == kUserMulticast) {
      // Socket and sender are made separately, so if the socket joins but the sender does not
      // start, the socket is kept and the next attempt makes only the sender.
      bool ok = true;
      if (!multicast_socket_) {
        auto socket = std::make_unique<MulticastSocket>();
        if (socket->Join(uint16_t(r.port), group_text_, group_port_, ttl_, false, MulticastThroughLoopback()))
          multicast_socket_ = std::move(socket);
        else
          ok = false;
      }
      if (ok && !multicast_sender_) {
        auto group = std::make_unique<ClientSender>(header_);
        if (group->Start(this, kMulticastSlot, buffer_count_, false, channel_)) {
          multicast_sender_ = std::move(group);
        } else {
          ok = false;
        }
      }
      if (!ok) {
        // Back to reserved rather than free: the login still holds the slot, and the same client
        // can try again.
        s.state = kSlotReserved;
        s.dataConnection.reset();
        return -1;
      }
      multicast_sender_->SetHeader(header_);
    }
  }
  if (oldSender) oldSender->Stop();

  if (r.userType != kUserMulticast) {
    sender = std::make_unique<ClientSender>(header);
    if (!sender->Start(this, r.index, bufferCount, r.userType == kUserUdp, channel_)) {
      sender->Stop();
      std::lock_guard<std::mutex> guard(lock_);
      Slot& s = slots_[r.index];
      // While the sender was starting, the slot may have been deleted and reserved anew. With
      // ticket 7 in hand and 8 in the slot, the state belongs to somebody else and must be left
      // alone.
      if (s.ticket == ticket && s.state == kSlotActivating) {
        s.state = kSlotReserved;
        s.dataConnection.reset();
      }
      return -1;
    }
  }

  ConnectionPtr login;
  CommandMessage headMessage{};
  bool lost = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    Slot& s = slots_[r.index];
    if (s.ticket != ticket || s.state != kSlotActivating) lost = true;
    if (!lost && sender) {
      // The sender was built from a copy of the header taken before the lock was released; a
      // header written since then is caught up with here.
      sender->SetHeader(header_);
      s.sender = std::move(sender);
    }
    login = s.loginConnection;
    if (!lost && r.sendHeader) {
      StreamHeadMsg head;
      head.clientId = r.clientId;
      // The same two user types are put on the sub-stream below, and they get the reduced header
      // in their stream head.
      const bool reduced = r.userType == kUserUdp || r.userType == kUserTcpOutside;
      reduced_header_ = ReducedHeader(header_);
      head.header = reduced ? reduced_header_ : header_;
      headMessage = BuildStreamHead(head);
    }
  }
  if (lost) {
    if (sender) sender->Stop();
    return -1;
  }
  if (login && r.sendHeader) login->QueueMessage(headMessage.data(), headMessage.size());
  // The slot is still activating during the pause, so FanOutLocked passes it by and no unit is
  // queued for this user yet.
  Pause(kActivationPauseMs);

  {
    std::lock_guard<std::mutex> guard(lock_);
    Slot& s = slots_[r.index];
    // Nothing to clean up on this path: the sender already belongs to the slot, so whoever took
    // the slot away has also taken and stopped the sender.
    if (s.ticket != ticket || s.state != kSlotActivating) return -1;
    // With started false, the first unit after this sends the user through the key frame branch of
    // PutToSlotLocked.
    s.started = false;
    s.inStep = false;
    s.state = kSlotActive;
    s.transmit = 1;
    s.keepAliveCount = 0;
    s.paused = 0;
    s.waitingForKey = false;
    s.synchronised = false;
    s.countedInLoad = false;
    if (r.userType == kUserUdp || r.userType == kUserTcpOutside) {
      // Sub-stream users wait for the next sub-stream key frame; the stored
      // main key frame is not theirs.
      s.started = true;
      s.inStep = true;
      s.waitingForKey = true;
      // More than bookkeeping: PutToSlotLocked reads this flag to decide whether the user gets
      // sub-stream or main stream units.
      s.countedInLoad = true;
    }
    views_[r.index].lastActivity = GetTickCount();
    s.activeTick = GetTickCount();
    // A UDP user whose login came by datagram has not yet proved that its address answers. It
    // stays unconfirmed until Status is called for it, and Unconfirmed reports it once
    // kUnconfirmedUdpMs has passed.
    s.confirmed = r.userType != kUserUdp || s.loginConnection != nullptr;
    // Only now can SendPackets find the data connection; before this its view of the slot was
    // empty.
    PublishLocked(r.index);
  }
  if (loginConnection) *loginConnection = login;
  return r.index;
}

// ---- Delete and reset -----------------------------------------------------------

RemovedUser UserList::Delete(int index) {
  // Works in two locked steps with the sender's stop between them. The deleting state holds the
  // slot meanwhile, so Reserve cannot hand it out before it has been cleared.
  RemovedUser out;
  if (!ValidIndex(index)) return out;
  std::unique_ptr<ClientSender> sender;
  std::unique_ptr<ClientSender> groupSender;
  std::unique_ptr<MulticastSocket> groupSocket;
  {
    std::lock_guard<std::mutex> guard(lock_);
    Slot& s = slots_[index];
    // Of two calls for the same slot only one gets past this point; the other returns with removed
    // unset, so the caller does not undo the user's counts twice.
    if (s.state == kSlotFree || s.state == kSlotDeleting) return out;
    out.removed = true;
    out.wasActive = s.state == kSlotActive;
    out.connectType = s.connectType;
    out.userType = s.userType;
    out.countedInLoad = s.countedInLoad;
    out.paused = s.paused != 0;
    views_[index].lastActivity = GetTickCount();
    s.state = kSlotDeleting;
    // Publishing a slot that is not active empties its view, which makes further SendPackets calls
    // for it return at once.
    PublishLocked(index);
    sender = std::move(s.sender);
  }
  // The sender may be inside SendPacket for this slot; it sees the slot as
  // being deleted and lets go at once.
  if (sender) sender->Stop();
  {
    std::lock_guard<std::mutex> guard(lock_);
    Slot& s = slots_[index];
    out.loginConnection = std::move(s.loginConnection);
    out.dataConnection = std::move(s.dataConnection);
    s = Slot{};
    PublishLocked(index);
    // fetch_sub returns the value before the subtraction, so 1 means that the last user has just
    // gone and the group socket and sender can go as well.
    if (user_count_.fetch_sub(1) == 1) {
      list_kind_ = 255;
      groupSender = std::move(multicast_sender_);
      groupSocket = std::move(multicast_socket_);
    }
  }
  // The sender is stopped before the socket because SendPackets uses a plain pointer to the socket
  // after releasing the lock.
  if (groupSender) groupSender->Stop();
  if (groupSocket) groupSocket->Stop();
  return out;
}

std::vector<RemovedUser> UserList::Reset() {
  // Turns new sends and new units away first, so that the count waited for below can run down. The
  // list stays closed until SetUp is called again.
  active_ = false;
  // Waits at most 10 times 100 ms, about a second, and then goes on even if a send is still
  // blocked.
  for (int i = 0; i < 10 && sends_in_progress_.load() > 0; ++i) Sleep(100);

  std::vector<RemovedUser> removed;
  std::vector<std::unique_ptr<ClientSender>> senders;
  std::unique_ptr<ClientSender> groupSender;
  std::unique_ptr<MulticastSocket> groupSocket;
  {
    std::lock_guard<std::mutex> guard(lock_);
    sends_in_progress_ = 0;
    load = ChannelLoad{};
    udpSubUsers = 0;
    wanTcpSubUsers = 0;
    tcpUsers = 0;
    for (int i = 0; i < kSlots; ++i) {
      Slot& s = slots_[i];
      // Reserved and activating slots are reported too, with wasActive false, so that the caller
      // can tell them from users that were receiving.
      if (s.state != kSlotFree) {
        RemovedUser u;
        u.removed = true;
        u.wasActive = s.state == kSlotActive;
        u.connectType = s.connectType;
        u.userType = s.userType;
        u.countedInLoad = s.countedInLoad;
        u.paused = s.paused != 0;
        u.loginConnection = std::move(s.loginConnection);
        u.dataConnection = std::move(s.dataConnection);
        removed.push_back(std::move(u));
      }
      if (s.sender) senders.push_back(std::move(s.sender));
      s = Slot{};
      PublishLocked(i);
    }
    groupSender = std::move(multicast_sender_);
    groupSocket = std::move(multicast_socket_);
    list_kind_ = 255;
    user_count_ = 0;
    main_sequence_ = 0;
    sub_sequence_ = 0;
    key_frame_.clear();
    // clear() alone keeps the memory; this asks for it to be given back while the channel is
    // closed. SetUp sizes the buffers again.
    key_frame_.shrink_to_fit();
    key_frame_length_ = 0;
    key_frame_fresh_ = false;
    after_key_frame_.clear();
    after_key_frame_.shrink_to_fit();
    after_key_length_ = 0;
  }
  for (auto& s : senders) s->Stop();
  if (groupSender) groupSender->Stop();
  if (groupSocket) groupSocket->Stop();
  return removed;
}

// ---- Write ------------------------------------------------------------------------

void UserList::Write(const uint8_t* bytes, size_t length, int type, std::vector<PendingSend>* pending) {
  // Header messages are collected in pending instead of being sent here, so that no connection is
  // written to while the list is locked. A header shorter than the system header is ignored.
  std::lock_guard<std::mutex> guard(lock_);
  if (type == MP4_SERVER_HEADER) {
    if (length >= dvr::kSystemHeaderSize) WriteHeaderLocked(bytes, pending);
    return;
  }
  FanOutLocked(bytes, length, type);
}

void UserList::WriteHeaderLocked(const uint8_t* bytes, std::vector<PendingSend>* pending) {
  uint8_t* stored = reinterpret_cast<uint8_t*>(&header_);
  // A header that differs only in the masked bytes is dropped whole: those bytes are not stored
  // either.
  if (SameHeaderMasked(bytes, stored)) return;
  std::memcpy(stored, bytes, dvr::kSystemHeaderSize);
  stored[37] |= 0x01;
  // Bit 0 of byte 36 follows the 16-bit value at offset 38: set when it is above zero, cleared
  // when it is zero, whatever the incoming header had there.
  if (wire::Get16(stored + 38) > 0)
    stored[36] |= 0x01;
  else
    stored[36] &= uint8_t(~0x01);
  reduced_header_ = ReducedHeader(header_);

  StreamHeadMsg head;
  head.header = header_;
  if (multicast_sender_) multicast_sender_->SetHeader(header_);
  for (Slot& s : slots_) {
    if (s.state != kSlotActive) continue;
    // Every sender follows the header (frame rate and audio counters);
    // the message goes to the users that have a command connection.
    if (s.sender) s.sender->SetHeader(header_);
    // A null pending only leaves the messages out; the header is still stored and passed to the
    // senders.
    if (s.loginConnection && pending) {
      head.clientId = s.clientId;
      pending->push_back(PendingSend{s.loginConnection, BuildStreamHead(head)});
    }
  }
}

// The buffer grows when needed but does not shrink, and storedLength carries the real size: a
// 60-byte frame in a 100-byte buffer leaves size() at 100 and the length at 60. On failure the
// length is not changed, so the old frame and its length still match.
bool UserList::StoreFrame(std::vector<uint8_t>* store, size_t* storedLength, const uint8_t* bytes, size_t length) {
  if (store->size() < length) {
    try {
      store->resize(length);
    } catch (const std::bad_alloc&) {
      return false;  // the old contents stay
    }
  }
  if (length) std::memcpy(store->data(), bytes, length);
  *storedLength = length;
  return true;
}

void UserList::FanOutLocked(const uint8_t* bytes, size_t length, int type) {
  if (!active_) return;
  const DWORD now = GetTickCount();

  if (list_kind_ == kConnectMulticast) {
    // A multicast group gets main stream units only; sub-stream units are dropped for it.
    if (type != MP4_SERVER_SUB_KEY && type != MP4_SERVER_SUB_OTHER && multicast_sender_)
      multicast_sender_->Put(channel_, 0, bytes, length, type);
  } else {
    for (int i = 0; i < kSlots; ++i) {
      Slot& s = slots_[i];
      // A stop asked for through SetTransmit runs out by itself after kSendStopMs. The unsigned
      // subtraction holds across a wrap of the tick count: a stop at 0xFFFFFFF0 seen at 0x10 is
      // 0x20, or 32 ms, old. Doing this before the fan-out lets the user have the present unit.
      if (s.state == kSlotActive && s.transmit == 0 && now - s.stopTick >= kSendStopMs) {
        s.transmit = 1;
        PublishLocked(i);
      }
    }
    if (type == MP4_SERVER_MAIN_KEY) {
      // Only a key frame that was really stored opens the way for a following frame. From key, A,
      // B, C the stores keep the key and A; B and C find the flag cleared.
      if (StoreFrame(&key_frame_, &key_frame_length_, bytes, length)) key_frame_fresh_ = true;
    } else if (type == MP4_SERVER_MAIN_OTHER && key_frame_fresh_) {
      StoreFrame(&after_key_frame_, &after_key_length_, bytes, length);
      key_frame_fresh_ = false;
    }
    // Shared by all slots of this unit, so that sub_sequence_ moves on once however many paused
    // users get a keep-alive frame.
    bool keepAliveCounted = false;
    for (Slot& s : slots_) {
      if (s.state != kSlotActive || !s.sender || s.transmit != 1) continue;
      PutToSlotLocked(s, bytes, length, type, &keepAliveCounted);
    }
  }
  // Each counter advances once per unit of its own stream and runs from 0 to 255, with 0 following
  // 255. Other unit types move neither.
  if (type == MP4_SERVER_SUB_KEY || type == MP4_SERVER_SUB_OTHER)
    sub_sequence_ = (sub_sequence_ + 1) % 256;
  else if (type == MP4_SERVER_MAIN_KEY || type == MP4_SERVER_MAIN_OTHER)
    main_sequence_ = (main_sequence_ + 1) % 256;
}

// Takes one unit through the slot's state. A main stream joiner gets the stored key frame, then
// the one frame stored after it, then nothing until a live key frame puts it in step. One that
// joins on a live key frame is in step at once. Sub-stream users start in step but wait for their
// own key frame.
void UserList::PutToSlotLocked(Slot& s, const uint8_t* bytes, size_t length, int type, bool* keepAliveCounted) {
  ClientSender& sender = *s.sender;
  const DWORD now = GetTickCount();

  // A paused user gets keep-alive frames only, one a second.
  if (s.paused) {
    // The count is 0 for a paused sub-stream user unless StartKeepAlive has set it, and such a
    // user gets nothing at all.
    if (s.keepAliveCount > 0) {
      int f = sender.framesPerSecond();
      // A rate below 1 would make the remainder below divide by zero or a negative number, so 12
      // stands in for it.
      if (f < 1) f = 12;
      // The count starts at 1, so the first unit after the pause triggers a frame; at 25 frames
      // per second the next ones come at 26 and 51.
      if (s.keepAliveCount % f == 1) {
        sender.Put(channel_, 0, kKeepAliveFrame, sizeof(kKeepAliveFrame), kUnitOtherFrame);
        if (!*keepAliveCounted) {
          sub_sequence_ = (sub_sequence_ + 1) % 256;
          *keepAliveCounted = true;
        }
      }
      ++s.keepAliveCount;
    }
    return;
  }

  if (!s.started) {
    s.started = true;
    if (type != MP4_SERVER_MAIN_KEY) {
      // The unit at hand is dropped: it depends on frames the user has not had, so the stored key
      // frame goes out in its place. If none is stored, nothing is sent and the user waits for a
      // live one.
      if (key_frame_length_ > 0) sender.Put(channel_, 0, key_frame_.data(), key_frame_length_, kUnitKeyFrame);
      s.skippedFrames = 0;
      s.inStep = false;
    } else {
      sender.Put(channel_, 0, bytes, length, kUnitKeyFrame);
      s.inStep = true;
      s.synchronised = false;
      s.keyFrameTick = now;
    }
    return;
  }

  if (s.inStep && !s.synchronised) {
    units_written_.fetch_add(1);
    // Not waiting means that the live key frame was the previous unit put to this user, so this
    // unit follows it directly.
    if (!s.waitingForKey) {
      sender.Put(channel_, 0, bytes, length, type);
      s.synchronised = true;
    } else if (s.countedInLoad) {
      // Everything before the sub-stream key frame is dropped. The key frame is passed on as an
      // ordinary key frame, the type a main stream user would get.
      if (type == MP4_SERVER_SUB_KEY) {
        sender.Put(channel_, 0, bytes, length, kUnitKeyFrame);
        s.synchronised = true;
        s.waitingForKey = false;
      }
    } else if (type == MP4_SERVER_MAIN_KEY) {
      sender.Put(channel_, 0, bytes, length, kUnitKeyFrame);
      s.synchronised = true;
      s.waitingForKey = false;
    }
    return;
  }

  if (s.inStep) {
    units_written_.fetch_add(1);
    int out = type;
    // The two streams are kept apart here: a sub-stream user skips main units and gets its own
    // relabelled as plain key and other frames, while a main stream user skips sub units.
    if (s.countedInLoad) {
      if (type == MP4_SERVER_MAIN_KEY || type == MP4_SERVER_MAIN_OTHER) return;
      if (type == MP4_SERVER_SUB_KEY) out = kUnitKeyFrame;
      if (type == MP4_SERVER_SUB_OTHER) out = kUnitOtherFrame;
    } else if (type == MP4_SERVER_SUB_KEY || type == MP4_SERVER_SUB_OTHER) {
      return;
    }
    sender.Put(channel_, 0, bytes, length, out);
    return;
  }

  // Waiting for the live key frame after the stored one.
  if (type == MP4_SERVER_MAIN_KEY) {
    sender.Put(channel_, 0, bytes, length, kUnitKeyFrame);
    s.inStep = true;
    s.synchronised = true;
    s.keyFrameTick = now;
    return;
  }
  // Sent once, on the first main frame after the stored key frame. With K1 and P1 stored, a user
  // who joins at P5 gets K1 then, P1 at P6 and nothing at P7; the next live key frame brings it in
  // step.
  if (type == MP4_SERVER_MAIN_OTHER && s.skippedFrames == 0 && after_key_length_ > 0)
    sender.Put(channel_, 0, after_key_frame_.data(), after_key_length_, kUnitOtherFrame);
  if (type == MP4_SERVER_MAIN_OTHER) ++s.skippedFrames;
}

// ---- Queries and per-user commands --------------------------------------------------

int UserList::FindByAddress(const char* addressText, int* examined) const {
  // Returns 0 for no match, 1 for a main stream user and 2 for a sub-stream user. The scan ends
  // once it has seen as many active TCP users as tcpUsers counts.
  std::lock_guard<std::mutex> guard(lock_);
  const int tcp = tcpUsers.load();
  if (tcp <= 0) return 0;
  int seen = 0;
  for (const Slot& s : slots_) {
    if (seen >= tcp) break;
    if (s.state != kSlotActive || (s.userType != kUserTcpLocal && s.userType != kUserTcpOutside)) continue;
    ++seen;
    // Added to, not set, so the caller must give it a starting value and can sum over several
    // lists.
    if (examined) ++*examined;
    if (std::strncmp(s.address, addressText, kAddressTextSize) == 0) return s.countedInLoad ? 2 : 1;
  }
  return 0;
}

void UserList::Refresh(int index) {
  if (!ValidIndex(index)) return;
  views_[index].lastActivity = GetTickCount();
}

bool UserList::Expired(int index, DWORD now) const {
  if (!ValidIndex(index)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  // The difference is taken in 32 bits so that it survives a tick wrap, then compared in 64 bits
  // so that a long time-out does not overflow. With 30 seconds, 30000 ms is not expired and 30001
  // is. The slot's state is not looked at.
  return int64_t(DWORD(now - views_[index].lastActivity.load())) > int64_t(client_timeout_) * 1000;
}

bool UserList::Unconfirmed(int index, DWORD now) const {
  if (!ValidIndex(index)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  const Slot& s = slots_[index];
  return s.state == kSlotActive && !s.confirmed && DWORD(now - s.activeTick) > kUnconfirmedUdpMs;
}

SlotState UserList::StateOf(int index) const {
  // An invalid index reads as a free slot, so callers need no range check of their own. The answer
  // is a snapshot and may be out of date once the lock is released.
  if (!ValidIndex(index)) return kSlotFree;
  std::lock_guard<std::mutex> guard(lock_);
  return SlotState(slots_[index].state);
}

void UserList::Status(int index, uint8_t kind, const ClientStatusMsg& m) {
  if (!ValidIndex(index)) return;
  std::lock_guard<std::mutex> guard(lock_);
  Slot& s = slots_[index];
  if (s.state != kSlotActive) return;
  views_[index].lastActivity = GetTickCount();
  // The server takes a status only from the user's own address (for a UDP
  // user, the address its stream goes to): that address has answered.
  s.confirmed = true;
  // Any other kind, or a user without a sender of its own, still counts as alive: activity and
  // confirmation are set above this line.
  if ((kind != kConnectUdp && kind != kConnectTcp) || !s.sender) return;
  if (m.subtype == kStatusReport) {
    s.sender->StatusTime(GetTickCount());
    s.sender->StatusReport(m.recvFrames, m.recvPackets, m.lostFrames, m.lostPackets, m.reserved, s.keepAliveCount);
  } else if (m.subtype == kStatusAck) {
    s.sender->Acknowledge(m.ackFrame, m.ackPackets, uint32_t(m.LostEntries()), m.lostList);
  }
}

void UserList::SetTransmit(int index, uint8_t kind, uint8_t flag) {
  if (!ValidIndex(index) || kind == kConnectMulticast) return;
  std::lock_guard<std::mutex> guard(lock_);
  Slot& s = slots_[index];
  if (s.state != kSlotActive || !s.sender) return;
  // The moment is kept because FanOutLocked lifts the stop by itself when kSendStopMs has passed.
  if (flag == 0) s.stopTick = GetTickCount();
  s.transmit = flag;
  // Empties or fills the send view as well, so a stop also holds for packets the sender has
  // already queued.
  PublishLocked(index);
}

// The view is not published again, so the data connection stays reachable: keep-alive frames to a
// paused user need it.
PauseOutcome UserList::PauseResume(int index, uint8_t kind, bool resume) {
  PauseOutcome out;
  if (!ValidIndex(index) || kind == kConnectMulticast) return out;
  std::lock_guard<std::mutex> guard(lock_);
  Slot& s = slots_[index];
  if (s.state != kSlotActive || !s.sender) return out;
  // Covers both repeats: resume while not paused, and pause while already paused. The caller sees
  // changed unset and must not adjust its counts.
  if (resume == (s.paused == 0)) return out;  // already in that state
  out.changed = true;
  out.countedInLoad = s.countedInLoad;
  out.connectType = s.connectType;
  if (resume) {
    s.paused = 0;
    s.keepAliveCount = 0;
    if (s.countedInLoad) {
      // Back in at the next sub-stream key frame, which the server asks for.
      s.synchronised = false;
      s.waitingForKey = true;
      s.inStep = true;
    } else {
      // Back in through the stored key frame, as a new viewer would be.
      s.started = false;
    }
  } else {
    s.paused = 1;
    if (!s.countedInLoad) {
      // Starting at 1 turns the keep-alive count on; 0 means off.
      s.keepAliveCount = 1;
      s.sender->RequestClear();
    }
  }
  return out;
}

void UserList::StartKeepAlive(int index) {
  if (!ValidIndex(index)) return;
  std::lock_guard<std::mutex> guard(lock_);
  Slot& s = slots_[index];
  if (s.state != kSlotActive || !s.sender) return;
  s.sender->RequestClear();
  // PutToSlotLocked acts on this count only while the user is paused.
  s.keepAliveCount = 1;
}

int UserList::ActiveCount(bool weighSlowLink) const {
  std::lock_guard<std::mutex> guard(lock_);
  int value = 0;
  for (const Slot& s : slots_) {
    if (s.state != kSlotActive) continue;
    // Only one slow link can weigh in, since the first takes the value past the limit: one slow
    // user followed by two others gives 101, 102, 103. Callers can so tell a slow channel from the
    // size of the number.
    if (weighSlowLink && s.sender && s.sender->slowLink() && value + 1 < 100)
      value += 101;
    else
      value += 1;
  }
  return value;
}

// ---- Sending -------------------------------------------------------------------------

int UserList::SendPacket(int slot, uint8_t* packet, size_t n) { return SendPackets(slot, packet, 1, n).result; }

// The result is 1 when the packets went out or were dropped on purpose, 0 when there was nowhere
// to send them, and otherwise what the connection returned; handled says how many packets are
// dealt with. The client id is written into the caller's buffer.
SendOutcome UserList::SendPackets(int slot, uint8_t* packets, int count, size_t packetSize) {
  const SendOutcome none{count, 0};
  if (count <= 0) return SendOutcome{};
  if (!active_.load()) return none;
  SendScope scope(&sends_in_progress_);

  if (slot == kMulticastSlot) {
    MulticastSocket* socket;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (list_kind_ != kConnectMulticast || !multicast_socket_) return none;
      socket = multicast_socket_.get();  // lives until the group sender is stopped
    }
    for (int i = 0; i < count; ++i) SetPacketClientId(packets + size_t(i) * packetSize, kMulticastClientId);
    if (!socket->running() || !socket->netSocket() ||
        socket->netSocket()->BlockingSendPackets(packets, count, packetSize) != 1)
      return none;
    packets_sent_.fetch_add(uint32_t(count), std::memory_order_relaxed);
    return SendOutcome{count, 1};
  }
  if (!ValidIndex(slot)) return none;

  // The view has its own lock, so a packet send to a single user does not need lock_ and does not
  // hold up writes to the channel.
  SendView& view = views_[slot];
  ConnectionPtr connection;
  bool tcp;
  {
    std::lock_guard<std::mutex> guard(view.lock);
    if (!view.connection) return none;
    for (int i = 0; i < count; ++i) SetPacketClientId(packets + size_t(i) * packetSize, view.clientId);
    // The copy keeps the connection alive through the send, which runs without any lock, even if
    // the slot is deleted meanwhile.
    connection = view.connection;
    tcp = view.tcp;
  }
  // After a failed send the remaining packets are taken and thrown away as if sent, until the user
  // is removed.
  if (!view.sendEnabled.load()) return SendOutcome{count, 1};
  // TCP: the packets are one message of the stream. UDP: a datagram each,
  // stopping at the first that does not go out.
  SendOutcome out{count, 1};
  if (tcp) {
    out.result = connection->Send(packets, size_t(count) * packetSize);
  } else {
    for (int i = 0; i < count; ++i) {
      const int r = connection->Send(packets + size_t(i) * packetSize, packetSize);
      if (r != 1) {
        // The failing packet counts as handled but not as delivered: if the third of 5 datagrams
        // fails, handled is 3 and delivered 2.
        out = SendOutcome{i + 1, r};
        break;
      }
    }
  }
  const int delivered = out.result == 1 ? out.handled : out.handled - 1;
  if (out.result < 0) {
    // The next time-out pass removes the user.
    std::lock_guard<std::mutex> guard(view.lock);
    // The slot may have passed to another user during the send; a failure on the old connection
    // must not cut off the new one.
    if (view.connection == connection) {
      view.sendEnabled = false;
      // Puts the last activity just past the limit that Expired tests: with a 30 second time-out
      // it becomes 30001 ms ago.
      view.lastActivity = GetTickCount() - DWORD(client_timeout_) * 1000u - 1u;
    }
  } else if (delivered > 0 && tcp) {
    // Only TCP counts here. A datagram that has left says nothing about the receiver, so UDP users
    // stay alive through Status and Refresh.
    view.lastActivity = GetTickCount();
  }
  if (delivered > 0) packets_sent_.fetch_add(uint32_t(delivered), std::memory_order_relaxed);
  return out;
}

bool UserList::CanTrySend(int slot) {
  if (!ValidIndex(slot) || !active_.load()) return false;
  SendView& view = views_[slot];
  std::lock_guard<std::mutex> guard(view.lock);
  return view.connection && view.tcp;
}

// Returns kTryUnsupported when this way cannot be used, 1 when all is out or dropped, and 0 when
// the socket did not take everything. After a 0 the caller must hand the same packets and taken to
// FinishPackets before sending anything else on the stream.
int UserList::TrySendPackets(int slot, uint8_t* packets, int count, size_t packetSize, size_t* taken) {
  *taken = 0;
  if (!ValidIndex(slot) || !active_.load()) return kTryUnsupported;
  SendScope scope(&sends_in_progress_);
  SendView& view = views_[slot];
  ConnectionPtr connection;
  {
    std::lock_guard<std::mutex> guard(view.lock);
    if (!view.connection || !view.tcp) return kTryUnsupported;
    for (int i = 0; i < count; ++i) SetPacketClientId(packets + size_t(i) * packetSize, view.clientId);
    connection = view.connection;
  }
  if (!view.sendEnabled.load()) return 1;
  NetSocket* socket = connection->attached() ? connection->socket() : nullptr;
  if (!socket) return kTryUnsupported;
  const size_t total = size_t(count) * packetSize;
  if (socket->TrySend(packets, total, taken) != 1) return 0;
  view.lastActivity = GetTickCount();
  packets_sent_.fetch_add(uint32_t(count), std::memory_order_relaxed);
  return 1;
}

int UserList::FinishPackets(int slot, uint8_t* packets, int count, size_t packetSize, size_t taken) {
  const size_t total = size_t(count) * packetSize;
  // Nothing is on the stream yet, so an ordinary send from the start is possible.
  if (taken == 0) return SendPackets(slot, packets, count, packetSize).result;
  if (!ValidIndex(slot) || taken >= total) return 1;
  SendScope scope(&sends_in_progress_);
  SendView& view = views_[slot];
  ConnectionPtr connection;
  {
    std::lock_guard<std::mutex> guard(view.lock);
    // The client id was already written into the packets by TrySendPackets, so only the connection
    // is needed.
    connection = view.connection;
  }
  NetSocket* socket = connection && connection->attached() ? connection->socket() : nullptr;
  // Part of the frame is out: only its rest may follow on this stream.
  const int sent = socket ? socket->FinishSend(packets + taken, total - taken, true) : -1;
  // A stream cut in the middle of a packet cannot carry another one, so the user is switched off
  // and made to time out as in SendPackets. With 3 packets of 1000 bytes and 1200 taken, 1800 were
  // still owed.
  if (sent < 0) {
    std::lock_guard<std::mutex> guard(view.lock);
    if (connection && view.connection == connection) {
      view.sendEnabled = false;
      view.lastActivity = GetTickCount() - DWORD(client_timeout_) * 1000u - 1u;
    }
    return -1;
  }
  if (sent == 1) {
    view.lastActivity = GetTickCount();
    packets_sent_.fetch_add(uint32_t(count), std::memory_order_relaxed);
  }
  return sent;
}

// Copies what the send path needs from the slot into its view. Call it with lock_ held after any
// change of state, transmit or dataConnection. The order is lock_ first, then the view's lock; the
// send path must not take lock_ while it holds a view's lock.
void UserList::PublishLocked(int index) {
  const Slot& s = slots_[index];
  SendView& view = views_[index];
  std::lock_guard<std::mutex> guard(view.lock);
  const bool sendable = s.state == kSlotActive && s.transmit == 1 && s.dataConnection;
  view.connection = sendable ? s.dataConnection : nullptr;
  view.clientId = s.clientId;
  view.tcp = s.userType != kUserUdp;
}

void UserList::Pause(DWORD ms) { Sleep(ms); }

}  // namespace castrel
