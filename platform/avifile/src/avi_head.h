// The head of a file: RIFF and hdrl with the main header and one strl per
// stream, JUNK up to the movi list's header. It is composed afresh from the
// streams whenever one changes, and with the final sizes at the end.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/avifile.h"

namespace dvr {

struct AviStream {
  AVISTREAMINFO info{};
  std::vector<uint8_t> format;  // empty until set
  uint32_t chunk_id = 0;        // "00dc", "01wb", ...
  uint32_t length = 0;          // samples written
  uint32_t largest_chunk = 0;   // bytes
};

// The sizes a finished file records; while it is being written they stay 0
// (RIFF and movi run to the end of the file) and no index is announced.
struct AviFinalSizes {
  uint64_t movi_end = 0;  // end of the last chunk
  uint64_t file_end = 0;  // after idx1 when it was written
  bool has_index = false;
};

// kAviHeadBytes of head into *head; false when the streams do not fit.
bool ComposeAviHead(const std::vector<AviStream>& streams, const AviFinalSizes* final_sizes,
                    std::vector<uint8_t>* head);

}  // namespace dvr
