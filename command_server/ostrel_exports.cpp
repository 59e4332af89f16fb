// The exports: one server per process, started and stopped by the host.
// A call that reaches the server holds it by a shared pointer, so a stop on
// another thread never frees it under the call.
#include <memory>
#include <mutex>

#include "Ostrel.h"
#include "file_server.h"
#include "host_callbacks.h"

namespace ostrel {
namespace {

struct ServerSlot {
  std::mutex mutex;
  std::shared_ptr<FileServer> server;
  // A server still running when the library goes is stopped with it.
  ~ServerSlot() {
    if (server) server->Stop();
  }
};

ServerSlot& Slot() {
  static ServerSlot slot;
  return slot;
}

int Start(int port) {
  ServerSlot& slot = Slot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  if (slot.server) return 0;
  auto server = std::make_shared<FileServer>();
  if (!server->Start(port)) {
    server->Stop();
    return 0;
  }
  slot.server = std::move(server);
  return 1;
}

int Stop() {
  std::shared_ptr<FileServer> server;
  {
    ServerSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    server = std::move(slot.server);
  }
  if (!server) return 0;
  server->Stop();
  return 1;
}

std::shared_ptr<FileServer> Current() {
  ServerSlot& slot = Slot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  return slot.server;
}

}  // namespace
}  // namespace ostrel

int __stdcall ZR_TCPServerStart(int port) { return ostrel::Start(port); }
int __stdcall ZR_FileServerStart(int port) { return ostrel::Start(port); }
int __stdcall ZR_TCPServerStop(void) { return ostrel::Stop(); }
int __stdcall ZR_FileServerStop(void) { return ostrel::Stop(); }

int __stdcall ZR_SetTCPServerOnClientConnectCallback(TCPServerConnectCallback callback) {
  ostrel::SetConnectCallback(callback);
  return 1;
}
int __stdcall ZR_SetTCPServerOnClientDisconnectCallback(TCPServerDisconnectCallback callback) {
  ostrel::SetDisconnectCallback(callback);
  return 1;
}
int __stdcall ZR_SetTCPServerReciveCallback(TCPServerReceiveCallback callback) {
  ostrel::SetReceiveCallback(callback);
  return 1;
}
int __stdcall ZR_SetTCPServerSendCallback(TCPServerSendCallback callback) {
  ostrel::SetSendCallback(callback);
  return 1;
}
int __stdcall ZR_SetTCPServerVerifyCallBack(TCPServerVerifyCallback callback) {
  ostrel::SetVerifyCallback(callback);
  return 1;
}
int __stdcall ZR_SetTCPServerCustomReceiveCallBack(TCPServerCustomReceiveCallback callback) {
  ostrel::SetCustomReceiveCallback(callback);
  return 1;
}

int __stdcall ZR_ServerSendBuf(int client, const void* data, int length, int unused) {
  if (length > 512) return -1;
  if (length < 0 || (length > 0 && !data)) return 0;
  std::shared_ptr<ostrel::FileServer> server = ostrel::Current();
  return server ? server->SendCustom(client, data, length) : 0;
}
