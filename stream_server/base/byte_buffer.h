// A growable byte buffer holding one unit (a frame or an audio block with its
// trailer) in a sender's queue slot. Storage is created once and reused; it
// grows only when a unit is larger than any before it and never shrinks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace castrel {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  virtual ~ByteBuffer();
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Releases the old storage and allocates `size` zero bytes; positions 0.
  // False when the allocation fails (the buffer is then empty, capacity 0).
  bool Allocate(size_t size);
  // An empty buffer is allocated; otherwise the storage is resized to `size`
  // and both positions go to 0 (the old contents are no longer a unit).
  // False when the resize fails (the buffer is then empty).
  bool Grow(size_t size);
  // Grows only when the capacity is below `size`; positions go to 0 either way.
  bool Reserve(size_t size);
  // Copies n bytes at the write position. -1, with nothing written, when the
  // room left is below n; otherwise n.
  long Append(const void* bytes, size_t n);
  // Both positions to 0; the storage stays.
  void Rewind();
  // Releases the storage and zeroes every field.
  void Reset();

  // The unit is bytes readPosition() to length().
  const uint8_t* data() const { return data_; }
  uint8_t* data() { return data_; }
  size_t capacity() const { return capacity_; }
  size_t length() const { return length_; }
  size_t readPosition() const { return read_position_; }
  const uint8_t* unit() const { return data_ ? data_ + read_position_ : nullptr; }
  size_t unitLength() const { return length_ - read_position_; }

 private:
  void ReleaseLocked();

  std::mutex lock_;
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
  size_t length_ = 0;
  size_t read_position_ = 0;
};

}  // namespace castrel
