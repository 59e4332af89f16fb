// StreamRing: positions and copies under one lock.

#include "stream_ring.h"

#include <cstring>

namespace encoril {

bool StreamRing::Attach(uint8_t* buffer, int size) {
  std::lock_guard<std::mutex> guard(lock_);
  if (buffer_ != nullptr || buffer == nullptr || size <= 0) return false;
  std::memset(buffer, 0, size_t(size));
  buffer_ = buffer;
  size_ = size;
  read_ = write_ = 0;
  return true;
}

void StreamRing::Detach() {
  std::lock_guard<std::mutex> guard(lock_);
  buffer_ = nullptr;
  size_ = 0;
  read_ = write_ = 0;
}

void StreamRing::Reset() {
  std::lock_guard<std::mutex> guard(lock_);
  read_ = write_ = 0;
}

int StreamRing::WaitingLocked() const {
  if (size_ == 0) return 0;
  return write_ >= read_ ? write_ - read_ : size_ + write_ - read_;
}

int StreamRing::Waiting() {
  std::lock_guard<std::mutex> guard(lock_);
  return WaitingLocked();
}

int StreamRing::Free() {
  std::lock_guard<std::mutex> guard(lock_);
  return size_ - WaitingLocked();
}

bool StreamRing::WritePacket(uint32_t tag, const void* payload, int length, int min_free) {
  if (length < 0 || (length > 0 && payload == nullptr)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  if (buffer_ == nullptr) return false;
  const int free_bytes = size_ - WaitingLocked();
  const int64_t total = 8 + int64_t(length);
  // Strictly more room than the packet, so a full ring never looks empty.
  if (free_bytes < min_free || free_bytes <= total) return false;
  uint8_t header[8];
  const uint32_t len = uint32_t(length);
  std::memcpy(header, &tag, 4);
  std::memcpy(header + 4, &len, 4);
  auto put = [this](const uint8_t* src, int n) {
    const int first = n < size_ - write_ ? n : size_ - write_;
    std::memcpy(buffer_ + write_, src, size_t(first));
    if (n > first) std::memcpy(buffer_, src + first, size_t(n - first));
    write_ = (write_ + n) % size_;
  };
  put(header, 8);
  if (length > 0) put(static_cast<const uint8_t*>(payload), length);
  return true;
}

void StreamRing::CopyOut(int from, void* dst, int n) const {
  const int first = n < size_ - from ? n : size_ - from;
  std::memcpy(dst, buffer_ + from, size_t(first));
  if (n > first) std::memcpy(static_cast<uint8_t*>(dst) + first, buffer_, size_t(n - first));
}

bool StreamRing::PeekCopyLocked(int offset, void* dst, int n) const {
  if (buffer_ == nullptr || offset < 0 || n < 0 || int64_t(offset) + n > WaitingLocked()) return false;
  CopyOut((read_ + offset) % size_, dst, n);
  return true;
}

bool StreamRing::PeekCopy(int offset, void* dst, int n) {
  std::lock_guard<std::mutex> guard(lock_);
  return PeekCopyLocked(offset, dst, n);
}

const uint8_t* StreamRing::Contiguous(int offset, int n) {
  std::lock_guard<std::mutex> guard(lock_);
  if (buffer_ == nullptr || offset < 0 || n < 0 || int64_t(offset) + n > WaitingLocked()) return nullptr;
  const int from = (read_ + offset) % size_;
  if (size_ - from < n) return nullptr;
  return buffer_ + from;
}

void StreamRing::Skip(int n) {
  std::lock_guard<std::mutex> guard(lock_);
  if (buffer_ == nullptr || n <= 0) return;
  const int waiting = WaitingLocked();
  if (n > waiting) n = waiting;
  read_ = (read_ + n) % size_;
}

}  // namespace encoril
