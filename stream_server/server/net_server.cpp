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

void IncrementCapped(std::atomic<int>* counter) {
  int v = counter->load();
  while (!counter->compare_exchange_weak(v, v <= 512 ? v + 1 : 512)) {
  }
}

void DecrementFloor(std::atomic<int>* counter) {
  int v = counter->load();
  while (v > 0 && !counter->compare_exchange_weak(v, v - 1)) {
  }
}

NetServer::NetServer() { localAddress_ = LocalAddressText(); }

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
  if (channelCount < 0 || channelCount > 256 || port_ == 0 || port_ == 0xFFFF) return false;
  channelCount_ = channelCount;
  clientTimeout_ = ClientTimeoutFrom(clientTimeoutSeconds);

  lists_.clear();
  for (int c = 0; c < channelCount_; ++c) {
    auto list = std::make_unique<UserList>(c);
    const std::string group = MulticastGroupText(c, localAddress_.c_str());
    list->SetUp(group.c_str(), uint16_t(port_ + 2 + c), clientTimeout_);
    list->SetTtl(ttl_.load());
    lists_.push_back(std::move(list));
  }
  udpCount_ = 0;
  tcpCount_ = 0;
  wanTcpCount_ = 0;
  requestCount_ = 0;
  commands_.Clear();

  udpCommand_ = std::make_unique<UdpSocket>();
  udpCommand_->SetCallback([this](const uint8_t* message, size_t n, const sockaddr_in& source) {
    return QueueUdpCommand(message, n, source);
  });
  commandListener_ = std::make_unique<TcpListener>();
  commandListener_->SetMessageCallback([this](const ConnectionPtr& connection, const uint8_t* message, size_t n) {
    QueueTcpCommand(connection, message, n);
  });
  dataListener_ = std::make_unique<TcpListener>();
  dataListener_->SetAcceptCallback([this](const ConnectionPtr& connection) {
    if (!QueueJoin([this, connection] { OnDataConnection(connection); })) connection->Release();
  });

  {
    // Connections accepted before the workers run wait in the queue.
    std::lock_guard<std::mutex> guard(joinLock_);
    joinRun_ = true;
  }
  const uint16_t peerPort = htons(port_);
  if (!udpCommand_->Open(port_, localAddress_.c_str(), peerPort) || !commandListener_->Listen(port_) ||
      !dataListener_->Listen(uint16_t(port_ + 1))) {
    DestroyEverything();
    return false;
  }
  udpSessions_ = std::make_unique<UdpSessionList>();

  commandThreadStop_ = false;
  commandThread_ = std::thread(&NetServer::CommandLoop, this);
  {
    std::lock_guard<std::mutex> guard(timeoutLock_);
    timeoutRun_ = true;
  }
  timeoutThread_ = std::thread(&NetServer::TimeoutLoop, this);
  for (int i = 0; i < kJoinWorkers; ++i) joinWorkers_.emplace_back(&NetServer::JoinWorkerLoop, this);

  started_ = true;
  everStarted_ = true;
  return true;
}

void NetServer::Stop() {
  DestroyEverything();
  ttl_ = kDefaultTtl;
}

// Threads first (they work on the lists), then the lists, then the sockets.
void NetServer::DestroyEverything() {
  started_ = false;
  {
    std::lock_guard<std::mutex> guard(timeoutLock_);
    timeoutRun_ = false;
  }
  timeoutWake_.notify_all();
  if (timeoutThread_.joinable()) timeoutThread_.join();

  commandThreadStop_ = true;
  if (commandThread_.joinable()) commandThread_.join();
  commands_.Clear();

  // Activations not begun are dropped; their connections go with the
  // listeners below.
  {
    std::lock_guard<std::mutex> guard(joinLock_);
    joinRun_ = false;
    joinQueue_.clear();
  }
  joinWake_.notify_all();
  for (auto& worker : joinWorkers_)
    if (worker.joinable()) worker.join();
  joinWorkers_.clear();

  for (auto& list : lists_) {
    for (const RemovedUser& user : list->Reset()) ReleaseConnections(user);
  }
  lists_.clear();

  if (udpCommand_) udpCommand_->Stop();
  udpCommand_.reset();
  if (commandListener_) commandListener_->Stop();
  commandListener_.reset();
  if (dataListener_) dataListener_->Stop();
  dataListener_.reset();
  if (udpSessions_) udpSessions_->Clear();
  udpSessions_.reset();
  udpCount_ = 0;
  tcpCount_ = 0;
  wanTcpCount_ = 0;
}

