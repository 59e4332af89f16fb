// A UDP socket with a receive thread: the server's UDP command socket and
// the data socket of every UDP user. Sends go to the peer given at open (or
// to an address given per send) through the socket's NetSocket.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "base/net_socket.h"

namespace castrel {

class UdpSocket {
 public:
  static constexpr int kSocketBufferBytes = 64000;

  // One 128-byte datagram with its source address; a false result stops the
  // socket's receive thread. Datagrams of any other size are dropped.
  using DatagramCallback = std::function<bool(const uint8_t* message, size_t n, const sockaddr_in& source)>;

  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Set before Open. Without a callback every datagram is dropped, and one
  // that carries 0x9102 ends the receive thread.
  void SetCallback(DatagramCallback cb) { callback_ = std::move(cb); }

  // peerText and peerPortNet (network byte order, used unchanged) name the
  // default destination; bound (address reuse, 64000-byte buffers) to
  // bindAddress (null = any) and localPort (host order, 0 = any). Starts the
  // receive thread. False, with the socket closed, on failure.
  bool Open(uint16_t localPort, const char* peerText, uint16_t peerPortNet, const char* bindAddress = nullptr);
  uint16_t localPort() const { return local_port_; }
  bool running() const { return running_.load(); }

  bool SendTo(const void* bytes, size_t n, const sockaddr_in& to);
  // One datagram without waiting: false when the socket cannot take it now
  // (a lost datagram, as the network may lose it too).
  bool SendNowTo(const void* bytes, size_t n, const sockaddr_in& to);
  bool Send(const void* bytes, size_t n);
  // Ends the receive thread and closes the socket; not from the callback
  // (return false there instead).
  void Stop();

  const std::shared_ptr<NetSocket>& netSocket() const { return socket_; }

 private:
  void ReceiveLoop();

  DatagramCallback callback_;
  std::shared_ptr<NetSocket> socket_;
  uint16_t local_port_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace castrel
