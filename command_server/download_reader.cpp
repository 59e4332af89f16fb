/*
 * Feeds a download from its open descriptor, which it owns and closes, by refilling one block
 * buffer when it is used up and handing out the next slice of it.
 */
#include "download_reader.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

DownloadReader::~DownloadReader() {
  if (fd_ >= 0) close(fd_);
}

bool DownloadReader::Size(uint32_t* size) const {
  struct stat st;
  if (fstat(fd_, &st) != 0) return false;
  *size = uint32_t(uint64_t(st.st_size) & 0xFFFFFFFFu);
  return true;
}

int DownloadReader::NextPiece(const uint8_t** data) {
  if (block_offset_ == block_length_) {
    ssize_t n;
    do {
      n = read(fd_, block_, kBlockBytes);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    block_length_ = size_t(n);
    block_offset_ = 0;
    if (n == 0) return 0;
  }
  // A full block gives 40 pieces of 512; a last block of 1000 bytes gives 512 and then 488.
  size_t piece = block_length_ - block_offset_;
  if (piece > dvr::kFramePayloadBytes) piece = dvr::kFramePayloadBytes;
  *data = block_ + block_offset_;
  block_offset_ += piece;
  return int(piece);
}

FileInfoPayload MakeFileInfo(uint32_t size, const char* requested_path) {
  FileInfoPayload info;
  memset(&info, 0, sizeof info);
  info.size = size;
  // The zeroed last byte is never written, so a path that is cut still ends in a zero.
  strncpy(info.path, requested_path, sizeof info.path - 1);
  return info;
}

}  // namespace ostrel
