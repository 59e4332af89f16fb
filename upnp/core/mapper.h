// The mapping side of the library: the object, the mapping thread with its
// conflict retries and confirmation, unmapping and the list read.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "Natwell.h"

namespace natwell {

// Conflict attempts before MapWithRetry gives up.
constexpr int kMaxConflictAttempts = 255;
// How many list indexes are read.
constexpr int kMaxListEntries = 100;
// MapPort's check of the done flag (ms).
constexpr int kDonePollMs = 100;

struct PortMappingRequest {
  uint16_t internalPort = 0;
  uint16_t externalPort = 0;
  char protocol[16] = {};
  char descriptionPrefix[32] = {};
  char internalClient[16] = {};
};

// The MapResultIndex of a code.
int MapResultIndex(int32_t code);

// The library's 15-bit pseudo-random numbers (0..32767), seeded 1 at load.
int NextRandom();
void SeedRandom(uint32_t seed);
// A random external port: NextRandom() * 63486 / 32768 + 2049 (2049..65533).
uint16_t RandomExternalPort();

// The computer's IPv4 address (network order): the first non-loopback
// address its name (up to 15 characters) resolves to; 0 when there is none.
// MapWithRetry then falls back to the local address of a UDP socket
// connected to the router (nothing is sent).
in_addr_t LocalIpv4Address();

// Maps the request; the external port may be changed by the retries.
int32_t MapWithRetry(PortMappingRequest* request, bool retriesAllowed, in_addr_t localAddress);
// Unmaps the object's record.
int32_t UnmapOnce(const PortUnmapRequest& record);
// Reads the router's table into the list.
int32_t ReadMappingList();

// Object management.
UpnpPortMapper* CreateMapper();
UpnpPortMapper* MapperOrCreate();
void DestroyMapper(UpnpPortMapper* mapper);

// The whole of MapPort and UnMapPort on the current object.
int RunMapPort(int internalPort, int externalPort, int tcp);
int RunUnMapPort(int externalPort, int tcp);

}  // namespace natwell
