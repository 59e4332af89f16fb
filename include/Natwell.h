// Natwell: UPnP port mapping. Finds the home router (an SSDP search and its
// device description), maps and unmaps ports of the recorder's servers with
// the router's SOAP actions, and reads the router's mapping table into a list
// that the application walks.
//
// All exports use the C calling convention. Results are 0 or codes of the
// form 0x8004xxxx, except MapPort (a NATWELL_MAP_* result index), UnMapPort
// (0 or 1) and ExternalPortIsExist (1 or 0). The library serves one call at
// a time: the application never calls two exports at once.
//
// The object and the list nodes are read by the application directly: their
// field order and text offsets are fixed, and their address fields are 8
// bytes wide on this platform.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/export.h"
#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Codes of the library (as 32-bit values; negative as int).
#define NATWELL_E_PARAMETER ((int32_t)0x80040200)
#define NATWELL_E_PUBLIC_ADDRESS ((int32_t)0x80040201)
#define NATWELL_E_NO_ROUTER ((int32_t)0x80040202)
#define NATWELL_E_NO_REPLY ((int32_t)0x80040203)
#define NATWELL_E_NOT_CONFIRMED ((int32_t)0x80040205)
#define NATWELL_E_NO_GATEWAY ((int32_t)0x80040206)
#define NATWELL_E_RETRIES ((int32_t)0x80040207)
#define NATWELL_E_SOCKET ((int32_t)0x80040209)
#define NATWELL_E_BIND ((int32_t)0x80040210)
#define NATWELL_E_ROUTER ((int32_t)0x80040211)
#define NATWELL_E_NO_ENTRY ((int32_t)0x80040212)

// Result indexes of MapPort.
enum {
  NATWELL_MAP_OK = 0,
  NATWELL_MAP_PARAMETER = 1,
  NATWELL_MAP_PUBLIC_ADDRESS = 2,
  NATWELL_MAP_NO_ROUTER = 3,
  NATWELL_MAP_NO_REPLY = 4,
  NATWELL_MAP_NOT_CONFIRMED = 5,
  NATWELL_MAP_RETRIES = 6,
  NATWELL_MAP_SOCKET = 7,
  NATWELL_MAP_BIND = 8,
  NATWELL_MAP_ROUTER_REFUSED = 9,
  NATWELL_MAP_OTHER = 10,
};

// One unmapping, kept in the object from the first UnMapPort on.
typedef struct PortUnmapRequest {
  char remoteHost[16];  // 0: empty
  uint16_t externalPort;  // 16
  char protocol[16];    // 18
} PortUnmapRequest;

struct UpnpPortMapper;

// The object's table of operations: one operation, delete the object.
typedef struct UpnpPortMapperOps {
  void (*destroy)(struct UpnpPortMapper* self);
} UpnpPortMapperOps;

// The library's single object; g_pUpnpCObj holds its address.
typedef struct UpnpPortMapper {
  const UpnpPortMapperOps* ops;     // 0
  int32_t internalPort;             // 8: 80 at creation
  int32_t externalPort;             // 12: 80 at creation
  char protocol[4];                 // 16: "TCP" or "UDP"; "TCP" at creation
  int32_t result;                   // 20: last MapPort index or UnMapPort 0/1; -1 at creation
  PortUnmapRequest* unmapRequest;   // 24: made at the first UnMapPort
  int32_t reserved0;                // 32: 0
  HANDLE reservedEvent;             // 40: reserved (an event handle), null
  int32_t reserved1;                // 48: reserved
  HANDLE mappingThread;             // 56: handle of the last mapping thread
  int32_t lastMappedPort;           // 64: external port of the last successful mapping; 0 until then
} UpnpPortMapper;

// One node of the mapping list. Texts are NUL-terminated and cut to their
// field's size minus one.
typedef struct PortMappingEntry {
  char internalClient[16];      // 0: NewInternalClient
  char internalPort[16];        // 16: NewInternalPort
  char externalPort[16];        // 32: NewExternalPort
  char protocol[4];             // 48: NewProtocol
  char description[80];         // 52: NewPortMappingDescription
  char remoteHost[20];          // 132: NewRemoteHost
  char index[6];                // 152: the entry's index in decimal
  char leaseDuration[6];        // 158: NewLeaseDuration
  char enabled[8];              // 164: NewEnabled
  struct PortMappingEntry* next;  // 176: next node, null at the end
} PortMappingEntry;

