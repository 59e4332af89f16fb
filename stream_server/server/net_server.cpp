// The stream server object: start and stop, the time-out thread, the join
// workers, and the bookkeeping of users and sub-stream load.
#include "server/net_server.h"

#include <arpa/inet.h>

#include <cstring>

#include "base/client_load.h"
#include "base/local_network.h"
#include "platform/clock.h"
#include "platform/kernel.h"

namespace castrel {

// A failed exchange reloads v, so each retry works from the latest count and racing calls lose no
// step. The test is made before adding: 511 becomes 512, 512 becomes 513, and the call after that
// brings it back to 512.
void IncrementCapped(std::atomic<int>* counter) {
  int v = counter->load();
  while (!counter->compare_exchange_weak(v, v <= 512 ? v + 1 : 512)) {
  }
}

// The test for v > 0 is repeated on the reloaded value, so two threads lowering a count of 1 leave
// 0, not -1.
void DecrementFloor(std::atomic<int>* counter) {
  int v = counter->load();
  while (v > 0 && !counter->compare_exchange_weak(v, v - 1)) {
  }
}

NetServer::NetServer() { local_address_ = LocalAddressText(); }

NetServer::~NetServer() {
  if (started_) Stop();
}

void NetServer::SetNetPort(uint16_t port, uint16_t port2) {
  port_ = port;
  port2_ = port2;
}

int NetServer::ClientTimeoutFrom(int seconds) {
  return seconds >= 11 && seconds <= 17999 ? seconds : kDefaultClientTimeout;
}

// Returns null for a channel out of range, and for every channel while the server is stopped,
// since lists_ is empty then. The list stays owned by lists_, so the pointer must not be kept
// across a stop or a new start.
UserList* NetServer::list(int channel) const {
  if (channel < 0 || channel >= int(lists_.size())) return nullptr;
  return lists_[size_t(channel)].get();
}

// ---- Start and stop ---------------------------------------------------------------
// The user lists come first, then the sockets, then the threads that work on
// both; any failure takes everything down again, so a failed start leaves a
// stopped server behind.
bool NetServer::Start(int channelCount, int clientTimeoutSeconds) {
  // A second start replaces everything the first made; settings stay.
  if (started_) DestroyEverything();
  // The data listener takes port_ + 1, which would wrap to 0 for 0xFFFF. A refusal here comes
  // after the teardown above, so a server that was running is stopped by it. A count of 0 channels
  // is accepted.
  if (channelCount < 0 || channelCount > 256 || port_ == 0 || port_ == 0xFFFF) return false;
  channel_count_ = channelCount;
  client_timeout_ = ClientTimeoutFrom(clientTimeoutSeconds);

  lists_.clear();
  for (int c = 0; c < channel_count_; ++c) {
    auto list = std::make_unique<UserList>(c);
    const std::string group = MulticastGroupText(c, local_address_.c_str());
    // The default group port follows the command and data ports: with port 5050, channel 0 gets
    // 5052 and channel 3 gets 5055.
    list->SetUp(group.c_str(), uint16_t(port_ + 2 + c), client_timeout_);
    list->SetTtl(ttl_.load());
    lists_.push_back(std::move(list));
  }
  udp_count_ = 0;
  tcp_count_ = 0;
  wan_tcp_count_ = 0;
  // Unlike the viewer counts, this one is cleared only here and not in DestroyEverything, so it
  // can still be read after a stop.
  request_count_ = 0;
  commands_.Clear();

  udp_command_ = std::make_unique<UdpSocket>();
  udp_command_->SetCallback([this](const uint8_t* message, size_t n, const sockaddr_in& source) {
    return QueueUdpCommand(message, n, source);
  });
  command_listener_ = std::make_unique<TcpListener>();
  command_listener_->SetMessageCallback([this](const ConnectionPtr& connection, const uint8_t* message, size_t n) {
    QueueTcpCommand(connection, message, n);
  });
  command_listener_->SetPendingPerAddress(kPendingCommandPerAddress);
  data_listener_ = std::make_unique<TcpListener>();
  data_listener_->SetPendingPerAddress(kPendingDataPerAddress);
  data_listener_->SetAcceptCallback([this](const ConnectionPtr& connection) {
    // The handshake may block, so a join worker does it. When the queue refuses the task, no one
    // else would handle the connection, and it is released at once.
    if (!QueueJoin([this, connection] { OnDataConnection(connection); })) connection->Release();
  });

  {
    // Connections accepted before the workers run wait in the queue.
    std::lock_guard<std::mutex> guard(join_lock_);
    // QueueJoin refuses tasks while this is false, so it must be set before the data listener
    // opens, or early connections would be released.
    join_run_ = true;
  }
  const uint16_t peerPort = htons(port_);
  // The first failure skips the remaining opens. DestroyEverything copes with this half-made state
  // because it tests each socket pointer and joins only joinable threads.
  if (!udp_command_->Open(port_, local_address_.c_str(), peerPort) || !command_listener_->Listen(port_) ||
      !data_listener_->Listen(uint16_t(port_ + 1))) {
    DestroyEverything();
    return false;
  }
  udp_sessions_ = std::make_unique<UdpSessionList>();

  // Cleared before the thread starts, because the flag is true initially and after each teardown.
  command_thread_stop_ = false;
  command_thread_ = std::thread(&NetServer::CommandLoop, this);
  {
    std::lock_guard<std::mutex> guard(timeout_lock_);
    timeout_run_ = true;
  }
  timeout_thread_ = std::thread(&NetServer::TimeoutLoop, this);
  for (int i = 0; i < kJoinWorkers; ++i) join_workers_.emplace_back(&NetServer::JoinWorkerLoop, this);

  // Set last: Write, SetBufferCount and ActiveUsers refuse to work until the sockets and threads
  // exist.
  started_ = true;
  ever_started_ = true;
  return true;
}

// The TTL goes back to the default only here. A Start on a running server calls DestroyEverything
// directly and so keeps the TTL that was set.
void NetServer::Stop() {
  DestroyEverything();
  ttl_ = kDefaultTtl;
}

// Threads first (they work on the lists), then the lists, then the sockets.
void NetServer::DestroyEverything() {
  started_ = false;
  {
    std::lock_guard<std::mutex> guard(timeout_lock_);
    // Changed under the lock so that the time-out thread cannot test the old value, miss the
    // notification and then sleep for a whole pass.
    timeout_run_ = false;
  }
  timeout_wake_.notify_all();
  if (timeout_thread_.joinable()) timeout_thread_.join();

  command_thread_stop_ = true;
  if (command_thread_.joinable()) command_thread_.join();
  commands_.Clear();

  // Activations not begun are dropped; their connections go with the
  // listeners below.
  {
    std::lock_guard<std::mutex> guard(join_lock_);
    join_run_ = false;
    join_queue_.clear();
  }
  join_wake_.notify_all();
  // A worker looks at join_run_ only between tasks, so this waits for any activation already
  // running to finish.
  for (auto& worker : join_workers_)
    if (worker.joinable()) worker.join();
  join_workers_.clear();

  // The users are not settled one by one because the counts are zeroed below and the lists go
  // away. Their connections must be released before udp_sessions_ is destroyed, since UDP users
  // are removed through it.
  for (auto& list : lists_) {
    for (const RemovedUser& user : list->Reset()) ReleaseConnections(user);
  }
  lists_.clear();

  if (udp_command_) udp_command_->Stop();
  udp_command_.reset();
  if (command_listener_) command_listener_->Stop();
  command_listener_.reset();
  if (data_listener_) data_listener_->Stop();
  data_listener_.reset();
  if (udp_sessions_) udp_sessions_->Clear();
  udp_sessions_.reset();
  udp_count_ = 0;
  tcp_count_ = 0;
  wan_tcp_count_ = 0;
}

// Before the first start there are no lists, so the value is only stored and Start hands it to
// each new list. While running, it reaches the existing lists at once.
bool NetServer::SetTtl(uint8_t ttl) {
  if (ever_started_ && !started_) return false;
  ttl_ = ttl;
  for (auto& list : lists_) list->SetTtl(ttl);
  return true;
}

bool NetServer::SetBufferCount(int channel, int count) {
  if (!started_ || count < 2 || count > 0xFFFF) return false;
  UserList* l = list(channel);
  return l && l->SetBufferCount(count);
}

void NetServer::CastGroup(int flag, int channel, const char* groupText, int port) {
  UserList* l = list(channel);
  if (!l) return;
  // A null group text selects the channel's default group and port even when flag is set.
  if (flag != 0 && groupText) {
    l->SetUp(groupText, uint16_t(port), client_timeout_);
  } else {
    const std::string group = MulticastGroupText(channel, local_address_.c_str());
    l->SetUp(group.c_str(), uint16_t(port_ + 2 + channel), client_timeout_);
  }
}

void NetServer::ResetChannel(int channel) {
  UserList* l = list(channel);
  if (!l) return;
  // The channel's users leave every count they were in, and their
  // connections are let go.
  for (const RemovedUser& user : l->Reset()) {
    // Settles the counts without load actions, and channelStopCallback is not called on this path
    // either. A user that was only reserved changes no count but still has its connections
    // released.
    SettleRemoved(l, user, false);
    ReleaseConnections(user);
  }
}

void NetServer::Write(int channel, const uint8_t* data, size_t length, int type, std::vector<PendingSend>* pending) {
  if (!started_) return;
  UserList* l = list(channel);
  if (!l || !data) return;
  l->Write(data, length, type, pending);
}

int NetServer::ActiveUsers(int channelOrAll) const {
  if (!started_) return -1;
  if (UserList* l = list(channelOrAll)) return l->ActiveCount(true);
  int total = 0;
  for (const auto& list : lists_) total += list->ActiveCount(false);
  return total;
}

// ---- Time-out thread -------------------------------------------------------------

void NetServer::TimeoutLoop() {
  // One pass counter for each slot of each channel, used by this thread alone. The size stays
  // right because Start joins this thread before it changes channel_count_.
  std::vector<uint8_t> counters(size_t(channel_count_) * UserList::kSlots, 0);
  for (;;) {
    // Runs without timeout_lock_, so a host callback made while removing a user does not block a
    // stop from setting the flag.
    TimeoutPass(&counters);
    std::unique_lock<std::mutex> guard(timeout_lock_);
    timeout_wake_.wait_for(guard, std::chrono::milliseconds(kTimeoutPassMs), [this] { return !timeout_run_; });
    if (!timeout_run_) return;
  }
}

// A reservation lives for three passes and expires at the fourth (about 6 to
// 8 s); an active user expires after the client time-out of silence, and a
// UDP user whose address has not answered after UserList::kUnconfirmedUdpMs
// (3 to 5 s).
void NetServer::TimeoutPass(std::vector<uint8_t>* counters) {
  for (int c = 0; c < channel_count_; ++c) {
    UserList* l = list(c);
    for (int i = 0; i < UserList::kSlots; ++i) {
      uint8_t& count = (*counters)[size_t(c) * UserList::kSlots + size_t(i)];
      const SlotState state = l->StateOf(i);
      bool expire = false;
      if (state == kSlotReserved) {
        // Three passes raise the count from 0 to 1, 2 and 3; the fourth finds 3 and expires the
        // reservation.
        if (count >= kReservationPasses)
          expire = true;
        else
          ++count;
      } else {
        // A pass that finds the slot free or active clears its count, so a later reservation there
        // does not inherit old passes.
        count = 0;
        const DWORD now = GetTickCount();
        expire = state == kSlotActive && (l->Expired(i, now) || l->Unconfirmed(i, now));
      }
      if (!expire) continue;
      count = 0;
      RemoveUser(l, i);
    }
  }
}

// ---- Join workers -------------------------------------------------------------------

bool NetServer::QueueJoin(std::function<void()> task) {
  std::lock_guard<std::mutex> guard(join_lock_);
  // The limit covers waiting tasks only; those the workers have already taken no longer count
  // towards it.
  if (!join_run_ || join_queue_.size() >= kJoinQueueLimit) return false;
  join_queue_.push_back(std::move(task));
  join_wake_.notify_one();
  return true;
}

void NetServer::JoinWorkerLoop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> guard(join_lock_);
      join_wake_.wait(guard, [this] { return !join_run_ || !join_queue_.empty(); });
      // Stopping wins over waiting work: a worker leaves even if tasks are still queued.
      if (!join_run_) return;
      task = std::move(join_queue_.front());
      join_queue_.pop_front();
    }
    // Runs outside the lock, so a slow handshake keeps neither the other workers from taking tasks
    // nor QueueJoin from adding them.
    task();
  }
}