bool NetServer::SetTtl(uint8_t ttl) {
  if (everStarted_ && !started_) return false;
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
  if (flag != 0 && groupText) {
    l->SetUp(groupText, uint16_t(port), clientTimeout_);
  } else {
    const std::string group = MulticastGroupText(channel, localAddress_.c_str());
    l->SetUp(group.c_str(), uint16_t(port_ + 2 + channel), clientTimeout_);
  }
}

void NetServer::ResetChannel(int channel) {
  UserList* l = list(channel);
  if (!l) return;
  // The channel's users leave every count they were in, and their
  // connections are let go.
  for (const RemovedUser& user : l->Reset()) {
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
  std::vector<uint8_t> counters(size_t(channelCount_) * UserList::kSlots, 0);
  std::unique_lock<std::mutex> guard(timeoutLock_);
  while (timeoutRun_) {
    guard.unlock();
    TimeoutPass(&counters);
    guard.lock();
    timeoutWake_.wait_for(guard, std::chrono::milliseconds(kTimeoutPassMs), [this] { return !timeoutRun_; });
  }
}

// A reservation lives for three passes and expires at the fourth (about 6 to
// 8 s); an active user expires after the client time-out of silence.
void NetServer::TimeoutPass(std::vector<uint8_t>* counters) {
  for (int c = 0; c < channelCount_; ++c) {
    UserList* l = list(c);
    for (int i = 0; i < UserList::kSlots; ++i) {
      uint8_t& count = (*counters)[size_t(c) * UserList::kSlots + size_t(i)];
      const SlotState state = l->StateOf(i);
      bool expire = false;
      if (state == kSlotReserved) {
        if (count >= kReservationPasses)
          expire = true;
        else
          ++count;
      } else {
        count = 0;
        expire = state == kSlotActive && l->Expired(i, GetTickCount());
      }
      if (!expire) continue;
      count = 0;
      RemoveUser(l, i);
    }
  }
}

// ---- Join workers -------------------------------------------------------------------

bool NetServer::QueueJoin(std::function<void()> task) {
  std::lock_guard<std::mutex> guard(joinLock_);
  if (!joinRun_ || joinQueue_.size() >= kJoinQueueLimit) return false;
  joinQueue_.push_back(std::move(task));
  joinWake_.notify_one();
  return true;
}

void NetServer::JoinWorkerLoop() {
  std::unique_lock<std::mutex> guard(joinLock_);
  for (;;) {
    joinWake_.wait(guard, [this] { return !joinRun_ || !joinQueue_.empty(); });
    if (!joinRun_) return;
    std::function<void()> task = std::move(joinQueue_.front());
    joinQueue_.pop_front();
    guard.unlock();
    task();
    guard.lock();
  }
}

// ---- Users and load ------------------------------------------------------------------

void NetServer::AskKeyFrame(int channel, int subStream) {
  if (KeyFrameRequestCallback cb = keyFrameRequestCallback.load()) cb(channel, subStream);
}

void NetServer::AfterAdd(UserList* l, int userType, uint32_t furtherChannels) {
  std::lock_guard<std::recursive_mutex> guard(loadLock_);
  const int channel = l->channel();
  const int further = int(furtherChannels > 512 ? 512 : furtherChannels);
  switch (userType) {
    case kUserUdp:
      if (l->udpSubUsers.load() == 0) {
        l->load.loadValue = udpCount_ + wanTcpCount_ + further;
        ConsultLoadTable(subStreamCallback.load(), channel, l->load.loadValue, &l->load);
      }
      AskKeyFrame(channel, 1);
      IncrementCapped(&l->udpSubUsers);
      break;
    case kUserTcpLocal:
      IncrementCapped(&l->tcpUsers);
      AskKeyFrame(channel, 0);
      break;
    case kUserTcpOutside:
      IncrementCapped(&l->tcpUsers);
      l->load.loadValue = udpCount_ + wanTcpCount_ + further;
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
void NetServer::SpreadLoad(int joiningChannel, int total) {
  std::lock_guard<std::recursive_mutex> guard(loadLock_);
  for (int c = 0; c < channelCount_; ++c) {
    if (c == joiningChannel) continue;
    UserList* l = list(c);
    if (!l->HasSubStreamUsers() || l->load.loadValue >= total) continue;
    const bool sent = ConsultLoadTable(subStreamCallback.load(), c, total, &l->load);
    if (total > 4 && total != 16 && sent) break;
    Sleep(20);
  }
}

void NetServer::ReEvaluateAll(int extra) {
  std::lock_guard<std::recursive_mutex> guard(loadLock_);
  LoadChannels channels;
  channels.channelCount = channelCount_;
  channels.loadOf = [this](int c) { return &list(c)->load; };
  channels.hasSubStreamUsers = [this](int c) { return list(c)->HasSubStreamUsers(); };
  ReEvaluateAllChannels(subStreamCallback.load(), channels, udpCount_ + wanTcpCount_, extra);
}

void NetServer::CloseSubStreamIfLast(UserList* l) {
  if (!l->HasSubStreamUsers()) CloseSubStream(subStreamCallback.load(), l->channel(), &l->load);
}

void NetServer::SettleRemoved(UserList* l, const RemovedUser& u, bool loadActions) {
  if (!u.wasActive) return;
  // The counts are atomics; the load lock is for the table and the host's
  // callbacks, which a caller under the library lock must not wait for.
  std::unique_lock<std::recursive_mutex> guard(loadLock_, std::defer_lock);
  if (loadActions) guard.lock();
  const bool counted = u.countedInLoad && !u.paused;
  if (u.userType == kUserUdp) {
    if (!u.paused) {
      DecrementFloor(&l->udpSubUsers);
      if (loadActions) CloseSubStreamIfLast(l);
      DecrementFloor(&udpCount_);
      if (loadActions && udpCount_ + wanTcpCount_ <= 4) ReEvaluateAll(0);
    }
  } else if (u.userType == kUserTcpLocal || u.userType == kUserTcpOutside) {
    DecrementFloor(&l->tcpUsers);
    DecrementFloor(&tcpCount_);
    if (counted) {
      DecrementFloor(&wanTcpCount_);
      DecrementFloor(&l->wanTcpSubUsers);
      if (loadActions) CloseSubStreamIfLast(l);
      if (loadActions && udpCount_ + wanTcpCount_ <= 4) ReEvaluateAll(0);
    }
  }
}

void NetServer::ReleaseConnections(const RemovedUser& u) {
  if (u.loginConnection) u.loginConnection->Release();
  if (!u.dataConnection) return;
  if (u.userType == kUserUdp || u.connectType == kConnectUdp) {
    if (udpSessions_) udpSessions_->Remove(u.dataConnection);
  } else {
    u.dataConnection->Release();
  }
}

void NetServer::RemoveUser(UserList* l, int index) {
  const RemovedUser u = l->Delete(index);
  if (!u.removed) return;
  SettleRemoved(l, u, true);
  ReleaseConnections(u);
  if (!l->HasUsers()) {
    if (ChannelStopCallback cb = channelStopCallback.load()) cb(l->channel());
  }
}

void NetServer::Pause(UserList* l, int index, uint8_t kind, int reEvaluate) {
  const PauseOutcome o = l->PauseResume(index, kind, false);
  if (!o.changed || !o.countedInLoad) return;
  {
    std::lock_guard<std::recursive_mutex> guard(loadLock_);
    if (o.connectType == kConnectTcp) {
      DecrementFloor(&wanTcpCount_);
      DecrementFloor(&l->wanTcpSubUsers);
      CloseSubStreamIfLast(l);
    } else {
      DecrementFloor(&l->udpSubUsers);
      CloseSubStreamIfLast(l);
      DecrementFloor(&udpCount_);
    }
    if (reEvaluate != 0 && udpCount_ + wanTcpCount_ <= 4) ReEvaluateAll(0);
  }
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
  std::lock_guard<std::recursive_mutex> guard(loadLock_);
  if (reEvaluate != 0) ReEvaluateAll(reEvaluate);
  ConsultLoadTable(subStreamCallback.load(), l->channel(), udpCount_ + wanTcpCount_ + further, &l->load);
  AskKeyFrame(l->channel(), 1);
  if (o.connectType == kConnectTcp) {
    IncrementCapped(&l->wanTcpSubUsers);
    IncrementCapped(&wanTcpCount_);
  } else {
    IncrementCapped(&l->udpSubUsers);
    IncrementCapped(&udpCount_);
  }
}

}  // namespace castrel
