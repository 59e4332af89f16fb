// Aligned, owned byte buffers: every plane and table the library allocates
// comes from here, so a test can make the n-th next allocation fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace pellux {

// The n-th next allocation (1 = the very next) fails as if memory ran out;
// 0 switches the failure off. Not locked: tests set it between calls.
void FailAllocationForTest(int n);
bool AllocationFails();

class AlignedBuffer {
 public:
  AlignedBuffer() = default;
  ~AlignedBuffer() { std::free(data_); }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  AlignedBuffer(AlignedBuffer&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  AlignedBuffer& operator=(AlignedBuffer&& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    return *this;
  }

  // Replaces the contents with `size` bytes aligned to `alignment` (a power
  // of two), zero-filled when asked. False (and empty) on failure.
  bool Allocate(size_t size, size_t alignment, bool zero = false) {
    Reset();
    if (size == 0 || AllocationFails()) return false;
    const size_t rounded = (size + alignment - 1) / alignment * alignment;
    void* p = std::aligned_alloc(alignment, rounded);
    if (!p) return false;
    if (zero) std::memset(p, 0, rounded);
    data_ = static_cast<uint8_t*>(p);
    size_ = size;
    return true;
  }
  void Reset() {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
  }
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace pellux
