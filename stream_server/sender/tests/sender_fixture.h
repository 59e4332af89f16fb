// A sender port for tests: records every packet and pause, advances the fake
// clock on every pause, and lets a test act as the client on each packet.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

#include "live_stream/net_protocol.h"
#include "platform/clock.h"
#include "sender/client_sender.h"
#include "sender/slow_link.h"

namespace castrel::test {

// Stands in for the network side of a ClientSender and gives its tests a controlled clock. A
// sender hands each packet to SendPacket, which parses it, stores a copy and answers with the
// hook's value or the fixed result. Its waits go to Pause, which stores them and moves time. One
// mutex guards the recorded packets and pauses, so the query methods can be called while a sender
// is running. SenderTest switches to the fake clock and resets the shared slow-link values before
// and after each test, so neither leaks into the next one.
struct SentPacket {
  PacketHeader header;
  std::vector<uint8_t> payload;
  std::vector<uint8_t> raw;
};

class RecordingPort : public SenderPort {
 public:
  int SendPacket(int slot, uint8_t* packet, size_t n) override {
    std::function<int(const SentPacket&)> hook;
    SentPacket p;
    {
      std::lock_guard<std::mutex> g(lock);
      lastSlot = slot;
      EXPECT_EQ(n, kPacketSize);
      const uint8_t* payload = nullptr;
      EXPECT_TRUE(ParseDataPacket(packet, n, &p.header, &payload));
      if (payload) p.payload.assign(payload, payload + p.header.payloadLength);
      p.raw.assign(packet, packet + n);
      packets.push_back(p);
      // The hook is copied here and called after the lock is released, so it may itself call
      // Indexes() or Reset() without deadlocking. The packet is already stored by then, so one
      // that the hook fails is recorded too.
      hook = onPacket;
    }
    return hook ? hook(p) : result;
  }
  void Pause(DWORD ms) override {
    {
      std::lock_guard<std::mutex> g(lock);
      pauses.push_back(ms);
    }
    if (DvrClockIsFake()) {
      DvrClockAdvance(ms);
    } else {
      Sleep(ms);
    }
  }

  std::vector<int> Indexes() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<int> v;
    for (const SentPacket& p : packets) v.push_back(p.header.index);
    return v;
  }
  // One entry per frame: only the packet with index 0 counts, so a frame cut into three packets
  // gives its number once.
  std::vector<int> Sequences() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<int> v;
    for (const SentPacket& p : packets) {
      if (p.header.index == 0) v.push_back(p.header.sequence);
    }
    return v;
  }
  DWORD TotalPause() {
    std::lock_guard<std::mutex> g(lock);
    DWORD t = 0;
    for (DWORD p : pauses) t += p;
    return t;
  }
  // Leaves onPacket, result and lastSlot as they are; only the records start over.
  void Reset() {
    std::lock_guard<std::mutex> g(lock);
    packets.clear();
    pauses.clear();
  }

  std::mutex lock;
  std::vector<SentPacket> packets;
  std::vector<DWORD> pauses;
  int lastSlot = -1;
  int result = 1;
  std::function<int(const SentPacket&)> onPacket;
};

// Fake clock, fresh shared slow-link values.
class SenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DvrClockUseFake(TRUE);
    DvrClockSetTicks(100000);
    ResetSlowLinkGlobals();
  }
  void TearDown() override {
    ResetSlowLinkGlobals();
    DvrClockUseFake(FALSE);
  }

  static dvr::SystemHeader Header(int fps, bool audio = false) {
    return dvr::BuildSystemHeader(352, 288, fps, dvr::kCompressModeZ264, audio);
  }
  // The first byte equals the seed, so a test can recognise a frame by it: seed 5 gives 5, 18, 31
  // and so on, wrapping at 256.
  static std::vector<uint8_t> Frame(size_t n, uint8_t seed) {
    std::vector<uint8_t> f(n);
    for (size_t i = 0; i < n; ++i) f[i] = uint8_t(seed + i * 13);
    return f;
  }
  static int PutFrame(ClientSender& s, size_t bytes, int type, uint8_t seed = 1) {
    std::vector<uint8_t> f = Frame(bytes, seed);
    return s.Put(0, 0, f.data(), f.size(), type);
  }
};

}  // namespace castrel::test
