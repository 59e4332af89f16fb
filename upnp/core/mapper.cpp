/*
 * Takes a port mapping from request to confirmed router entry, and holds the one current object
 * these calls work on. RunMapPort stores the request in the object and a worker thread runs
 * MapWithRetry on it while the caller waits; RunUnMapPort does its work on the calling thread.
 * Mapping, unmapping and the list read each start with DiscoverGatewayOnce, because the SOAP calls
 * take the control URL from State(). The object, the done flag and the random state are shared
 * without a lock, so operations must not overlap.
 */
#include "core/mapper.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/discovery.h"
#include "core/mapping_list.h"
#include "core/soap.h"
#include "core/state.h"
#include "core/text.h"
#include "platform/kernel.h"

UpnpPortMapper* g_pUpnpCObj = nullptr;

namespace natwell {

namespace {

// Router error codes handled apart from the rest: 718 leads to another port in MapWithRetry, 714
// counts as success in UnmapOnce.
constexpr int kConflictError = 718;
constexpr int kNoSuchEntryError = 714;
constexpr const char* kDescriptionPrefix = "Client_Upnp";

// Set by the mapping thread as its last act; RunMapPort clears it before each start and again
// after the wait.
std::atomic<bool> gDone{false};
uint32_t gRandomState = 1;

const UpnpPortMapperOps kOps = {DestroyMapper};

// ntohl puts the first octet in the top byte on any host, so the whole 127.x.x.x range matches.
bool IsLoopback(in_addr_t address) { return (ntohl(address) >> 24) == 127; }

std::string Dotted(in_addr_t address) {
  char text[INET_ADDRSTRLEN] = "0.0.0.0";
  in_addr a{};
  a.s_addr = address;
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// The local address a UDP socket connected to the host gets (nothing is sent).
in_addr_t AddressTowards(const std::string& host, int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // SplitUrl reports an unusable port as 0; 80 stands in, as the port is only needed to make
  // connect pick a route.
  to.sin_port = htons(static_cast<uint16_t>(port > 0 && port <= 65535 ? port : 80));
  if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) return 0;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  in_addr_t result = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) result = local.sin_addr.s_addr;
  }
  close(fd);
  return result;
}

DWORD WINAPI MappingThreadBody(void* param) {
  UpnpPortMapper* mapper = static_cast<UpnpPortMapper*>(param);
  PortMappingRequest request;
  request.internalPort = static_cast<uint16_t>(mapper->internalPort);
  request.externalPort = static_cast<uint16_t>(mapper->externalPort);
  CopyField(request.protocol, sizeof request.protocol, mapper->protocol);
  CopyField(request.descriptionPrefix, sizeof request.descriptionPrefix, kDescriptionPrefix);
  // The request lives on this thread's stack; MapWithRetry may change its external port, which is
  // why the port is read back from it below.
  int32_t code = MapWithRetry(&request, true, LocalIpv4Address());
  mapper->result = MapResultIndex(code);
  // Failure codes have the top bit set and are negative as int32_t, so a failed attempt keeps the
  // previously mapped port.
  if (code >= 0) mapper->lastMappedPort = request.externalPort;
  // Must come after the result and the port are stored, since RunMapPort stops polling as soon as
  // it sees the flag.
  gDone.store(true);
  return 0;
}

void SetProtocol(UpnpPortMapper* mapper, int tcp) { CopyField(mapper->protocol, sizeof mapper->protocol, tcp ? "TCP" : "UDP"); }

}  // namespace

int MapResultIndex(int32_t code) {
  // The cast lets the codes be compared as unsigned constants. A code not listed, such as the -1
  // of SoapCall without a control URL, ends in the default.
  switch (static_cast<uint32_t>(code)) {
    case 0: return NATWELL_MAP_OK;
    case 0x80040200u: return NATWELL_MAP_PARAMETER;
    case 0x80040201u: return NATWELL_MAP_PUBLIC_ADDRESS;
    case 0x80040202u: return NATWELL_MAP_NO_ROUTER;
    case 0x80040203u: return NATWELL_MAP_NO_REPLY;
    case 0x80040205u: return NATWELL_MAP_NOT_CONFIRMED;
    case 0x80040207u: return NATWELL_MAP_RETRIES;
    case 0x80040209u: return NATWELL_MAP_SOCKET;
    case 0x80040210u: return NATWELL_MAP_BIND;
    case 0x80040211u: return NATWELL_MAP_ROUTER_REFUSED;
    default: return NATWELL_MAP_OTHER;
  }
}

