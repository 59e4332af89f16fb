// The record search: the files of one channel that overlap a time window,
// optionally of one type and with matching bank-transaction fields, over
// every searchable drive.
#pragma once

#include "search_records.h"
#include "settings.h"

namespace filvane {

// The number of hits; each is reported to settings.search_callback (when
// set) with `user`, and a 0 answer stops the search after that hit.
int SearchRecordFiles(const Settings& settings, const dvr::RecSearchCond* condition, void* user);

}  // namespace filvane