// ---- Users and load ------------------------------------------------------------------

void NetServer::AskKeyFrame(int channel, int subStream) {
  // The pointer is loaded once, so the host may clear the callback between the test and the call.
  if (KeyFrameRequestCallback cb = keyFrameRequestCallback.load()) cb(channel, subStream);
}

// Raises only the channel's own counters; the server-wide udp_count_, tcp_count_ and
// wan_tcp_count_ are read but not changed here.
void NetServer::AfterAddLocked(UserList* l, int userType, uint32_t furtherChannels) {
  const int channel = l->channel();
  // Clamped while still unsigned, so a huge value cannot turn negative as an int and lower the
  // load.
  const int further = int(furtherChannels > 512 ? 512 : furtherChannels);
  switch (userType) {
    case kUserUdp:
      // Tested before the increment below, so the table is consulted only for the channel's first
      // UDP viewer. With 2 UDP and 1 outside TCP viewers counted and 1 further channel, the load
      // is 4.
      if (l->udpSubUsers.load() == 0) {
        l->load.loadValue = udp_count_ + wan_tcp_count_ + further;
        ConsultLoadTable(subStreamCallback.load(), channel, l->load.loadValue, &l->load);
      }
      AskKeyFrame(channel, 1);
      IncrementCapped(&l->udpSubUsers);
      break;
    case kUserTcpLocal:
      IncrementCapped(&l->tcpUsers);
      AskKeyFrame(channel, 0);
      break;
    // An outside TCP viewer counts in both tcpUsers and wanTcpSubUsers, and the table is consulted
    // for each one, not just the first.
    case kUserTcpOutside:
      IncrementCapped(&l->tcpUsers);
      l->load.loadValue = udp_count_ + wan_tcp_count_ + further;
      ConsultLoadTable(subStreamCallback.load(), channel, l->load.loadValue, &l->load);
      AskKeyFrame(channel, 1);
      IncrementCapped(&l->wanTcpSubUsers);
      break;
    default:  // multicast viewers ask for nothing
      break;
  }
}

