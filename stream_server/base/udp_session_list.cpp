// The UDP sockets of the server's UDP users, each with its connection record.
#include "base/udp_session_list.h"

#include <algorithm>

namespace castrel {

UdpSessionList::~UdpSessionList() { Clear(); }

ConnectionPtr UdpSessionList::Add(uint16_t localPort, const char* addressText, uint16_t peerPortNet,
                                  const char* bindAddress) {
  std::lock_guard<std::mutex> g(lock_);
  auto socket = std::make_unique<UdpSocket>();
  // A failed open returns before anything is listed and uses up no generation.
  if (!socket->Open(localPort, addressText, peerPortNet, bindAddress)) return nullptr;
  // The index is -1, as these records occupy no listener slot. The generation is drawn under the
  // lock, so two records of this list do not share one.
  auto record = std::make_shared<Connection>(-1, next_generation_++, socket->netSocket());
  entries_.push_back(Entry{std::move(socket), record});
  return record;
}

bool UdpSessionList::Remove(const ConnectionPtr& record) {
  std::unique_ptr<UdpSocket> socket;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.record == record; });
    if (it == entries_.end() || !record) return false;
    socket = std::move(it->socket);
    // The record is detached before the socket stops, so handles kept elsewhere are cut off first.
    it->record->Detach();
    entries_.erase(it);
  }
  // Stopping happens outside the lock, so other calls on the list need not wait for it.
  socket->Stop();
  return true;
}

uint16_t UdpSessionList::LocalPortOf(const ConnectionPtr& record) const {
  std::lock_guard<std::mutex> g(lock_);
  for (const Entry& e : entries_) {
    if (e.record == record) return e.socket->localPort();
  }
  return 0;
}

void UdpSessionList::Clear() {
  std::vector<Entry> all;
  {
    std::lock_guard<std::mutex> g(lock_);
    // The swap empties the list in one step under the lock; the slower stopping follows without
    // it.
    all.swap(entries_);
  }
  for (Entry& e : all) {
    e.record->Detach();
    e.socket->Stop();
  }
}

int UdpSessionList::size() const {
  std::lock_guard<std::mutex> g(lock_);
  return int(entries_.size());
}

}  // namespace castrel
