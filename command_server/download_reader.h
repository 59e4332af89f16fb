// The common steps of a download on either transport: the file is read in
// blocks of 20480 bytes and each block is handed out in pieces of 512, the
// last piece of a block carrying its rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "command_frame.h"

namespace ostrel {

class DownloadReader {
 public:
  explicit DownloadReader(int fd) : fd_(fd) {}
  ~DownloadReader();
  DownloadReader(const DownloadReader&) = delete;
  DownloadReader& operator=(const DownloadReader&) = delete;

  // The size's low 32 bits; false (and errno set) when it cannot be read.
  bool Size(uint32_t* size) const;
  // The next piece: its length (1..512), 0 at the end of the file, -1 on a
  // read error. The data stays valid until the next call.
  int NextPiece(const uint8_t** data);

 private:
  static constexpr size_t kBlockBytes = 20480;
  int fd_;
  uint8_t block_[kBlockBytes];
  size_t block_length_ = 0;
  size_t block_offset_ = 0;
};

// The 110 frame's payload: the size and the path exactly as requested.
FileInfoPayload MakeFileInfo(uint32_t size, const char* requested_path);

}  // namespace ostrel