// After a remote viewer joined: the other channels with sub-stream viewers
// whose settings were made for fewer viewers are moved to the new number.
void NetServer::SpreadLoadLocked(int joiningChannel, int total) {
  for (int c = 0; c < channel_count_; ++c) {
    if (c == joiningChannel) continue;
    UserList* l = list(c);
    // Settings are only ever moved up to a higher number here; lowering them is left to
    // ReEvaluateAllLocked.
    if (!l->HasSubStreamUsers() || l->load.loadValue >= total) continue;
    const bool sent = ConsultLoadTable(subStreamCallback.load(), c, total, &l->load);
    // For totals of 5 and more, except 16, the loop ends after the first channel whose
    // consultation returned true. For 4 or fewer, and for 16, it goes through all channels.
    if (total > 4 && total != 16 && sent) break;
    Sleep(20);
  }
}

void NetServer::ReEvaluateAllLocked(int extra) {
  LoadChannels channels;
  channels.channelCount = channel_count_;
  // Gives out a pointer to the list's own load record, so changes made through it persist. Neither
  // function checks the channel, which must be below channel_count_.
  channels.loadOf = [this](int c) { return &list(c)->load; };
  channels.hasSubStreamUsers = [this](int c) { return list(c)->HasSubStreamUsers(); };
  ReEvaluateAllChannels(subStreamCallback.load(), channels, udp_count_ + wan_tcp_count_, extra);
}

