// One AVI file being written: its descriptor and flock, its streams, the
// in-memory index. The head goes to disk whenever a stream or format is
// added, chunks are appended as they come, and Finish writes idx1 and the
// final head. Calls are serialised by the writer's own lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "avi_head.h"
#include "avi_layout.h"
#include "platform/avifile.h"

namespace dvr {

class AviWriter {
 public:
  // `file_limit`: the size no write may take the file (index included) to.
  explicit AviWriter(uint64_t file_limit = kAvi1FileLimit) : file_limit_(file_limit) {}
  ~AviWriter() { Finish(); }
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  HRESULT Open(const char* path);
  HRESULT AddStream(const AVISTREAMINFO& info, int* number);
  HRESULT SetFormat(int number, const void* format, LONG format_bytes);
  HRESULT Write(int number, LONG start, LONG samples, const void* data, LONG data_bytes,
                DWORD flags);
  // Writes the index and the final head and closes the file (dropping the
  // flock). A failed index is cut off again: the file is then finished
  // without one, as readers accept.
  void Finish();

 private:
  struct IndexEntry {
    uint32_t chunk_id;
    uint32_t flags;
    uint32_t offset;  // from the 'movi' code
    uint32_t bytes;
  };

  // AVIERR_BADSIZE when the streams do not fit the head, AVIERR_FILEWRITE
  // when the disk refuses it.
  HRESULT StoreHead(const AviFinalSizes* final_sizes);
  bool WriteIndex();

  std::mutex mutex_;
  const uint64_t file_limit_;
  int fd_ = -1;
  std::vector<AviStream> streams_;
  std::vector<IndexEntry> index_;
  uint64_t movi_end_ = kAviHeadBytes;
};

}  // namespace dvr
