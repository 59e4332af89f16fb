// The four process-wide settings of the record store, set by the exports and
// read as one snapshot at the start of each call.
#pragma once

#include <cstdint>
#include <string>

#include "Filvane.h"

namespace filvane {

struct Settings {
  std::string record_folder;  // under each drive root; empty by default
  uint16_t channel_count = 0;
  DelFileCallback del_callback = nullptr;
  SearchRecFileCallback search_callback = nullptr;
};

Settings CurrentSettings();
void SetRecordFolder(const char* name);
void SetChannelCount(int count);
void SetDelCallback(DelFileCallback callback);
void SetSearchCallback(SearchRecFileCallback callback);

}  // namespace filvane
