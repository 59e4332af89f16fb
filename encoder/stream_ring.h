// StreamRing: the locked byte ring between a channel's encoder thread (the
// only writer) and its reader thread (the only consumer). Packets are an
// 8-byte header (tag, length) and a payload, stored back to back and
// wrapping at the end of the buffer. The ring never owns its buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>

namespace encoril {

constexpr int kStreamRingSize = 0x40000;
// A packet goes in only when this much room stays free (the encoder never
// fills the ring to the brim, so the reader's view of a packet is stable).
constexpr int kPacketMinFree = 8192;
// Motion reports ask for one byte more.
constexpr int kMotionMinFree = 8193;

class StreamRing {
 public:
  StreamRing() = default;
  StreamRing(const StreamRing&) = delete;
  StreamRing& operator=(const StreamRing&) = delete;

  // Only when no buffer is attached and `buffer` is non-null: zeroes it and
  // makes it the ring. Returns false otherwise.
  bool Attach(uint8_t* buffer, int size);
  void Detach();
  bool attached() const { return buffer_ != nullptr; }
  int size() const { return size_; }

  // Drops everything waiting.
  void Reset();
  int Waiting();
  int Free();

  // Writes header and payload as one step under the lock, and only when at
  // least `min_free` bytes are free and the free room exceeds the packet.
  // Returns false (nothing written) otherwise.
  bool WritePacket(uint32_t tag, const void* payload, int length, int min_free = kPacketMinFree);

  // Copies n bytes starting `offset` bytes after the read position, without
  // moving it. False (nothing copied) when fewer than offset + n bytes wait.
  bool PeekCopy(int offset, void* dst, int n);
  // The address of the byte `offset` after the read position when n bytes
  // from there wait and lie in one piece; else null.
  const uint8_t* Contiguous(int offset, int n);
  // Moves the read position on by n bytes (at most what waits).
  void Skip(int n);

  // One look at the packet at the read position, as one step under the
  // lock (ZRReadStreamData): copies its 8-byte header, asks
  // `decide(tag, length)` how many payload bytes to copy (negative: none,
  // and the look fails) and copies them to `dst`. False, with nothing
  // moved, when no whole header waits, `decide` refuses or fewer payload
  // bytes wait.
  template <typename Decide>
  bool PeekPacket(void* dst, Decide decide) {
    std::lock_guard<std::mutex> guard(lock_);
    uint8_t header[8];
    if (!PeekCopyLocked(0, header, 8)) return false;
    uint32_t tag;
    int32_t length;
    std::memcpy(&tag, header, 4);
    std::memcpy(&length, header + 4, 4);
    const int copy = decide(tag, length);
    return copy >= 0 && PeekCopyLocked(8, dst, copy);
  }

 private:
  int WaitingLocked() const;
  bool PeekCopyLocked(int offset, void* dst, int n) const;
  void CopyOut(int from, void* dst, int n) const;

  std::mutex lock_;
  uint8_t* buffer_ = nullptr;
  int size_ = 0;
  int read_ = 0;
  int write_ = 0;
};

}  // namespace encoril