// Callers lower the channel's viewer counter first; otherwise the leaving viewer could still keep
// the sub-stream open.
void NetServer::CloseSubStreamIfLastLocked(UserList* l) {
  if (!l->HasSubStreamUsers()) CloseSubStream(subStreamCallback.load(), l->channel(), &l->load);
}

void NetServer::SettleRemoved(UserList* l, const RemovedUser& u, bool loadActions) {
  if (!u.wasActive) return;
  // The counts are atomics; the load lock is for the table and the host's
  // callbacks, which a caller under the library lock must not wait for.
  if (!loadActions) return SettleRemovedLocked(l, u, false);
  std::lock_guard<std::mutex> guard(load_lock_);
  SettleRemovedLocked(l, u, true);
}

void NetServer::SettleRemovedLocked(UserList* l, const RemovedUser& u, bool loadActions) {
  // Pause has already taken a paused viewer out of the load counts, so taking it out again would
  // remove another viewer's share. It leaves tcpUsers and tcp_count_ alone, which is why those
  // drop below even for a paused user.
  const bool counted = u.countedInLoad && !u.paused;
  if (u.userType == kUserUdp) {
    if (!u.paused) {
      DecrementFloor(&l->udpSubUsers);
      if (loadActions) CloseSubStreamIfLastLocked(l);
      DecrementFloor(&udp_count_);
      // Going from 5 viewers to 4 re-evaluates every channel; going from 6 to 5 does not.
      if (loadActions && udp_count_ + wan_tcp_count_ <= 4) ReEvaluateAllLocked(0);
    }
  } else if (u.userType == kUserTcpLocal || u.userType == kUserTcpOutside) {
    DecrementFloor(&l->tcpUsers);
    DecrementFloor(&tcp_count_);
    if (counted) {
      DecrementFloor(&wan_tcp_count_);
      DecrementFloor(&l->wanTcpSubUsers);
      if (loadActions) CloseSubStreamIfLastLocked(l);
      if (loadActions && udp_count_ + wan_tcp_count_ <= 4) ReEvaluateAllLocked(0);
    }
  }
}

