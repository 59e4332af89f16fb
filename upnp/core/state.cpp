/*
 * Keeps the GatewayState in a function-local static, built on the first State() call, plus a
 * search destination override that counts as unset, port included, while its address is 0.
 */
#include "core/state.h"

namespace natwell {

namespace {
in_addr_t gOverrideAddress = 0;
uint16_t gOverridePort = 0;
}  // namespace

GatewayState& State() {
  static GatewayState state;
  return state;
}

void SetSearchDestinationForTests(in_addr_t address, uint16_t port) {
  gOverrideAddress = address;
  gOverridePort = port;
}

bool SearchDestinationOverride(in_addr_t* address, uint16_t* port) {
  if (gOverrideAddress == 0) return false;
  *address = gOverrideAddress;
  *port = gOverridePort;
  return true;
}

void ResetStateForTests() { State() = GatewayState(); }

}  // namespace natwell
