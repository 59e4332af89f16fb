// The sending socket of a channel's multicast group: a UDP socket whose
// default destination is the group, with the group's time-to-live and
// multicast loop-back off (the recorder does not hear its own stream).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/net_socket.h"

namespace castrel {

class MulticastSocket {
 public:
  MulticastSocket() = default;
  ~MulticastSocket();
  MulticastSocket(const MulticastSocket&) = delete;
  MulticastSocket& operator=(const MulticastSocket&) = delete;

  // groupPort in host order. Bound to any address on localPort (0 = any);
  // joins the group on any interface when joinGroup is set. loopBack is for
  // tests on one host only: it sends through the loopback interface with
  // loop-back on; the server passes it only while its test switch
  // (server/multicast_loopback.h) is on. False, with the socket closed, on
  // any failure.
  bool Join(uint16_t localPort, const char* groupText, uint16_t groupPort, int ttl, bool joinGroup,
            bool loopBack = false);
  // Blocking send of one datagram to the group.
  bool Send(const void* bytes, size_t n);
  // Drops the membership and closes the socket.
  void Stop();

  bool running() const { return running_.load(); }
  uint16_t localPort() const { return local_port_; }
  const std::string& groupText() const { return group_text_; }
  uint16_t groupPort() const { return group_port_; }
  const std::shared_ptr<NetSocket>& netSocket() const { return socket_; }

 private:
  std::shared_ptr<NetSocket> socket_;
  std::atomic<bool> running_{false};
  bool joined_ = false;
  ip_mreq membership_{};
  std::string group_text_;
  uint16_t group_port_ = 0;
  uint16_t local_port_ = 0;
};

}  // namespace castrel