#ifdef __cplusplus
static_assert(sizeof(void*) == 8, "the layouts below are those of the 64-bit build");
static_assert(offsetof(PortUnmapRequest, externalPort) == 16, "unmap port at 16");
static_assert(offsetof(PortUnmapRequest, protocol) == 18, "unmap protocol at 18");
static_assert(sizeof(PortUnmapRequest) == 34, "unmap record is 34 bytes");
static_assert(offsetof(UpnpPortMapper, ops) == 0, "operations at 0");
static_assert(offsetof(UpnpPortMapper, internalPort) == 8, "internal port at 8");
static_assert(offsetof(UpnpPortMapper, externalPort) == 12, "external port at 12");
static_assert(offsetof(UpnpPortMapper, protocol) == 16, "protocol at 16");
static_assert(offsetof(UpnpPortMapper, result) == 20, "result at 20");
static_assert(offsetof(UpnpPortMapper, unmapRequest) == 24, "unmap record at 24");
static_assert(offsetof(UpnpPortMapper, reserved0) == 32, "reserved at 32");
static_assert(offsetof(UpnpPortMapper, reservedEvent) == 40, "event at 40");
static_assert(offsetof(UpnpPortMapper, reserved1) == 48, "reserved at 48");
static_assert(offsetof(UpnpPortMapper, mappingThread) == 56, "thread at 56");
static_assert(offsetof(UpnpPortMapper, lastMappedPort) == 64, "last mapped port at 64");
static_assert(sizeof(UpnpPortMapper) == 72, "object is 72 bytes");
static_assert(offsetof(PortMappingEntry, internalClient) == 0, "client at 0");
static_assert(offsetof(PortMappingEntry, internalPort) == 16, "internal port at 16");
static_assert(offsetof(PortMappingEntry, externalPort) == 32, "external port at 32");
static_assert(offsetof(PortMappingEntry, protocol) == 48, "protocol at 48");
static_assert(offsetof(PortMappingEntry, description) == 52, "description at 52");
static_assert(offsetof(PortMappingEntry, remoteHost) == 132, "remote host at 132");
static_assert(offsetof(PortMappingEntry, index) == 152, "index at 152");
static_assert(offsetof(PortMappingEntry, leaseDuration) == 158, "lease at 158");
static_assert(offsetof(PortMappingEntry, enabled) == 164, "enabled at 164");
static_assert(offsetof(PortMappingEntry, next) == 176, "next at 176");
static_assert(sizeof(PortMappingEntry) == 184, "entry is 184 bytes");
#endif

// The object's address: null until iniUpnp, MapPort, UnMapPort or a list
// export creates the object, and again after freeUpnp.
DVR_EXPORT extern UpnpPortMapper* g_pUpnpCObj;

// Creates the object with its defaults and a new, empty mapping list (an
// object made before is deleted first); null when it cannot be allocated.
DVR_API UpnpPortMapper* iniUpnp(void);
// Deletes the object; g_pUpnpCObj becomes null. The list's sentinel stays.
DVR_API void freeUpnp(void);
// Maps the external port (0: the internal port) to this computer's internal
// port, TCP when tcp is non-zero, else UDP; blocks until the mapping thread
// is done. Returns a NATWELL_MAP_* index. reserved1 and reserved2 are not read.
DVR_API int MapPort(int reserved1, int reserved2, int internalPort, int externalPort, int tcp);
// Removes the mapping of the external port: 0 removed or not present, 1 failure.
DVR_API int UnMapPort(int reserved1, int reserved2, int externalPort, int tcp);
// Frees the list's entries and reads the router's table (indexes 0 to 99):
// NATWELL_E_NO_ENTRY when read to its end, NATWELL_E_RETRIES after 100
// entries, NATWELL_E_NO_ROUTER without a router.
DVR_API int CreateUpnpPortMappingList(void);
// Frees every entry after the sentinel.
DVR_API void CleanUpUpnpPortMappingList(void);
// The list's sentinel (null while no object was ever made); the entries
// follow it by their next fields, from the highest index read down to 0.
DVR_API PortMappingEntry* GetHeadList(void);
// 1 when an entry's external port text is the port in decimal, else 0.
DVR_API int ExternalPortIsExist(int port);
// 0 when a gateway is found, else NATWELL_E_NO_GATEWAY; the next call
// searches again.
DVR_API int RouterIsExist(void);

#ifdef __cplusplus
}
#endif
