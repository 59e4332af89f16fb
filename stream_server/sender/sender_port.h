// What a client sender sends through and waits with. The channel's user list
// implements SendPacket (its send operation for one user slot, or for the
// multicast group); tests replace both calls to drive a sender packet by
// packet with the fake clock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel.h"
#include "platform/types.h"

namespace castrel {

class SenderPort {
 public:
  virtual ~SenderPort() = default;
  // One 512-byte data packet for user slot `slot` (255: the multicast
  // group). The port sets the client id byte (offset 7) itself. 1 sent,
  // 0 not sent (timed out, user stopped), -1 send error.
  virtual int SendPacket(int slot, uint8_t* packet, size_t n) = 0;
  // Every pause of the sender thread goes through here.
  virtual void Pause(DWORD ms) { Sleep(ms); }
};

}  // namespace castrel
