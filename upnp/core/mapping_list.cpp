/*
 * Owns the router entries behind a static sentinel: PushMappingEntry takes over entries made with
 * new, and FreeMappingEntries deletes them.
 */
#include "core/mapping_list.h"

namespace natwell {

namespace {
PortMappingEntry gSentinel{};
bool gMade = false;
}  // namespace

PortMappingEntry* ListSentinel() {
  gMade = true;
  return &gSentinel;
}

bool ListExists() { return gMade; }

void PushMappingEntry(PortMappingEntry* entry) {
  PortMappingEntry* head = ListSentinel();
  entry->next = head->next;
  head->next = entry;
}

void FreeMappingEntries() {
  PortMappingEntry* node = gSentinel.next;
  gSentinel.next = nullptr;
  while (node) {
    // Read first, because the node is gone after delete.
    PortMappingEntry* next = node->next;
    delete node;
    node = next;
  }
}

}  // namespace natwell
