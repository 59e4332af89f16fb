// The library's process-wide discovery and router state (one library
// instance, one operation at a time, no lock).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace natwell {

// Longest control URL kept (characters).
constexpr size_t kMaxControlUrl = 1023;

struct GatewayState {
  bool discovered = false;   // a discovery was attempted
  std::string controlUrl;    // at most kMaxControlUrl characters
  std::string serviceType;   // e.g. urn:schemas-upnp-org:service:WANIPConnection:1
  int searchVersion = 1;
  int lastRouterError = -1;  // errorCode of the last error reply, -1 when it had none
};

GatewayState& State();

// Test hook, not exported from the library: sends the SSDP search to this
// IPv4 address and port instead of the default gateway or the multicast
// group. An address of 0 restores the product's destination. Only tests
// call it; no outside input reaches it.
void SetSearchDestinationForTests(in_addr_t address, uint16_t port);
// The destination set by the hook; false when none is set.
bool SearchDestinationOverride(in_addr_t* address, uint16_t* port);

// Test hook: forgets the discovery, the control URL and the last error.
void ResetStateForTests();

}  // namespace natwell
