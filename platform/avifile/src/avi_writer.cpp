// The file writer: chunks appended whole or not at all, so the file on disk
// is always a readable AVI up to its last chunk.
#include "avi_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace dvr {
namespace {

// Writes every byte of `parts` at `offset`; false on any error (the caller
// cuts the file back).
bool WriteAllAt(int fd, iovec* parts, int count, uint64_t offset) {
  // pwritev may store only part of what it is given, so each round steps over what went out and
  // resumes there. With parts of 8, 100 and 0 bytes and n = 50, left drops to 42, and the second
  // part goes on 42 bytes in with 58 to go. The caller's iovec array is changed on the way.
  while (count > 0) {
    const ssize_t n = pwritev(fd, parts, count, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    offset += uint64_t(n);
    size_t left = size_t(n);
    // The comparison also steps over parts of length 0, such as the pad of an even chunk. Left in
    // place, such a part would make the next pwritev return 0, which counts as an error.
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return true;
}

// Cuts off what a failed write left past `end`. Should that fail too, the
// rest is overwritten by the next chunk or lies beyond the recorded sizes.
void CutAt(int fd, uint64_t end) {
  if (ftruncate(fd, off_t(end)) != 0) return;
}

// The first character goes into the lowest byte, so a little-endian write puts the code in reading
// order: audio stream 1 gives "01wb", that is 0x62773130.
uint32_t ChunkId(int number, DWORD type) {
  const char suffix[2] = {type == streamtypeVIDEO ? 'd' : 'w', type == streamtypeVIDEO ? 'c' : 'b'};
  return uint32_t(uint8_t('0' + number / 10)) | uint32_t(uint8_t('0' + number % 10)) << 8 |
         uint32_t(uint8_t(suffix[0])) << 16 | uint32_t(uint8_t(suffix[1])) << 24;
}

// Expects a non-null format and a positive size, which SetFormat checks first. The headers are
// copied out because the caller's pointer need not be aligned for them.
bool FormatFits(DWORD type, const void* format, LONG bytes) {
  if (type == streamtypeVIDEO) {
    if (size_t(bytes) < sizeof(BITMAPINFOHEADER)) return false;
    BITMAPINFOHEADER bitmap;
    std::memcpy(&bitmap, format, sizeof(bitmap));
    return bitmap.biSize >= sizeof(BITMAPINFOHEADER) && bitmap.biSize <= DWORD(bytes);
  }
  // PCMWAVEFORMAT (16 bytes) or WAVEFORMATEX with its extra bytes.
  if (bytes < 16) return false;
  // Too short to hold a cbSize field, so there are no extra bytes to check.
  if (size_t(bytes) < sizeof(WAVEFORMATEX)) return true;
  WAVEFORMATEX wave;
  std::memcpy(&wave, format, sizeof(wave));
  return sizeof(WAVEFORMATEX) + wave.cbSize <= size_t(bytes);
}

}  // namespace

HRESULT AviWriter::Open(const char* path) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (fd_ >= 0 || path == nullptr) return AVIERR_BADPARAM;
  // Not O_TRUNC: a file another writer holds must survive our attempt.
  const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return AVIERR_FILEOPEN;
  // The order matters: the file is emptied only once the lock is held.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0) {
    close(fd);
    return AVIERR_FILEOPEN;
  }
  // StoreHead writes through fd_, so it is set before the head is known to be good and taken back
  // on failure.
  fd_ = fd;
  if (StoreHead(nullptr) != AVIERR_OK) {
    // The name goes while the lock is still held, before close lets another writer in.
    unlink(path);
    close(fd_);
    fd_ = -1;
    return AVIERR_FILEWRITE;
  }
  return AVIERR_OK;
}

HRESULT AviWriter::AddStream(const AVISTREAMINFO& info, int* number) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (fd_ < 0) return AVIERR_BADHANDLE;
  if (info.fccType != streamtypeVIDEO && info.fccType != streamtypeAUDIO) return AVIERR_UNSUPPORTED;
  if (info.dwScale == 0 || info.dwRate == 0) return AVIERR_BADPARAM;
  AviStream stream;
  stream.info = info;
  stream.chunk_id = ChunkId(int(streams_.size()), info.fccType);
  // The head is composed from streams_, so the stream joins the list first and leaves it again if
  // the head cannot be stored.
  streams_.push_back(stream);
  const HRESULT stored = StoreHead(nullptr);
  if (stored != AVIERR_OK) {
    streams_.pop_back();
    return stored;
  }
  *number = int(streams_.size()) - 1;
  return AVIERR_OK;
}

HRESULT AviWriter::SetFormat(int number, const void* format, LONG format_bytes) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (fd_ < 0) return AVIERR_BADHANDLE;
  if (format == nullptr || format_bytes <= 0) return AVIERR_BADPARAM;
  AviStream& stream = streams_[size_t(number)];
  if (!FormatFits(stream.info.fccType, format, format_bytes)) return AVIERR_BADFORMAT;
  // Chunks already in the file were written under the old format, so it is frozen from the first
  // sample on.
  if (stream.length > 0) return AVIERR_UNSUPPORTED;
  const auto* bytes = static_cast<const uint8_t*>(format);
  std::vector<uint8_t> previous(bytes, bytes + format_bytes);
  // After the swap `previous` holds the old format, and swapping again on failure restores it.
  stream.format.swap(previous);
  const HRESULT stored = StoreHead(nullptr);
  if (stored != AVIERR_OK) stream.format.swap(previous);
  return stored;
}

