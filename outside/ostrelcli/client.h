// Client: the library's process-wide state behind its exports: the two
// host callbacks, the open connections and the transfers by handle, and
// the one counter both kinds of handle come from, so no handle is ever
// given out twice.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "Ostrelcli.h"
#include "connection.h"
#include "transfer.h"

namespace ostrelcli {

class Client {
 public:
  static Client& Instance();
  // Library exit: every connection closed, every transfer stopped and its
  // thread gone.
  ~Client();

  void SetTransferCallback(TcpClientReceiveCallback callback) { transfer_callback_.store(callback); }
  void SetCustomCallback(TcpClientCustomReceiveCallback callback) { custom_callback_.store(callback); }

  DWORD Connect(const ConnectParams& params);
  int Send(DWORD connection, const void* payload, int length);
  bool Disconnect(DWORD connection);
  DWORD GetRemoteFile(const RemoteFileParams& params);
  bool StopTransfer(DWORD transfer);

 private:
  Client() = default;
  DWORD NextHandle();
  // Removes the handle's entry and hands it over; null when there is none.
  template <typename T>
  std::shared_ptr<T> Take(std::map<DWORD, std::shared_ptr<T>>& entries, DWORD handle);

  std::atomic<TcpClientReceiveCallback> transfer_callback_{nullptr};
  std::atomic<TcpClientCustomReceiveCallback> custom_callback_{nullptr};
  std::mutex mutex_;  // the maps and the counter; never held in a callback or a join
  DWORD last_handle_ = 0;
  std::map<DWORD, std::shared_ptr<Connection>> connections_;
  std::map<DWORD, std::shared_ptr<Transfer>> transfers_;
  ThreadCount transfer_threads_;
};

}  // namespace ostrelcli