int NextRandom() {
  // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. From state 1 the next
  // state is 2745024, and its bits 16 to 30 give 41.
  gRandomState = gRandomState * 214013u + 2531011u;
  return static_cast<int>((gRandomState >> 16) & 0x7fff);
}

void SeedRandom(uint32_t seed) { gRandomState = seed; }

// The largest product, 32767 * 63486 = 2080245762, still fits a 32-bit int; a larger factor could
// overflow. A draw of 41 gives 79 + 2049 = 2128.
uint16_t RandomExternalPort() { return static_cast<uint16_t>(NextRandom() * 63486 / 32768 + 2049); }

in_addr_t LocalIpv4Address() {
  char name[16] = {};
  in_addr_t found = 0;
  if (gethostname(name, sizeof name - 1) == 0) {
    name[sizeof name - 1] = '\0';
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) == 0) {
      for (addrinfo* a = list; a && !found; a = a->ai_next) {
        if (a->ai_family != AF_INET || !a->ai_addr) continue;
        in_addr_t address = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
        // A computer's name often resolves to a loopback address first, which would be useless to
        // the router as a forwarding target, so the search goes on.
        if (!IsLoopback(address)) found = address;
      }
      freeaddrinfo(list);
    }
  }
  return found;
}

// Adds the mapping, moves to a random external port on each conflict, then reads the entry back to
// confirm it. On success request->externalPort holds the port really mapped, which can differ from
// the one asked for.
int32_t MapWithRetry(PortMappingRequest* request, bool retriesAllowed, in_addr_t localAddress) {
  if (DiscoverGatewayOnce(true) != 0) return NATWELL_E_NO_ROUTER;
  char description[128];
  // Made once, before the port can change below, so the text keeps the requested port through all
  // retries, as in "Client_Upnp [TCP: 80]".
  std::snprintf(description, sizeof description, "%s [%s: %u]", request->descriptionPrefix, request->protocol,
                static_cast<unsigned>(request->externalPort));
  // An external port of 0 means the same number as the internal port.
  if (request->externalPort == 0) request->externalPort = request->internalPort;
  if (!localAddress) {
    // No address from the computer's name: the one this host uses towards the router.
    UrlParts control = SplitUrl(State().controlUrl);
    localAddress = AddressTowards(control.host, control.port);
  }
  CopyField(request->internalClient, sizeof request->internalClient, Dotted(localAddress));

  int conflicts = 0;
  for (;;) {
    int32_t code = SoapAddMapping("", request->externalPort, request->protocol, request->internalPort,
                                  request->internalClient, description, 1, 0);
    if (code == NATWELL_E_NO_REPLY) return code;
    if (code == NATWELL_E_ROUTER) {
      // lastRouterError is only meaningful right after a router error code, so the code is tested
      // first.
      if (State().lastRouterError == kConflictError && retriesAllowed) {
        // The 255th conflict ends the loop, so at most 255 add requests are sent, 254 of them on
        // random ports.
        if (++conflicts >= kMaxConflictAttempts) return NATWELL_E_RETRIES;
        request->externalPort = RandomExternalPort();
        continue;
      }
      return NATWELL_E_ROUTER;
    }
    if (code != 0) return code;
    SpecificEntry entry;
    // A success reply alone is not enough: the router must also list the port with this computer's
    // address as text, exactly as it was sent.
    if (SoapGetSpecificEntry("", request->externalPort, request->protocol, &entry) != 0 ||
        entry.internalClient != request->internalClient)
      return NATWELL_E_NOT_CONFIRMED;
    return 0;
  }
}

int32_t UnmapOnce(const PortUnmapRequest& record) {
  if (DiscoverGatewayOnce(true) != 0) return NATWELL_E_NO_ROUTER;
  int32_t code = SoapDeleteMapping(record.remoteHost, record.externalPort, record.protocol);
  if (code >= 0) return 0;
  // The router has no such mapping, so the wanted state is already reached.
  if (code == NATWELL_E_ROUTER && State().lastRouterError == kNoSuchEntryError) return 0;
  return code;
}

