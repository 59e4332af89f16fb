// The search condition and search result records shared by the record store,
// the playback client and the recorder application's answers to remote
// searches. Little-endian; they travel inside custom payloads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/types.h"

namespace dvr {

#pragma pack(push, 1)
struct RecSearchCond {
  FILETIME begin;        // 0: local time
  FILETIME end;          // 8: local time
  uint8_t channel;       // 16: 1-based
  uint8_t recordType;    // 17: 0 all, else 1..4
  char text[262];        // 18: NUL-separated: source folder, then the patterns of bank fields 1..10
};

struct RecFileInfo {
  FILETIME start;        // 0: from the name, local time
  FILETIME end;          // 8: last-write time, local FILETIME
  uint64_t size;         // 16
  char path[260];        // 24: NUL-terminated
  uint8_t channel;       // 284
  uint8_t recordType;    // 285: 0xFF when the name has no valid type letter
  uint8_t zero[2];       // 286
};
#pragma pack(pop)

static_assert(sizeof(RecSearchCond) == 280);
static_assert(offsetof(RecSearchCond, begin) == 0);
static_assert(offsetof(RecSearchCond, end) == 8);
static_assert(offsetof(RecSearchCond, channel) == 16);
static_assert(offsetof(RecSearchCond, recordType) == 17);
static_assert(offsetof(RecSearchCond, text) == 18);
static_assert(sizeof(RecSearchCond::text) == 262);
static_assert(sizeof(RecFileInfo) == 288);
static_assert(offsetof(RecFileInfo, start) == 0);
static_assert(offsetof(RecFileInfo, end) == 8);
static_assert(offsetof(RecFileInfo, size) == 16);
static_assert(offsetof(RecFileInfo, path) == 24);
static_assert(offsetof(RecFileInfo, channel) == 284);
static_assert(offsetof(RecFileInfo, recordType) == 285);
static_assert(offsetof(RecFileInfo, zero) == 286);
static_assert(sizeof(RecFileInfo::path) == 260);
static_assert(std::is_trivially_copyable_v<RecSearchCond> && std::is_standard_layout_v<RecSearchCond>);
static_assert(std::is_trivially_copyable_v<RecFileInfo> && std::is_standard_layout_v<RecFileInfo>);

constexpr size_t kSearchTextReadBytes = 259;  // the search reads this much of the text area
constexpr size_t kSearchTextCount = 11;       // text 0 the source folder, 1..10 the field patterns
constexpr size_t kRecFilePathMax = 259;       // longest path a RecFileInfo carries (plus the NUL)

}  // namespace dvr
