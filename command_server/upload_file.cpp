/*
 * Gathers uploaded bytes in memory and writes them to the file in larger pieces, in the order they
 * came. Append fills the buffer and calls Flush when the next piece does not fit, and Close
 * flushes what is left.
 */
#include "upload_file.h"

#include <errno.h>
#include <unistd.h>

#include "store_paths.h"

namespace ostrel {

bool UploadFile::Create(const std::string& requested) {
  if (open()) return false;
  fd_ = CreateUpload(requested);
  buffer_.clear();
  buffer_.reserve(kBufferBytes);
  return open();
}

bool UploadFile::WriteAll(const uint8_t* data, size_t length) {
  while (length) {
    ssize_t n = write(fd_, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= size_t(n);
  }
  return true;
}

bool UploadFile::Flush() {
  bool ok = WriteAll(buffer_.data(), buffer_.size());
  buffer_.clear();
  return ok;
}

// With 20000 bytes buffered, 480 are free: a piece of 1000 flushes first and is then buffered. A
// piece above 20480 goes straight to the file, after the flush so that order holds.
bool UploadFile::Append(const uint8_t* data, size_t length) {
  if (!open()) return false;
  if (length <= kBufferBytes - buffer_.size()) {
    buffer_.insert(buffer_.end(), data, data + length);
    return true;
  }
  bool ok = Flush();
  if (length <= kBufferBytes) {
    buffer_.insert(buffer_.end(), data, data + length);
    return ok;
  }
  return WriteAll(data, length) && ok;
}

bool UploadFile::Close() {
  if (!open()) return true;
  bool ok = Flush();
  // The descriptor is forgotten even when close fails, so it is never closed twice.
  if (close(fd_) != 0) ok = false;
  fd_ = -1;
  return ok;
}

}  // namespace ostrel
