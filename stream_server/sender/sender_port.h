// What a client sender sends through and waits with. The channel's user list
// implements SendPacket (its send operation for one user slot, or for the
// multicast group) and SendPackets (a frame's packets in one go); tests
// replace the calls to drive a sender packet by packet with the fake clock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel.h"
#include "platform/types.h"

namespace castrel {

// What became of packets handed over together: `handled` of them were dealt
// with (sent, or given up on), and `result` is 1 when all of those went out,
// else the result of the last one handled (0 not sent, -1 send error).
struct SendOutcome {
  int handled = 0;
  int result = 1;
};

class SenderPort {
 public:
  virtual ~SenderPort() = default;
  // One 512-byte data packet for user slot `slot` (255: the multicast
  // group). The port sets the client id byte (offset 7) itself. 1 sent,
  // 0 not sent (timed out, user stopped), -1 send error.
  virtual int SendPacket(int slot, uint8_t* packet, size_t n) = 0;
  // `count` packets of packetSize bytes each, back to back (a frame, or the
  // rest of one), for one slot. The port sets every client id byte. This
  // one sends them one by one and stops after the first that does not go
  // out; a port with a stream socket sends them as one message, under one
  // bounded send, and so handles all of them even when that send fails.
  virtual SendOutcome SendPackets(int slot, uint8_t* packets, int count, size_t packetSize) {
    SendOutcome out;
    for (int i = 0; i < count; ++i) {
      const int r = SendPacket(slot, packets + size_t(i) * packetSize, packetSize);
      if (r != 1) return SendOutcome{i + 1, r};
    }
    out.handled = count;
    return out;
  }
  // For the writing thread, which must never wait: hands as much of the
  // packets to the socket as it takes now. 1 all went out; 0 not all, with
  // *taken the bytes that did (the sender thread then finishes the frame
  // with FinishPackets); kTryUnsupported when this port cannot (nothing
  // was sent: the sender thread sends the frame as usual).
  static constexpr int kTryUnsupported = -2;
  // True when TrySendPackets can work for the slot (a TCP user).
  virtual bool CanTrySend(int slot) { return false; }
  virtual int TrySendPackets(int slot, uint8_t* packets, int count, size_t packetSize, size_t* taken) {
    *taken = 0;
    return kTryUnsupported;
  }
  // The rest of packets whose first `taken` bytes went out in a
  // TrySendPackets, under the bound of one send of them all: 1 sent, 0 not
  // sent, -1 send error (a frame left unfinished closes the connection).
  virtual int FinishPackets(int slot, uint8_t* packets, int count, size_t packetSize, size_t taken) {
    return SendPackets(slot, packets, count, packetSize).result;
  }
  // Every pause of the sender thread goes through here.
  virtual void Pause(DWORD ms) { Sleep(ms); }
};

}  // namespace castrel
