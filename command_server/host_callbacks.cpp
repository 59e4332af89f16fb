// Host callbacks: stored atomically so a setter on the host's thread never
// tears a read on a server thread.
#include "host_callbacks.h"

#include <atomic>
#include <mutex>

namespace ostrel {
namespace {

// Null stands for a callback the host has not set, and the matching call is then skipped.
std::atomic<TCPServerConnectCallback> g_connect{nullptr};
std::atomic<TCPServerDisconnectCallback> g_disconnect{nullptr};
std::atomic<TCPServerReceiveCallback> g_receive{nullptr};
std::atomic<TCPServerSendCallback> g_send{nullptr};
std::atomic<TCPServerVerifyCallback> g_verify{nullptr};
std::atomic<TCPServerCustomReceiveCallback> g_custom{nullptr};
// Held while the host's code runs, so a slow connect callback delays the next client's worker.
// They are two locks, so a connect and a disconnect callback may still overlap.
std::mutex g_connect_lock;
std::mutex g_disconnect_lock;

}  // namespace

void SetConnectCallback(TCPServerConnectCallback callback) { g_connect = callback; }
void SetDisconnectCallback(TCPServerDisconnectCallback callback) { g_disconnect = callback; }
void SetReceiveCallback(TCPServerReceiveCallback callback) { g_receive = callback; }
void SetSendCallback(TCPServerSendCallback callback) { g_send = callback; }
void SetVerifyCallback(TCPServerVerifyCallback callback) { g_verify = callback; }
void SetCustomReceiveCallback(TCPServerCustomReceiveCallback callback) { g_custom = callback; }

void NotifyConnect(int client, const char* address_text) {
  std::lock_guard<std::mutex> lock(g_connect_lock);
  // One load serves both the test and the call, so a setter storing null in between cannot lead to
  // a null call. The 32 is a fixed argument, not the length of the text.
  if (TCPServerConnectCallback cb = g_connect.load()) cb(client, address_text, 32);
}

void NotifyDisconnect(int client) {
  std::lock_guard<std::mutex> lock(g_disconnect_lock);
  if (TCPServerDisconnectCallback cb = g_disconnect.load()) cb(client, nullptr, 0);
}

void NotifyReceive(int client, const PacketFrame& frame) {
  // No lock here: workers of different clients may be in this callback at the same moment.
  if (TCPServerReceiveCallback cb = g_receive.load()) cb(client, &frame, int(sizeof frame));
}

void NotifySent(int client, const void* data, int length) {
  if (TCPServerSendCallback cb = g_send.load()) cb(client, data, length);
}

bool HasCustomReceive() { return g_custom.load() != nullptr; }

void NotifyCustom(int client, const void* payload, int length) {
  if (TCPServerCustomReceiveCallback cb = g_custom.load()) cb(client, payload, length);
}

bool Verify(const LoginPayload& login, int* result) {
  // Without a callback the result is left untouched, so the caller must look at the return value
  // first.
  TCPServerVerifyCallback cb = g_verify.load();
  if (!cb) return false;
  *result = cb(login.user, 50, login.password, 50);
  return true;
}

}  // namespace ostrel
