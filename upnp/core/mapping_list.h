// The mapping list: a process-wide sentinel node whose next field leads to
// the entries read from the router, newest (highest index) first.
#pragma once

#include "Natwell.h"

namespace natwell {

// The sentinel, made on first use (all texts empty).
PortMappingEntry* ListSentinel();
// True once the sentinel was made (an object was created).
bool ListExists();
// Puts the entry at the head of the list (right after the sentinel).
void PushMappingEntry(PortMappingEntry* entry);
// Frees every entry after the sentinel.
void FreeMappingEntries();

}  // namespace natwell
