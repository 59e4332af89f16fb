// The stream server object: settings, host callbacks, the channels' user
// lists, the command and data sockets, and the server's own threads:
//   command thread   handles the queued command messages, one of each
//                    waiting sender in turn (a sender's own in arrival
//                    order), and never waits for a peer: answers are
//                    queued on their connection
//   time-out thread  every 2 s: expired reservations, silent users and UDP
//                    users whose address has not answered
//   join workers     run the activations: the data-connection handshake of
//                    new TCP data connections and the UDP and multicast
//                    data requests, with their 200 ms activation pause, so
//                    that neither a silent connection nor a join holds up
//                    the command thread or the other joins
//
// The exports (exports.cpp) serialise their calls with the library lock;
// the threads never take it. Host callbacks run on the threads, never under
// the library lock or a list lock. The load counts and the calls of the
// sub-stream callback are serialised by the load lock.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Castrel.h"
#include "base/tcp_listener.h"
#include "base/udp_session_list.h"
#include "base/udp_socket.h"
#include "server/command_queue.h"
#include "server/user_list.h"

namespace castrel {

// Viewer counters: a counter at most 512 is incremented, one above is set to
// 512; decrements stop at 0.
void IncrementCapped(std::atomic<int>* counter);
void DecrementFloor(std::atomic<int>* counter);

class NetServer {
 public:
  static constexpr uint16_t kDefaultPort = 5050;
  static constexpr uint16_t kDefaultPort2 = 6050;
  static constexpr uint8_t kDefaultTtl = 32;
  static constexpr int kDefaultClientTimeout = 60;
  static constexpr DWORD kTimeoutPassMs = 2000;
  static constexpr int kReservationPasses = 3;
  static constexpr int kDataConnectWaitMs = 500;
  static constexpr int kJoinWorkers = 16;
  static constexpr size_t kJoinQueueLimit = 256;
  // Connections one address may hold on each listener before they are held
  // or logged in: few on the command port (a client sends its login at
  // once); on the data port, where each one follows a login and waits its
  // turn for the handshake, up to half the slots.
  static constexpr int kPendingCommandPerAddress = 16;
  static constexpr int kPendingDataPerAddress = TcpListener::kMaxConnections / 2;

  NetServer();
  ~NetServer();
  NetServer(const NetServer&) = delete;
  NetServer& operator=(const NetServer&) = delete;

  // ---- Settings and life cycle ----
  void SetNetPort(uint16_t port, uint16_t port2);
  // 11..17999 s are used as given, anything else gives 60 s.
  static int ClientTimeoutFrom(int seconds);
  // False leaves the server stopped, with nothing running.
  bool Start(int channelCount, int clientTimeoutSeconds);
  void Stop();
  bool started() const { return started_.load(); }
  // False once the server was stopped after a start.
  bool SetTtl(uint8_t ttl);
  bool SetBufferCount(int channel, int count);
  // flag 0: the default group and port of the channel.
  void CastGroup(int flag, int channel, const char* groupText, int port);
  void ResetChannel(int channel);
  // Header messages to send once every lock is let go go to pending.
  void Write(int channel, const uint8_t* data, size_t length, int type, std::vector<PendingSend>* pending);
  // -1 when not started; for a channel, or all channels when out of range.
  int ActiveUsers(int channelOrAll) const;

  // ---- Host callbacks (set at any time, used from the threads) ----
  std::atomic<PasswordCallback> passwordCallback{nullptr};
  std::atomic<PasswordExCallback> passwordExCallback{nullptr};
  std::atomic<IpCheckCallback> ipCheckCallback{nullptr};
  std::atomic<KeyFrameRequestCallback> keyFrameRequestCallback{nullptr};
  std::atomic<SubStreamSetupCallback> subStreamCallback{nullptr};
  std::atomic<ChannelStartCallback> channelStartCallback{nullptr};
  std::atomic<ChannelStopCallback> channelStopCallback{nullptr};
  std::atomic<ServerSpareCallback> capIFrameCallback{nullptr};
  std::atomic<ServerSpareCallback> ibpModeCallback{nullptr};

  // ---- Read-outs ----
  uint16_t port() const { return port_; }
  uint16_t port2() const { return port2_; }
  uint8_t ttl() const { return ttl_.load(); }
  int clientTimeout() const { return client_timeout_; }
  int channelCount() const { return channel_count_; }
  const std::string& localAddress() const { return local_address_; }
  int udpCount() const { return udp_count_.load(); }
  int tcpCount() const { return tcp_count_.load(); }
  int wanTcpCount() const { return wan_tcp_count_.load(); }
  int requestCount() const { return request_count_.load(); }
  UserList* list(int channel) const;

