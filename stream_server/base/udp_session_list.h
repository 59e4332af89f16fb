// The UDP sockets of the server's UDP users. Each entry pairs a UdpSocket
// with a connection record over the same NetSocket, which the user list
// keeps as the user's data connection.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/connection.h"
#include "base/udp_socket.h"

namespace castrel {

class UdpSessionList {
 public:
  UdpSessionList() = default;
  ~UdpSessionList();
  UdpSessionList(const UdpSessionList&) = delete;
  UdpSessionList& operator=(const UdpSessionList&) = delete;

  // Opens a UDP socket bound to localPort (host order, 0 = any) whose sends
  // go to addressText and peerPortNet (network byte order); its connection
  // record (not held), or null when the socket cannot be opened.
  ConnectionPtr Add(uint16_t localPort, const char* addressText, uint16_t peerPortNet,
                    const char* bindAddress = nullptr);
  // Stops and frees the entry of this record; false when it is not listed.
  bool Remove(const ConnectionPtr& record);
  // The local port of the record's socket, 0 when not listed.
  uint16_t LocalPortOf(const ConnectionPtr& record) const;
  void Clear();
  int size() const;

 private:
  struct Entry {
    std::unique_ptr<UdpSocket> socket;
    ConnectionPtr record;
  };
  mutable std::mutex lock_;
  std::vector<Entry> entries_;
  uint32_t next_generation_ = 1;
};

}  // namespace castrel
