// The frame index of a record file: the time stamp of every video frame in
// display order, read from the file's packets without decoding. Frame n of
// the file is the n-th entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ravelo {

class FrameIndex {
 public:
  FrameIndex() = default;
  explicit FrameIndex(std::vector<int64_t> timestamps) : timestamps_(std::move(timestamps)) {}

  // Reads the whole file; nothing when it cannot be read or `cancel` is set.
  static std::optional<FrameIndex> Build(const std::string& path, const std::atomic<bool>& cancel);

  uint32_t frames() const { return uint32_t(timestamps_.size()); }
  int64_t TimestampOf(uint32_t frame) const { return timestamps_[frame]; }
  // The frame with this time stamp, or the last one before it.
  uint32_t FrameAt(int64_t timestamp) const;

 private:
  std::vector<int64_t> timestamps_;
};

}  // namespace ravelo