HRESULT AviWriter::Write(int number, LONG start, LONG samples, const void* data, LONG data_bytes,
                         DWORD flags) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (fd_ < 0) return AVIERR_BADHANDLE;
  AviStream& stream = streams_[size_t(number)];
  if (stream.format.empty()) return AVIERR_BADFORMAT;
  const DWORD sample_size = stream.info.dwSampleSize;
  // With sample size 0 a chunk is exactly one sample, such as a video frame. Otherwise the bytes
  // must match the count: 2 samples of 2 bytes need 4, so 5 are refused.
  const bool whole_samples =
      sample_size == 0 ? samples == 1 : uint64_t(samples) * sample_size == uint64_t(data_bytes);
  // Streams only grow at their end: start must be the number of samples already stored, with no
  // gap and no rewrite.
  if (start != LONG(stream.length) || samples < 1 || data_bytes < 0 ||
      (data == nullptr && data_bytes > 0) || !whole_samples) {
    return AVIERR_BADPARAM;
  }
  // RIFF chunks start at even offsets, so 5 data bytes take 6 in the file while the chunk header
  // still says 5.
  const uint64_t padded = uint64_t(data_bytes) + (data_bytes & 1);
  const uint64_t chunk_end = movi_end_ + 8 + padded;
  // Room for the index, with this chunk's entry counted in, is held back on every write, so Finish
  // can add idx1 without passing the limit.
  const uint64_t index_bytes = 8 + kIndexEntryBytes * (index_.size() + 1);
  if (chunk_end + index_bytes > file_limit_) return AVIERR_ERROR;

  LeBytes header;
  header.U32(stream.chunk_id);
  header.U32(uint32_t(data_bytes));
  uint8_t pad = 0;
  iovec parts[3] = {{header.bytes().data(), 8},
                    {const_cast<void*>(data), size_t(data_bytes)},
                    {&pad, size_t(padded - uint64_t(data_bytes))}};
  // Index, length and movi_end_ change only after the whole chunk is stored, so a refused write
  // can be tried again at the same position.
  if (!WriteAllAt(fd_, parts, 3, movi_end_)) {
    CutAt(fd_, movi_end_);
    return AVIERR_FILEWRITE;
  }
  // Every sample of a fixed-size stream (audio) is a place to start from.
  const bool key = (flags & AVIIF_KEYFRAME) != 0 || sample_size != 0;
  index_.push_back({stream.chunk_id, key ? uint32_t(AVIIF_KEYFRAME) : 0u,
                    uint32_t(movi_end_ - kMoviCodeOffset), uint32_t(data_bytes)});
  movi_end_ = chunk_end;
  stream.length += uint32_t(samples);
  stream.largest_chunk = std::max(stream.largest_chunk, uint32_t(data_bytes));
  return AVIERR_OK;
}

void AviWriter::Finish() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Makes a second call harmless, such as the destructor's after an explicit Finish.
  if (fd_ < 0) return;
  AviFinalSizes sizes;
  sizes.movi_end = movi_end_;
  sizes.has_index = WriteIndex();
  if (sizes.has_index) {
    sizes.file_end = movi_end_ + 8 + kIndexEntryBytes * index_.size();
  } else {
    sizes.file_end = movi_end_;
    CutAt(fd_, movi_end_);
  }
  StoreHead(&sizes);  // failing, the sizes stay 0: still read to the end
  close(fd_);
  fd_ = -1;
  // Back to the initial state, so Open can be called again.
  streams_.clear();
  index_.clear();
  movi_end_ = kAviHeadBytes;
}

// Rewrites the head at offset 0; the caller holds mutex_. A head that does not fit is refused
// before anything reaches the disk.
HRESULT AviWriter::StoreHead(const AviFinalSizes* final_sizes) {
  std::vector<uint8_t> head;
  if (!ComposeAviHead(streams_, final_sizes, &head)) return AVIERR_BADSIZE;
  iovec part = {head.data(), head.size()};
  return WriteAllAt(fd_, &part, 1, 0) ? AVIERR_OK : AVIERR_FILEWRITE;
}

// Writes idx1 at movi_end_ without moving it, so on failure Finish can still cut the file there.
bool AviWriter::WriteIndex() {
  LeBytes index;
  index.U32(FourCC("idx1"));
  index.U32(uint32_t(kIndexEntryBytes * index_.size()));
  for (const IndexEntry& e : index_) {
    index.U32(e.chunk_id);
    index.U32(e.flags);
    index.U32(e.offset);
    index.U32(e.bytes);
  }
  iovec part = {index.bytes().data(), index.size()};
  return WriteAllAt(fd_, &part, 1, movi_end_);
}

}  // namespace dvr
