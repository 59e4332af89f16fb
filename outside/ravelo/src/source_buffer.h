// The input of a stream-mode port: the head given at opening, then the
// bytes the client feeds, in a bounded ring. The head is kept apart so that
// dropping the fed bytes never drops the stream's start. Not thread-safe:
// the port's lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ravelo {

class SourceBuffer {
 public:
  explicit SourceBuffer(size_t capacity);

  void SetHead(const uint8_t* data, size_t length);
  // The next Take starts at the head again (the stream is read anew).
  void RewindHead() { head_taken_ = 0; }

  // All or nothing: false when the block does not fit.
  bool Put(const uint8_t* data, size_t length);
  // Head bytes first, then fed bytes; 0 when nothing is buffered.
  size_t Take(uint8_t* out, size_t length);
  // Fed bytes not yet taken.
  size_t Remain() const { return size_; }
  void Clear() { start_ = size_ = 0; }

 private:
  std::vector<uint8_t> head_;
  size_t head_taken_ = 0;
  std::vector<uint8_t> ring_;
  size_t start_ = 0;
  size_t size_ = 0;
};

}  // namespace ravelo