void NetServer::ReleaseConnections(const RemovedUser& u) {
  if (u.loginConnection) u.loginConnection->Release();
  if (!u.dataConnection) return;
  if (u.userType == kUserUdp || u.connectType == kConnectUdp) {
    // UDP data connections are held in the session list and leave through it, while TCP ones are
    // released directly.
    if (udp_sessions_) udp_sessions_->Remove(u.dataConnection);
  } else {
    u.dataConnection->Release();
  }
}

void NetServer::RemoveUser(UserList* l, int index) {
  const RemovedUser u = l->Delete(index);
  // Nothing was deleted, so nothing is settled or released, and no count drops twice for the same
  // user.
  if (!u.removed) return;
  SettleRemoved(l, u, true);
  ReleaseConnections(u);
  if (!l->HasUsers()) {
    if (ChannelStopCallback cb = channelStopCallback.load()) cb(l->channel());
  }
}

void NetServer::Pause(UserList* l, int index, uint8_t kind, int reEvaluate) {
  const PauseOutcome o = l->PauseResume(index, kind, false);
  // A repeated pause, or one of a viewer outside the load counts, ends here without touching the
  // counts or starting the keep-alive.
  if (!o.changed || !o.countedInLoad) return;
  {
    std::lock_guard<std::mutex> guard(load_lock_);
    if (o.connectType == kConnectTcp) {
      DecrementFloor(&wan_tcp_count_);
      DecrementFloor(&l->wanTcpSubUsers);
      CloseSubStreamIfLastLocked(l);
    } else {
      DecrementFloor(&l->udpSubUsers);
      CloseSubStreamIfLastLocked(l);
      DecrementFloor(&udp_count_);
    }
    if (reEvaluate != 0 && udp_count_ + wan_tcp_count_ <= 4) ReEvaluateAllLocked(0);
  }
  // The load lock is already let go, so this wait does not hold up other joins and leaves.
  Sleep(10);
  l->StartKeepAlive(index);
}

void NetServer::Resume(UserList* l, int index, uint8_t kind, int reEvaluate, int further) {
  const PauseOutcome o = l->PauseResume(index, kind, true);
  if (!o.changed) return;
  if (!o.countedInLoad) {
    AskKeyFrame(l->channel(), 0);
    return;
  }
  std::lock_guard<std::mutex> guard(load_lock_);
  // The resuming viewer is not yet in the counts, which rise only at the end. Its share has to
  // come from the arguments: with 3 viewers counted and further 1, the table is consulted for 4.
  if (reEvaluate != 0) ReEvaluateAllLocked(reEvaluate);
  ConsultLoadTable(subStreamCallback.load(), l->channel(), udp_count_ + wan_tcp_count_ + further, &l->load);
  AskKeyFrame(l->channel(), 1);
  if (o.connectType == kConnectTcp) {
    IncrementCapped(&l->wanTcpSubUsers);
    IncrementCapped(&wan_tcp_count_);
  } else {
    IncrementCapped(&l->udpSubUsers);
    IncrementCapped(&udp_count_);
  }
}

}  // namespace castrel
