// The stream input ring.

#include "source_buffer.h"

#include <algorithm>
#include <cstring>

namespace ravelo {

// Bytes enter at start_ + size_ and leave at start_, both wrapping at the fixed capacity, so a
// copy takes at most two pieces. Take hands out the whole head before it touches the ring.
SourceBuffer::SourceBuffer(size_t capacity) : ring_(capacity) {}

void SourceBuffer::SetHead(const uint8_t* data, size_t length) {
  head_.assign(data, data + length);
  head_taken_ = 0;
}

bool SourceBuffer::Put(const uint8_t* data, size_t length) {
  if (length > ring_.size() - size_) return false;
  size_t end = (start_ + size_) % ring_.size();
  size_t first = std::min(length, ring_.size() - end);
  std::memcpy(ring_.data() + end, data, first);
  std::memcpy(ring_.data(), data + first, length - first);
  size_ += length;
  return true;
}

size_t SourceBuffer::Take(uint8_t* out, size_t length) {
  if (head_taken_ < head_.size()) {
    // One call never mixes head and ring: asked for 100 with 12 head bytes left, it returns 12,
    // and the ring waits for the next call.
    size_t n = std::min(length, head_.size() - head_taken_);
    std::memcpy(out, head_.data() + head_taken_, n);
    head_taken_ += n;
    return n;
  }
  size_t n = std::min(length, size_);
  size_t first = std::min(n, ring_.size() - start_);
  std::memcpy(out, ring_.data() + start_, first);
  std::memcpy(out + first, ring_.data(), n - first);
  start_ = (start_ + n) % ring_.size();
  size_ -= n;
  return n;
}

}  // namespace ravelo
