// A file being uploaded: data frames are gathered in a 20480-byte buffer
// and written out when it is full, at the end and at close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {

class UploadFile {
 public:
  UploadFile() = default;
  ~UploadFile() { Close(); }
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;

  bool open() const { return fd_ >= 0; }
  // Creates (or truncates) the file inside the store; false when refused.
  bool Create(const std::string& requested);
  // False when a write failed or was short.
  bool Append(const uint8_t* data, size_t length);
  // Writes out the buffer and closes; false when the write or the close
  // failed (the file then counts as still open only if the close failed).
  bool Close();

 private:
  bool Flush();
  bool WriteAll(const uint8_t* data, size_t length);

  static constexpr size_t kBufferBytes = 20480;
  int fd_ = -1;
  std::vector<uint8_t> buffer_;
};

}  // namespace ostrel