  // ---- Entry points of the fuzz target (server/fuzz) ----
  // One command as the command thread handles it, and the handshake of one
  // new data connection as a join worker runs it.
  void HandleCommand(const QueuedCommand& command) { Dispatch(command); }
  void HandleDataConnection(const ConnectionPtr& connection) { OnDataConnection(connection); }

 private:
  // Threads.
  void CommandLoop();
  void TimeoutLoop();
  void JoinWorkerLoop();
  // Queues an activation; false (nothing queued) when stopping or full.
  bool QueueJoin(std::function<void()> task);
  void TimeoutPass(std::vector<uint8_t>* counters);

  // Commands (commands.cpp).
  void QueueTcpCommand(const ConnectionPtr& connection, const uint8_t* message, size_t n);
  bool QueueUdpCommand(const uint8_t* message, size_t n, const sockaddr_in& source);
  void Dispatch(const QueuedCommand& command);
  void Answer(const QueuedCommand& command, const CommandMessage& answer);
  void OnRequest(const QueuedCommand& command);
  void OnAffirm(const QueuedCommand& command);
  void ActivateUdp(const AffirmMsg& m, uint32_t source);
  void ActivateMulticast(const AffirmMsg& m, uint32_t source);
  void OnExit(const QueuedCommand& command);
  void OnClientStatus(const QueuedCommand& command);
  void OnAskChannelCount(const QueuedCommand& command);
  void OnSendStop(const QueuedCommand& command);
  void OnPauseResumeAll(const QueuedCommand& command);
  void OnDataConnection(const ConnectionPtr& connection);
  bool IsOutsideTcp(const std::string& peerText);
  uint16_t UsableLocalPort(uint32_t requested) const;

  // Users and load (net_server.cpp). The *Locked ones run under the load lock.
  void AfterAddLocked(UserList* list, int userType, uint32_t furtherChannels);
  void SpreadLoadLocked(int joiningChannel, int total);
  void ReEvaluateAllLocked(int extra);
  void CloseSubStreamIfLastLocked(UserList* list);
  // Deletes a user and settles everything it was counted in; releases its
  // connections; tells the host when the channel is left without users.
  void RemoveUser(UserList* list, int index);
  // loadActions false settles the counts only (no host callbacks: the
  // caller holds the library lock).
  void SettleRemoved(UserList* list, const RemovedUser& user, bool loadActions);
  void SettleRemovedLocked(UserList* list, const RemovedUser& user, bool loadActions);
  void ReleaseConnections(const RemovedUser& user);
  void AskKeyFrame(int channel, int subStream);
  void Pause(UserList* list, int index, uint8_t kind, int reEvaluate);
  void Resume(UserList* list, int index, uint8_t kind, int reEvaluate, int further);

  void DestroyEverything();

  // Settings.
  uint16_t port_ = kDefaultPort;
  uint16_t port2_ = kDefaultPort2;
  std::atomic<uint8_t> ttl_{kDefaultTtl};
  int client_timeout_ = kDefaultClientTimeout;
  int channel_count_ = 0;
  std::string local_address_;
  std::atomic<bool> started_{false};
  bool ever_started_ = false;

  // Counters.
  std::atomic<int> udp_count_{0};
  std::atomic<int> tcp_count_{0};
  std::atomic<int> wan_tcp_count_{0};
  std::atomic<int> request_count_{0};
  std::atomic<DWORD> last_command_tick_{0};
  std::atomic<DWORD> last_data_connect_tick_{0};
  std::mutex load_lock_;  // the load table, its counts and the sub-stream callback

  // Lists and sockets, made by Start and destroyed by Stop; the threads run
  // only between the two.
  std::vector<std::unique_ptr<UserList>> lists_;
  std::unique_ptr<UdpSocket> udp_command_;
  std::unique_ptr<TcpListener> command_listener_;
  std::unique_ptr<TcpListener> data_listener_;
  std::unique_ptr<UdpSessionList> udp_sessions_;

  // Command thread.
  CommandQueue commands_;
  std::thread command_thread_;
  std::atomic<bool> command_thread_stop_{true};

  // Time-out thread.
  std::thread timeout_thread_;
  std::mutex timeout_lock_;
  std::condition_variable timeout_wake_;
  bool timeout_run_ = false;

  // Join workers.
  std::vector<std::thread> join_workers_;
  std::mutex join_lock_;
  std::condition_variable join_wake_;
  std::deque<std::function<void()>> join_queue_;
  bool join_run_ = false;
};

}  // namespace castrel
