// Growable byte buffer of a queue slot.
#include "base/byte_buffer.h"

#include <cstdlib>
#include <cstring>

namespace castrel {

// Keeps one heap block and refills it from the start for unit after unit: Reserve rewinds or grows
// it, then Append copies bytes in behind length_ until the capacity is used up. The block comes
// from calloc and realloc, so ReleaseLocked gives it back with free.
ByteBuffer::~ByteBuffer() { Reset(); }

void ByteBuffer::ReleaseLocked() {
  std::free(data_);
  data_ = nullptr;
  capacity_ = length_ = read_position_ = 0;
}

bool ByteBuffer::Allocate(size_t size) {
  std::lock_guard<std::mutex> g(lock_);
  ReleaseLocked();
  if (size == 0) return true;
  data_ = static_cast<uint8_t*>(std::calloc(size, 1));
  if (!data_) return false;
  capacity_ = size;
  return true;
}

bool ByteBuffer::Grow(size_t size) {
  {
    // This lock must end before Allocate takes the same non-recursive mutex, or growing an empty
    // buffer would deadlock.
    std::lock_guard<std::mutex> g(lock_);
    if (data_) {
      // realloc to 0 bytes may free the block and return null, which would look like a failure, so
      // one byte is requested.
      void* p = std::realloc(data_, size ? size : 1);
      if (!p) {
        ReleaseLocked();
        return false;
      }
      data_ = static_cast<uint8_t*>(p);
      capacity_ = size;
      length_ = read_position_ = 0;
      return true;
    }
  }
  return Allocate(size);
}

bool ByteBuffer::Reserve(size_t size) {
  if (capacity_ >= size && data_) {
    Rewind();
    return true;
  }
  return Grow(size);
}

long ByteBuffer::Append(const void* bytes, size_t n) {
  std::lock_guard<std::mutex> g(lock_);
  if (capacity_ - length_ < n) return -1;
  if (n) std::memcpy(data_ + length_, bytes, n);
  length_ += n;
  return long(n);
}

void ByteBuffer::Rewind() {
  std::lock_guard<std::mutex> g(lock_);
  length_ = read_position_ = 0;
}

void ByteBuffer::Reset() {
  std::lock_guard<std::mutex> g(lock_);
  ReleaseLocked();
}

}  // namespace castrel