// Reads indexes from 0 until one fails, which is how the end of the router's table shows. A
// completed read thus returns NATWELL_E_NO_ENTRY, and NATWELL_E_RETRIES means all 100 indexes gave
// an entry; 0 is not returned. Entries read before the stop stay in the list.
int32_t ReadMappingList() {
  if (DiscoverGatewayOnce(true) != 0) return NATWELL_E_NO_ROUTER;
  for (int index = 0; index < kMaxListEntries; ++index)
    if (ReadMappingEntry(index) != 0) return NATWELL_E_NO_ENTRY;
  return NATWELL_E_RETRIES;
}

// Replaces any current object, so pointers to the old one become invalid. The sentinel call
// matters for its side effect: ListExists is true from then on.
UpnpPortMapper* CreateMapper() {
  if (g_pUpnpCObj) DestroyMapper(g_pUpnpCObj);
  g_pUpnpCObj = nullptr;
  UpnpPortMapper* mapper = new (std::nothrow) UpnpPortMapper{};
  if (!mapper) return nullptr;
  mapper->ops = &kOps;
  mapper->internalPort = 80;
  mapper->externalPort = 80;
  CopyField(mapper->protocol, sizeof mapper->protocol, "TCP");
  mapper->result = -1;
  // A new object starts a new list: the old list's entries are freed.
  ListSentinel();
  FreeMappingEntries();
  g_pUpnpCObj = mapper;
  return mapper;
}

UpnpPortMapper* MapperOrCreate() { return g_pUpnpCObj ? g_pUpnpCObj : CreateMapper(); }

// Frees what the object owns, its thread handle and unmap record, but leaves the mapping list
// alone. Closing the handle does not stop a thread, so the mapping thread must have ended before
// this.
void DestroyMapper(UpnpPortMapper* mapper) {
  if (!mapper) return;
  if (mapper->mappingThread) CloseHandle(mapper->mappingThread);
  delete mapper->unmapRequest;
  if (g_pUpnpCObj == mapper) g_pUpnpCObj = nullptr;
  delete mapper;
}

int RunMapPort(int internalPort, int externalPort, int tcp) {
  UpnpPortMapper* mapper = MapperOrCreate();
  if (!mapper) return NATWELL_MAP_OTHER;
  mapper->internalPort = internalPort;
  mapper->externalPort = externalPort;
  SetProtocol(mapper, tcp);
  // The handle of the previous run is kept until here or DestroyMapper; that thread has already
  // ended, because RunMapPort waits for it.
  if (mapper->mappingThread) {
    CloseHandle(mapper->mappingThread);
    mapper->mappingThread = nullptr;
  }
  gDone.store(false);
  HANDLE thread = CreateThread(nullptr, 0, MappingThreadBody, mapper, 0, nullptr);
  if (!thread) {
    mapper->result = NATWELL_MAP_OTHER;
    return mapper->result;
  }
  mapper->mappingThread = thread;
  while (!gDone.load()) Sleep(kDonePollMs);
  // The flag is set shortly before the thread function returns; this waits for the actual end of
  // the thread, so it no longer touches the object afterwards.
  WaitForSingleObject(thread, INFINITE);
  gDone.store(false);
  return mapper->result;
}

int RunUnMapPort(int externalPort, int tcp) {
  UpnpPortMapper* mapper = MapperOrCreate();
  if (!mapper) return 1;
  mapper->externalPort = externalPort;
  SetProtocol(mapper, tcp);
  // The record is allocated on first use, reused by later calls and deleted with the object.
  if (!mapper->unmapRequest) mapper->unmapRequest = new (std::nothrow) PortUnmapRequest{};
  if (!mapper->unmapRequest) {
    mapper->result = 1;
    return 1;
  }
  PortUnmapRequest& record = *mapper->unmapRequest;
  record.remoteHost[0] = '\0';
  record.externalPort = static_cast<uint16_t>(mapper->externalPort);
  CopyField(record.protocol, sizeof record.protocol, mapper->protocol);
  mapper->result = UnmapOnce(record) < 0 ? 1 : 0;
  return mapper->result;
}

}  // namespace natwell
